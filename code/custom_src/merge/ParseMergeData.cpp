/*
 * Matches the backup store's chats, groups, members, pictures and messages against the transfer
 * store and collects in the owner what the transfer store lacks, each row under a new key, while
 * rows it already holds are updated in place. The chats come first, because the other steps go by
 * the keys and flags they leave on each chat. GetTransferMessages then sets up a state per chat,
 * GetWAMessage fills one batch at a time from a statement that stays open between calls, and
 * GetMedia and GetWAMessageInfo work on the batch the owner still holds. FinishChats runs once,
 * after the last batch, since only then are a chat's order and newest message settled.
 */
#include "custom_src/merge/ParseMergeData.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeStatements.h"

namespace {

using WhatsappStandardIOS::WAChat;
using WhatsappStandardIOS::WAMessage;
namespace data = WhatsappStandardData;

using MergeStatements::kPrepareFailedText;
using MergeStatements::kQueryFailedText;
using MergeStatements::PrepareFailed;
using MergeStatements::QueryFailed;
using MergeStatements::StepUpdate;
using MergeStatements::UpdateRow;

// SQLite hands integers out as 64 bits while the row types hold 32, so a value beyond that range
// loses its upper bits here.
int32_t Int32Column(const SQLite3Statement& row, int i) { return static_cast<int32_t>(row.ColumnInt64(i)); }

// The columns of the pass over the backup store's messages.
enum MessageColumn {
    // The enumerators are column indexes into kMessagesSql and must follow its SELECT list one for
    // one: kMsgPk is 0, kMsgMemberJid is 16 and kMediaPk is 17. A column put in the middle of one
    // and not the other shifts each field after it without an error.
    kMsgPk,
    kMsgChat,
    kMsgFlags,
    kMsgGroupEventType,
    kMsgType,
    kMsgStatus,
    kMsgParent,
    kMsgStarred,
    kMsgFromMe,
    kMsgStanzaId,
    kMsgText,
    kMsgToJid,
    kMsgFromJid,
    kMsgMediaSectionId,
    kMsgDate,
    kMsgSentDate,
    kMsgMemberJid,
    // NULL when the join found no media item. GetWAMessage asks this column, not the message's own
    // ZMEDIAITEM, whether there is an item to take over.
    kMediaPk,
    kMediaFileSize,
    kMediaOrigin,
    kMediaMovieDuration,
    kMediaLatitude,
    kMediaLongitude,
    kMediaLocalPath,
    kMediaThumbPath,
    kMediaUrl,
    kMediaVCardName,
    kMediaVCardString,
    kMediaAuthorName,
    kMediaTitle,
    kMediaKey,
    kMediaMetadata,
};

// Every message with its sender's member JID and the media item it names, in
// the order of the keys: the table's own order, read page after page.
constexpr const char* kMessagesSql =
    "SELECT m.Z_PK, m.ZCHATSESSION, m.ZFLAGS, m.ZGROUPEVENTTYPE, m.ZMESSAGETYPE, m.ZMESSAGESTATUS, "
    "m.ZPARENTMESSAGE, m.ZSTARRED, m.ZISFROMME, m.ZSTANZAID, m.ZTEXT, m.ZTOJID, m.ZFROMJID, m.ZMEDIASECTIONID, "
    "m.ZMESSAGEDATE, m.ZSENTDATE, g.ZMEMBERJID, mi.Z_PK, mi.ZFILESIZE, mi.ZMEDIAORIGIN, mi.ZMOVIEDURATION, "
    "mi.ZLATITUDE, mi.ZLONGITUDE, mi.ZMEDIALOCALPATH, mi.ZXMPPTHUMBPATH, mi.ZMEDIAURL, mi.ZVCARDNAME, "
    "mi.ZVCARDSTRING, mi.ZAUTHORNAME, mi.ZTITLE, mi.ZMEDIAKEY, mi.ZMETADATA "
    "FROM ZWAMESSAGE m LEFT JOIN ZWAGROUPMEMBER g ON m.ZGROUPMEMBER = g.Z_PK "
    "LEFT JOIN ZWAMEDIAITEM mi ON mi.Z_PK = m.ZMEDIAITEM "
    "WHERE m.ZCHATSESSION IS NOT NULL ORDER BY m.Z_PK";

// The files of the backup's own WhatsApp domain only: a path that another
// app's domain holds too is not this store's file.
constexpr const char* kManifestLookupSql = "SELECT fileID FROM Files WHERE domain = ? AND relativePath = ?";

}  // namespace

// The owner is kept as a plain pointer and used by nearly each step for its stores, counters and
// lists, so it must outlive this object.
ParseMergeData::ParseMergeData(MergeControlToIOS* owner) : owner_(owner) {}

ParseMergeData::~ParseMergeData() = default;

// The direction is mixed into the hash, so one stanza id sent and received gives two keys. Setting
// the lowest bit makes the hashes 6 and 7 share the key 7, so equal keys do not prove equal
// messages and FindKept compares the row itself. The hash is the library's own and may differ
// between builds: the key is for memory, not for a store.
uint64_t ParseMergeData::MessageKey(bool fromMe, const std::string& stanza) {
    const uint64_t hash = std::hash<std::string_view>()(stanza);
    // Never 0, which stands for "no stanza id".
    return ((fromMe ? hash ^ 0x9E3779B97F4A7C15ULL : hash) | 1);
}

// --- Chats ---------------------------------------------------------------------

