/*
 * Reads the backup and the transfer store into the merge context's records, so that what the
 * backup adds can be told from what the transfer store already holds. The transfer store's rows
 * are read first and the backup's are matched against them: a matched jid or chat takes the
 * backup's key as its otherId, an unmatched one becomes a new record with the next key of a
 * counter. The stages build on each other and need this order: jids, chats, group participants,
 * the transfer store's messages, and last the backup's messages, chat by chat. Backup keys are
 * translated to transfer keys on the way in.
 */
#include "custom_src/merge/ParseMergeDataToAndroid.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeStatements.h"

namespace an = WhatsappStandardAndroid;
using WhatsappStandardData::AddAnCategoryMessage;
using WhatsappStandardData::AddAnChat;
using WhatsappStandardData::AddAnGroupMember;
using WhatsappStandardData::AddAnMemberInfo;
using WhatsappStandardData::AddAnMessage;
using WhatsappStandardData::FindAnMemberInfoById;
using WhatsappStandardData::GetAnMemberOtherIdById;

namespace {

using MergeStatements::PrepareFailed;

// The tables without which the backup store holds no history the merge can
// read: a store without them is not one of this schema, and merging nothing
// from it would report its history as merged.
uint32_t RequireTable(BackupColumns& columns, const char* table, const char* operation) {
    // A failed load is handed on with its own code; only a load that worked and shows no such
    // table is reported as a missing table. The load is also what later column questions about the
    // table rest on.
    if (const uint32_t loaded = columns.Load(table, operation)) return loaded;
    if (columns.HasTable(table)) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(operation, LogLevel::kError, "Backup store has no table {%s}", table);
    return ResultCode::kQueryFailed;
}

// A message's unique key within its chat.
struct MessageKey {
    bool fromMe;
    // A key of the transfer store's numbering, 0 for a message that names no sender. A backup
    // row's sender has to be translated before it goes in here, or the same message would compare
    // as different in the two stores.
    int32_t sender;
    std::string keyId;
    bool operator==(const MessageKey& other) const {
        return fromMe == other.fromMe && sender == other.sender && keyId == other.keyId;
    }
};

// Sender and direction are packed into one number before they are mixed with the text's hash:
// sender 5 gives 11 for an own message and 10 for a received one. The multiplication spreads such
// small, neighbouring numbers over all bits, so that they don't merely flip the lowest bits of the
// text's hash.
struct MessageKeyHash {
    size_t operator()(const MessageKey& key) const {
        return std::hash<std::string>()(key.keyId) ^ (static_cast<size_t>(key.sender) * 2 + key.fromMe) * 0x9e3779b97f4a7c15ULL;
    }
};

// The message query selects these names in this order, and MessageColumn gives the position of
// each in the row, from kId = 0 to kSortId = 12. A column added or moved here has to be added or
// moved in the enum as well. kActionType = 13 has no name in this list because the query appends
// it after these columns.
const char* const kMessageColumns[] = {"_id",    "from_me",   "key_id",       "sender_jid_row_id", "status",
                                       "broadcast", "recipient_count", "origin", "timestamp", "message_type",
                                       "text_data", "starred",   "sort_id"};
enum MessageColumn {
    kId,
    kFromMe,
    kKeyId,
    kSender,
    kStatus,
    kBroadcast,
    kRecipientCount,
    kOrigin,
    kTimestamp,
    kMessageType,
    kTextData,
    kStarred,
    kSortId,
    kActionType,
};

}  // namespace

// The column lookups are made on the backup store alone, whose tables may lack columns. The
// queries on the transfer store name their columns outright and fail if one is missing.
ParseMergeDataToAndroid::ParseMergeDataToAndroid(MergeControlToAndroid* context)
    : context_(context), columns_(context->backupDb) {}

// --- JIDs -----------------------------------------------------------------------

uint32_t ParseMergeDataToAndroid::GetJid() {
    static const char* const kName = "ParseMergeDataToAndroid::GetJid";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    // The transfer store has to come first: the backup's walk finds its matches in the text map
    // that this one fills.
    uint32_t code = SearchTransferJid();
    if (code != ResultCode::kSuccess) {
        // A stop that was asked for is handed up like a failure but not logged as one.
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Transfer Jid info failed.");
        return code;
    }
    code = SearchBackupJid();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Bcakup Jid info failed.");
        return code;
    }
    // Of two records that name one backed-up jid the one with the smaller _id
    // answers: the map is walked upwards and the first one stays.
    for (const auto& entry : context_->records.memberInfos)
        if (entry.second->otherId != 0) context_->jidByBackupId.emplace(entry.second->otherId, entry.second->_id);
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return ResultCode::kSuccess;
}

