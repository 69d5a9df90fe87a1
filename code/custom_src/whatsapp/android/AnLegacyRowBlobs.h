// The byte values of a legacy "messages" row of an Android msgstore.db: Java
// object serialization streams assembled from the thumbnail templates of the
// host's resource folder and from the message. Both iOS-to-Android converters
// (the class-based writer and the legacy one) build them here. A template
// shorter than the ranges a builder copies gives no bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AnLegacyRowBlobs {

// One serialized string (the text of a message kept in "thumb_image"); no
// bytes for an empty text.
std::vector<char> BuildJavaStringBlob(const std::string& text);
// A serialized list of strings on the "multcard" template (contact cards, JIDs).
std::vector<char> BuildStringListBlob(const std::vector<char>& multcard, const std::vector<std::string>& texts);
// The recipients of a broadcast message on the "broadcast" template; no bytes
// without a recipient.
std::vector<char> BuildBroadcastBlob(const std::vector<char>& broadcast,
                                     const std::map<std::string, int32_t>& participants);

// What the media blob takes of a message.
struct MediaThumbValues {
    std::vector<char> metadata;  // ZMETADATA, for the direct path
    int64_t fileSize = 0;        // 0 for a voice note
    double latitude = 0;         // a picture's height and width
    double longitude = 0;
    int64_t timeMs = 0;          // Unix milliseconds
    bool picture = false;        // the blob carries the height-to-width ratio
    bool flag = false;           // the byte after the ratio
};
// The serialized media object of a downloaded file on the "media_new" template.
std::vector<char> BuildMediaThumbBlob(const std::vector<char>& mediaNew, const std::string& mediaPath,
                                      const MediaThumbValues& values);
// The "undownload" template with the media key of a key form (tag, length, 32
// key bytes) written into it.
std::vector<char> BuildUndownloadedThumbBlob(const std::vector<char>& undownload, const std::vector<char>& keyForm);

// The direct path a media blob carries: from the message's metadata, else a
// placeholder that is plainly not a real address.
std::string DirectPathOf(const std::vector<char>& metadata);
const char* PlaceholderDirectPath();

}  // namespace AnLegacyRowBlobs