uint32_t ParseMergeData::GetChat() {
    static const char* const kName = "ParseMergeData::GetChat";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    // The transfer store goes first: the backup's chats are matched against what it put in the
    // owner's list, and in the other order each of them would look new.
    if (uint32_t rc = SearchTransferDbOfChat()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Transfer chat info failed.");
        return rc;
    }
    if (uint32_t rc = SearchBackupDbOfChat()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Backup chat info failed.");
        return rc;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

// These chats keep their own keys. Until the backup store is read, their backupPk has no value
// from here, and one that still has 0 afterwards is a chat the backup does not hold, which the
// later steps pass over.
uint32_t ParseMergeData::SearchTransferDbOfChat() {
    static const char* const kName = "ParseMergeData::SearchTransferDbOfChat";
    static const std::string kSql =
        "SELECT Z_PK,\tZSESSIONTYPE,\tZCONTACTJID,\tZMESSAGECOUNTER FROM ZWACHATSESSION WHERE ZCONTACTJID IS NOT NULL";
    return ForEachRow(
        owner_->transferDb, kSql,
        [this](const SQLite3Statement& row) {
            WAChat chat;
            chat.Z_PK = Int32Column(row, 0);
            chat.ZSESSIONTYPE = Int32Column(row, 1);
            chat.ZCONTACTJID = row.ColumnText(2);
            // Needed at the end: FinishChats adds the number of merged messages to this counter
            // for a chat both stores hold.
            chat.ZMESSAGECOUNTER = Int32Column(row, 3);
            chat.isGroup = chat.ZSESSIONTYPE == 1;
            data::AddIosChat(owner_, &chat);
        },
        kName, "Search Transfer Chat Failed", kQueryFailedText);
}

// A chat is matched by its JID, as the two stores number their chats independently. If the
// transfer store has a JID as chat 5 and the backup has it as chat 12, the chat keeps Z_PK 5 and
// notes backupPk 12. A JID the transfer store lacks becomes a new chat, so both keys are known for
// each chat that takes part.
uint32_t ParseMergeData::SearchBackupDbOfChat() {
    static const char* const kName = "ParseMergeData::SearchBackupDbOfChat";
    static const std::string kSql =
        "SELECT Z_PK,\tZARCHIVED,\tZCONTACTABID,\tZSESSIONTYPE,\tZUNREADCOUNT,\tZHIDDEN,\tZCONTACTJID,\tZPARTNERNAME "
        "FROM ZWACHATSESSION WHERE ZCONTACTJID IS NOT NULL";
    return ForEachRow(
        owner_->backupDb, kSql,
        [this](const SQLite3Statement& row) {
            const std::string jid = row.ColumnText(6);
            if (jid.empty()) return;  // nothing to match it by
            if (std::shared_ptr<WAChat> known = data::FindIosChat(owner_, jid)) {
                // A JID the backup store holds twice is matched by its first row.
                if (known->backupPk == 0) known->backupPk = Int32Column(row, 0);
                return;
            }
            WAChat chat;
            chat.ZPARTNERNAME = row.ColumnText(7);
            chat.ZSESSIONTYPE = Int32Column(row, 3);
            chat.isGroup = chat.ZSESSIONTYPE == 1;
            chat.ZARCHIVED = Int32Column(row, 1);
            chat.isNew = true;
            // The counter holds the last key given out and is raised before use: at 40, the next
            // new chat becomes 41. The backup's own key is kept apart in backupPk, because the
            // backup's groups, members and messages still name the chat by it.
            chat.Z_PK = static_cast<int32_t>(++owner_->chatCounter);
            chat.backupPk = Int32Column(row, 0);
            chat.ZCONTACTJID = jid;
            chat.ZUNREADCOUNT = Int32Column(row, 4);
            data::AddIosChat(owner_, &chat);
        },
        kName, "Search Backup Chat Failed", kQueryFailedText);
}

// --- Groups --------------------------------------------------------------------

uint32_t ParseMergeData::GetGroupInfo() {
    static const char* const kName = "ParseMergeData::GetGroupInfo";
    static const std::string kSql = "SELECT ZCREATORJID,ZSUBJECTOWNERJID FROM ZWAGROUPINFO WHERE ZCHATSESSION = ?";
    SQLite3Wrapper& db = owner_->backupDb;
    // Prepared once and run again for each chat, which spares parsing the SQL for each group.
    SQLite3Statement query = db.CreateStatement(kSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, db, kSql, "Search Backup GroupInfo Failed");
    for (auto& entry : owner_->chats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        WAChat& chat = *entry.second;
        // A group both stores hold keeps the group info the transfer store has; only a group that
        // comes in from the backup needs one.
        if (!chat.isGroup || !chat.isNew) continue;
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes before the bind on each round.
        query.Reset();
        if (!SqlOk(query.BindInt(1, chat.backupPk))) return LogBindFailed(kName);
        const StepOutcome step = query.Next();
        if (step == StepOutcome::kFailed) {
            FW_LOG_RAW(LogLevel::kError, "Search GroupInfo failed!!!:{chat_id (%d)}", chat.backupPk);
            return ResultCode::kQueryFailed;
        }
        // A group without an info row is no error: the chat goes in without naming one. Where
        // there are several rows, the first is taken.
        if (step != StepOutcome::kRow) continue;
        WhatsappStandardIOS::WAGroupInfo info;
        info.Z_PK = static_cast<int32_t>(++owner_->groupInfoCounter);
        // The two rows name each other, the info by the chat's new key and the chat by ZGROUPINFO
        // below, so both must use the merged keys and not the backup's.
        info.ZCHATSESSION = chat.Z_PK;
        info.ZCREATORJID = query.ColumnText(0);
        info.ZSUBJECTOWNERJID = query.ColumnText(1);
        data::AddIosGroupInfo(owner_, &info);
        chat.ZGROUPINFO = info.Z_PK;
    }
    return ResultCode::kSuccess;
}

// The two steps split the groups between them: the first takes over the members of groups that are
// new, the second compares the members of groups both stores hold. A group only the transfer store
// has is left alone by both.
uint32_t ParseMergeData::GetGroupMember() {
    static const char* const kName = "ParseMergeData::GetGroupMember";
    if (uint32_t rc = SearchBackupDbOfGroupMember()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search Backup Member Failed.");
        return rc;
    }
    if (uint32_t rc = SearchCommonGroupMember()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search Backup Member Failed.");
        return rc;
    }
    return ResultCode::kSuccess;
}

namespace {
// AddGroupMember and SearchCommonGroupMemberOfBackup both read these columns by number (0 active,
// 1 admin, 2 name, 3 JID), so a change in their order must be made in both.
const std::string kBackupMembersSql =
    "SELECT ZISACTIVE,ZISADMIN,ZCONTACTNAME,ZMEMBERJID FROM ZWAGROUPMEMBER WHERE ZCHATSESSION = ?";
}  // namespace

// `row` must come from kBackupMembersSql, and `chatKey` is the chat's key in the merged store: the
// backup's key would hang the member on some other chat or on none.
void ParseMergeData::AddGroupMember(const SQLite3Statement& row, int32_t chatKey) {
    WhatsappStandardIOS::WAGroupMember member;
    member.Z_PK = static_cast<int32_t>(++owner_->groupMemberCounter);
    member.ZCHATSESSION = chatKey;
    member.ZISADMIN = Int32Column(row, 1);
    member.ZISACTIVE = row.ColumnInt64(0) != 0;
    member.ZCONTACTNAME = row.ColumnText(2);
    member.ZMEMBERJID = row.ColumnText(3);
    // A member without a name shows the part of its JID before the "@": "555@x" gives "555".
    // Without an "@", find returns npos and the whole JID is taken.
    if (member.ZCONTACTNAME.empty()) member.ZCONTACTNAME = member.ZMEMBERJID.substr(0, member.ZMEMBERJID.find('@'));
    data::AddIosGroupMember(owner_, &member);
}

uint32_t ParseMergeData::SearchBackupDbOfGroupMember() {
    static const char* const kName = "ParseMergeData::SearchBackupDbOfGroupMember";
    SQLite3Wrapper& db = owner_->backupDb;
    SQLite3Statement query = db.CreateStatement(kBackupMembersSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, db, kBackupMembersSql, "Search Backup Member Failed");
    for (auto& entry : owner_->chats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const WAChat& chat = *entry.second;
        // For a shared group this would add the members it already has a second time; those are
        // compared one by one in SearchCommonGroupMember.
        if (!chat.isGroup || !chat.isNew) continue;
        query.Reset();
        if (!SqlOk(query.BindInt(1, chat.backupPk))) return LogBindFailed(kName);
        // The query is bound to the backup's chat key, while the members found are added under the
        // merged one.
        if (const uint32_t rc = ForEachRow(
                db, query, [&](const SQLite3Statement& row) { AddGroupMember(row, chat.Z_PK); }, kName,
                kQueryFailedText))
            return rc;
    }
    return ResultCode::kSuccess;
}

// Each shared group passes through three steps on one map. The transfer store's members fill it,
// the backup's members take out those that agree and mark those that differ, and what is left is
// written back. Members only the backup has do not enter the map but are added as new rows.
uint32_t ParseMergeData::SearchCommonGroupMember() {
    static const char* const kName = "ParseMergeData::SearchCommonGroupMember";
    static const std::string kTransferSql =
        "SELECT Z_PK,ZMEMBERJID,ZISACTIVE FROM ZWAGROUPMEMBER WHERE ZCHATSESSION = ?";
    SQLite3Wrapper& transfer = owner_->transferDb;
    SQLite3Wrapper& backup = owner_->backupDb;
    // The three statements live outside the loop and are prepared when the first shared group
    // needs them, so a merge without such a group prepares none and one with many prepares each
    // once.
    SQLite3Statement transferQuery;
    SQLite3Statement backupQuery;
    SQLite3Statement update;
    for (auto& entry : owner_->chats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const WAChat& chat = *entry.second;
        // A group only the transfer store has keeps its members as they are:
        // there is no backed-up group whose flags they could follow.
        if (!chat.isGroup || chat.isNew || chat.backupPk == 0) continue;
        if (!transferQuery.IsPrepared() && !PrepareOrLog(transfer, kTransferSql, kName, transferQuery))
            return ResultCode::kPrepareFailed;
        if (!backupQuery.IsPrepared() && !backup.KeepPrepared(backupQuery, kBackupMembersSql))
            return PrepareFailed(kName, backup, kBackupMembersSql, "Search Backup Member Failed");
        // A fresh map for each group: a person can be in several groups, and a JID left from the
        // last one would be taken for a member of this one.
        TransferMemberMap members;
        if (uint32_t rc = SearchCommonGroupMemberOfTransfer(transferQuery, members, chat.Z_PK)) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search Transfer Common Member failed.");
            return rc;
        }
        if (uint32_t rc = SearchCommonGroupMemberOfBackup(backupQuery, members, chat.Z_PK, chat.backupPk)) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search Backup Common Member failed.");
            return rc;
        }
        if (uint32_t rc = UpdateGroupMemberActive(update, members)) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Delete Leave Member failed.");
            return rc;
        }
    }
    return ResultCode::kSuccess;
}