// Fills the jid records and the map from a jid's text to its key, by which the backup's jids, and
// later its chats, are matched.
uint32_t ParseMergeDataToAndroid::SearchTransferJid() {
    static const char* const kName = "ParseMergeDataToAndroid::SearchTransferJid";
    SQLite3Wrapper& db = context_->transferDb;
    const std::string sql = "SELECT _id,type,raw_string FROM jid";
    return ForEachRow(db, sql, [&](SQLite3Statement& row) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        an::WAMemberInfo info;
        info._id = static_cast<int32_t>(row.ColumnInt64(0));
        info.type = static_cast<int32_t>(row.ColumnInt64(1));
        info.raw_string = row.ColumnText(2);
        if (!AddAnMemberInfo(&context_->records, &info)) return ResultCode::kSuccess;
        // Where several rows share one text, the smallest key answers for it, whatever order the
        // rows come in: with key 12 read first and 7 after it, the insert changes nothing, 12 is
        // greater than 7, and the entry becomes 7.
        auto known = context_->jidByText.emplace(info.raw_string, info._id);
        if (!known.second && known.first->second > info._id) known.first->second = info._id;
        return ResultCode::kSuccess;
    }, kName, "Search Transfer jid Failed", MergeStatements::kQueryFailedText);
}

// Every jid of the backup store, whatever its type: messages, participants and
// calls name JIDs of every type (hidden-number users, device JIDs, ...), and a
// JID left out took with it the chat it names and every message it sent.
uint32_t ParseMergeDataToAndroid::SearchBackupJid() {
    static const char* const kName = "ParseMergeDataToAndroid::SearchBackupJid";
    if (const uint32_t code = RequireTable(columns_, "jid", kName)) return code;
    SQLite3Wrapper& db = context_->backupDb;
    const std::string sql = "SELECT " + columns_.SelectList("jid", {"_id", "type", "raw_string"}) + " FROM jid";
    return ForEachRow(db, sql, [&](SQLite3Statement& row) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const int32_t backupId = static_cast<int32_t>(row.ColumnInt64(0));
        const std::string raw = row.ColumnText(2);
        // A jid without its text names nothing the merge could match or write.
        if (raw.empty() || backupId == 0) return ResultCode::kSuccess;
        // The two stores number their jids independently, so the text is the only thing to match
        // by. A match just notes the backup's key; the record keeps the transfer store's key and
        // type.
        const int32_t known = context_->JidIdByText(raw);
        if (known != 0) {
            // Both walks enter a text in the map only after its record was added, so the index
            // finds an existing record here instead of creating an empty one.
            context_->records.memberInfos[static_cast<uint32_t>(known)]->otherId = backupId;
            return ResultCode::kSuccess;
        }
        an::WAMemberInfo info;
        // The counter has to stand at the transfer store's highest jid key or above before the
        // first new jid, or the new keys would collide with stored ones. With the counter at 250
        // the first unmatched jid gets 251.
        info._id = static_cast<int32_t>(++context_->jidCounter);
        info.otherId = backupId;
        info.type = static_cast<int32_t>(row.ColumnInt64(1));
        info.isNew = true;
        info.raw_string = raw;
        // Entering the text at once lets a later backup row with the same text meet this record
        // instead of getting a second key.
        if (AddAnMemberInfo(&context_->records, &info)) context_->jidByText.emplace(raw, info._id);
        return ResultCode::kSuccess;
    }, kName, "Search Backup jid Failed", MergeStatements::kQueryFailedText);
}

// --- Chats ------------------------------------------------------------------------

uint32_t ParseMergeDataToAndroid::GetChat() {
    static const char* const kName = "ParseMergeDataToAndroid::GetChat";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    // Needs the jid records of GetJid: a transfer chat takes its JID text and its group flag from
    // them, and a backup chat its jid key. The transfer store's chats are read first because the
    // backup's are looked up among them.
    uint32_t code = SearchTransferChat();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Transfer chat info failed.");
        return code;
    }
    code = SearchBackupChat();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Backup chat info failed.");
        return code;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return ResultCode::kSuccess;
}

