// The messages of one chat and the rows of their side tables.
#include <algorithm>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeDataMangerToAndroid.h"
#include "custom_src/merge/MergeStatements.h"
#include "custom_src/merge/ParseMergeDataToAndroid.h"

namespace an = WhatsappStandardAndroid;

// The fixed list of a side table: the columns read from the backup store
// (those of them its table has), whether every row of a message is copied or
// only the first, and whether the row names the chat too. The message's (and
// the chat's) transfer keys are set on every copied row.
struct MergeDataMangerToAndroid::SideTable {
    // Merges the messages of one chat and the rows that hang off them. MergeMsgInfo drives it:
    // MergeMsg orders the chat and inserts the message rows, then one step after another copies a
    // side table, and on success the per-chat state in the context is emptied for the next chat.
    // Throughout, a message's otherId is its key in the backup and is used to read, while _id is
    // its key in the transfer store and is used to write. New places of messages already held are
    // only noted per chat; UpdateSortIds writes them once at the end.
    const char* operation;
    // Selects the set in records.categories whose messages are looked up in this table.
    int32_t category;
    const char* table;
    std::vector<const char*> columns;
    // True only for contacts among the tables below, since one message may carry several cards;
    // for the others the walk ends after the first row.
    bool everyRow;
    // Set for media and location, whose rows get chat_row_id as a further cell after
    // message_row_id.
    bool withChat;
};

// The working state of one side table, kept for the whole merge so that the SELECT and the INSERT
// are each set up once and serve chat after chat. The constructor prepares no SELECT;
// PrepareCopier does so when the first message needs it.
struct MergeDataMangerToAndroid::Copier {
    Copier(const SideTable& side, SQLite3Wrapper& transfer)
        : side(side), writer(transfer, side.table, side.operation) {}
    // Held by reference, so the description must outlive the copier; the ones used are constants
    // at namespace scope.
    const SideTable& side;
    TableWriter writer;
    // Runs on the backup store, whereas writer works on the transfer store.
    SQLite3Statement select;
    std::vector<const char*> read;    // the listed columns the backup's table has
    std::vector<const char*> insert;  // those, then message_row_id (and chat_row_id)
    // Says that PrepareCopier was tried, not that a SELECT exists: a table found absent is
    // prepared too.
    bool prepared = false;
    bool absent = false;  // the backup store has no rows of this kind
};

