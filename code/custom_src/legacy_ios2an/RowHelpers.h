// Small helpers every step of the legacy iOS-to-Android converter uses: the
// group-change history lookups, the member lookup, two text helpers and the
// steps' closing and failure lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/SQLite3Wrapper.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// The group's change in force at `time` (Core Data seconds): the last entry not
// later than it, the first entry when all are later, none for a group without
// changes or unknown to the history.
std::shared_ptr<GroupMemberChangeInfo> FindGroupMemberChangeAt(const std::string& groupJid, double time,
                                                               const GroupChangeHistory& history);
// The member's JID, empty when the session or the member is unknown.
std::string FindGroupMemberJid(int32_t chatSession, int32_t memberKey, const GroupMemberJids& members);
// The text before the first "_$!" (a contact card's name without its address-book label).
std::string StripLabelMarker(const std::string& text);
// The text from the last "." on, the dot included; empty without a dot.
std::string GetFileExtension(const std::string& path);
// Whether the text contains "broadcast".
bool ContainsBroadcast(const std::string& text);

// A step's closing line "End <name>, return <code>" in the flow form; `code`.
uint32_t EndStep(const char* name, uint32_t code);
// "Prepare stmt failed! sql:{<sql>}, Sqlite3(<store>) error message:{<error>}"
// in the failure form under `name`; 1304.
uint32_t PrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql,
                       const char* store = "ios_whatsapp_db");
// "Query failed! sql:{<sql>}, Sqlite3(<store>) error message:{<error>}" in the
// failure form under `name`; 1307.
uint32_t QueryFailed(const char* name, SQLite3Wrapper& db, const std::string& sql,
                     const char* store = "ios_whatsapp_db");

}  // namespace LegacyIos2An
