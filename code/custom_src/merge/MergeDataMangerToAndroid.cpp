// JIDs, chats and group participants.
#include "custom_src/merge/MergeDataMangerToAndroid.h"

#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeStatements.h"
#include "custom_src/whatsapp/android/AnTextRules.h"

namespace an = WhatsappStandardAndroid;

namespace {

// Writes the identity side of the merge: jid rows, chat rows, then group participants and their
// device rows. Records marked isNew are inserted through a TableWriter, while records the transfer
// store already has are updated or deleted by keyed statements. MergeGroupParticipantUser has to
// run before MergeGroupParticipantDevice, because it assigns the _id the device rows point at. The
// loops ask RunState::ShouldStop before each record and return the first code that is not success,
// so Commit is reached only after the whole list went through.
constexpr char kStatusMe[] = "status_me";

using MergeStatements::PrepareFailed;

// Runs a statement of the call that yields no row with two integer keys.
uint32_t RunKeyed(SQLite3Wrapper& db, SQLite3Statement& statement, const char* sql, const char* operation,
                  std::initializer_list<int64_t> values) {
    // The caller owns the statement and passes the same one with the same SQL for each record of
    // its loop, so the text need not be parsed again per record.
    if (!db.KeepPrepared(statement, sql)) return PrepareFailed(operation, db, sql);
    // SQLite refuses to bind to a statement that was stepped and not reset, so this comes before
    // the binds on each reuse.
    statement.Reset();
    int pos = 1;
    // Values go to the placeholders in list order from position 1, so the caller's list must
    // follow the question marks: the rank update passes rank, add_timestamp, group and user for 1
    // to 4.
    for (const int64_t value : values)
        if (!SqlOk(statement.BindInt64(pos++, value))) return LogBindFailed(operation);
    return MergeStatements::StepUpdate(operation, db, statement);
}

}  // namespace

void MergeDataMangerToAndroid::SplitJid(const std::string& jid, std::string& user, std::string& server) {
    const size_t at = jid.find('@');
    user.clear();
    server.clear();
    if (at != std::string::npos) {
        user = jid.substr(0, at);
        server = jid.substr(at + 1);
        // A user's primary device: its row carries the user alone.
        if (jid.find(std::string(kDeviceJidMarker) + kUserJidSuffix) != std::string::npos && user.size() >= 4)
            user.resize(user.size() - 4);
    } else if (jid == kStatusMe) {
        server = kStatusMe;
    } else {
        user = server = jid;
    }
}

uint32_t MergeDataMangerToAndroid::MergJid() {
    static const char* const kName = "MergeDataMangerToAndroid::MergJid";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    TableWriter writer(context_->transferDb, "jid", kName);
    // "user" and "server" are NOT NULL in the app's store: "status_me" has an
    // empty user, written as such.
    writer.KeepEmptyValues();
    static const std::vector<const char*> columns = {"_id", "type", "agent", "device", "raw_string", "user", "server"};
    // One set of cells serves all rows. Agent and device are 0 for each new row and so are set
    // once here; the other five cells must be overwritten for each record, or the previous one's
    // value would be written again.
    TableCells cells(columns.size());
    cells.SetInt(2, 0);
    cells.SetInt(3, 0);
    std::string user, server;
    for (const auto& entry : context_->records.memberInfos) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const an::WAMemberInfo& info = *entry.second;
        // A JID that is not new already has its row in the transfer store; inserting it again
        // would give it a second key.
        if (!info.isNew) continue;
        SplitJid(info.raw_string, user, server);
        cells.SetInt(0, info._id);
        cells.SetInt(1, info.type);
        cells.SetTextRef(4, info.raw_string);
        cells.SetTextRef(5, user);
        cells.SetTextRef(6, server);
        if (const uint32_t code = writer.Insert(columns, cells)) return code;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return writer.Commit();
}

// A chat record takes one of three paths: a new one is inserted, one with a backed-up counterpart
// (otherId not 0) is updated, and one only the transfer store has is left alone. MergeMsg sets
// last_message_row_id and sort_timestamp on the same record, so its results reach the store only
// if it ran for the chat first.
uint32_t MergeDataMangerToAndroid::MergeChat() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeChat";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    TableWriter writer(context_->transferDb, "chat", kName);
    for (const auto& entry : context_->records.chats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const auto& chat = entry.second;
        if (chat->isNew) {
            SQLite3Row row;
            row.SetInt64("_id", chat->_id);
            row.SetInt64("hidden", 0);
            row.SetText("subject", chat->subject);
            row.SetInt64("created_timestamp", chat->created_timestamp);
            row.SetInt64("sort_timestamp", chat->sort_timestamp);
            row.SetInt64("jid_row_id", chat->jid_row_id);
            // The displayed, last and last receipted message are all the same one, as in
            // UpdateChatInfo, so that inserted and updated chats agree.
            row.SetInt64("display_message_row_id", chat->last_message_row_id);
            row.SetInt64("last_message_row_id", chat->last_message_row_id);
            row.SetInt64("last_read_receipt_sent_message_row_id", chat->last_message_row_id);
            if (const uint32_t code = writer.Insert(row)) return code;
        } else if (chat->otherId != 0) {
            // A chat both stores have: a failed update is a failed merge, since
            // the chat would not show its merged messages as its newest.
            if (const uint32_t code = UpdateChatInfo(chat)) return code;
        }
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return writer.Commit();
}