namespace {

using SideTable = MergeDataMangerToAndroid::SideTable;

// The position in this array is the copier's index, so the entries must stay in the order of
// SideTableIndex. A new table needs its enumerator at the same place and a step in MergeMsgInfo.
const SideTable kSideTables[] = {
    {"MergeDataMangerToAndroid::MergeMedia", MergeCategory::kMedia, "message_media",
     {"autotransfer_retry_enabled", "multicast_id", "media_job_uuid", "transferred", "transcoded", "file_path",
      "file_size", "suspicious_content", "trim_from", "trim_to", "face_x", "face_y", "media_key",
      "media_key_timestamp", "width", "height", "has_streaming_sidecar", "gif_attribution",
      "thumbnail_height_width_ratio", "direct_path", "first_scan_sidecar", "first_scan_length", "message_url",
      "mime_type", "file_length", "media_name", "file_hash", "media_duration", "page_count", "enc_file_hash",
      "partial_media_hash", "partial_media_enc_hash", "is_animated_sticker", "original_file_hash", "mute_video",
      "media_caption", "media_upload_handle"},
     false, true},
    {"MergeDataMangerToAndroid::MergeContact", MergeCategory::kContact, "message_vcard",
     {"vcard"}, true, false},
    {"MergeDataMangerToAndroid::MergeLimiteTime", MergeCategory::kEphemeralSetting,
     "message_ephemeral_setting", {"setting_duration", "setting_reason"}, false, false},
    {"MergeDataMangerToAndroid::MergeLocation", MergeCategory::kLocation,
     "message_location",
     {"latitude", "longitude", "place_name", "place_address", "url", "live_location_share_duration",
      "live_location_sequence_number", "live_location_final_latitude", "live_location_final_longitude",
      "live_location_final_timestamp", "map_download_status"},
     false, true},
    {"MergeDataMangerToAndroid::MergeUrl", MergeCategory::kLinkPreview, "message_text",
     {"description", "page_title", "url", "font_style", "text_color", "background_color", "preview_type",
      "invite_link_group_type", "counter_abuse_token"},
     false, false},
    {"MergeDataMangerToAndroid::MergeOnlyOneMessage", MergeCategory::kViewOnce,
     "message_view_once_media", {"state"}, false, false},
    {"MergeDataMangerToAndroid::MergeSystemMessage",
     MergeCategory::kSystemAction, "message_system", {"action_type"}, false, false},
};

// Kept apart from the array and appended after it by the constructor, which is why
// kThumbnailCopier is the last index.
const SideTable kThumbnails = {"MergeDataMangerToAndroid::MergeThumbnail", MergeCategory::kThumbnail,
                                "message_thumbnail", {"thumbnail"}, false, false};

// kMediaCopier is 0 and kSystemCopier 6, matching the seven array entries; kThumbnailCopier is
// then 7.
enum SideTableIndex { kMediaCopier, kContactCopier, kEphemeralCopier, kLocationCopier, kUrlCopier, kViewOnceCopier,
                      kSystemCopier, kThumbnailCopier };

// Cell i is written to column i, so this list and MessageCell must change together. A column added
// to only one of them would shift the later values into the wrong columns without a compile error.
const char* const kMessageColumns[] = {
    "_id",         "chat_row_id", "from_me",    "key_id",           "sender_jid_row_id", "status",
    "broadcast",   "recipient_count", "participant_hash", "origination_flags", "origin", "timestamp",
    "received_timestamp", "receipt_server_timestamp", "message_type", "text_data", "starred", "lookup_tables",
    "message_add_on_flags", "view_mode", "sort_id"};
// kCellCount comes last and so equals the number of columns, 21; it sizes the row's cells.
enum MessageCell {
    kCellId, kCellChat, kCellFromMe, kCellKeyId, kCellSender, kCellStatus, kCellBroadcast, kCellRecipients,
    kCellParticipantHash, kCellOriginationFlags, kCellOrigin, kCellTimestamp, kCellReceived, kCellReceiptServer,
    kCellType, kCellText, kCellStarred, kCellLookupTables, kCellAddOnFlags, kCellViewMode, kCellSortId, kCellCount
};


}  // namespace

// Keeps the raw context pointer without owning it, so the context and its two stores have to
// outlive this object.
MergeDataMangerToAndroid::MergeDataMangerToAndroid(MergeControlToAndroid* context)
    : context_(context),
      columns_(context->backupDb),
      messages_(context->transferDb, "message", "MergeDataMangerToAndroid::MergeMsg"),
      systemParticipantRows_(context->transferDb, "message_system_chat_participant",
                             "MergeDataMangerToAndroid::MergeSystemParticipant") {
    // A key_id is never NULL in the app's store; the texts that may be are set
    // to NULL where they are empty.
    messages_.KeepEmptyValues();
    // Built in array order so that the index constants fit. Each copier sits behind its own
    // pointer and does not move when the vector grows.
    for (const SideTable& table : kSideTables) copiers_.push_back(std::make_unique<Copier>(table, context->transferDb));
    copiers_.push_back(std::make_unique<Copier>(kThumbnails, context->transferDb));
}

// Defined here and not in the header because destroying the unique_ptrs needs the full Copier
// type, which only this file has.
MergeDataMangerToAndroid::~MergeDataMangerToAndroid() = default;

// Returns a list of its own that shares ownership of the records, so the caller may walk it
// whatever happens to the set. A category with no entry gives an empty list, which the callers
// treat as nothing to do.
std::vector<std::shared_ptr<an::WAMessage>> MergeDataMangerToAndroid::CategoryMessages(int32_t category) const {
    std::vector<std::shared_ptr<an::WAMessage>> messages;
    const auto& categories = context_->records.categories;
    const auto found = categories.find(category);
    if (found == categories.end()) return messages;
    messages.assign(found->second.begin(), found->second.end());
    // A set is ordered by record identity; the rows go in by message.
    std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a->_id < b->_id; });
    return messages;
}