uint32_t ParseMergeData::SearchCommonGroupMemberOfTransfer(SQLite3Statement& query, TransferMemberMap& members,
                                                           int32_t transferKey) {
    static const char* const kName = "ParseMergeData::SearchCommonGroupMemberOfTransfer";
    query.Reset();
    if (!SqlOk(query.BindInt(1, transferKey))) return LogBindFailed(kName);
    return ForEachRow(
        owner_->transferDb, query,
        [&members](const SQLite3Statement& row) {
            TransferMember member;
            member.transferActive = Int32Column(row, 2);
            member.key = Int32Column(row, 0);
            // emplace keeps the first row of a JID, so where the transfer store holds a member
            // twice in one group, only the first one read is compared and updated.
            members.emplace(row.ColumnText(1), member);
        },
        kName, kQueryFailedText);
}

// Take a transfer group with A, B and C active, and a backup with A active, B inactive and D. A
// agrees and leaves the map, B stays with newActive 0, and D is added as a new member. C, which
// the backup does not name, stays in the map with newActive as TransferMember starts it, and so is
// updated too.
uint32_t ParseMergeData::SearchCommonGroupMemberOfBackup(SQLite3Statement& query, TransferMemberMap& members,
                                                         int32_t transferKey, int32_t backupKey) {
    static const char* const kName = "ParseMergeData::SearchCommonGroupMemberOfBackup";
    query.Reset();
    if (!SqlOk(query.BindInt(1, backupKey))) return LogBindFailed(kName);
    return ForEachRow(
        owner_->backupDb, query,
        [&](const SQLite3Statement& row) {
            const auto found = members.find(row.ColumnText(3));
            const int32_t active = Int32Column(row, 0);
            if (found == members.end())
                AddGroupMember(row, transferKey);
            else if (found->second.transferActive == active)
                members.erase(found);
            else
                found->second.newActive = active;
        },
        kName, kQueryFailedText);
}

uint32_t ParseMergeData::UpdateGroupMemberActive(SQLite3Statement& statement, const TransferMemberMap& members) {
    static const char* const kName = "ParseMergeData::UpdateGroupMemberActive";
    static const std::string kSql = "UPDATE ZWAGROUPMEMBER SET ZISACTIVE = ? WHERE Z_PK = ?";
    SQLite3Wrapper& db = owner_->transferDb;
    // Members that agreed were taken out of the map, so a group without differences writes nothing
    // and does not even prepare the statement.
    if (members.empty()) return ResultCode::kSuccess;
    if (!db.KeepPrepared(statement, kSql)) return PrepareFailed(kName, db, kSql);
    for (const auto& entry : members)
        if (uint32_t rc = UpdateRow(kName, db, statement, entry.second.newActive, entry.second.key)) return rc;
    return ResultCode::kSuccess;
}

// --- Profile pictures ----------------------------------------------------------

uint32_t ParseMergeData::GetFileProture() {
    static const char* const kName = "ParseMergeData::GetFileProture";
    // Filled from the transfer store and then only read: a JID in it already has a picture row,
    // which wins over the backup's.
    std::unordered_set<std::string> jids;
    if (uint32_t rc = SearchTransferFileProture(jids)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search File Proture failed.");
        return rc;
    }
    if (uint32_t rc = SearchBackupFileProture(jids)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Search File Proture failed.");
        return rc;
    }
    return ResultCode::kSuccess;
}

