// libFuzzer target for what the Android readers decode from a message's media
// blob: the serialized media object (JavaMediaData, walked field by field),
// the path / download path / media key forms and the link preview of the older
// `messages` table's thumb_image, and the forms handed on to the iOS writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "custom_src/whatsapp/android/AnMediaForms.h"
#include "custom_src/whatsapp/android/JavaMediaData.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"
#include "custom_src/whatsapp/paths/AnToIosContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> blob(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    size_t found = 0;
    for (const char* field : {"mediaKey", "cipherKey", "hmacKey", "iv", "refKey", "file", "transferred"}) {
        const auto bytes = JavaMediaData::ByteArrayField(blob, field);
        if (!bytes) continue;
        // A field lies inside the stream it was read from.
        if (bytes->size() > blob.size()) __builtin_trap();
        found += AnMediaForms::KeyForm(*bytes).size();
    }

    // No thumbnail folder is set: the decoders must not write a file.
    FreshAnContext context;
    AnMessageRecord record;
    record.keyId = "fuzz";
    record.data = std::string(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(size / 2));
    DecodeAnMediaBlob(blob, record);
    BuildAnLinkPreview(record, blob);
    found += record.mediaPath.size() + record.mediaInfoRecord.size() + record.mediaKeyRecord.size();
    found += AnMediaForms::DirectPathForm(record.mediaPath).size();
    found += AnMediaForms::LinkPreviewForm(record.data, record.mediaPath).size();
    return found == static_cast<size_t>(-1);
}