// Runs all steps for one chat and stops at the first that fails. The per-chat lists are emptied
// only after full success, so after an error code they still hold this chat's records and must not
// be used for another chat.
uint32_t MergeDataMangerToAndroid::MergeMsgInfo(const std::shared_ptr<an::WAChat>& chat) {
    static const char* const kName = "MergeDataMangerToAndroid::MergeMsgInfo";
    // The backup store has no such chat, so there is nothing to bring over.
    if (chat->otherId == 0) return ResultCode::kSuccess;
    struct Step {
        uint32_t (MergeDataMangerToAndroid::*run)();
        const char* failure;
    };
    // Comes first because it inserts the message rows the side rows refer to, and because the
    // chat's newest message is settled here.
    uint32_t code = MergeMsg(chat);
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge msg failed!!!");
        return code;
    }
    // These steps share one signature and run in this order; the messages are looked up by
    // category inside each step, so none takes the chat.
    const Step steps[] = {
        {&MergeDataMangerToAndroid::MergeMedia, "Merge media failed!!!"},
        {&MergeDataMangerToAndroid::MergeContact, "Merge contact failed!!!"},
        {&MergeDataMangerToAndroid::MergeLimiteTime, "Merge limit time failed!!!"},
        {&MergeDataMangerToAndroid::MergeLocation, "Merge location failed!!!"},
        {&MergeDataMangerToAndroid::MergeUrl, "Merge url failed!!!"},
        {&MergeDataMangerToAndroid::MergeOnlyOneMessage, "Merge view once message failed!!!"},
        {&MergeDataMangerToAndroid::MergeSystemMessage, "Merge system message failed!!!"},
        {&MergeDataMangerToAndroid::MergeSystemParticipant, "Merge system participant failed!!!"},
        {&MergeDataMangerToAndroid::GetCallMsg, "Get call failed!!!"},
        {&MergeDataMangerToAndroid::MergeThumbnail, "Get thumbnail failed!!!"},
    };
    for (const Step& step : steps) {
        code = (this->*step.run)();
        if (code != ResultCode::kSuccess) {
            if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s", step.failure);
            return code;
        }
    }
    // Stands outside the table because it needs the chat, whose key goes into the copied media
    // rows.
    if ((code = MergeKeptMedia(chat)) != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge media failed!!!");
        return code;
    }
    // The next chat starts from empty lists; leftovers would be copied a second time.
    // movedMessages is not emptied here, because it gathers across chats until UpdateSortIds.
    context_->records.messages.clear();
    context_->records.categories.clear();
    context_->keptCallMessages.clear();
    context_->keptMediaMessages.clear();
    context_->newSortIds.clear();
    return ResultCode::kSuccess;
}

namespace {

// One message of a chat in the order being built.
struct Placed {
    int64_t timestamp;
    int64_t sortId;  // the transfer store's, for its own messages
    int32_t id;
    bool held;  // already in the transfer store
};

}  // namespace

