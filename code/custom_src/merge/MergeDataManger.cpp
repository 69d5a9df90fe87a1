/*
 * Turns the merge context's in-memory records into rows inserted into the transfer store. Each
 * table step pairs a column list with a function that fills one row and hands both to WriteMap,
 * which inserts the selected records, empties their container and raises the entity's Z_MAX in
 * memory only. The keys by which rows name each other come ready in the records, so the steps copy
 * them and look nothing up. UpdateParentMessages needs the finished message key map, and
 * UpdatePrimaryKeyValue has to follow the last insert, since it checks the raised values against
 * the tables before storing them.
 */
#include "custom_src/merge/MergeDataManger.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeStatements.h"
#include "custom_src/whatsapp/ios/IosRowColumns.h"

namespace {

namespace data = WhatsappStandardData;

// Z_ENT of the Core Data entities the merge writes.
constexpr int64_t kChatSessionEntity = 4;
constexpr int64_t kGroupInfoEntity = 5;
constexpr int64_t kGroupMemberEntity = 6;
constexpr int64_t kMessageInfoEntity = 11;
constexpr int64_t kProfilePictureEntity = 12;

// The entities whose largest key the merge maintains, with their tables.
struct MaintainedEntity {
    // Compared with Z_NAME of the Z_PRIMARYKEY rows, so the spelling must match the entity name
    // exactly.
    const char* name;
    const char* table;
};
// UpdatePrimaryKeyValue looks up the largest key in use only for the entities listed here; any
// other entity keeps the Z_MAX its record holds.
constexpr MaintainedEntity kMaintained[] = {
    {"WAChatSession", "ZWACHATSESSION"}, {"WAGroupInfo", "ZWAGROUPINFO"},
    {"WAGroupMember", "ZWAGROUPMEMBER"}, {"WAMediaItem", "ZWAMEDIAITEM"},
    {"WAMessage", "ZWAMESSAGE"},         {"WAProfilePictureItem", "ZWAPROFILEPICTUREITEM"},
};

// Positions in kChatColumns, so both lists must keep the same order: kChatFlags is 5 and
// kChatColumns[5] is ZFLAGS. An entry added to one list alone shifts every later value into its
// neighbour's column.
enum ChatColumn {
    kChatPk,
    kChatEnt,
    kChatOpt,
    kChatArchived,
    kChatContactAbId,
    kChatFlags,
    kChatHidden,
    kChatVerificationEpoch,
    kChatVerificationState,
    kChatMessageCounter,
    kChatRemoved,
    kChatSessionType,
    kChatSpotlightStatus,
    kChatUnreadCount,
    kChatLastMessage,
    kChatLastMessageDate,
    kChatContactJid,
    kChatPartnerName,
    kChatGroupInfo,
    kChatColumnCount
};
const std::vector<const char*> kChatColumns = {"Z_PK",
                                               "Z_ENT",
                                               "Z_OPT",
                                               "ZARCHIVED",
                                               "ZCONTACTABID",
                                               "ZFLAGS",
                                               "ZHIDDEN",
                                               "ZIDENTITYVERIFICATIONEPOCH",
                                               "ZIDENTITYVERIFICATIONSTATE",
                                               "ZMESSAGECOUNTER",
                                               "ZREMOVED",
                                               "ZSESSIONTYPE",
                                               "ZSPOTLIGHTSTATUS",
                                               "ZUNREADCOUNT",
                                               "ZLASTMESSAGE",
                                               "ZLASTMESSAGEDATE",
                                               "ZCONTACTJID",
                                               "ZPARTNERNAME",
                                               "ZGROUPINFO"};

using namespace IosRowColumns;

// MergeGroupInfo fills these by plain index, so reordering the names means renumbering its cells.
const std::vector<const char*> kGroupInfoColumns = {"Z_PK",         "Z_ENT",       "Z_OPT",
                                                    "ZCHATSESSION", "ZCREATORJID", "ZSUBJECTOWNERJID"};
// Z_PK comes last here, at index 8, not first as in the chat and group information lists;
// MergeGroupMember's indexes rely on that.
const std::vector<const char*> kGroupMemberColumns = {"Z_ENT",    "Z_OPT",        "ZCONTACTABID", "ZISACTIVE",
                                                      "ZISADMIN", "ZCHATSESSION", "ZCONTACTNAME", "ZMEMBERJID",
                                                      "Z_PK"};
// Z_PK is again last, at index 6, where MergeProFilePicture puts the key it draws.
const std::vector<const char*> kProfilePictureColumns = {"Z_ENT", "Z_OPT", "ZREQUESTDATE", "ZJID",
                                                         "ZPATH", "ZPICTUREID", "Z_PK"};
const std::vector<const char*> kMessageInfoColumns = {"Z_PK", "Z_ENT", "Z_OPT", "ZMESSAGE", "ZRECEIPTINFO"};

// In the records 0 stands for "none". Written as a number it would become a reference to a row
// with key 0, so it is stored as NULL instead: a group info key of 0 gives NULL, 17 gives 17.
void SetIntOrNull(TableCells& row, size_t column, int64_t value) {
    if (value != 0)
        row.SetInt(column, value);
    else
        row.SetNull(column);
}

// The `keep` argument for the steps that write every record they are given.
template <typename Record>
bool All(const Record&) {
    return true;
}

// The record of an entry: a map's shared record, or a batch's own.
template <typename Key, typename Record>
const Record& RecordOf(const std::pair<const Key, std::shared_ptr<Record>>& entry) {
    // The entry must hold a record: the pointer is followed without a check. For a map's entries
    // this overload wins over the general one below because it is the more specialized match.
    return *entry.second;
}
// Taken for batches, whose elements are the records themselves; it lets WriteMap use one loop for
// both kinds of container.
template <typename Record>
const Record& RecordOf(const Record& record) {
    return record;
}

}  // namespace