uint32_t ParseMergeData::SearchTransferFileProture(std::unordered_set<std::string>& jids) {
    static const char* const kName = "ParseMergeData::SearchTransferFileProture";
    static const std::string kSql = "SELECT ZJID FROM ZWAPROFILEPICTUREITEM";
    return ForEachRow(
        owner_->transferDb, kSql, [&jids](const SQLite3Statement& row) { jids.insert(row.ColumnText(0)); }, kName,
        kPrepareFailedText, kQueryFailedText);
}

uint32_t ParseMergeData::SearchBackupFileProture(const std::unordered_set<std::string>& jids) {
    static const char* const kName = "ParseMergeData::SearchBackupFileProture";
    static const std::string kSql = "SELECT ZREQUESTDATE,ZJID,ZPATH,ZPICTUREID FROM ZWAPROFILEPICTUREITEM";
    return ForEachRow(
        owner_->backupDb, kSql,
        [this, &jids](const SQLite3Statement& row) {
            WhatsappStandardIOS::WAProFilePicture picture;
            picture.ZJID = row.ColumnText(1);
            if (jids.count(picture.ZJID)) return;
            picture.ZREQUESTDATE = row.ColumnDouble(0);
            picture.ZPATH = row.ColumnText(2);
            picture.ZPICTUREID = row.ColumnText(3);
            data::AddIosProFilePicture(owner_, &picture);
        },
        kName, kPrepareFailedText, kQueryFailedText);
}

// --- Messages ------------------------------------------------------------------

uint32_t ParseMergeData::GetTransferMessages(MergeMemberMap& members) {
    // Gets each chat that takes part ready for the messages to come: its state, its members' keys,
    // and the transfer rows it already holds, in order and findable by stanza id. It must run
    // after the chats and members are known and before the first GetWAMessage, which treats a chat
    // without a state as one to skip.
    static const char* const kName = "ParseMergeData::GetTransferMessages";
    static const std::string kSql =
        "SELECT Z_PK, ZCHATSESSION, ZSORT, ZMESSAGEDATE, ZISFROMME, ZSTANZAID, ZLASTSESSION FROM ZWAMESSAGE ORDER BY "
        "Z_PK";
    // A second way into the states, by the key the transfer rows name their chat by. It holds
    // pointers into chats_, so chats_ must keep its elements in place while the loop below adds
    // more.
    std::unordered_map<int32_t, ChatState*> shared;  // by the transfer chat key
    for (const auto& entry : owner_->chats) {
        const std::shared_ptr<WAChat>& chat = entry.second;
        if (chat->backupPk == 0) continue;
        // Keyed by the backup's chat key, since the messages read from the backup name their chat
        // by that one.
        ChatState& state = chats_[chat->backupPk];
        state.chat = chat;
        // The outer map goes by the merged chat key and the inner one from member JID to member
        // key; GetWAMessage uses it to name the sender of a message in a group.
        const auto group = members.find(chat->Z_PK);
        if (group != members.end())
            for (const auto& member : group->second) state.members.emplace(member.first, member.second);
        // A new chat has no rows in the transfer store, so its existing list and its index stay
        // empty.
        if (!chat->isNew) shared[chat->Z_PK] = &state;
    }
    if (shared.empty()) return ResultCode::kSuccess;
    std::string stanza;
    if (uint32_t rc = ForEachRow(
            owner_->transferDb, kSql,
            [&shared, &stanza](const SQLite3Statement& row) {
                const auto state = shared.find(Int32Column(row, 1));
                if (state == shared.end()) return;
                TransferMessage message;
                message.pk = Int32Column(row, 0);
                message.sort = Int32Column(row, 2);
                message.date = row.ColumnDouble(3);
                row.ColumnTextInto(5, stanza);
                // A row without a stanza id keeps no key and cannot be matched to a backup
                // message, but it still joins the list, because it holds a place in the chat's
                // order.
                if (!stanza.empty()) {
                    message.key = MessageKey(row.ColumnInt64(4) == 1, stanza);
                    ++state->second->keyed;
                }
                // Remembers which rows name a chat as its last message, so that
                // UpdateMessageLastValue can clear the outdated ones without reading the table
                // again.
                message.lastSession = row.ColumnType(6) != SqlType::kNull;
                state->second->existing.push_back(message);
            },
            kName, kPrepareFailedText, kQueryFailedText))
        return rc;
    for (auto& entry : shared) {
        ChatState& state = *entry.second;
        sharedMessages_ += static_cast<int64_t>(state.existing.size());
        // PlaceExisting walks this list once from front to back, so it must be in the order the
        // chat shows. Rows with an equal ZSORT fall back to their key, which keeps the result the
        // same on each run.
        std::sort(state.existing.begin(), state.existing.end(),
                  [](const TransferMessage& a, const TransferMessage& b) {
                      return a.sort != b.sort ? a.sort < b.sort : a.pk < b.pk;
                  });
        // The index does not grow by itself, so its room is set from the count of keyed rows
        // before the first one is added.
        state.kept.Reserve(state.keyed);
        for (const TransferMessage& message : state.existing)
            if (message.key) state.kept.Add(message.key, message.pk);
    }
    return ResultCode::kSuccess;
}

// --- The transfer store's messages of a chat by (ZISFROMME, ZSTANZAID) --------

namespace {
// Multiplying spreads the key over the upper bits, and the shift keeps just as many of them as the
// table has index bits: with 16 slots the shift is 60 and the result lies in 0 to 15.
size_t Home(uint64_t key, int shift) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift); }
}  // namespace

// Sizes the table to a power of two for `count` keys and empties it. For 100 keys, twice the slots
// must reach 300, so it takes 256 slots, with shift 56 and mask 255. The least is 16 slots, which
// serve up to 10 keys; 11 need 32. No more than `count` keys may follow, as the probing loops end
// only at an empty slot.
void ParseMergeData::KeptIndex::Reserve(size_t count) {
    int bits = 4;
    // At most two thirds full: a lookup then probes about two slots.
    while ((size_t{1} << bits) * 2 < count * 3) ++bits;
    shift_ = 64 - bits;
    mask_ = (size_t{1} << bits) - 1;
    slots_.assign(size_t{1} << bits, Entry());
}

// Takes the next free slot from the key's home on, wrapping at the end. An equal key is not
// replaced: both rows stay, and Next returns them one after the other.
void ParseMergeData::KeptIndex::Add(uint64_t key, int32_t pk) {
    size_t at = Home(key, shift_);
    while (slots_[at].key != 0) at = (at + 1) & mask_;
    slots_[at] = {key, pk};
}

