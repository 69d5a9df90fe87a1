// The chat sessions of the iOS store (ZWACHATSESSION) as rows of the Android
// store: one "jid" row per JID, one "chat_list" row per chat JID, every session
// in ChatPartitions for the group and message steps, and at the end each chat's
// last message in "chat_list" and its "chat" row.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/SQLite3Row.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// `partitions` must be empty. 0, 1304, 1306, 1307 or 1315.
uint32_t ConvertChatSession(SQLite3Wrapper& ios, AndroidWriters& android, ChatPartitions& partitions,
                            JidRowIds& jidRowIds);
// The last message of each chat of partition 0 into "chat_list", and the chat's
// "chat" row. 0, 1304, 1305, 1306, 1307 or 1315.
uint32_t UpdateChatRecord(AndroidWriters& android, const std::map<int32_t, ChatProperties>& firstPartition,
                          const JidRowIds& jidRowIds);
// Marks a chat as holding link messages of the user's own. 0, 1304, 1305 or 1309.
uint32_t UpdateUrlMessageChatList(SQLite3Wrapper& android, SQLite3Statement& statement, const std::string& jid);

// The "jid" row of a JID: user and server around the last "@", type 1 for a
// group, 3 for a broadcast list, 0 otherwise, and the whole text.
SQLite3Row BuildJidRow(const std::string& jid);
// Writes the JID's row unless JidRowIds holds it, and records its "_id".
// 0 or 1306.
uint32_t InsertAndroidJidRecord(AndroidWriters& android, const SQLite3Row& jidRow, JidRowIds& jidRowIds);
// The creation time (decimal Unix seconds) a group JID "<digits>-<seconds>@g.us"
// carries; empty for any other text.
std::string ExtractGroupCreation(const std::string& jid);

}  // namespace LegacyIos2An