MergeDataManger::MergeDataManger(MergeControlToIOS* owner) : owner_(owner) {}

// A stop or a failed insert returns before the container is emptied and before Z_MAX is raised;
// the rows already inserted are left for the surrounding transaction to discard. With five chats
// of which two are new, two rows are inserted, Z_MAX rises by 2 and all five records are dropped.
template <typename Map, typename Keep, typename Fill>
uint32_t MergeDataManger::WriteMap(const char* name, TableWriter& writer, const std::vector<const char*>& columns,
                                   Map& map, const char* entity, Keep keep, Fill fill) {
    TableCells row(columns.size());
    int32_t written = 0;
    for (const auto& entry : map) {
        // Asked before `keep`, so a long run of skipped records can be stopped as well.
        if (RunState::ShouldStop(name)) return ResultCode::kStopped;
        const auto& record = RecordOf(entry);
        if (!keep(record)) continue;
        // One row object serves all records, and a fill function may leave a cell unset, as
        // MergeChat does with the date of a chat without messages. Without this the previous
        // record's value could be written again.
        row.Clear();
        fill(row, record);
        if (uint32_t rc = writer.Insert(columns, row)) return rc;
        ++written;
    }
    // Emptied only after the last insert, so each record outlives the row filled from it. Message
    // and media batches depend on the emptying: a record left behind would be inserted again,
    // under the same key, with the next batch.
    map.clear();
    // No COMMIT of its own: the merge's one transaction makes the rows final.
    if (entity) AddPrimaryKeyMaxValue(entity, written);
    return ResultCode::kSuccess;
}

MergeDataManger::~MergeDataManger() = default;