// Returns one row key per call for the rows that share `key`, and 0 when there are no more. The
// caller starts with kStart and hands the same cursor back; it then stands one past the last hit,
// so the search goes on from there. At the end it rests on the empty slot, and a further call
// gives 0 again.
int32_t ParseMergeData::KeptIndex::Next(uint64_t key, size_t* cursor) const {
    // A chat that is new had no Reserve, so there is neither a slot to look at nor a shift to use.
    if (slots_.empty()) return 0;
    size_t at = *cursor == kStart ? Home(key, shift_) : *cursor;
    for (; slots_[at].key != 0; at = (at + 1) & mask_) {
        if (slots_[at].key == key) {
            *cursor = (at + 1) & mask_;
            return slots_[at].pk;
        }
    }
    *cursor = at;
    return 0;
}

// Merges the chat's own rows into the order of the incoming ones: each row dated up to `date` is
// placed before the next merged message, or all that are left when `all` is set. Take rows with
// ZSORT 1, 2, 3 dated 10, 20, 30 and a message dated 15. The first row keeps 1, the message gets
// 2, and the other two later move to 3 and 4.
void ParseMergeData::PlaceExisting(ChatState& state, double date, bool all) {
    const std::vector<TransferMessage>& existing = state.existing;
    // On equal dates the transfer row goes first. The walk stops at the first later row and does
    // not look past it, so the chat's own rows never change places among themselves.
    while (state.nextExisting < existing.size() && (all || existing[state.nextExisting].date <= date)) {
        const TransferMessage& message = existing[state.nextExisting++];
        // A transfer row keeps its ZSORT while the order allows it; only the
        // rows a merged message comes before move up.
        if (message.sort > state.position) {
            // A gap in the numbers is kept: after position 4, a row with ZSORT 10 stays at 10 and
            // the next message gets 11. Gaps also absorb merged messages, which spares updates.
            state.position = message.sort;
        } else {
            ++state.position;
            // Only noted here and written in FinishChats, since the backup is still being read and
            // more rows can follow.
            sortChanges_.emplace_back(message.pk, state.position);
        }
        // Whichever row is placed last, from either store, ends up as the chat's last message.
        state.lastPk = message.pk;
        state.lastDate = message.date;
    }
}

// Looks for the transfer row that is the same message as the backup's, by stanza id and direction.
// Not finding one is a success with kept->pk at 0; only a failed query gives an error code.
uint32_t ParseMergeData::FindKept(const ChatState& state, uint64_t key, bool fromMe, const std::string& stanza,
                                  Kept* kept) {
    static const char* const kName = "ParseMergeData::FindKept";
    static const std::string kSql =
        "SELECT m.ZISFROMME, m.ZSTANZAID, m.ZMEDIAITEM, mi.ZMEDIALOCALPATH, mi.ZXMPPTHUMBPATH FROM ZWAMESSAGE m "
        "LEFT JOIN ZWAMEDIAITEM mi ON mi.Z_PK = m.ZMEDIAITEM WHERE m.Z_PK = ?";
    *kept = Kept();
    // Of the rows the row repeats (a store may hold a message twice), the
    // first by key stands for it.
    size_t cursor = KeptIndex::kStart;
    int32_t candidate;
    while ((candidate = state.kept.Next(key, &cursor)) != 0) {
        // Once a match is found, a candidate with a larger key could not replace it, so its row is
        // not read at all.
        if (kept->pk != 0 && candidate > kept->pk) continue;
        // The key is a hash: the row itself tells.
        SQLite3Wrapper& db = owner_->transferDb;
        if (!db.KeepPrepared(keptLookup_, kSql)) return PrepareFailed(kName, db, kSql);
        keptLookup_.Reset();
        if (!SqlOk(keptLookup_.BindInt(1, candidate))) return LogBindFailed(kName);
        const StepOutcome step = keptLookup_.Next();
        const bool same = step == StepOutcome::kRow && (keptLookup_.ColumnInt64(0) == 1) == fromMe &&
                          keptLookup_.ColumnText(1) == stanza;
        if (same) {
            *kept = Kept();
            kept->pk = candidate;
            // A media key of 0 counts as no media, just as NULL does, so such a row can still be
            // given the backup's item.
            kept->hasMedia = keptLookup_.ColumnType(2) != SqlType::kNull && keptLookup_.ColumnInt64(2) != 0;
            if (kept->hasMedia) {
                kept->mediaPath = keptLookup_.ColumnText(3);
                kept->thumbPath = keptLookup_.ColumnText(4);
            }
        }
        // Reset on each path out, so that no half-read SELECT stays open on the store the merge is
        // writing to.
        keptLookup_.Reset();
        if (step == StepOutcome::kFailed) return QueryFailed(kName, db);
    }
    return ResultCode::kSuccess;
}

// Copies the media item of the row messages_ stands on, so it must be called before the next step
// of that statement. `message` is the merged key of the row the item belongs to, and `held` tells
// that this row is one the transfer store already had. The item gets no key here; GetMedia gives
// it one.
void ParseMergeData::ReadMedia(int32_t message, bool held) {
    PendingMedia pending;
    pending.message = static_cast<uint32_t>(message);
    pending.held = held;
    // The index the item is about to get: it must be taken before Add, or it would point one past
    // the item.
    pending.slot = owner_->media.size();
    pendingMedia_.push_back(pending);
    WhatsappStandardIOS::WAMedia& media = owner_->media.Add();
    media.ZMESSAGE = message;
    media.ZFILESIZE = Int32Column(messages_, kMediaFileSize);
    media.ZMEDIAORIGIN = Int32Column(messages_, kMediaOrigin);
    media.ZMOVIEDURATION = Int32Column(messages_, kMediaMovieDuration);
    media.ZLATITUDE = messages_.ColumnDouble(kMediaLatitude);
    media.ZLONGITUDE = messages_.ColumnDouble(kMediaLongitude);
    messages_.ColumnTextInto(kMediaLocalPath, media.ZMEDIALOCALPATH);
    messages_.ColumnTextInto(kMediaThumbPath, media.ZXMPPTHUMBPATH);
    messages_.ColumnTextInto(kMediaUrl, media.ZMEDIAURL);
    messages_.ColumnTextInto(kMediaVCardName, media.ZVCARDNAME);
    messages_.ColumnTextInto(kMediaVCardString, media.ZVCARDSTRING);
    messages_.ColumnTextInto(kMediaAuthorName, media.ZAUTHORNAME);
    messages_.ColumnTextInto(kMediaTitle, media.ZTITLE);
    media.ZMEDIAKEY = messages_.ColumnBlob(kMediaKey);
    media.ZMETADATA = messages_.ColumnBlob(kMediaMetadata);
}

