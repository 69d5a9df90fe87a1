// The groups of the iOS store: their active members as "group_participants"
// rows, every member's JID for the message step, the membership changes as a
// history per group (merged the way the iOS reader merges them), and the
// changes as "group_participants_history" rows.
#pragma once

#include <cstdint>

#include "common/SQLite3Wrapper.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// 0, or the first failure: 1304, 1305, 1306, 1307 or 1315.
uint32_t ConvertGroupTable(SQLite3Wrapper& ios, AndroidWriters& android, const ChatPartitions& partitions);
// 0, 1304, 1307 or 1315.
uint32_t GetiOSGroupMember(SQLite3Wrapper& ios, GroupMemberJids& members);
// 0, 1304, 1305, 1307 or 1315.
uint32_t GetiOSGroupMemeberChangeInfo(SQLite3Wrapper& ios, GroupChangeHistory& history);
// 0, 1304, 1306, 1307 or 1315.
uint32_t ConvertGroupPaticipantsHistory(SQLite3Wrapper& ios, AndroidWriters& android);

}  // namespace LegacyIos2An