// Changes the record in memory; the store sees the new value only through UpdatePrimaryKeyValue.
// An entity without a Z_PRIMARYKEY record is logged and passed over, and the merge goes on.
void MergeDataManger::AddPrimaryKeyMaxValue(const std::string& entityName, int32_t count) {
    std::shared_ptr<WhatsappStandardIOS::WAPrimaryKey> key = data::FindIosPrimaryKey(owner_, entityName);
    if (!key) {
        FW_LOG_AS("MergeDataManger::AddPrimaryKeyMaxValue", LogLevel::kFlow, "PrimaryKey Z_NAME is not exist:[%s]",
                  entityName.c_str());
        return;
    }
    // Adds up over calls: from 120, batches of 500 and 300 rows lead to 920.
    key->Z_MAX += count;
}

// The map also holds chats the transfer store already has; only those marked isNew are inserted. A
// successful run empties the whole map, so anything that still needs to look up a chat in it must
// run before. No later step in this class touches the chat rows, so the counters and last message
// must be final in the records by now.
uint32_t MergeDataManger::MergeChat() {
    using WhatsappStandardIOS::WAChat;
    TableWriter writer(owner_->transferDb, "ZWACHATSESSION", "MergeDataManger::MergeChat");
    return WriteMap(
        "MergeDataManger::MergeChat", writer, kChatColumns, owner_->chats, "WAChatSession",
        [](const WAChat& chat) { return chat.isNew; },
        [](TableCells& row, const WAChat& chat) {
            row.SetInt(kChatPk, chat.Z_PK);
            row.SetInt(kChatEnt, kChatSessionEntity);
            // Z_OPT is Core Data's own version count of a row; every row built here starts at 1.
            row.SetInt(kChatOpt, 1);
            row.SetInt(kChatArchived, chat.ZARCHIVED);
            row.SetInt(kChatContactAbId, 0);
            row.SetInt(kChatFlags, 272);
            row.SetInt(kChatHidden, 0);
            row.SetInt(kChatVerificationEpoch, 0);
            row.SetInt(kChatVerificationState, 0);
            row.SetInt(kChatMessageCounter, chat.ZMESSAGECOUNTER);
            row.SetInt(kChatRemoved, 0);
            row.SetInt(kChatSessionType, chat.ZSESSIONTYPE);
            row.SetInt(kChatSpotlightStatus, chat.isGroup ? 1 : -5);
            row.SetInt(kChatUnreadCount, chat.ZUNREADCOUNT);
            // A chat without messages names no last message (a key of 0
            // would name a row that does not exist).
            SetIntOrNull(row, kChatLastMessage, chat.ZLASTMESSAGE);
            // Left unset together with the last message, because a stored 0 would read as a real
            // date, 2001-01-01.
            if (chat.ZLASTMESSAGE != 0) row.SetDouble(kChatLastMessageDate, chat.ZLASTMESSAGEDATE);
            row.SetTextRef(kChatContactJid, chat.ZCONTACTJID);
            row.SetTextRef(kChatPartnerName, chat.ZPARTNERNAME);
            SetIntOrNull(row, kChatGroupInfo, chat.ZGROUPINFO);
        });
}

// A chat's ZGROUPINFO names this row and this row's ZCHATSESSION names the chat, so both keys must
// be settled before either step writes.
uint32_t MergeDataManger::MergeGroupInfo() {
    using WhatsappStandardIOS::WAGroupInfo;
    TableWriter writer(owner_->transferDb, "ZWAGROUPINFO", "MergeDataManger::MergeGroupInfo");
    return WriteMap("MergeDataManger::MergeGroupInfo", writer, kGroupInfoColumns, owner_->groupInfos, "WAGroupInfo",
                    All<WAGroupInfo>, [](TableCells& row, const WAGroupInfo& info) {
                        row.SetInt(0, info.Z_PK);
                        row.SetInt(1, kGroupInfoEntity);
                        row.SetInt(2, 1);
                        row.SetInt(3, info.ZCHATSESSION);
                        row.SetTextRef(4, info.ZCREATORJID);
                        row.SetTextRef(5, info.ZSUBJECTOWNERJID);
                    });
}