// Reads up to kBatchSize messages and sets `more` when it stopped for the batch size and not at
// the end. Each message either maps to a row the transfer store holds or becomes a new one. A last
// batch can come back empty, when only messages of skipped chats were left after a full one.
uint32_t ParseMergeData::GetWAMessage(bool* more) {
    static const char* const kName = "ParseMergeData::GetWAMessage";
    SQLite3Wrapper& db = owner_->backupDb;
    *more = false;
    if (!messagesStarted_) {
        messagesStarted_ = true;
        messages_ = db.CreateStatement(kMessagesSql);
        if (!messages_.IsPrepared()) return PrepareFailed(kName, db, kMessagesSql, "Prepare failed, sql");
        // The first row is fetched here, so that the loop below always finds messages_ standing on
        // a row not yet taken. That is also what lets a later call go on where the last one
        // stopped.
        const StepOutcome step = messages_.Next();
        if (step == StepOutcome::kFailed) return QueryFailed(kName, db);
        messagesDone_ = step == StepOutcome::kEnd;
    }
    size_t read = 0;
    std::string stanza;
    while (!messagesDone_) {
        // Asked before the current row is used: that row stays under the statement and opens the
        // next batch. When the last row of the table just fills the batch, the loop has already
        // ended and `more` stays false.
        if (read == kBatchSize) {
            *more = true;
            return ResultCode::kSuccess;
        }
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // Messages of a chat that takes no part (one without a JID) stay out.
        const auto found = chats_.find(Int32Column(messages_, kMsgChat));
        if (found == chats_.end()) {
            ++skipped_;
        } else {
            // Messages already held count towards the batch as well, though they add no row: they
            // too can leave media waiting for GetMedia.
            ++read;
            ++read_;
            ChatState& state = found->second;
            const WAChat& chat = *state.chat;
            const int32_t backupPk = Int32Column(messages_, kMsgPk);
            const bool fromMe = messages_.ColumnInt64(kMsgFromMe) == 1;
            messages_.ColumnTextInto(kMsgStanzaId, stanza);
            Kept kept;
            // Spares the lookup where nothing could match: a message without a stanza id, or a
            // chat without a keyed transfer row.
            if (!stanza.empty() && state.keyed > 0) {
                if (uint32_t rc = FindKept(state, MessageKey(fromMe, stanza), fromMe, stanza, &kept)) return rc;
            }
            if (kept.pk) {
                // The transfer store holds the message: whatever names it names
                // the kept row, which takes the backup's media item when it has
                // none of its own.
                owner_->messageKeys.Set(backupPk, kept.pk);
                const bool withMedia = messages_.ColumnType(kMediaPk) != SqlType::kNull;
                // The insert stands last in the condition, so a row is marked only when it really
                // receives an item. Where two backup messages match the same row, the second finds
                // it marked and adds nothing.
                if (!kept.hasMedia && withMedia && givenMedia_.insert(kept.pk).second) {
                    ReadMedia(kept.pk, true);
                } else if (kept.hasMedia && withMedia) {
                    // A held row whose item names the backup's own file (an
                    // earlier merge of this backup gave it): the host needs
                    // that file as much as after the first merge, so the
                    // list names it again.
                    PendingMedia files;
                    files.message = static_cast<uint32_t>(kept.pk);
                    files.listOnly = true;
                    const std::string path = messages_.ColumnText(kMediaLocalPath);
                    const std::string thumb = messages_.ColumnText(kMediaThumbPath);
                    // Both names are compared with both of the kept row's. If the kept row names
                    // "a.jpg" and the backup item names "b.jpg", the row has a file of its own,
                    // and the backup's is not listed.
                    if (!path.empty() && (path == kept.mediaPath || path == kept.thumbPath)) files.path = path;
                    if (!thumb.empty() && (thumb == kept.mediaPath || thumb == kept.thumbPath)) files.thumb = thumb;
                    if (!files.path.empty() || !files.thumb.empty()) pendingMedia_.push_back(std::move(files));
                }
            } else {
                WAMessage& message = owner_->messages.Add();
                message.Z_PK = static_cast<int32_t>(++owner_->messageCounter);
                message.backupPk = backupPk;
                message.ZCHATSESSION = chat.Z_PK;
                message.ZFLAGS = Int32Column(messages_, kMsgFlags);
                message.ZGROUPEVENTTYPE = Int32Column(messages_, kMsgGroupEventType);
                message.ZMESSAGETYPE = Int32Column(messages_, kMsgType);
                message.ZMESSAGESTATUS = Int32Column(messages_, kMsgStatus);
                message.ZSTARRED = Int32Column(messages_, kMsgStarred);
                message.ZISFROMME = fromMe;
                message.ZSTANZAID = stanza;
                messages_.ColumnTextInto(kMsgText, message.ZTEXT);
                messages_.ColumnTextInto(kMsgToJid, message.ZTOJID);
                messages_.ColumnTextInto(kMsgFromJid, message.ZFROMJID);
                messages_.ColumnTextInto(kMsgMediaSectionId, message.ZMEDIASECTIONID);
                message.ZMESSAGEDATE = messages_.ColumnDouble(kMsgDate);
                message.ZSENTDATE = messages_.ColumnDouble(kMsgSentDate);
                // The chat's own rows dated up to this message take their places first; then the
                // message gets the next number. The other way round it would stand before older
                // rows.
                PlaceExisting(state, message.ZMESSAGEDATE, false);
                message.ZSORT = ++state.position;
                // A sender who is not among the chat's known members leaves ZGROUPMEMBER as it
                // starts: the message still goes in.
                if (!state.members.empty() && messages_.ColumnType(kMsgMemberJid) != SqlType::kNull) {
                    const auto member = state.members.find(messages_.ColumnText(kMsgMemberJid));
                    if (member != state.members.end()) message.ZGROUPMEMBER = member->second;
                }
                // The parent is a backup key: it names the row that stands for
                // that message here, once that is known.
                const int32_t parent = Int32Column(messages_, kMsgParent);
                // Messages are read by rising key, so a parent with a smaller key is known if its
                // chat takes part. If message 7 names message 9, the map has no entry yet, and the
                // pair of new key and backup key 9 is put aside in pendingParents.
                if (parent != 0) {
                    message.ZPARENTMESSAGE = owner_->messageKeys.Get(parent);
                    if (message.ZPARENTMESSAGE == 0) owner_->pendingParents.push_back({message.Z_PK, parent});
                }
                owner_->messageKeys.Set(backupPk, message.Z_PK);
                state.lastPk = message.Z_PK;
                state.lastDate = message.ZMESSAGEDATE;
                ++state.added;
                if (messages_.ColumnType(kMediaPk) != SqlType::kNull) ReadMedia(message.Z_PK, false);
            }
        }
        // The step comes after the last column is read, since it replaces the row the columns are
        // read from.
        const StepOutcome step = messages_.Next();
        if (step == StepOutcome::kEnd) {
            messagesDone_ = true;
            if (skipped_ > 0)
                FW_LOG_AS(kName, LogLevel::kWarning, "Skip %lld messages of chats without a JID of their own",
                          static_cast<long long>(skipped_));
        } else if (step == StepOutcome::kFailed) {
            return QueryFailed(kName, db);
        }
    }
    return ResultCode::kSuccess;
}

