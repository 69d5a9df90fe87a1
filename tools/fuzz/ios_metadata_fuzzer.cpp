// libFuzzer target for the ZMETADATA readers of the iOS stores: the forwarded mark,
// the mentioned JIDs, the quoted message and the disappearing-message duration,
// each read from bytes a backup may hold cut short or damaged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "custom_src/whatsapp/ios/IosMetadataReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> metadata(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    namespace Readers = IosMetadataReaders;
    size_t seen = Readers::IsForwarded(metadata, false) + Readers::IsForwarded(metadata, true);
    std::string mentioned;
    Readers::MentionedJids(metadata, mentioned);
    WhatsappDataStorage::WhatsappMsg message;
    message.chatJid = "491700000001-1600000000@g.us";
    Readers::QuotedInfo(metadata, message);
    Readers::EphemeralDuration(metadata, message);
    const int32_t header = Readers::SkipMetadataHeader(metadata);
    if (header < 0 || static_cast<size_t>(header) > metadata.size()) seen += 1;
    seen += mentioned.size();
    return seen == static_cast<size_t>(-1);
}