uint32_t MergeDataMangerToAndroid::UpdateChatInfo(const std::shared_ptr<an::WAChat>& chat) {
    static const char* const kName = "MergeDataMangerToAndroid::UpdateChatInfo";
    SQLite3Wrapper& db = context_->transferDb;
    // The statement is a member, so it stays prepared from one chat to the next.
    if (!db.KeepPrepared(updateChat_,
                         "UPDATE chat SET display_message_row_id = ?,last_message_row_id = ?,"
                         "last_read_receipt_sent_message_row_id = ?,sort_timestamp = ? WHERE _id = ?"))
        return PrepareFailed(kName, db, updateChat_.GetSql());
    updateChat_.Reset();
    // Placeholders 1 to 3 all take the newest message's key; the sort time is the fourth and the
    // chat's own key the fifth.
    for (int pos = 1; pos <= 3; ++pos)
        if (!SqlOk(updateChat_.BindInt(pos, chat->last_message_row_id))) return LogBindFailed(kName);
    if (!SqlOk(updateChat_.BindInt64(4, chat->sort_timestamp)) || !SqlOk(updateChat_.BindInt(5, chat->_id)))
        return LogBindFailed(kName);
    return MergeStatements::StepUpdate(kName, db, updateChat_);
}

uint32_t MergeDataMangerToAndroid::MergeGroupMember() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeGroupMember";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    uint32_t code = MergeGroupParticipantUser();
    if (code != ResultCode::kSuccess) {
        // A stop is passed up without an error line, since it is not a failure.
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge participant user failed!!!");
        return code;
    }
    code = MergeGroupParticipantDevice();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge participant device failed!!!");
        return code;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return ResultCode::kSuccess;
}

uint32_t MergeDataMangerToAndroid::MergeGroupParticipantUser() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeGroupParticipantUser";
    SQLite3Wrapper& db = context_->transferDb;
    TableWriter writer(db, "group_participant_user", kName);
    SQLite3Statement remove, update;
    for (const auto& member : context_->records.groupMembers) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        uint32_t code = ResultCode::kSuccess;
        if (member->isNew) {
            // The counter holds the last key given out, so it is raised first: at 41 the member
            // gets 42. The key is kept in the record because the device step reads it from there.
            member->_id = static_cast<int32_t>(++context_->participantCounter);
            SQLite3Row row;
            row.SetInt64("_id", member->_id);
            row.SetInt64("group_jid_row_id", member->group_jid_row_id);
            row.SetInt64("user_jid_row_id", member->user_jid_row_id);
            row.SetInt64("rank", member->rank);
            row.SetInt64("pending", 0);
            // No time of joining known: NULL, as the conversion writes it.
            if (member->add_timestamp != 0)
                row.SetInt64("add_timestamp", member->add_timestamp);
            else
                row.SetNull("add_timestamp");
            code = writer.Insert(row);
        } else if (member->notInBackup) {
            // The row is found by its group and user pair, which both the delete and the update
            // use in place of the participant's _id.
            code = RunKeyed(db, remove,
                            "DELETE FROM group_participant_user WHERE group_jid_row_id = ? AND user_jid_row_id = ?",
                            kName, {member->group_jid_row_id, member->user_jid_row_id});
        } else if (member->isUpdated) {
            code = RunKeyed(db, update,
                            "UPDATE group_participant_user SET rank = ?, add_timestamp = ? WHERE group_jid_row_id = ? "
                            "AND user_jid_row_id = ?",
                            kName, {member->rank, member->add_timestamp, member->group_jid_row_id,
                                    member->user_jid_row_id});
        }
        // One check serves all three branches; a member that needs no change leaves the code at
        // success.
        if (code != ResultCode::kSuccess) return code;
    }
    return writer.Commit();
}

// Reads the same member list after the user rows are written. A member that is only updated has no
// branch here, as rank and joining time are not part of a device row.
uint32_t MergeDataMangerToAndroid::MergeGroupParticipantDevice() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeGroupParticipantDevice";
    SQLite3Wrapper& db = context_->transferDb;
    TableWriter writer(db, "group_participant_device", kName);
    SQLite3Statement remove;
    for (const auto& member : context_->records.groupMembers) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        uint32_t code = ResultCode::kSuccess;
        if (member->isNew) {
            const int32_t device = GetPrimaryDeviceJidId(member->user_jid_row_id);
            // Without a known device JID the participant keeps its user row and simply gets no
            // device row.
            if (device == 0) continue;
            SQLite3Row row;
            row.SetInt64("group_participant_row_id", member->_id);
            row.SetInt64("device_jid_row_id", device);
            row.SetInt64("sent_sender_key", 0);
            row.SetInt64("sent_add_on_sender_key", 0);
            code = writer.Insert(row);
        } else if (member->notInBackup) {
            // Keyed by participant alone, so all device rows of the removed member go at once.
            code = RunKeyed(db, remove, "DELETE FROM group_participant_device WHERE group_participant_row_id = ?",
                            kName, {member->_id});
        }
        if (code != ResultCode::kSuccess) return code;
    }
    return writer.Commit();
}

int32_t MergeDataMangerToAndroid::GetPrimaryDeviceJidId(int32_t userJidId) {
    std::string jid = WhatsappStandardData::GetAnMemberJidById(&context_->records, userJidId);
    // The account's own entry carries "status_me" in place of a phone JID, from which no device
    // text can be built, so the account's real JID takes its place before DeviceJid runs.
    if (jid == kStatusMe) jid = context_->ownJid;
    const std::string device = AnTextRules::DeviceJid(jid);
    // 0 stands for "none" on both ways out, and the device step tests for exactly that value.
    return device.empty() ? 0 : context_->JidIdByText(device);
}
