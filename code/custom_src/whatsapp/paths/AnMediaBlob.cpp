#include "custom_src/whatsapp/paths/AnMediaBlob.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/ByteUtils.h"
#include "common/Logging.h"
#include "common/FileUtils.h"
#include "common/MediaNames.h"
#include "custom_src/whatsapp/android/AnMediaForms.h"
#include "custom_src/whatsapp/android/JavaMediaData.h"

namespace {

constexpr std::string_view kMediaRoot("Media/WhatsApp");
constexpr std::string_view kMediaRootGb("Media/GBWhatsApp");
constexpr std::string_view kMediaPathEnd("\x77\x02\x00", 3);
constexpr std::string_view kDownloadPathStart("/v/");
constexpr std::string_view kJpegStart("\xFF\xD8\xFF\xE0", 4);
constexpr size_t kLinkTitleBytes = 131;

std::string_view View(const std::vector<char>& blob) { return std::string_view(blob.data(), blob.size()); }

void Append(std::vector<char>& to, std::string_view bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

void AppendVarint(std::vector<char>& to, uint64_t value) {
    std::vector<char> encoded = EncodeVarint(value);
    to.insert(to.end(), encoded.begin(), encoded.end());
}

// A key id names the thumbnail file; it comes from the store, so it must stay one
// plain name inside the thumbnail folder.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    }
    return true;
}

}  // namespace

std::string PrintablePrefix(const std::string& text) {
    size_t end = 0;
    while (end < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[end]);
        if (c < 32 || c > 126) break;
        ++end;
    }
    return text.substr(0, end);
}

std::string MakeIOSMediaRelativePath(const std::string& filePath, const std::string& folder) {
    return GetIOSMediaRelativePath(filePath, folder);
}

int32_t WriteBufferToFile(const std::vector<char>& bytes, const std::string& path) {
    return WriteBytesToFile(bytes, path);
}

void DecodeAnMediaBlob(const std::vector<char>& blob, AnMessageRecord& record) {
    const std::string_view bytes = View(blob);
    const size_t n = bytes.size();

    size_t start = bytes.find(kMediaRoot);
    if (start == std::string_view::npos) start = bytes.find(kMediaRootGb);
    if (start != std::string_view::npos) {
        size_t end = bytes.find(kMediaPathEnd, start);
        if (end != std::string_view::npos) record.mediaPath = std::string(bytes.substr(start, end - start));
    }

    // The download path is a Java string: its 16-bit big-endian length sits just before it.
    size_t path = bytes.find(kDownloadPathStart);
    if (path != std::string_view::npos && path >= 2) {
        size_t length = static_cast<size_t>(static_cast<uint8_t>(bytes[path - 2])) * 256 +
                        static_cast<uint8_t>(bytes[path - 1]);
        if (path + length < n) {
            std::vector<char> info{'\x22'};
            AppendVarint(info, length);
            Append(info, bytes.substr(path, length));
            Append(info, std::string_view("\x68\x00", 2));
            record.mediaInfoRecord = std::move(info);
        }
    }

    // The media key by its field of the serialized object: the cipher, HMAC and
    // reference keys beside it have the same length, so a search by length
    // lands on the wrong one. Without a readable field the message keeps no key
    // rather than one with which its file could not be fetched again.
    const std::optional<std::vector<char>> key = JavaMediaData::ByteArrayField(blob, "mediaKey");
    if (key && !key->empty()) record.mediaKeyRecord = AnMediaForms::KeyForm(*key);
}

std::vector<char> MakeAnLinkPreviewRecord(const AnMessageRecord& record) {
    const std::string title = record.mediaName.substr(0, kLinkTitleBytes);
    std::vector<char> info{'\x0A'};
    AppendVarint(info, record.data.size());
    Append(info, record.data);
    info.push_back('\x1A');
    AppendVarint(info, title.size());
    Append(info, title);
    return info;
}

bool StoreAnKeyedThumbnail(const AnMessageRecord& record, const std::vector<char>& picture) {
    AnToIosContext& context = GetAnToIosContext();
    // Without a folder of our own there is nowhere safe to put the file: a bare
    // name would land in whatever the process's working folder happens to be.
    if (context.thumbnailFolder.empty()) return false;
    if (!IsPlainFileName(record.keyId)) {
        LogEx(kLogTag, LogLevel::kWarning, "thumbnail skipped, key id is not a plain file name: msg_id(%s)",
              record.keyId.c_str());
        return false;
    }
    std::string thumbnailPath;
    if (!SafeJoinPath(context.thumbnailFolder, record.keyId + ".thumb", thumbnailPath)) {
        LogEx(kLogTag, LogLevel::kWarning, "thumbnail skipped, unsafe name: msg_id(%s)", record.keyId.c_str());
        return false;
    }
    // A list entry for a file that is not there would send the host after
    // nothing. Named where it will be, written under its working name.
    if (WriteBufferToFile(picture, AnWorkingPath(thumbnailPath)) != 0) {
        AnForgetWorkingPath(thumbnailPath);
        return false;
    }
    AnThumbnailEntry& entry = context.thumbnailMap[AnThumbnailKey(record)];
    entry.iosPath = MakeIOSMediaRelativePath(thumbnailPath, record.chatJid);
    entry.localPath = thumbnailPath;
    return true;
}

int32_t BuildAnLinkPreview(AnMessageRecord& record, const std::vector<char>& blob) {
    record.mediaInfoRecord = MakeAnLinkPreviewRecord(record);
    if (blob.empty()) return 0;
    const std::string_view bytes = View(blob);
    size_t picture = bytes.find(kJpegStart);
    if (picture == std::string_view::npos) return -1;
    StoreAnKeyedThumbnail(record,
                          std::vector<char>(blob.begin() + static_cast<std::ptrdiff_t>(picture), blob.end()));
    return 0;
}