// Places both stores' messages in one order and numbers it from 1. Say the store holds message 5
// at time 10 with sort_id 1 and message 6 at time 30 with sort_id 2, and message 9 at time 20 is
// added. The order is 5, 9, 6: message 9 gets sort_id 2, message 6 is noted to move from 2 to 3,
// message 5 stays. The chat's last message is 6 and its sort time 30.
uint32_t MergeDataMangerToAndroid::MergeMsg(const std::shared_ptr<an::WAChat>& chat) {
    static const char* const kName = "MergeDataMangerToAndroid::MergeMsg";
    const auto& messages = context_->records.messages;

    // The chat's order: its messages in the transfer store in their own order,
    // the backed-up ones in theirs, each ordered by time and then merged by
    // time. Ordered by sort_id the chat then shows its messages by time, both
    // stores' together, and its newest message is the last.
    std::vector<Placed> held;
    auto heldList = context_->transferMessages.find(chat->_id);
    if (heldList != context_->transferMessages.end()) {
        held.reserve(heldList->second.size());
        for (const TransferMessage& message : heldList->second)
            held.push_back({message.timestamp, message.sortId, message.id, true});
        // The list is taken once and released after copying; a second run for the same chat would
        // find no held messages and number the added ones from 1 again.
        context_->transferMessages.erase(heldList);
        // The _id settles equal sort_ids, so the result does not depend on how the list was
        // filled.
        std::sort(held.begin(), held.end(), [](const Placed& a, const Placed& b) {
            return a.sortId != b.sortId ? a.sortId < b.sortId : a.id < b.id;
        });
        // Being stable, this keeps the sort_id order just made among messages with the same time.
        std::stable_sort(held.begin(), held.end(),
                         [](const Placed& a, const Placed& b) { return a.timestamp < b.timestamp; });
    }
    std::vector<Placed> added;
    added.reserve(messages.size());
    // Added messages have no sort_id yet, so 0 is put in its place; it is not read for entries
    // that are not held.
    for (const auto& entry : messages) added.push_back({entry.second->timestamp, 0, entry.second->_id, false});
    std::stable_sort(added.begin(), added.end(),
                     [](const Placed& a, const Placed& b) { return a.timestamp < b.timestamp; });
    std::vector<Placed> order;
    order.reserve(held.size() + added.size());
    // On equal times std::merge takes from the first range, so a held message goes before an added
    // one. Both ranges must already be ordered by the same comparison.
    std::merge(held.begin(), held.end(), added.begin(), added.end(), std::back_inserter(order),
               [](const Placed& a, const Placed& b) { return a.timestamp < b.timestamp; });
    // With no message on either side, the chat keeps the last message and sort time its record
    // came with.
    if (!order.empty()) {
        chat->last_message_row_id = order.back().id;
        chat->sort_timestamp = order.back().timestamp;
    }
    // Nothing was added, so no held message changes place; the chat's newest message has been
    // settled above all the same.
    if (added.empty()) return ResultCode::kSuccess;

    // Messages the transfer store holds move only where the order changed;
    // their new places are written for all chats at once (UpdateSortIds).
    auto& sortIds = context_->newSortIds;
    for (size_t i = 0; i < order.size(); ++i) {
        // Places count from 1. A held message already at its place causes no write, so a backup
        // that only adds newer messages to a chat numbered 1 to n moves none.
        const int64_t sortId = static_cast<int64_t>(i) + 1;
        if (!order[i].held)
            sortIds[order[i].id] = sortId;
        else if (order[i].sortId != sortId)
            context_->movedMessages.emplace_back(order[i].id, sortId);
    }

    static const std::vector<const char*> columns(std::begin(kMessageColumns), std::end(kMessageColumns));
    TableCells cells(kCellCount);
    // These five cells are the same in all rows and are set once; the loop below has to set each
    // of the others per message.
    cells.SetNull(kCellParticipantHash);
    cells.SetNull(kCellOriginationFlags);
    cells.SetNull(kCellLookupTables);
    cells.SetInt(kCellAddOnFlags, 0);
    cells.SetInt(kCellViewMode, 0);
    for (const auto& entry : messages) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const an::WAMessage& m = *entry.second;
        cells.SetInt(kCellId, m._id);
        cells.SetInt(kCellChat, m.chat_row_id);
        cells.SetInt(kCellFromMe, m.from_me ? 1 : 0);
        cells.SetTextRef(kCellKeyId, m.key_id);
        cells.SetInt(kCellSender, m.sender_jid_row_id);
        cells.SetInt(kCellStatus, m.status);
        cells.SetInt(kCellBroadcast, m.broadcast);
        cells.SetInt(kCellRecipients, m.recipient_count);
        cells.SetInt(kCellOrigin, m.origin);
        cells.SetInt(kCellTimestamp, m.timestamp);
        // The received and receipt times take the message's own time.
        cells.SetInt(kCellReceived, m.timestamp);
        cells.SetInt(kCellReceiptServer, m.timestamp);
        cells.SetInt(kCellType, m.message_type);
        // The writer is told to keep empty texts as they are, so NULL has to be set by hand where
        // a message has no text. The call is needed in either case, as the cell would otherwise
        // keep the previous message's text.
        if (m.text_data.empty())
            cells.SetNull(kCellText);
        else
            cells.SetTextRef(kCellText, m.text_data);
        cells.SetInt(kCellStarred, m.starred);
        // The loop over order gave each added message an entry, so the lookup finds it; for an id
        // without one, operator[] would quietly insert 0.
        cells.SetInt(kCellSortId, sortIds[m._id]);
        // The text that identifies the row is passed as a function, so it is built only if Insert
        // asks for it.
        const uint32_t code = messages_.Insert(columns, cells, [&] { return " key_id:" + m.key_id; });
        if (code != ResultCode::kSuccess) return code;
        context_->work.Advance(1);
    }
    // Added once the whole chat is in, so a stopped or failed chat does not count.
    context_->counts.messages += static_cast<int64_t>(messages.size());
    return ResultCode::kSuccess;
}