// Hidden chats of the transfer store are read too: each holds its JID's one
// chat row, and a backed-up chat of that JID added beside it would break the
// table's unique jid_row_id.
uint32_t ParseMergeDataToAndroid::SearchTransferChat() {
    static const char* const kName = "ParseMergeDataToAndroid::SearchTransferChat";
    SQLite3Wrapper& db = context_->transferDb;
    const std::string sql = "SELECT _id,subject,sort_timestamp,jid_row_id,last_message_row_id FROM chat";
    return ForEachRow(db, sql, [&](SQLite3Statement& row) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        an::WAChat chat;
        chat._id = static_cast<int32_t>(row.ColumnInt64(0));
        chat.subject = row.ColumnText(1);
        chat.sort_timestamp = row.ColumnInt64(2);
        chat.jid_row_id = static_cast<int32_t>(row.ColumnInt64(3));
        chat.last_message_row_id = static_cast<int32_t>(row.ColumnInt64(4));
        // A chat whose jid has no record keeps an empty text and doesn't count as a group. Jid
        // type 1 is what makes a chat a group here, and the backup's chats are judged by the same
        // test.
        if (const auto jid = FindAnMemberInfoById(&context_->records, chat.jid_row_id)) {
            chat.raw_string = jid->raw_string;
            chat.isGroup = jid->type == 1;
        }
        AddAnChat(&context_->records, &chat);
        return ResultCode::kSuccess;
    }, kName, "Search Transfer Chat Failed", MergeStatements::kQueryFailedText);
}

uint32_t ParseMergeDataToAndroid::SearchBackupChat() {
    static const char* const kName = "ParseMergeDataToAndroid::SearchBackupChat";
    if (const uint32_t code = RequireTable(columns_, "chat", kName)) return code;
    SQLite3Wrapper& db = context_->backupDb;
    // The result columns are read by position: 0 is the backup's chat key, 1 the JID text, and 2
    // to 5 are the listed columns in their order, with hidden last. The inner join leaves out a
    // chat whose jid row is missing, as there would be no text to match it by.
    const std::string sql = "SELECT c._id AS old_id, j.raw_string, " +
                            columns_.SelectList("chat", {"subject", "created_timestamp", "sort_timestamp", "hidden"},
                                                "c.") +
                            " FROM chat c JOIN jid j ON c.jid_row_id = j._id";
    auto& chats = context_->records.chats;
    return ForEachRow(db, sql, [&](SQLite3Statement& row) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // A hidden chat is counted and left out before any matching. A transfer chat of the same
        // JID therefore isn't linked to it by this row, and without a link GetMsg reads no
        // messages for that chat.
        if (row.ColumnInt64(5) != 0) {
            ++context_->counts.hiddenChats;
            return ResultCode::kSuccess;
        }
        const int32_t backupId = static_cast<int32_t>(row.ColumnInt64(0));
        const std::string raw = row.ColumnText(1);
        const int64_t sortTimestamp = row.ColumnInt64(4);
        const auto found = chats.find(raw);
        if (found != chats.end()) {
            an::WAChat& chat = *found->second;
            // The later of the two times wins, so a chat doesn't move back in the list: 1000 in
            // the transfer store and 1500 in the backup give 1500. Subject and creation time stay
            // as the transfer store has them.
            chat.sort_timestamp = std::max(chat.sort_timestamp, sortTimestamp);
            // A chat that isn't new but has an otherId is what the later stages take as one that
            // both stores hold.
            chat.otherId = backupId;
            return ResultCode::kSuccess;
        }
        // The key found is already one of the merged numbering, whether the jid was in the
        // transfer store or was added from the backup, so it can go into the new chat's jid_row_id
        // as it is.
        const int32_t jid = context_->JidIdByText(raw);
        if (raw.empty() || jid == 0) {
            FW_LOG_AS(kName, LogLevel::kWarning, "merge backup db chat not exist! [%s]", raw.c_str());
            return ResultCode::kSuccess;
        }
        an::WAChat chat;
        chat._id = static_cast<int32_t>(++context_->chatCounter);
        chat.otherId = backupId;
        chat.subject = row.ColumnText(2);
        chat.created_timestamp = row.ColumnInt64(3);
        chat.sort_timestamp = sortTimestamp;
        chat.raw_string = raw;
        chat.isNew = true;
        chat.jid_row_id = jid;
        chat.isGroup = context_->records.memberInfos[static_cast<uint32_t>(jid)]->type == 1;
        AddAnChat(&context_->records, &chat);
        return ResultCode::kSuccess;
    }, kName, "Search Backup Chat Failed", MergeStatements::kQueryFailedText);
}

// --- Group participants -------------------------------------------------------------

