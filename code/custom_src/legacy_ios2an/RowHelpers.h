// Small helpers every step of the legacy iOS-to-Android converter uses: the
// group-change history lookups, the member lookup, and two text helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace LegacyIos2An