// In the order of the table's keys, so each page of it is changed once.
uint32_t MergeDataMangerToAndroid::UpdateSortIds() {
    static const char* const kName = "MergeDataMangerToAndroid::UpdateSortIds";
    auto& moved = context_->movedMessages;
    if (moved.empty()) return ResultCode::kSuccess;
    // The entries are pairs of _id and new sort_id, so the default comparison orders them by _id.
    std::sort(moved.begin(), moved.end());
    SQLite3Wrapper& db = context_->transferDb;
    SQLite3Statement update = db.CreateStatement("UPDATE message SET sort_id = ? WHERE _id = ?");
    if (!update.IsPrepared()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare Failed, sql:{%s}",
                       db.GetErrorMessage().c_str(), update.GetSql().c_str());
        return ResultCode::kPrepareFailed;
    }
    for (const auto& message : moved) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        context_->work.Advance(1);
        update.Reset();
        if (!SqlOk(update.BindInt64(1, message.second)) || !SqlOk(update.BindInt(2, message.first)))
            return LogBindFailed(kName);
        // An UPDATE yields no row, so kEnd is the only good outcome, and anything else is reported
        // as a failed query.
        if (update.Next() != StepOutcome::kEnd) return MergeStatements::QueryFailed(kName, db);
    }
    // Gives back the memory of a list that may span all chats, and makes a further call return at
    // once.
    moved.clear();
    moved.shrink_to_fit();
    return ResultCode::kSuccess;
}

// Finds out which of the listed columns the backup has, then builds the SELECT and the matching
// INSERT list from them. A missing table is a success with absent set, while a SELECT that cannot
// be prepared is an error.
uint32_t MergeDataMangerToAndroid::PrepareCopier(Copier& copier) {
    // Set before the table is examined, so an absent one is not looked up again for each chat.
    copier.prepared = true;
    const SideTable& side = copier.side;
    if (const uint32_t code = columns_.Load(side.table, side.operation)) return code;
    copier.read = columns_.Present(side.table, side.columns);
    // A store without the table (or without anything of it to copy) has no
    // rows of this kind.
    if (!columns_.HasColumn(side.table, "message_row_id") || copier.read.empty()) {
        copier.absent = true;
        return ResultCode::kSuccess;
    }
    std::string list;
    // The order of this list is the order of the result columns, and CopySideRows copies by
    // position on that basis.
    for (const char* column : copier.read) list += (list.empty() ? "" : ", ") + QuoteIdentifier(column);
    const std::string sql =
        "SELECT " + list + " FROM " + QuoteIdentifier(side.table) + " WHERE message_row_id = ?";
    SQLite3Wrapper& backup = context_->backupDb;
    copier.select = backup.CreateStatement(sql);
    if (!copier.select.IsPrepared()) {
        FW_LOG_FAIL_AS(side.operation, LogLevel::kError,
                       "Sqlite error message:{%s} !!! Search Message Quote Failed:{%s}",
                       backup.GetErrorMessage().c_str(), sql.c_str());
        return ResultCode::kPrepareFailed;
    }
    // The keys come after the copied columns, and CopySideRows fills them by that position: with
    // all 11 location columns present, message_row_id is cell 11 and chat_row_id cell 12.
    copier.insert = copier.read;
    copier.insert.push_back("message_row_id");
    if (side.withChat) copier.insert.push_back("chat_row_id");
    return ResultCode::kSuccess;
}

// The usual way in, for the messages of the copier's own category. MergeKeptMedia calls the other
// overload with a list it made itself.
uint32_t MergeDataMangerToAndroid::CopySideRows(Copier& copier) {
    return CopySideRows(copier, CategoryMessages(copier.side.category));
}