uint32_t ParseMergeDataToAndroid::GetGroupMember() {
    static const char* const kName = "ParseMergeDataToAndroid::GetGroupMember";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    // Runs after GetChat, which sets the flags and links that decide how each group is treated.
    for (const auto& entry : context_->records.chats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        if (!entry.second->isGroup) continue;
        if (const uint32_t code = SearchGroupMemberByUserTable(entry.second)) return code;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return ResultCode::kSuccess;
}

// Prepares the participant query once; it is then bound anew for each group. Success is also
// returned when the backup has no usable participant table, and then there is no statement, so
// callers must test backupHasMembers_ before they bind.
uint32_t ParseMergeDataToAndroid::PrepareBackupMembers(const char* operation) {
    if (backupMembers_.IsPrepared()) return ResultCode::kSuccess;
    const char* const table = "group_participant_user";
    if (const uint32_t code = columns_.Load(table, operation)) return code;
    // Only the two jid columns are indispensable: without them a row can't be tied to a group or
    // to a user. The other columns may be missing from the store, and the time of joining is noted
    // separately because its absence changes how a known participant is compared.
    backupHasMembers_ =
        columns_.HasColumn(table, "group_jid_row_id") && columns_.HasColumn(table, "user_jid_row_id");
    backupHasAddTimestamp_ = columns_.HasColumn(table, "add_timestamp");
    // A store without the table has no participant rows; nothing to prepare.
    if (!backupHasMembers_) return ResultCode::kSuccess;
    const std::string sql = "SELECT " + columns_.SelectList(table, {"user_jid_row_id", "rank", "add_timestamp"}) +
                            " FROM group_participant_user WHERE group_jid_row_id = ?";
    SQLite3Wrapper& db = context_->backupDb;
    backupMembers_ = db.CreateStatement(sql);
    if (!backupMembers_.IsPrepared()) return PrepareFailed(operation, db, sql, "Search Backup Group Member Failed");
    return ResultCode::kSuccess;
}

uint32_t ParseMergeDataToAndroid::SearchGroupMemberByUserTable(const std::shared_ptr<an::WAChat>& chat) {
    static const char* const kName = "ParseMergeDataToAndroid::SearchGroupMemberByUserTable";
    const auto group = FindAnMemberInfoById(&context_->records, context_->JidIdByText(chat->raw_string));
    if (!group) return ResultCode::kSuccess;
    // The transfer store has no participants for a group that comes from the backup, so there is
    // nothing to reconcile and the backup's rows are taken over whole.
    if (chat->isNew) {
        const uint32_t code = SearchNewGroupMember(chat->jid_row_id);
        if (code != ResultCode::kSuccess) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search New Group Member failed.");
        return code;
    }
    // A group only the transfer store has is left as it is.
    if (chat->otherId == 0) return ResultCode::kSuccess;
    // Holds the transfer store's participants that the backup hasn't confirmed yet. With 3, 5 and
    // 8 in the transfer store and 5, 8 and 9 in the backup, 5 and 8 are compared and struck off, 9
    // is added as new, and 3 is left over to be flagged.
    std::list<int32_t> members;
    // Has to be taken before this group's participants are appended: it marks where they begin,
    // which spares the searches below all groups handled earlier.
    const size_t first = context_->records.groupMembers.size();
    uint32_t code = SearchTransferGroupMember(members, chat->jid_row_id);
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search Transfer Group Member failed.");
        return code;
    }
    int64_t backupRows = 0;
    code = SearchBackupGroupMember(members, group, first, backupRows);
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search Backup Group Member failed.");
        return code;
    }
    // A backed-up group without any participant row says nothing about who
    // is in the group (a store of an app version that kept them elsewhere, or
    // a group left): its participants in the transfer store stay.
    if (backupRows == 0) {
        FW_LOG_AS(kName, LogLevel::kFlow, "No participants of group [%s] in the backup store: kept as they are",
                  chat->raw_string.c_str());
        return ResultCode::kSuccess;
    }
    // Reached only after the backup's rows were read to the end. After a broken walk the list
    // would still hold participants that the backup does have, and they would be flagged wrongly.
    FlagMembersNotInBackup(members, group->_id, first);
    return ResultCode::kSuccess;
}

uint32_t ParseMergeDataToAndroid::SearchNewGroupMember(int32_t groupJidId) {
    static const char* const kName = "ParseMergeDataToAndroid::SearchNewGroupMember";
    if (const uint32_t code = PrepareBackupMembers(kName)) return code;
    if (!backupHasMembers_) return ResultCode::kSuccess;
    SQLite3Wrapper& db = context_->backupDb;
    // SQLite refuses to bind a parameter of a statement that is still in the middle of a run, so
    // the statement is reset before each binding.
    backupMembers_.Reset();
    // The query runs on the backup store, so the group's key is translated back to the backup's
    // numbering here, while the user keys it returns are translated the other way.
    if (!SqlOk(backupMembers_.BindInt(1, GetAnMemberOtherIdById(&context_->records, groupJidId))))
        return LogBindFailed(kName);
    const uint32_t walked = ForEachRow(db, backupMembers_, [&](SQLite3Statement& row) -> uint32_t {
        const int32_t user = context_->TransferJid(static_cast<int32_t>(row.ColumnInt64(0)));
        // A participant whose jid didn't make it into the records has no key to be written under
        // and is passed over.
        if (user == 0) return ResultCode::kSuccess;
        an::WAGroupMember member;
        member.isNew = true;
        member.rank = static_cast<int32_t>(row.ColumnInt64(1));
        member.add_timestamp = row.ColumnInt64(2);
        member.group_jid_row_id = groupJidId;
        member.user_jid_row_id = user;
        AddAnGroupMember(&context_->records, &member);
        return ResultCode::kSuccess;
    }, kName, MergeStatements::kQueryFailedText);
    // Resetting after the walk as well ends the read on the store; otherwise the statement could
    // stay open until the next group is bound.
    backupMembers_.Reset();
    return walked;
}