uint32_t MergeDataManger::MergeGroupMember() {
    using WhatsappStandardIOS::WAGroupMember;
    // Each member under the key the reader drew for it, above every key the
    // store has used: one the store picked itself could be the key of a
    // removed member that messages still name.
    TableWriter writer(owner_->transferDb, "ZWAGROUPMEMBER", "MergeDataManger::MergeGroupMember");
    return WriteMap("MergeDataManger::MergeGroupMember", writer, kGroupMemberColumns, owner_->groupMembers,
                    "WAGroupMember", All<WAGroupMember>, [](TableCells& row, const WAGroupMember& member) {
                        row.SetInt(0, kGroupMemberEntity);
                        row.SetInt(1, 1);
                        row.SetInt(2, 0);
                        row.SetInt(3, member.ZISACTIVE ? 1 : 0);
                        row.SetInt(4, member.ZISADMIN);
                        row.SetInt(5, member.ZCHATSESSION);
                        row.SetTextRef(6, member.ZCONTACTNAME);
                        row.SetTextRef(7, member.ZMEMBERJID);
                        row.SetInt(8, member.Z_PK);
                    });
}

uint32_t MergeDataManger::MergeProFilePicture() {
    using WhatsappStandardIOS::WAProFilePicture;
    TableWriter writer(owner_->transferDb, "ZWAPROFILEPICTUREITEM", "MergeDataManger::MergeProFilePicture");
    // Core Data hands out the entity's next key from Z_MAX: the rows get keys
    // above it, and it is raised over them.
    return WriteMap("MergeDataManger::MergeProFilePicture", writer, kProfilePictureColumns, owner_->profilePictures,
                    "WAProfilePictureItem", All<WAProFilePicture>,
                    [this](TableCells& row, const WAProFilePicture& picture) {
                        row.SetInt(0, kProfilePictureEntity);
                        row.SetInt(1, 1);
                        row.SetDouble(2, picture.ZREQUESTDATE);
                        row.SetTextRef(3, picture.ZJID);
                        row.SetTextRef(4, picture.ZPATH);
                        row.SetTextRef(5, picture.ZPICTUREID);
                        // Raised before use, so the counter is always the last key given out: from
                        // 40, the first picture gets 41 and the next 42. Keys follow the order of
                        // the map.
                        row.SetInt(6, ++owner_->profilePictureCounter);
                    });
}

void MergeDataManger::FillMessageRelations(TableCells& row, const WhatsappStandardIOS::WAMessage& message) {
    SetIntOrNull(row, kMsgLastSession, message.ZLASTSESSION);
    // Any non-zero value becomes 1, and an unstarred message gets NULL, never 0.
    SetIntOrNull(row, kMsgStarred, message.ZSTARRED != 0 ? 1 : 0);
    if (message.ZMEDIASECTIONID.empty())
        row.SetNull(kMsgMediaSectionId);
    else
        row.SetTextRef(kMsgMediaSectionId, message.ZMEDIASECTIONID);
    // If the record has no parent key yet, the NULL written here stays until UpdateParentMessages
    // fills it in.
    SetIntOrNull(row, kMsgParentMessage, message.ZPARENTMESSAGE);
    SetIntOrNull(row, kMsgGroupMember, message.ZGROUPMEMBER);
    // The media item's ZMESSAGE points back at this message, so both keys have to be drawn before
    // either row is written.
    SetIntOrNull(row, kMsgMediaItem, message.ZMEDIAITEM);
}

