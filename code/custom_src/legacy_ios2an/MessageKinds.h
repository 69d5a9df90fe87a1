// What Android message an iOS message becomes: system events (group changes,
// calls, security notices), told apart by ZGROUPEVENTTYPE, become system rows;
// ordinary messages take their media columns from the ZWAMEDIAITEM row. A false
// answer means the message is not written.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// The key under which a media message carries its Android media path (the
// destination of its file) beside the row's columns; not a column itself.
constexpr const char* kMediaPathKey = "media_relative_path";

bool MapMessageKind(const SQLite3Row& ios, const SQLite3Row& media, TemplateSource& templates,
                    const std::string& subject, const GroupMemberJids& members, int32_t chatKey, SQLite3Row& row,
                    bool business);
// False when the message has no media item.
bool BuildMediaFields(const SQLite3Row& media, const SQLite3Row& ios, TemplateSource& templates, SQLite3Row& row,
                      bool business);
bool BuildContactCardFields(const SQLite3Row& ios, const SQLite3Row& media, TemplateSource& templates, SQLite3Row& row);
std::string MediaWaTypeForIosType(int32_t type, const SQLite3Row& media);
// Empty for "image/jpeg" (the Android default), else the text.
std::string AndroidMimeType(const std::string& mime);
// The cards of a multi-contact text, between the separators (empty pieces kept).
std::vector<std::string> SplitVCards(const std::string& text);
// The WhatsApp accounts a contact card names: for every "waid=" with a ":"
// after it, the digits between them as a user JID. An empty id names no one.
std::set<std::string> ExtractVCardWaIds(const std::string& vcard);

}  // namespace LegacyIos2An