// Records a shared group's participants as the transfer store has them and lists their user keys
// in `members`, for the comparison with the backup that follows.
uint32_t ParseMergeDataToAndroid::SearchTransferGroupMember(std::list<int32_t>& members, int32_t groupJidId) {
    static const char* const kName = "ParseMergeDataToAndroid::SearchTransferGroupMember";
    SQLite3Wrapper& db = context_->transferDb;
    if (!transferMembers_.IsPrepared()) {
        const std::string sql =
            "SELECT _id, user_jid_row_id, rank, add_timestamp FROM group_participant_user WHERE group_jid_row_id = ?";
        transferMembers_ = db.CreateStatement(sql);
        if (!transferMembers_.IsPrepared())
            return PrepareFailed(kName, db, sql, "Search Transfer Group Member Failed");
    }
    transferMembers_.Reset();
    // A comparison with NULL holds for no row, so a chat without a jid key gets no participants
    // instead of those of rows that store 0.
    const int32_t bound =
        groupJidId == 0 ? transferMembers_.BindNull(1) : transferMembers_.BindInt(1, groupJidId);
    if (!SqlOk(bound)) return LogBindFailed(kName);
    const uint32_t walked = ForEachRow(db, transferMembers_, [&](SQLite3Statement& row) -> uint32_t {
        const int32_t user = static_cast<int32_t>(row.ColumnInt64(1));
        // A participant without a jid record is neither recorded nor listed, so it can't be
        // flagged as missing from the backup later; its row isn't touched by this reconciliation.
        if (!FindAnMemberInfoById(&context_->records, user)) return ResultCode::kSuccess;
        an::WAGroupMember member;
        member._id = static_cast<int32_t>(row.ColumnInt64(0));
        member.rank = static_cast<int32_t>(row.ColumnInt64(2));
        member.add_timestamp = row.ColumnInt64(3);
        member.group_jid_row_id = groupJidId;
        member.user_jid_row_id = user;
        // Only a participant whose record was really added is listed, since the later steps look
        // up the record of each listed user.
        if (AddAnGroupMember(&context_->records, &member)) members.push_back(user);
        return ResultCode::kSuccess;
    }, kName, MergeStatements::kQueryFailedText);
    transferMembers_.Reset();
    return walked;
}

namespace {

// The first participant record of that group and user, searched among the
// records of the group being reconciled (they follow `first`).
std::shared_ptr<an::WAGroupMember> FindMember(const std::vector<std::shared_ptr<an::WAGroupMember>>& list,
                                              size_t first, int32_t group, int32_t user) {
    for (size_t i = first; i < list.size(); ++i)
        if (list[i]->group_jid_row_id == group && list[i]->user_jid_row_id == user) return list[i];
    return nullptr;
}

}  // namespace

uint32_t ParseMergeDataToAndroid::SearchBackupGroupMember(std::list<int32_t>& members,
                                                          const std::shared_ptr<an::WAMemberInfo>& group,
                                                          size_t first, int64_t& rows) {
    static const char* const kName = "ParseMergeDataToAndroid::SearchBackupGroupMember";
    if (const uint32_t code = PrepareBackupMembers(kName)) return code;
    // The row count stays 0 here, which the caller takes as the backup saying nothing about the
    // group, not as the group being empty.
    if (!backupHasMembers_) return ResultCode::kSuccess;
    SQLite3Wrapper& db = context_->backupDb;
    auto& list = context_->records.groupMembers;
    backupMembers_.Reset();
    if (!SqlOk(backupMembers_.BindInt(1, group->otherId))) return LogBindFailed(kName);
    const uint32_t walked = ForEachRow(db, backupMembers_, [&](SQLite3Statement& row) -> uint32_t {
        // Counted before the user is looked up: even a row whose user can't be matched shows that
        // the backup knows participants of this group.
        ++rows;
        const int32_t user = context_->TransferJid(static_cast<int32_t>(row.ColumnInt64(0)));
        if (user == 0) return ResultCode::kSuccess;
        const int32_t rank = static_cast<int32_t>(row.ColumnInt64(1));
        const auto listed = std::find(members.begin(), members.end(), user);
        if (listed != members.end()) {
            // Struck off as confirmed; what is left in the list after the last row is what the
            // backup doesn't have.
            members.erase(listed);
            const auto member = FindMember(list, first, group->_id, user);
            if (!member) return ResultCode::kSuccess;
            // A store without the column says nothing about when a participant
            // joined: the transfer store's time stays.
            const int64_t added = backupHasAddTimestamp_ ? row.ColumnInt64(2) : member->add_timestamp;
            // For a participant both stores have, the backup's rank and time replace the transfer
            // store's. The record is marked as updated only if one of them differs, so an
            // unchanged participant is not marked.
            if (member->rank != rank || member->add_timestamp != added) {
                member->rank = rank;
                member->add_timestamp = added;
                member->isUpdated = true;
            }
            return ResultCode::kSuccess;
        }
        an::WAGroupMember member;
        member.isNew = true;
        member.rank = rank;
        member.add_timestamp = row.ColumnInt64(2);
        member.group_jid_row_id = group->_id;
        member.user_jid_row_id = user;
        AddAnGroupMember(&context_->records, &member);
        return ResultCode::kSuccess;
    }, kName, MergeStatements::kQueryFailedText);
    backupMembers_.Reset();
    return walked;
}