// Called once per batch. The writer is made on the first call and kept as a member, while the rows
// written are added to WAMessage's Z_MAX after each batch.
uint32_t MergeDataManger::MergeMessage() {
    using WhatsappStandardIOS::WAMessage;
    if (!messageWriter_)
        messageWriter_ =
            std::make_unique<TableWriter>(owner_->transferDb, "ZWAMESSAGE", "MergeDataManger::MergeMessage");
    return WriteMap("MergeDataManger::MergeMessage", *messageWriter_, MessageColumns(), owner_->messages, "WAMessage",
                    All<WAMessage>, [](TableCells& row, const WAMessage& message) {
                        // Comes first so that the record's own values, set below, win wherever
                        // both set the same cell.
                        SetNewMessageCells(row, message.Z_PK);
                        row.SetInt(kMsgFlags, message.ZFLAGS);
                        row.SetInt(kMsgGroupEventType, message.ZGROUPEVENTTYPE);
                        row.SetInt(kMsgType, message.ZMESSAGETYPE);
                        row.SetInt(kMsgSort, message.ZSORT);
                        row.SetTextRef(kMsgStanzaId, message.ZSTANZAID);
                        row.SetDouble(kMsgDate, message.ZMESSAGEDATE);
                        row.SetInt(kMsgChatSession, message.ZCHATSESSION);
                        row.SetInt(kMsgIsFromMe, message.ZISFROMME ? 1 : 0);
                        row.SetInt(kMsgStatus, message.ZMESSAGESTATUS);
                        row.SetTextRef(kMsgText, message.ZTEXT);
                        // No sent date is kept as none (a date of 0 is 2001-01-01).
                        if (message.ZSENTDATE != 0) row.SetDouble(kMsgSentDate, message.ZSENTDATE);
                        row.SetTextRef(kMsgToJid, message.ZTOJID);
                        row.SetTextRef(kMsgFromJid, message.ZFROMJID);
                        FillMessageRelations(row, message);
                    });
}

uint32_t MergeDataManger::MergeMedia() {
    using WhatsappStandardIOS::WAMedia;
    if (!mediaWriter_)
        mediaWriter_ = std::make_unique<TableWriter>(owner_->transferDb, "ZWAMEDIAITEM", "MergeDataManger::MergeMedia");
    // An item the reader drew no key for names no message: it is not written.
    return WriteMap("MergeDataManger::MergeMedia", *mediaWriter_, MediaColumns(), owner_->media, "WAMediaItem",
                    [](const WAMedia& media) { return media.Z_PK != 0; }, [](TableCells& row, const WAMedia& media) {
                        SetNewMediaCells(row, media.Z_PK);
                        // Sizes below 1 are stored as 0: -1 becomes 0, 2048 stays 2048. The movie
                        // duration below is treated the same way.
                        row.SetInt(kMediaFileSize, media.ZFILESIZE < 1 ? 0 : media.ZFILESIZE);
                        row.SetInt(kMediaOrigin, media.ZMEDIAORIGIN);
                        row.SetInt(kMediaMovieDuration, media.ZMOVIEDURATION < 1 ? 0 : media.ZMOVIEDURATION);
                        row.SetInt(kMediaMessage, media.ZMESSAGE);
                        row.SetDouble(kMediaLatitude, media.ZLATITUDE);
                        row.SetDouble(kMediaLongitude, media.ZLONGITUDE);
                        row.SetTextRef(kMediaLocalPath, media.ZMEDIALOCALPATH);
                        row.SetTextRef(kMediaXmppThumbPath, media.ZXMPPTHUMBPATH);
                        row.SetTextRef(kMediaUrl, media.ZMEDIAURL);
                        row.SetTextRef(kMediaVCardName, media.ZVCARDNAME);
                        row.SetTextRef(kMediaVCardString, media.ZVCARDSTRING);
                        row.SetTextRef(kMediaAuthorName, media.ZAUTHORNAME);
                        row.SetTextRef(kMediaTitle, media.ZTITLE);
                        row.SetBlob(kMediaKey, media.ZMEDIAKEY);
                        row.SetBlob(kMediaMetadata, media.ZMETADATA);
                    });
}

