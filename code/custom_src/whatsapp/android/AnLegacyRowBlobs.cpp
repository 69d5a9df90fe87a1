// The byte values of the legacy message row: Java object serialization streams
// (magic 0xACED, version 5, TC_STRING 0x74 with a 16-bit length, TC_LONGSTRING
// 0x7C with a 64-bit one, TC_ENDBLOCKDATA 0x78) assembled from the thumbnail
// templates of the host's resource folder and from the message.
#include "custom_src/whatsapp/android/AnLegacyRowBlobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/ByteUtils.h"
#include "common/Guid.h"

namespace AnLegacyRowBlobs {
namespace {

// Highest offsets the builders copy from each template.
constexpr size_t kListTemplateLength = 49;
constexpr size_t kMediaTemplateLength = 999;
constexpr size_t kUndownloadedTemplateLength = 910;

void AppendRange(std::vector<char>& out, const std::vector<char>& from, size_t begin, size_t end) {
    out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
               from.begin() + static_cast<std::ptrdiff_t>(end));
}

void AppendBigEndian(std::vector<char>& out, uint64_t value, int32_t bytes) {
    AppendBytes(IntToBytes64(value, bytes, true), out);
}

void AppendText(std::vector<char>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// One string object: its real length, in the 16-bit form when it fits and in
// the long form otherwise (a 16-bit field cut short would misframe the stream).
void AppendStringObject(std::vector<char>& out, const std::string& text) {
    if (text.size() <= 0xFFFF) {
        out.push_back(0x74);
        AppendBigEndian(out, text.size(), 2);
    } else {
        out.push_back(0x7C);
        AppendBigEndian(out, text.size(), 8);
    }
    AppendText(out, text);
}

// A field of the media blob with its 16-bit length; such a field has no long
// form, so a longer text is cut at the last whole UTF-8 character that fits.
void AppendShortField(std::vector<char>& out, const std::string& text) {
    size_t length = text.size();
    if (length > 0xFFFF) {
        length = 0xFFFF;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    AppendBigEndian(out, length, 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// The list header the templates share: T[0..47), the count, T[47..49), the count.
void AppendListHeader(std::vector<char>& out, const std::vector<char>& templ, uint32_t count) {
    AppendRange(out, templ, 0, 47);
    AppendBigEndian(out, count, 4);
    AppendRange(out, templ, 47, 49);
    AppendBigEndian(out, count, 4);
}

int32_t TruncateToInt32(double value) {
    if (!std::isfinite(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}  // namespace

const char* PlaceholderDirectPath() {
    // The form of a media-server path (113 characters) with every digit zero, so
    // that no one takes it for the address of a real file.
    return "/v/t62.7119-24/00000000_000000000000000_0000000000000000000_n.enc"
           "?oh=00000000000000000000000000000000&oe=00000000";
}

std::vector<char> BuildJavaStringBlob(const std::string& text) {
    if (text.empty()) return {};
    std::vector<char> out = {static_cast<char>(0xAC), static_cast<char>(0xED), 0x00, 0x05};
    AppendStringObject(out, text);
    return out;
}

std::vector<char> BuildStringListBlob(const std::vector<char>& multcard, const std::vector<std::string>& texts) {
    if (multcard.size() < kListTemplateLength) return {};
    std::vector<char> out;
    // The count heads the list that follows: it is the number of texts written.
    AppendListHeader(out, multcard, static_cast<uint32_t>(texts.size()));
    for (const auto& text : texts) AppendStringObject(out, text);
    out.push_back(multcard.back());
    return out;
}

std::vector<char> BuildBroadcastBlob(const std::vector<char>& broadcast,
                                     const std::map<std::string, int32_t>& participants) {
    if (participants.empty() || broadcast.size() < kListTemplateLength) return {};
    std::vector<char> out;
    AppendListHeader(out, broadcast, static_cast<uint32_t>(participants.size()));
    for (const auto& participant : participants) {
        AppendRange(out, broadcast, broadcast.size() - 3, broadcast.size());
        AppendText(out, participant.first);
    }
    out.push_back(0x78);
    return out;
}

std::string DirectPathOf(const std::vector<char>& metadata) {
    // Field 4 of the metadata (tag 0x22, varint length) holds the direct path.
    if (metadata.size() > 2 && static_cast<uint8_t>(metadata[0]) == 0x22 &&
        metadata.size() >= static_cast<size_t>(static_cast<uint8_t>(metadata[1])) + 2) {
        size_t pos = 1;
        uint64_t length = 0;
        if (ReadVarint(metadata, metadata.size(), pos, length)) {
            if (length > metadata.size() - pos) length = static_cast<uint8_t>(metadata[1]);
            if (length <= metadata.size() - pos)
                return std::string(metadata.begin() + static_cast<std::ptrdiff_t>(pos),
                                   metadata.begin() + static_cast<std::ptrdiff_t>(pos + length));
        }
    }
    return PlaceholderDirectPath();
}

std::vector<char> BuildMediaThumbBlob(const std::vector<char>& mediaNew, const std::string& mediaPath,
                                      const MediaThumbValues& values) {
    if (mediaNew.size() < kMediaTemplateLength) return {};
    const std::string directPath = DirectPathOf(values.metadata);
    const int32_t lat = TruncateToInt32(values.latitude);
    const int32_t lon = TruncateToInt32(values.longitude);

    std::vector<char> out;
    out.reserve(kMediaTemplateLength + directPath.size() + mediaPath.size());
    AppendRange(out, mediaNew, 0, 668);
    AppendBigEndian(out, static_cast<uint64_t>(values.fileSize), 8);
    AppendRange(out, mediaNew, 676, 685);
    AppendBigEndian(out, static_cast<uint32_t>(lat), 4);
    AppendBigEndian(out, static_cast<uint64_t>(values.timeMs), 8);
    AppendRange(out, mediaNew, 697, 710);
    // The picture's height over its width, as a Java float.
    uint32_t ratioBits = 0;
    if (values.picture) {
        const float ratio = lon == 0 ? 0.0f : static_cast<float>(lat) / static_cast<float>(lon);
        std::memcpy(&ratioBits, &ratio, sizeof ratioBits);
    }
    AppendBigEndian(out, ratioBits, 4);
    out.push_back(values.flag ? 0x01 : 0x00);
    AppendRange(out, mediaNew, 715, 733);
    AppendBigEndian(out, static_cast<uint32_t>(lon), 4);
    AppendRange(out, mediaNew, 737, 739);
    AppendShortField(out, directPath);
    AppendRange(out, mediaNew, 854, 897);
    AppendShortField(out, mediaPath);
    AppendRange(out, mediaNew, 948, 958);
    AppendShortField(out, GuidToString(NewGuidBytes()));
    AppendRange(out, mediaNew, 996, 999);
    return out;
}

std::vector<char> BuildUndownloadedThumbBlob(const std::vector<char>& undownload, const std::vector<char>& key) {
    if (undownload.size() < kUndownloadedTemplateLength) return {};
    std::vector<char> out = undownload;
    // The key form: tag, length, then the 32 key bytes; the blob holds them in two halves.
    if (key.size() > 34) {
        std::copy(key.begin() + 2, key.begin() + 18, out.begin() + 878);
        std::copy(key.begin() + 18, key.begin() + 34, out.begin() + 894);
    }
    return out;
}

}  // namespace AnLegacyRowBlobs