void ParseMergeDataToAndroid::FlagMembersNotInBackup(const std::list<int32_t>& members, int32_t groupJidId,
                                                     size_t first) {
    // The records are only marked and stay in the list; nothing is removed here.
    for (const int32_t user : members)
        if (const auto member = FindMember(context_->records.groupMembers, first, groupJidId, user))
            member->notInBackup = true;
}

// --- Messages ---------------------------------------------------------------------

uint32_t ParseMergeDataToAndroid::GetTransferMessages() {
    static const char* const kName = "ParseMergeDataToAndroid::GetTransferMessages";
    // Only chats in both stores can hold a message twice. A new chat has nothing in the transfer
    // store, and a chat without a link gets nothing from the backup, so the rows of such chats
    // aren't kept, and with no shared chat the walk is skipped.
    std::unordered_set<int32_t> shared;
    for (const auto& entry : context_->records.chats)
        if (!entry.second->isNew && entry.second->otherId != 0) shared.insert(entry.second->_id);
    if (shared.empty()) return ResultCode::kSuccess;
    // One walk over the table: the converted store has no index by chat.
    SQLite3Wrapper& db = context_->transferDb;
    const std::string sql =
        "SELECT chat_row_id, _id, from_me, key_id, sender_jid_row_id, timestamp, sort_id FROM message";
    return ForEachRow(db, sql, [&](SQLite3Statement& row) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const int32_t chat = static_cast<int32_t>(row.ColumnInt64(0));
        if (!shared.count(chat)) return ResultCode::kSuccess;
        TransferMessage message;
        message.id = static_cast<int32_t>(row.ColumnInt64(1));
        // Tested in the same way as for the backup's rows, so that the direction compares alike
        // when repeats are looked for.
        message.fromMe = row.ColumnInt64(2) == 1;
        message.keyId = row.ColumnText(3);
        message.sender = static_cast<int32_t>(row.ColumnInt64(4));
        message.timestamp = row.ColumnInt64(5);
        message.sortId = row.ColumnInt64(6);
        // Filed under the transfer store's chat key. This has to be complete before the first
        // GetMsg call, which finds repeats here; a message missing from it would be added a second
        // time.
        context_->transferMessages[chat].push_back(std::move(message));
        return ResultCode::kSuccess;
    }, kName, "Search Transfer Message Failed", MergeStatements::kQueryFailedText);
}

uint32_t ParseMergeDataToAndroid::GetMsg(const std::shared_ptr<an::WAChat>& chat) {
    // A chat that the backup doesn't have, or has only as a hidden one, has no messages to read.
    if (chat->otherId == 0) return ResultCode::kSuccess;
    const uint32_t code = GetMsgOfMessage(chat);
    if (code != ResultCode::kSuccess)
        FW_LOG_FAIL_AS("ParseMergeDataToAndroid::GetMsg", LogLevel::kError, "Get Message info failed.");
    return code;
}