uint32_t MergeDataManger::MergeMessageInfo() {
    using WhatsappStandardIOS::WAMessageInfo;
    TableWriter writer(owner_->transferDb, "ZWAMESSAGEINFO", "MergeDataManger::MergeMessageInfo");
    return WriteMap("MergeDataManger::MergeMessageInfo", writer, kMessageInfoColumns, owner_->messageInfos, nullptr,
                    All<WAMessageInfo>, [](TableCells& row, const WAMessageInfo& info) {
                        row.SetInt(0, info.Z_PK);
                        row.SetInt(1, kMessageInfoEntity);
                        row.SetInt(2, 1);
                        row.SetInt(3, info.ZMESSAGE);
                        row.SetBlob(4, info.ZRECEIPTINFO);
                    });
}

// Must run after the last message batch, when messageKeys covers every chat. For a pending entry
// with message 900 and backupParent 37, where 37 maps to 512, row 900 gets ZPARENTMESSAGE 512.
uint32_t MergeDataManger::UpdateParentMessages() {
    static const char* const kName = "MergeDataManger::UpdateParentMessages";
    static const std::string kSql = "UPDATE ZWAMESSAGE SET ZPARENTMESSAGE = ? WHERE Z_PK = ?";
    SQLite3Wrapper& db = owner_->transferDb;
    SQLite3Statement update;
    for (const PendingParent& pending : owner_->pendingParents) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // A parent that is not merged leaves the message without one.
        const int32_t parent = owner_->messageKeys.Get(pending.backupParent);
        if (parent == 0) continue;
        // Prepared at the first parent actually found, so a merge without any such parent prepares
        // nothing.
        if (!update.IsPrepared() && !PrepareOrLog(db, kSql, kName, update)) return ResultCode::kPrepareFailed;
        // The values go in the order of the placeholders: the parent first, then the key of the
        // row to change.
        if (uint32_t rc = MergeStatements::UpdateRow(kName, db, update, parent, pending.message)) return rc;
    }
    // Swapping with an empty vector also gives back its memory, which clear() would keep. After a
    // stop or a failed update the list stays as it was.
    std::vector<PendingParent>().swap(owner_->pendingParents);
    return ResultCode::kSuccess;
}

// Runs on the connection that made the inserts, so max(Z_PK) already counts the merge's
// uncommitted rows. Every record in primaryKeys is written back, changed or not, with Z_ENT
// choosing the row.
uint32_t MergeDataManger::UpdatePrimaryKeyValue() {
    static const char* const kName = "MergeDataManger::UpdatePrimaryKeyValue";
    static const std::string kSql = "UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_ENT = ?";
    SQLite3Wrapper& db = owner_->transferDb;
    SQLite3Statement update;
    if (!PrepareOrLog(db, kSql, kName, update)) return ResultCode::kPrepareFailed;
    for (const auto& entry : owner_->primaryKeys) {
        WhatsappStandardIOS::WAPrimaryKey& key = *entry.second;
        // Never below a key in use: rows the store keyed itself (members,
        // pictures) and a Z_MAX that lagged behind its table before the merge.
        for (const MaintainedEntity& entity : kMaintained) {
            if (key.Z_NAME != entity.name) continue;
            int64_t largest = 0;
            if (uint32_t rc = GetIntFieldValue(db, std::string("SELECT max(Z_PK) FROM ") + entity.table, largest))
                return rc;
            // Only ever raises the value: 150 against a largest key of 163 becomes 163, while 150
            // against 140 stays 150, so keys of deleted rows are not given out again. The
            // comparison is in 64 bits but the field holds 32, so keys must fit an int32_t.
            key.Z_MAX = static_cast<int32_t>(std::max<int64_t>(key.Z_MAX, largest));
        }
        if (uint32_t rc = MergeStatements::UpdateRow(kName, db, update, key.Z_MAX, key.Z_ENT)) return rc;
    }
    return ResultCode::kSuccess;
}