// Gives each media item of the batch its key, ties it to its message and lists its files. It must
// run while the owner still holds the batch: the items are found by their index and the new
// messages by their key.
uint32_t ParseMergeData::GetMedia() {
    static const char* const kName = "ParseMergeData::GetMedia";
    static const std::string kHeldSql = "UPDATE ZWAMESSAGE SET ZMEDIAITEM = ? WHERE Z_PK = ?";
    SQLite3Wrapper& db = owner_->transferDb;
    for (const PendingMedia& pending : pendingMedia_) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // The kept row already has its item, so only the file names are looked up; no key is used
        // and no row is changed.
        if (pending.listOnly) {
            if (uint32_t rc = ListBackupFiles(pending.path, pending.thumb)) return rc;
            continue;
        }
        WAMessage* message = nullptr;
        if (!pending.held) {
            message = owner_->messages.Find(pending.message);
            if (!message) continue;  // keyless, the item is not written
        }
        WhatsappStandardIOS::WAMedia& media = owner_->media[pending.slot];
        // Keys are given out only here, so an item whose message was passed over above does not
        // use one up.
        media.Z_PK = static_cast<int32_t>(++owner_->mediaCounter);
        if (message) {
            // A new message is still in memory and takes the key there, while a held one is a row
            // of the transfer store and needs the UPDATE below.
            message->ZMEDIAITEM = media.Z_PK;
        } else {
            // The transfer store's own copy of the message names the item.
            if (!db.KeepPrepared(updateMediaItem_, kHeldSql)) return PrepareFailed(kName, db, kHeldSql);
            if (uint32_t rc = UpdateRow(kName, db, updateMediaItem_, media.Z_PK, static_cast<int32_t>(pending.message)))
                return rc;
            ++heldMedia_;
        }
        if (uint32_t rc = ListBackupFiles(media.ZMEDIALOCALPATH, media.ZXMPPTHUMBPATH)) return rc;
    }
    // The waiting entries point into this batch's media by index and must not be applied to the
    // next batch.
    pendingMedia_.clear();
    return ResultCode::kSuccess;
}

uint32_t ParseMergeData::ListBackupFiles(const std::string& path, const std::string& thumb) {
    // The list names what the host must copy. A file the manifest does not
    // list is left out (the backup lacks it); a manifest that cannot be asked
    // ends the merge: a list without the files would lose them unseen.
    if (!path.empty()) {
        if (uint32_t rc = SearchBackupMediaInfo(path)) return rc;
    }
    if (!thumb.empty()) return SearchBackupMediaInfo(thumb);
    return ResultCode::kSuccess;
}

// Asks the manifest under which id the backup keeps the file, and adds the pair of device path and
// backup file to the owner's list. No row, an unsafe path or a malformed id adds nothing and still
// succeeds; only a failed bind or query is an error.
uint32_t ParseMergeData::SearchBackupMediaInfo(const std::string& mediaPath) {
    static const char* const kName = "ParseMergeData::SearchBackupMediaInfo";
    // The path comes from the store: it must stay inside the app's folder on
    // the device.
    if (!IsSafeRelativePath(mediaPath)) {
        FW_LOG_AS(kName, LogLevel::kWarning, "Skip unsafe media path {%s}", mediaPath.c_str());
        return ResultCode::kSuccess;
    }
    SQLite3Wrapper& db = owner_->manifestDb;
    if (!db.KeepPrepared(manifestLookup_, kManifestLookupSql)) return PrepareFailed(kName, db, kManifestLookupSql);
    manifestLookup_.Reset();
    // The manifest names files with the message folder in front, while the stores leave it out.
    // The folder is therefore added for the lookup only, and devicePath keeps the store's form.
    if (!SqlOk(manifestLookup_.BindText(1, kWhatsappSharedDomain)) ||
        !SqlOk(manifestLookup_.BindText(2, kIosMessageFolder + mediaPath)))
        return LogBindFailed(kName);
    const uint32_t rc = ForEachRow(
        db, manifestLookup_,
        [&](const SQLite3Statement& row) {
            const std::string fileId = row.ColumnText(0);
            // The id becomes part of a path on the host's disk, so one that does not have the form
            // of a backup file id is not used.
            if (!IsBackupFileId(fileId)) {
                FW_LOG_AS(kName, LogLevel::kWarning, "Skip media file {%s}: {%s} is no backup file id",
                          mediaPath.c_str(), fileId.c_str());
                return;
            }
            WhatsappStandardIOS::CallBackInfo info;
            info.devicePath = mediaPath;
            info.localPath = MakeBackupFilePath(owner_->backupFolder, fileId, owner_->backupLayout);
            data::AddIosCallBackInfo(owner_, &info);
        },
        kName, kQueryFailedText);
    manifestLookup_.Reset();
    return rc;
}