uint32_t ParseMergeDataToAndroid::GetMsgOfMessage(const std::shared_ptr<an::WAChat>& chat) {
    static const char* const kName = "ParseMergeDataToAndroid::GetMsgOfMessage";
    SQLite3Wrapper& db = context_->backupDb;
    // Built with the first chat that has a link and bound anew for each later one, so the tables
    // are examined once and not per chat.
    if (!messages_.IsPrepared()) {
        if (const uint32_t code = RequireTable(columns_, "message", kName)) return code;
        if (const uint32_t code = columns_.Load("message_system", kName)) return code;
        // Unlike the message table, message_system may be missing. Each row then reads action 0,
        // the same value a message without a system row gets, and GetMsgCategory turns away system
        // messages with that action while other types are unaffected.
        const bool actions = columns_.HasColumn("message_system", "message_row_id") &&
                             columns_.HasColumn("message_system", "action_type");
        const std::vector<const char*> list(std::begin(kMessageColumns), std::end(kMessageColumns));
        const std::string sql =
            "SELECT " + columns_.SelectList("message", list, "m.") + ", " +
            (actions ? "ifnull(ms.action_type, 0)" : "0") + " AS action_type FROM message AS m " +
            (actions ? "LEFT JOIN message_system AS ms ON m._id = ms.message_row_id " : "") +
            "WHERE m.chat_row_id = ? ORDER BY m._id";
        messages_ = db.CreateStatement(sql);
        if (!messages_.IsPrepared()) return PrepareFailed(kName, db, sql, "Search Backup Message Failed");
    }
    auto& records = context_->records;
    // The chat's messages the transfer store holds, by their unique key; the
    // backed-up ones added join them, so a key the backup repeats is added once.
    std::unordered_map<MessageKey, int32_t, MessageKeyHash> keys;
    // Looked up by the transfer store's chat key; a chat new from the backup has no entry and
    // starts with no known keys.
    const auto held = context_->transferMessages.find(chat->_id);
    if (held != context_->transferMessages.end())
        for (const TransferMessage& message : held->second)
            keys.emplace(MessageKey{message.fromMe, message.sender, message.keyId}, message.id);

    // The rows come in the order of the chat's index; they are placed in the
    // backup's own order (sort_id) below, which is cheaper than SQLite's sorter.
    struct Read {
        int64_t sortId;
        std::shared_ptr<an::WAMessage> message;
        // How many of the categories are set: 0 for a message that needs no more than its own row,
        // otherwise 1 or 2. Messages with a negative count never get into this list.
        int32_t count;
        int32_t categories[2];
    };
    std::vector<Read> read;
    messages_.Reset();
    if (!SqlOk(messages_.BindInt(1, chat->otherId))) return LogBindFailed(kName);
    const uint32_t walked = ForEachRow(db, messages_, [&](SQLite3Statement& stored) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // Counts each row read, also those left out or found to be repeats below, so that the
        // progress keeps pace with the rows of the backup.
        ++context_->messagesRead;
        context_->work.Advance(1);
        auto message = std::make_shared<an::WAMessage>();
        an::WAMessage& m = *message;
        m.otherId = static_cast<int32_t>(stored.ColumnInt64(kId));
        m.chat_row_id = chat->_id;
        m.from_me = stored.ColumnInt64(kFromMe) == 1;
        m.key_id = stored.ColumnText(kKeyId);
        m.status = static_cast<int32_t>(stored.ColumnInt64(kStatus));
        m.broadcast = static_cast<int32_t>(stored.ColumnInt64(kBroadcast));
        m.recipient_count = static_cast<int32_t>(stored.ColumnInt64(kRecipientCount));
        m.origin = static_cast<int32_t>(stored.ColumnInt64(kOrigin));
        m.timestamp = stored.ColumnInt64(kTimestamp);
        m.message_type = static_cast<int32_t>(stored.ColumnInt64(kMessageType));
        m.text_data = stored.ColumnText(kTextData);
        m.starred = static_cast<int32_t>(stored.ColumnInt64(kStarred));
        m.action_type = static_cast<int32_t>(stored.ColumnInt64(kActionType));
        const int32_t sender = static_cast<int32_t>(stored.ColumnInt64(kSender));
        // A sender of 0 means that the row names none, and the message goes on without one. A
        // sender that is named but can't be translated is another matter: kept with 0, the message
        // would pass for one that names nobody, so it is left out and counted.
        if (sender != 0) {
            m.sender_jid_row_id = context_->TransferJid(sender);
            if (m.sender_jid_row_id == 0) {
                ++context_->counts.droppedSender;
                FW_LOG_AS(kName, LogLevel::kWarning,
                          "Message {%s} of chat [%s] left out: its sender jid {%d} is not in the backup store",
                          m.key_id.c_str(), chat->raw_string.c_str(), sender);
                return ResultCode::kSuccess;
            }
        }
        // Only the pointer moves into the item, not the message it points to, so the reference `m`
        // can still be used on the next line.
        Read item{stored.ColumnInt64(kSortId), std::move(message), 0, {0, 0}};
        item.count = GetMsgCategory(m, item.categories);
        if (item.count < 0) {
            ++context_->counts.droppedKind;
            FW_LOG_AS(kName, LogLevel::kWarning,
                      "Message {%s} of chat [%s] left out: type {%d}, action {%d} is not merged", m.key_id.c_str(),
                      chat->raw_string.c_str(), m.message_type, m.action_type);
            return ResultCode::kSuccess;
        }
        read.push_back(std::move(item));
        return ResultCode::kSuccess;
    }, kName, MergeStatements::kQueryFailedText);
    messages_.Reset();
    // Messages go into the records only below this point, so a walk that failed or was stopped
    // adds none of this chat's messages.
    if (walked != ResultCode::kSuccess) return walked;
    // Equal sort ids are settled by the backup's key, which makes the order definite: rows with
    // (sort id, key) of (5, 9), (5, 7) and (3, 12) come out as 12, 7, 9.
    std::sort(read.begin(), read.end(), [](const Read& a, const Read& b) {
        return a.sortId != b.sortId ? a.sortId < b.sortId : a.message->otherId < b.message->otherId;
    });

    for (Read& row : read) {
        an::WAMessage& m = *row.message;
        // The sender in this key was translated above, so it can be compared with the keys taken
        // from the transfer store.
        const auto kept = keys.find(MessageKey{m.from_me, m.sender_jid_row_id, m.key_id});
        if (kept != keys.end()) {
            ++context_->counts.duplicates;
            // The kept row takes the backed-up copy's link to its call, and
            // its media row where the kept row has none.
            if (row.count > 0 && row.categories[0] == MergeCategory::kCall)
                context_->keptCallMessages.emplace_back(m.otherId, kept->second);
            // Looking at the first category is enough, because GetMsgCategory puts kMedia first
            // even where it names a second one. The pair holds the backup's message key and the
            // kept one's; the kept message may also be one added earlier from this chat's backup
            // rows.
            if (row.count > 0 && row.categories[0] == MergeCategory::kMedia)
                context_->keptMediaMessages.emplace_back(m.otherId, kept->second);
            continue;
        }
        // Keys are given out after sorting, so within the chat they rise in the backup's order.
        // Repeats use up no key. The counter runs on from chat to chat and has to start at the
        // transfer store's highest message key or above.
        m._id = static_cast<int32_t>(++context_->messageCounter);
        keys.emplace(MessageKey{m.from_me, m.sender_jid_row_id, m.key_id}, m._id);
        AddAnMessage(&records, row.message);
        // The message is filed once under each of its categories, so that the reading of its
        // further rows can start from there; with a count of 0 it is in the message list alone.
        for (int32_t i = 0; i < row.count; ++i) AddAnCategoryMessage(&records, row.categories[i], row.message);
    }
    return ResultCode::kSuccess;
}