// For each message, reads its rows by otherId and writes them under _id. A message without a row
// in the side table is no error and just adds nothing.
uint32_t MergeDataMangerToAndroid::CopySideRows(Copier& copier,
                                                const std::vector<std::shared_ptr<an::WAMessage>>& messages) {
    const SideTable& side = copier.side;
    if (messages.empty()) return ResultCode::kSuccess;
    // Reached only with messages at hand, so a table no merged message needs is not examined.
    if (!copier.prepared)
        if (const uint32_t code = PrepareCopier(copier)) return code;
    if (copier.absent) return ResultCode::kSuccess;
    SQLite3Statement& select = copier.select;
    const size_t read = copier.read.size();
    TableCells cells(copier.insert.size());
    for (const auto& message : messages) {
        if (RunState::ShouldStop(side.operation)) return ResultCode::kStopped;
        select.Reset();
        if (!SqlOk(select.BindInt(1, message->otherId))) return LogBindFailed(side.operation);
        // The callback's return value only says whether to go on, so the insert's own code is
        // carried out of it here.
        uint32_t copied = ResultCode::kSuccess;
        // A read that fails is a failure, not a message without a row.
        const uint32_t walked = ForEachRow(
            context_->backupDb, select,
            [&](SQLite3Statement& row) {
                for (size_t i = 0; i < read; ++i) cells.SetFromColumn(i, row, static_cast<int>(i));
                cells.SetInt(read, message->_id);
                if (side.withChat) cells.SetInt(read + 1, message->chat_row_id);
                copied = copier.writer.Insert(copier.insert, cells, [&] {
                    return std::string(" {") + side.table + "} message_row_id:" + std::to_string(message->_id);
                });
                // The walk ends after a failed insert, and after the first row where the table is
                // not copied in full.
                return copied == ResultCode::kSuccess && side.everyRow ? RowWalk::kContinue : RowWalk::kEnough;
            },
            side.operation, MergeStatements::kQueryFailedText);
        // Looked at before walked, because a failed insert ends the walk early through kEnough and
        // walked need not report it.
        if (copied != ResultCode::kSuccess) return copied;
        if (walked != ResultCode::kSuccess) return walked;
    }
    // The statement lives on in the copier, so it is reset here to end its read on the backup
    // until the next chat.
    select.Reset();
    return ResultCode::kSuccess;
}

// This and the following one-line methods give each copier a member function without arguments, as
// the step table in MergeMsgInfo requires.
uint32_t MergeDataMangerToAndroid::MergeMedia() { return CopySideRows(*copiers_[kMediaCopier]); }
uint32_t MergeDataMangerToAndroid::MergeContact() { return CopySideRows(*copiers_[kContactCopier]); }
uint32_t MergeDataMangerToAndroid::MergeLimiteTime() { return CopySideRows(*copiers_[kEphemeralCopier]); }
uint32_t MergeDataMangerToAndroid::MergeLocation() { return CopySideRows(*copiers_[kLocationCopier]); }
uint32_t MergeDataMangerToAndroid::MergeUrl() { return CopySideRows(*copiers_[kUrlCopier]); }
uint32_t MergeDataMangerToAndroid::MergeOnlyOneMessage() { return CopySideRows(*copiers_[kViewOnceCopier]); }
uint32_t MergeDataMangerToAndroid::MergeSystemMessage() { return CopySideRows(*copiers_[kSystemCopier]); }
uint32_t MergeDataMangerToAndroid::MergeThumbnail() { return CopySideRows(*copiers_[kThumbnailCopier]); }

