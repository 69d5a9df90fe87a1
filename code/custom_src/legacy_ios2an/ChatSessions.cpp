/*
 * Turns the iOS chat sessions into "jid" and "chat_list" rows and later completes them with "chat"
 * rows. ConvertChatSession comes first: it fills the JID map and sorts the session keys into
 * partitions in which no JID occurs twice. UpdateChatRecord then takes the first partition and the
 * same map, and must run after the messages are written, because it reads each chat's newest id
 * and time from "messages". The JID text links all of these tables and maps.
 * UpdateUrlMessageChatList only sets a flag on an existing "chat_list" row.
 */
#include "custom_src/legacy_ios2an/ChatSessions.h"

#include <set>
#include <vector>

#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"

namespace LegacyIos2An {

namespace {

// The kSession constants are zero-based positions in this select list: ZGROUPINFO is the sixth
// column, hence kSessionGroupInfo 5. Inserting or reordering a column shifts them.
constexpr const char* kSessionSql =
    "select Z_PK AS id, ZARCHIVED AS archived, ZHIDDEN AS hidden, ZMESSAGECOUNTER AS message_counter, ZSESSIONTYPE "
    "AS type, ZGROUPINFO AS group_info, ZLASTMESSAGE AS last_message, ZLASTMESSAGEDATE AS last_message_date, "
    "ZCONTACTJID AS jid, ZPARTNERNAME AS partner_name, ZUNREADCOUNT AS unseen_message_count FROM ZWACHATSESSION";
// Columns of the session query read here.
constexpr int kSessionKey = 0;
constexpr int kSessionArchived = 1;
constexpr int kSessionGroupInfo = 5;
constexpr int kSessionJid = 8;
constexpr int kSessionPartnerName = 9;
constexpr int kSessionUnread = 10;

const std::vector<const char*> kJidColumns = {"user", "server", "agent", "device", "type", "raw_string"};
// ConvertChatSession fills these by position. The message ids and "sort_timestamp" of the same row
// are not known yet at that point and come from UpdateChatRecord.
const std::vector<const char*> kChatListColumns = {"key_remote_jid", "subject", "creation", "archived",
                                                   "unseen_message_count"};
const std::vector<const char*> kChatColumns = {"jid_row_id",
                                               "hidden",
                                               "subject",
                                               "created_timestamp",
                                               "display_message_row_id",
                                               "last_message_row_id",
                                               "last_read_receipt_sent_message_row_id",
                                               "last_important_message_row_id",
                                               "sort_timestamp"};

// Stores 0 as NULL, so a column that must keep a real 0, such as the JID "type" or "hidden", has
// to go through SetInt instead.
void SetIntOrNull(TableCells& cells, size_t column, int64_t value) {
    if (value == 0)
        cells.SetNull(column);
    else
        cells.SetInt(column, value);
}

}  // namespace

// Only builds the row in memory. The "raw_string" set here is the key under which
// InsertAndroidJidRecord later files the row id, so it must be the unchanged JID text.
SQLite3Row BuildJidRow(const std::string& jid) {
    SQLite3Row row;
    std::string user;
    std::string server;
    // A text that is no "user@server" keeps its own row by its raw text, so
    // that the chat it names still finds its "jid" row.
    if (SplitJid(jid, user, server)) {
        row.PutText("user", user);
        row.PutText("server", server);
    }
    row.PutInt64("agent", 0);
    row.PutInt64("device", 0);
    // 0 stands for every server other than the two tested below.
    int64_t type = 0;
    if (server == kGroupJidServer)
        type = 1;
    else if (server == kBroadcastJidServer)
        type = 3;
    row.PutInt64("type", type);
    row.PutText("raw_string", jid);
    return row;
}

std::string ExtractGroupCreation(const std::string& jid) {
    // <digits>-<digits>@g?us: the dot of the suffix stands for any character.
    const size_t suffix = sizeof(kGroupJidSuffix) - 1;
    // Leaves at least two characters ahead of the suffix and keeps the subtraction below from
    // wrapping around.
    if (jid.size() < suffix + 2) return std::string();
    const size_t at = jid.size() - suffix;
    if (jid[at] != '@' || jid[at + 1] != 'g' || jid[at + 3] != 'u' || jid[at + 4] != 's') return std::string();
    const std::string head = jid.substr(0, at);
    const size_t hyphen = head.find('-');
    if (hyphen == std::string::npos || hyphen == 0) return std::string();
    // An empty text passes this test. "12-@g.us" thus returns its empty creation part, which
    // callers see just like no match; an empty creator was already refused by the hyphen check.
    auto digits = [](const std::string& text) {
        for (char c : text)
            if (c < '0' || c > '9') return false;
        return true;
    };
    const std::string creator = head.substr(0, hyphen);
    const std::string created = head.substr(hyphen + 1);
    if (!digits(creator) || !digits(created)) return std::string();
    return created;
}

// The map is asked first, so a JID already in it costs no insert and callers may pass the same one
// repeatedly. If the insert succeeds but adds no row, the JID stays out of the map, and steps that
// look it up will not find it.
uint32_t InsertAndroidJidRecord(AndroidWriters& android, const SQLite3Row& jidRow, JidRowIds& jidRowIds) {
    const std::string raw = jidRow.GetText("raw_string");
    if (jidRowIds.count(raw)) return ResultCode::kSuccess;
    TableCells cells(kJidColumns.size());
    TextOrNull(cells, 0, jidRow.GetText("user"));
    TextOrNull(cells, 1, jidRow.GetText("server"));
    SetIntOrNull(cells, 2, jidRow.GetInt64("agent"));
    SetIntOrNull(cells, 3, jidRow.GetInt64("device"));
    cells.SetInt(4, jidRow.GetInt64("type"));
    TextOrNull(cells, 5, raw);
    const uint32_t rc = android.jid.Insert(kJidColumns, cells, [&] { return " jid:" + jidRow.ToJsonString(); });
    if (rc != ResultCode::kSuccess) return rc;
    if (android.jid.Changes() == 1) jidRowIds.emplace(raw, static_cast<int32_t>(android.jid.LastRowId()));
    return ResultCode::kSuccess;
}

// Several sessions may share a JID, but a partition holds it only once, so each session goes to
// the first partition still without its JID. If sessions 7 and 9 both belong to one JID and 7 is
// read first, 7 lands in partition 0 and 9 in partition 1, and only 7 writes a "chat_list" row.
uint32_t ConvertChatSession(SQLite3Wrapper& ios, AndroidWriters& android, ChatPartitions& partitions,
                            JidRowIds& jidRowIds) {
    static const char* const kName = "ConvertChatSession";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Statement query = ios.CreateStatement(kSessionSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, ios, kSessionSql);
    // Runs parallel to `partitions`, index for index. It starts empty, so `partitions` must be
    // empty on entry too.
    std::vector<std::set<std::string>> partitionJids;
    TableCells cells(kChatListColumns.size());
    const uint32_t read = ForEachRow(query, [&](SQLite3Statement& row) {
        if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
        const int32_t key = row.GetColumnInt(kSessionKey);
        const std::string jid = row.ColumnText(kSessionJid);
        // Status sessions get no row and no partition entry, so their session keys cannot be found
        // in the partitions afterwards.
        if (jid.find("@status") != std::string::npos || jid.find("status@") != std::string::npos)
            return ResultCode::kSuccess;
        uint32_t rc = InsertAndroidJidRecord(android, BuildJidRow(jid), jidRowIds);
        if (rc != ResultCode::kSuccess) return EndStep(kName, rc);

        const std::string partnerName = row.ColumnText(kSessionPartnerName);
        size_t k = 0;
        while (k < partitionJids.size() && partitionJids[k].count(jid)) ++k;
        // Partition 0 does not have this JID yet, so this is its first session and the one that
        // supplies the "chat_list" row.
        if (k == 0) {
            const bool group = !row.ColumnText(kSessionGroupInfo).empty();
            cells.Clear();
            TextOrNull(cells, 0, jid);
            // Only a group's name is written as the subject here. The name of any other chat still
            // goes into the partition's properties, from which UpdateChatRecord takes the "chat"
            // subject.
            TextOrNull(cells, 1, group ? partnerName : std::string());
            // Seconds become milliseconds: "1500000000" is stored as 1500000000000. A JID without
            // a creation part yields 0 and so NULL.
            SetIntOrNull(cells, 2, ParseInt64OrZero(ExtractGroupCreation(jid)) * 1000);
            SetIntOrNull(cells, 3, static_cast<int32_t>(ParseInt64OrZero(row.ColumnText(kSessionArchived))));
            SetIntOrNull(cells, 4, static_cast<int32_t>(ParseInt64OrZero(row.ColumnText(kSessionUnread))));
            rc = android.chatList.Insert(kChatListColumns, cells, [&] { return " chat_list:" + jid; });
            if (rc != ResultCode::kSuccess) return EndStep(kName, rc);
        }
        // The search stops at the partition count at the latest, so adding one partition is always
        // enough. Both lists grow together to keep their indexes matched.
        if (k == partitions.size()) {
            partitions.emplace_back();
            partitionJids.emplace_back();
        }
        partitions[k].emplace(key, ChatProperties{{"jid", jid}, {"subject", partnerName}});
        partitionJids[k].insert(jid);
        return ResultCode::kSuccess;
    }, [&] {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Query failed! sql:{%s}, Sqlite3 error message:{%s}", kSessionSql,
                       ios.GetErrorMessage().c_str());
        return EndStep(kName, ResultCode::kQueryFailed);
    });
    // The callbacks have already passed their failures through EndStep, so a failure is returned
    // as it is and only success is ended here.
    return read != ResultCode::kSuccess ? read : EndStep(kName, ResultCode::kSuccess);
}

