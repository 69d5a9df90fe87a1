// The message step: every message of the iOS store as a row of the Android
// "messages" table with the rows that hang on it (its quote's copy, its
// missed-call rows, its product), in three passes so that the row ids come out
// in this order: the end-to-end encryption notices, the group-creation notices
// (both by date), then every other message by Z_PK, in pages of 10000.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Row.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"
#include "custom_src/legacy_ios2an/MessageRows.h"

namespace LegacyIos2An {

// What the message step reads and fills.
struct MessageStep {
    SQLite3Wrapper& ios;
    BackupFiles& backup;
    AndroidWriters& android;
    TemplateSource& templates;
    const ChatPartitions& partitions;
    const GroupChangeHistory& history;
    const GroupMemberJids& members;
    MediaRestoreList& mediaList;
    JidRowIds& jidRowIds;
    bool business;
};

// 0, or the first failure: 1304, 1305, 1306, 1307, 1309 or 1315.
uint32_t ConvertMessageExtend(MessageStep& step);

// The readers append one row per message (values under the query's names).
// 0, 1304, 1305 or 1307 (a read that ends in an error, the rows before it kept).
uint32_t GetiOSEndToEndMessage(SQLite3Wrapper& ios, std::vector<SQLite3Row>& rows);
uint32_t GetiOSCreateGroupMessage(SQLite3Wrapper& ios, std::vector<SQLite3Row>& rows);
uint32_t GetiOSMessageByLimit(SQLite3Wrapper& ios, int64_t offset, int64_t limit, std::vector<SQLite3Row>& rows);

// The Android row of one iOS message; empty when it is not written.
SQLite3Row ConvertIosMessageRow(TemplateSource& templates, const ChatPartitions& partitions, const SQLite3Row& media,
                                const SQLite3Row& ios, const GroupMemberJids& members,
                                const GroupChangeHistory& history, BroadcastKeyIds& broadcastKeys, bool business);
// The property ("jid", "subject") of a chat session, from the first partition
// holding it; empty when none does.
std::string FindChatProperty(const ChatPartitions& partitions, int32_t chatKey, const std::string& property);
void SetMessageTimestamps(const SQLite3Row& ios, SQLite3Row& row);
void MapMessageStatus(const SQLite3Row& ios, SQLite3Row& row);
void SetParticipantHash(const std::string& chatJid, double messageDate, const GroupChangeHistory& history,
                        SQLite3Row& row);
void ConvertBroadcastMessage(TemplateSource& templates, const SQLite3Row& ios, const GroupMemberJids& members,
                             SQLite3Row& row, BroadcastKeyIds& broadcastKeys);
bool IsForwardedMedia(const SQLite3Row& media, bool fromMe);

}  // namespace LegacyIos2An