// A backed-up message the transfer store holds keeps its media row where
// only the backed-up copy has one (a conversion that found no media for it,
// say): the row is copied to the kept message.
uint32_t MergeDataMangerToAndroid::MergeKeptMedia(const std::shared_ptr<an::WAChat>& chat) {
    static const char* const kName = "MergeDataMangerToAndroid::MergeKeptMedia";
    // Each entry pairs the backed-up message _id, first, with the key of the kept message in the
    // transfer store, second.
    const auto& kept = context_->keptMediaMessages;
    if (kept.empty()) return ResultCode::kSuccess;
    SQLite3Wrapper& db = context_->transferDb;
    static const std::string kSql = "SELECT 1 FROM message_media WHERE message_row_id = ?";
    if (!db.KeepPrepared(heldMedia_, kSql)) return MergeStatements::PrepareFailed(kName, db, kSql);
    std::vector<std::shared_ptr<an::WAMessage>> lacking;
    for (const auto& message : kept) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        heldMedia_.Reset();
        if (!SqlOk(heldMedia_.BindInt(1, message.second))) return LogBindFailed(kName);
        const StepOutcome step = heldMedia_.Next();
        // Only the presence of a row matters. Resetting at once keeps no read open on
        // message_media, the table the copy below inserts into.
        heldMedia_.Reset();
        if (step == StepOutcome::kRow) continue;
        if (step == StepOutcome::kFailed) return MergeStatements::QueryFailed(kName, db);
        // A stand-alone record with just the three fields CopySideRows reads: otherId to find the
        // media row, _id and chat_row_id to write it. It is not added to records.messages, so no
        // message row comes of it.
        auto record = std::make_shared<an::WAMessage>();
        record->otherId = message.first;
        record->_id = message.second;
        record->chat_row_id = chat->_id;
        lacking.push_back(std::move(record));
    }
    // Shares the copier, and with it the prepared statements, with MergeMedia. An empty list
    // returns success at once.
    if (const uint32_t code = CopySideRows(*copiers_[kMediaCopier], lacking)) return code;
    context_->counts.keptMedia += static_cast<int64_t>(lacking.size());
    return ResultCode::kSuccess;
}

// The participants a system action names are JIDs: each is re-keyed, and one
// the merge does not know is left out.
uint32_t MergeDataMangerToAndroid::MergeSystemParticipant() {
    // Not done by a Copier, because each user id has to be mapped to the transfer store's before
    // it is written, whereas copiers take the columns over unchanged.
    static const char* const kName = "MergeDataMangerToAndroid::MergeSystemParticipant";
    const auto messages = CategoryMessages(MergeCategory::kSystemParticipants);
    if (messages.empty() || systemParticipantsAbsent_) return ResultCode::kSuccess;
    SQLite3Wrapper& backup = context_->backupDb;
    // The table is examined and the SELECT prepared at the first chat with such messages. The flag
    // set below spares later chats the check when the columns are missing.
    if (!systemParticipants_.IsPrepared()) {
        const char* const table = "message_system_chat_participant";
        if (const uint32_t code = columns_.Load(table, kName)) return code;
        if (!columns_.HasColumn(table, "message_row_id") || !columns_.HasColumn(table, "user_jid_row_id")) {
            systemParticipantsAbsent_ = true;
            return ResultCode::kSuccess;
        }
        const std::string sql =
            "SELECT user_jid_row_id FROM message_system_chat_participant WHERE message_row_id = ?";
        systemParticipants_ = backup.CreateStatement(sql);
        if (!systemParticipants_.IsPrepared()) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Search Message Quote Failed:{%s}",
                           backup.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kPrepareFailed;
        }
    }
    static const std::vector<const char*> columns = {"message_row_id", "user_jid_row_id"};
    TableCells cells(columns.size());
    for (const auto& message : messages) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        systemParticipants_.Reset();
        if (!SqlOk(systemParticipants_.BindInt(1, message->otherId))) return LogBindFailed(kName);
        if (const uint32_t code = ForEachRow(
                backup, systemParticipants_,
                [&](const SQLite3Statement& row) -> uint32_t {
                    const int32_t user = context_->TransferJid(static_cast<int32_t>(row.ColumnInt64(0)));
                    // Skips this one participant and lets the walk continue with the message's
                    // others.
                    if (user == 0) return ResultCode::kSuccess;
                    cells.SetInt(0, message->_id);
                    cells.SetInt(1, user);
                    // The writer is a member, so its INSERT serves all chats; a failed insert is
                    // returned as the callback's code.
                    return systemParticipantRows_.Insert(columns, cells);
                },
                kName, MergeStatements::kQueryFailedText))
            return code;
    }
    // Ends the read on the backup; the statement itself stays prepared for the next chat.
    systemParticipants_.Reset();
    return ResultCode::kSuccess;
}