// The first partition is enough because it holds each converted JID once. Messages are looked up
// by JID and not by session, so those of a JID's further sessions count as well.
uint32_t UpdateChatRecord(AndroidWriters& android, const std::map<int32_t, ChatProperties>& firstPartition,
                          const JidRowIds& jidRowIds) {
    static const char* const kName = "UpdateChatRecord";
    // An aggregate without GROUP BY gives one row even for a chat without messages, with NULL in
    // both columns. The two maxima are independent: ids 5 and 9 with times 200 and 100 give 9 and
    // 200.
    static const char* const kQuerySql = "select max(_id), max(timestamp) from messages where key_remote_jid = ?";
    static const char* const kUpdateSql =
        "update chat_list set message_table_id = ?, last_message_table_id = ?, last_read_message_table_id = ?, "
        "sort_timestamp = ? where key_remote_jid = ?";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Wrapper& db = android.db;
    SQLite3Statement query = db.CreateStatement(kQuerySql);
    SQLite3Statement update = db.CreateStatement(kUpdateSql);
    if (!query.IsPrepared() || !update.IsPrepared()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError,
                       "Prepare stmt failed! sql1:{%s}, sql2:{%s}, Sqlite3(android_whatsapp_db) error message:{%s}",
                       kQuerySql, kUpdateSql, db.GetErrorMessage().c_str());
        return ResultCode::kPrepareFailed;
    }
    TableCells cells(kChatColumns.size());
    // The map is ordered by session key, so "chat" rows are inserted in ascending key order.
    for (const auto& entry : firstPartition) {
        if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
        const std::string jid = entry.second.count("jid") ? entry.second.at("jid") : std::string();
        // SQLite refuses to bind to a statement that has been stepped and not reset, and both are
        // reused for every chat.
        query.Reset();
        update.Reset();
        if (!SqlOk(query.BindText(1, jid))) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
            return EndStep(kName, ResultCode::kBindFailed);
        }
        const StepOutcome step = query.Next();
        if (step == StepOutcome::kFailed) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Query failed! sql:{%s}, Sqlite3 error message:{%s}", kQuerySql,
                           db.GetErrorMessage().c_str());
            return EndStep(kName, ResultCode::kQueryFailed);
        }
        const int32_t lastId = step == StepOutcome::kRow ? query.GetColumnInt(0) : 0;
        const int64_t lastTime = step == StepOutcome::kRow ? query.ColumnInt64(1) : 0;
        // The newest id serves as the chat's message, last message and last read message alike.
        if (!SqlOk(update.BindIntOrNullWithLog(1, lastId, false)) ||
            !SqlOk(update.BindIntOrNullWithLog(2, lastId, false)) ||
            !SqlOk(update.BindIntOrNullWithLog(3, lastId, false)) ||
            !SqlOk(update.BindInt64OrNullWithLog(4, lastTime, false)) || !SqlOk(update.BindText(5, jid))) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
            return EndStep(kName, ResultCode::kBindFailed);
        }
        // An update returns no rows, so reaching the end is success, even if no "chat_list" row
        // matched the JID.
        if (update.Next() != StepOutcome::kEnd) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError,
                           "Update failed, error code [%d], error message [%s]\nsql [%s]\nkey_remote_jid [%s]\n",
                           update.Code(), db.GetErrorMessage().c_str(), kUpdateSql, jid.c_str());
            return EndStep(kName, ResultCode::kInsertFailed);
        }
        auto jidRow = jidRowIds.find(jid);
        // A "chat" row refers to its JID by number, so without one it is left out; the "chat_list"
        // update above has already been made.
        if (jidRow == jidRowIds.end()) continue;
        // The creation time in milliseconds, as "chat_list.creation" and the app hold it.
        const int64_t created = ParseInt64OrZero(ExtractGroupCreation(jid)) * 1000;
        const std::string subject = entry.second.count("subject") ? entry.second.at("subject") : std::string();
        cells.Clear();
        cells.SetInt(0, jidRow->second);
        cells.SetInt(1, 0);
        TextOrNull(cells, 2, subject);
        SetIntOrNull(cells, 3, created);
        SetIntOrNull(cells, 4, lastId);
        SetIntOrNull(cells, 5, lastId);
        SetIntOrNull(cells, 6, lastId);
        cells.SetNull(7);
        SetIntOrNull(cells, 8, lastTime);
        const uint32_t rc = android.chat.Insert(kChatColumns, cells, [&] { return " chat:" + jid; });
        if (rc != ResultCode::kSuccess) return EndStep(kName, rc);
    }
    return EndStep(kName, ResultCode::kSuccess);
}

// The caller owns `statement` and hands it in again on each call, so it should be kept for this
// SQL alone. A JID without a "chat_list" row changes nothing and still returns success.
uint32_t UpdateUrlMessageChatList(SQLite3Wrapper& android, SQLite3Statement& statement, const std::string& jid) {
    static const char* const kName = "UpdateUrlMessageChatList";
    static const char* const kSql = "update chat_list set my_messages=1 where key_remote_jid=?";
    if (!android.KeepPrepared(statement, kSql)) return PrepareFailed(kName, android, kSql, "android_whatsapp_db");
    statement.Reset();
    if (!SqlOk(statement.BindText(1, jid))) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
        return ResultCode::kBindFailed;
    }
    if (statement.Next() != StepOutcome::kEnd) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError,
                       "Update failed! sql:{%s}, Sqlite3(android_whatsapp_db) error message:{%s}", kSql,
                       android.GetErrorMessage().c_str());
        return ResultCode::kStepFailed;
    }
    return ResultCode::kSuccess;
}

}  // namespace LegacyIos2An
