// Decoding of the `thumb_image` blob of the older Android `messages` table: the
// serialized media object (file path, download path, media key) of a media
// message, and the preview picture of a text message with a link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "custom_src/whatsapp/paths/AnToIosContext.h"

// Fills mediaPath, mediaInfoRecord and mediaKeyRecord from a media blob: the
// paths by their markers, the key from the object's "mediaKey" field (read as
// the class-based reader reads it). A part that is not found leaves its field
// as it was.
void DecodeAnMediaBlob(const std::vector<char>& blob, AnMessageRecord& record);

// Builds the link-preview mediaInfoRecord from the record's data and mediaName
// and, when the blob holds a JPEG picture, writes it as "<keyId>.thumb" into the
// context's thumbnailFolder and records it in thumbnailMap. No file is written
// while no folder is set, nor under a key id that is not a plain file name.
// Returns 0, or -1 when the blob holds no picture.
int32_t BuildAnLinkPreview(AnMessageRecord& record, const std::vector<char>& blob);
// The link-preview record alone: field 1 the message text, field 3 the page title
// (its first 131 bytes), each with its varint length.
std::vector<char> MakeAnLinkPreviewRecord(const AnMessageRecord& record);
// Writes `picture` as "<keyId>.thumb" into the thumbnail folder and records it
// in thumbnailMap; false (nothing recorded) without a folder, for a key id that
// is not a plain file name, or when the file cannot be written.
bool StoreAnKeyedThumbnail(const AnMessageRecord& record, const std::vector<char>& picture);

// The iOS media relative path of a file written for chat `folder`.
std::string MakeIOSMediaRelativePath(const std::string& filePath, const std::string& folder);

// Writes the bytes to the file (UTF-8 path), truncating it; 0, or -1 with a log line.
int32_t WriteBufferToFile(const std::vector<char>& bytes, const std::string& path);

// The leading part of a text made of printable ASCII (32 to 126).
std::string PrintablePrefix(const std::string& text);