// Settles what depends on the whole backup having been read: the rows still to be placed, the
// changed ZSORT values, and each chat's last message and counter. For the counter, a chat at 10
// with 3 messages added and a last position of 20 gets the larger of 13 and 21; one at 50 gets 53.
// It empties chats_, so no further batch can follow.
uint32_t ParseMergeData::FinishChats() {
    static const char* const kName = "ParseMergeData::FinishChats";
    SQLite3Wrapper& db = owner_->transferDb;
    if (heldMedia_ > 0)
        FW_LOG_AS(kName, LogLevel::kFlow, "%lld held messages given the backup's media item",
                  static_cast<long long>(heldMedia_));
    // Rows dated after the last merged message have not been walked yet. A chat that received
    // nothing was never walked at all and keeps its numbers.
    for (auto& entry : chats_)
        if (entry.second.added > 0) PlaceExisting(entry.second, 0, true);
    // In key order, so that each page of the table is changed once.
    static const std::string kSortSql = "UPDATE ZWAMESSAGE SET ZSORT = ? WHERE Z_PK = ?";
    // The pairs begin with the row's key, so the plain order of pairs is key order.
    std::sort(sortChanges_.begin(), sortChanges_.end());
    if (!sortChanges_.empty() && !db.KeepPrepared(updateSort_, kSortSql)) return PrepareFailed(kName, db, kSortSql);
    for (const auto& change : sortChanges_) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        if (uint32_t rc = UpdateRow(kName, db, updateSort_, change.second, change.first)) return rc;
        owner_->work.Advance(MergeControlToIOS::kMovedMessageCost);
    }
    // Swapping with an empty vector gives the memory back, which clear would keep.
    std::vector<std::pair<int32_t, int32_t>>().swap(sortChanges_);
    for (auto& entry : chats_) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        ChatState& state = entry.second;
        WAChat& chat = *state.chat;
        // Without a new message, the chat's last message, date and counter stay as the transfer
        // store has them.
        if (state.added == 0) continue;
        if (uint32_t rc = UpdateMessageLastValue(state)) return rc;
        // The app numbers a chat's next message from its counter: one past
        // the largest ZSORT, as in its own stores.
        chat.ZMESSAGECOUNTER = std::max(chat.ZMESSAGECOUNTER + state.added, state.position + 1);
        // A new chat is completed in the owner's list, whereas a chat both stores hold is a row of
        // the transfer store already and is updated there.
        if (chat.isNew) {
            chat.ZLASTMESSAGE = state.lastPk;
            chat.ZLASTMESSAGEDATE = state.lastDate;
        } else if (uint32_t rc = UpdateChatValue(state.lastDate, chat.ZMESSAGECOUNTER, state.lastPk, chat)) {
            return rc;
        }
    }
    chats_.clear();
    return ResultCode::kSuccess;
}

// Moves the mark of the last message. If row 3 carried it and the newest message is row 8, 3 is
// set to NULL and 8 to the chat's key. If the newest is the merged message 20, 3 is cleared in the
// same way and 20 is marked in memory or in the store, depending on where it is by now.
uint32_t ParseMergeData::UpdateMessageLastValue(const ChatState& state) {
    const WAChat& chat = *state.chat;
    static const char* const kName = "ParseMergeData::UpdateMessageLastValue";
    static const std::string kSql = "UPDATE ZWAMESSAGE SET ZLASTSESSION = ? WHERE Z_PK = ?";
    SQLite3Wrapper& db = owner_->transferDb;
    // (row, chat key or 0 for NULL): the chat's newest message carries the
    // chat, no other one does.
    std::vector<std::pair<int32_t, int32_t>> changes;
    bool lastIsTransferRow = false;
    for (const TransferMessage& message : state.existing) {
        if (message.pk == state.lastPk) {
            lastIsTransferRow = true;
            // A row that is still the last and already carries the mark needs no write.
            if (!message.lastSession) changes.emplace_back(message.pk, chat.Z_PK);
        } else if (message.lastSession) {
            changes.emplace_back(message.pk, 0);
        }
    }
    if (!lastIsTransferRow) {
        // Messages of the last batch may still be in memory and take the mark there; an UPDATE
        // would find no row for them.
        WAMessage* const inBatch = owner_->messages.Find(static_cast<uint32_t>(state.lastPk));
        if (inBatch)
            inBatch->ZLASTSESSION = chat.Z_PK;
        else
            changes.emplace_back(state.lastPk, chat.Z_PK);  // written with an earlier batch
    }
    if (changes.empty()) return ResultCode::kSuccess;
    if (!db.KeepPrepared(updateLast_, kSql)) return PrepareFailed(kName, db, kSql);
    for (const auto& change : changes) {
        // 0 stands for "clear" in the list of changes and must be bound as NULL:
        // GetTransferMessages takes any value that is not NULL for a mark.
        const int32_t bound = change.second ? updateLast_.BindInt(1, change.second) : updateLast_.BindNull(1);
        if (!SqlOk(bound) || !SqlOk(updateLast_.BindInt(2, change.first))) return LogBindFailed(kName);
        if (uint32_t rc = StepUpdate(kName, db, updateLast_)) return rc;
    }
    return ResultCode::kSuccess;
}

uint32_t ParseMergeData::UpdateChatValue(double lastDate, int32_t counter, int32_t lastKey, const WAChat& chat) {
    static const char* const kName = "ParseMergeData::UpdateChatValue";
    static const std::string kSql =
        "UPDATE ZWACHATSESSION SET ZLASTMESSAGEDATE = ?,ZLASTMESSAGE = ?,ZMESSAGECOUNTER = ? WHERE Z_PK = ?";
    SQLite3Wrapper& db = owner_->transferDb;
    if (!db.KeepPrepared(updateChat_, kSql)) return PrepareFailed(kName, db, kSql);
    // The placeholders follow the SQL text (date, last message, counter, chat), which is not the
    // order of the parameters.
    if (!SqlOk(updateChat_.BindDouble(1, lastDate)) || !SqlOk(updateChat_.BindInt(2, lastKey)) ||
        !SqlOk(updateChat_.BindInt(3, counter)) || !SqlOk(updateChat_.BindInt(4, chat.Z_PK)))
        return LogBindFailed(kName);
    return StepUpdate(kName, db, updateChat_);
}

// Takes over the receipt info of the batch's new messages, so it must run while the owner still
// holds them. A message the transfer store already had is not in that list and keeps the info it
// has there.
uint32_t ParseMergeData::GetWAMessageInfo() {
    static const char* const kName = "ParseMergeData::GetWAMessageInfo";
    static const std::string kSql = "SELECT Z_PK,ZRECEIPTINFO FROM ZWAMESSAGEINFO WHERE ZMESSAGE = ?";
    SQLite3Wrapper& db = owner_->backupDb;
    if (!db.KeepPrepared(messageInfo_, kSql)) return PrepareFailed(kName, db, kSql);
    for (const WAMessage& message : owner_->messages) {
        messageInfo_.Reset();
        // Looked up by the backup's key but stored under the merged one, with a key of its own
        // from the counter: the backup's keys could collide with those the transfer store uses.
        if (!SqlOk(messageInfo_.BindInt(1, message.backupPk))) return LogBindFailed(kName);
        if (const uint32_t rc = ForEachRow(
                db, messageInfo_,
                [&](const SQLite3Statement& row) {
                    WhatsappStandardIOS::WAMessageInfo info;
                    info.Z_PK = static_cast<int32_t>(++owner_->messageInfoCounter);
                    info.ZMESSAGE = message.Z_PK;
                    info.ZRECEIPTINFO = row.ColumnBlob(1);
                    data::AddIosMessageInfo(owner_, &info);
                },
                kName, kQueryFailedText))
            return rc;
    }
    // Ends the last read, so that the statement, kept for the next batch, does not hold the backup
    // store's read open in between.
    messageInfo_.Reset();
    return ResultCode::kSuccess;
}