// Names the kinds of further rows a message has, up to two, and returns their number. 0 means that
// the message row is all there is, and -1 that the message isn't merged. In both of these cases
// `out` is left as it was, so the caller has to fill it beforehand.
int32_t ParseMergeDataToAndroid::GetMsgCategory(const an::WAMessage& message, int32_t out[2]) {
    using namespace MergeCategory;
    // A second category of 0 stands for none, so no category used in second place may have the
    // value 0.
    auto set = [&](int32_t first, int32_t second = 0) {
        out[0] = first;
        out[1] = second;
        return second == 0 ? 1 : 2;
    };
    switch (message.message_type) {
    case 0:
        // The text may hold "http" anywhere, not just at its start, but the case has to match:
        // "see http" qualifies and "HTTP" doesn't. It is a cheap hint that there may be a link
        // preview, not proof of one.
        if (message.text_data.size() >= 4 && message.text_data.find("http") != std::string::npos)
            return set(kLinkPreview, kThumbnail);
        return 0;
    case 1: case 2: case 3: case 9: case 13: case 20: case 25: case 26:
        return set(kMedia);
    case 42: case 43:
        return set(kMedia, kViewOnce);
    case 4: case 14:
        return set(kContact);
    case 5: case 16:
        return set(kThumbnail, kLocation);
    case 36:
        return set(kEphemeralSetting);
    case 90:
        return set(kCall);
    // These types are merged with their message row alone, unlike the unlisted types at the end,
    // which are left out.
    case 15: case 64:
        return 0;
    case 7:
        switch (message.action_type) {
        // Action 0 is what the query gives for a system message without a row in message_system;
        // with no action there is nothing to say what happened, so the message is left out.
        case 0:
            return -1;
        // These actions take participant rows besides the action's own row: type 7 with action 12
        // returns 2 and gives kSystemParticipants, then kSystemAction.
        case 2: case 3: case 9: case 12: case 13: case 14: case 15: case 20: case 79: case 81: case 90:
        case 106: case 124: case 127: case 144:
            return set(kSystemParticipants, kSystemAction);
        case 56:
            return set(kEphemeralSetting, kSystemAction);
        // An action that isn't listed is still merged, with its action row alone. That is the
        // opposite of an unlisted message type, which is refused, so a new action with rows of its
        // own needs a case here or those rows won't be asked for.
        default:
            return set(kSystemAction);
        }
    default:
        return -1;
    }
}
