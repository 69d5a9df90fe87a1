/*
 * Turns a store's old "messages" rows into rows of the newer "message" table and its side tables,
 * all made as TEMP tables, so the store's own tables stay unchanged. One run loads the JIDs and
 * chats, creates the tables inside a transaction, then passes once over the old rows, writing each
 * message and after it the side rows its kind calls for. SQLite finds a TEMP table before a stored
 * one of the same name, so later reads by plain name get the transcribed rows. They must use the
 * same connection, as TEMP tables end with it.
 */
#include "custom_src/merge/LegacyBackupMessages.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ByteUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "common/StringUtils.h"
#include "common/TableWriter.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/BackupColumns.h"
#include "custom_src/merge/MergeStatements.h"
#include "custom_src/whatsapp/android/JavaMediaData.h"

namespace {

constexpr const char* kName = "LegacyBackupMessages::Transcribe";

using MergeStatements::kPrepareFailedText;
using MergeStatements::kQueryFailedText;
using MergeStatements::PrepareFailed;
using MergeStatements::QueryFailed;

// The old row's columns, read by position (NULL where an older store lacks one).
const char* const kOldColumns[] = {
    "_id",           "key_remote_jid",  "key_from_me",        "key_id",        "status",          "data",
    "timestamp",     "media_url",       "media_mime_type",    "media_wa_type", "media_size",      "media_name",
    "media_caption", "media_hash",      "media_duration",     "origin",        "latitude",        "longitude",
    "thumb_image",   "remote_resource", "received_timestamp", "raw_data",      "recipient_count", "participant_hash",
    "starred",       "media_enc_hash"};
// Positions in kOldColumns, so both must keep the same order: "thumb_image" is entry 18 there and
// kThumbImage is 18 here. A column added to one only would shift each value read after it.
enum OldColumn {
    kId,
    kChatJid,
    kFromMe,
    kKeyId,
    kStatus,
    kData,
    kTimestamp,
    kMediaUrl,
    kMimeType,
    kWaType,
    kMediaSize,
    kMediaName,
    kCaption,
    kMediaHash,
    kMediaDuration,
    kOrigin,
    kLatitude,
    kLongitude,
    kThumbImage,
    kSender,
    kReceived,
    kRawData,
    kRecipients,
    kParticipantHash,
    kStarred,
    kEncHash
};

// The newer tables the merge reads, in the form the transcription fills them.
struct NewTable {
    const char* name;
    const char* create;  // the TEMP table (and its index), our own text
    // The names given to the insert; a cell's index is its place in this list, and each name must
    // also stand in the CREATE text.
    std::vector<const char*> columns;
};

const NewTable kMessage = {
    "message",
    "CREATE TEMP TABLE message (_id INTEGER PRIMARY KEY, chat_row_id INTEGER, from_me INTEGER, key_id TEXT, "
    "sender_jid_row_id INTEGER, status INTEGER, broadcast INTEGER, recipient_count INTEGER, participant_hash TEXT, "
    "origin INTEGER, timestamp INTEGER, received_timestamp INTEGER, message_type INTEGER, text_data TEXT, "
    "starred INTEGER, sort_id INTEGER); CREATE INDEX temp.legacy_message_chat ON message (chat_row_id)",
    {"_id", "chat_row_id", "from_me", "key_id", "sender_jid_row_id", "status", "broadcast", "recipient_count",
     "participant_hash", "origin", "timestamp", "received_timestamp", "message_type", "text_data", "starred",
     "sort_id"}};
// Positions in kMessage.columns, in the same order; Transcribe fills the cells by these numbers.
enum MessageCell {
    kCellId,
    kCellChat,
    kCellFromMe,
    kCellKeyId,
    kCellSender,
    kCellStatus,
    kCellBroadcast,
    kCellRecipients,
    kCellParticipantHash,
    kCellOrigin,
    kCellTimestamp,
    kCellReceived,
    kCellType,
    kCellText,
    kCellStarred,
    kCellSortId
};

// Indexes kSides and, in Transcribe, the writers and the cell rows too, so a new side table needs
// its entry here and in kSides at the same place, ahead of kSideCount.
enum SideIndex { kSystem, kParticipants, kMedia, kLocation, kVcard, kText, kThumbnail, kSideCount };
// Where message_row_id is the primary key, a message can have one row at most, and a second insert
// would fail. The participant and vcard tables take several rows per message, so they have a plain
// index instead.
const NewTable kSides[kSideCount] = {
    {"message_system",
     "CREATE TEMP TABLE message_system (message_row_id INTEGER PRIMARY KEY, action_type INTEGER)",
     {"message_row_id", "action_type"}},
    {"message_system_chat_participant",
     "CREATE TEMP TABLE message_system_chat_participant (message_row_id INTEGER, user_jid_row_id INTEGER); "
     "CREATE INDEX temp.legacy_participant_message ON message_system_chat_participant (message_row_id)",
     {"message_row_id", "user_jid_row_id"}},
    {"message_media",
     "CREATE TEMP TABLE message_media (message_row_id INTEGER PRIMARY KEY, file_path TEXT, file_size INTEGER, "
     "media_key BLOB, mime_type TEXT, media_name TEXT, file_hash TEXT, enc_file_hash TEXT, media_duration INTEGER, "
     "message_url TEXT)",
     {"message_row_id", "file_path", "file_size", "media_key", "mime_type", "media_name", "file_hash", "enc_file_hash",
      "media_duration", "message_url"}},
    {"message_location",
     "CREATE TEMP TABLE message_location (message_row_id INTEGER PRIMARY KEY, latitude REAL, longitude REAL, "
     "place_name TEXT, place_address TEXT, url TEXT, live_location_share_duration INTEGER)",
     {"message_row_id", "latitude", "longitude", "place_name", "place_address", "url", "live_location_share_duration"}},
    {"message_vcard",
     "CREATE TEMP TABLE message_vcard (message_row_id INTEGER, vcard TEXT); "
     "CREATE INDEX temp.legacy_vcard_message ON message_vcard (message_row_id)",
     {"message_row_id", "vcard"}},
    {"message_text",
     "CREATE TEMP TABLE message_text (message_row_id INTEGER PRIMARY KEY, description TEXT, page_title TEXT, "
     "url TEXT)",
     {"message_row_id", "description", "page_title", "url"}},
    {"message_thumbnail",
     "CREATE TEMP TABLE message_thumbnail (message_row_id INTEGER PRIMARY KEY, thumbnail BLOB)",
     {"message_row_id", "thumbnail"}},
};

// The old table's media kinds that keep a file, a place and a contact card.
bool IsMediaKind(int64_t type) {
    // A listed kind gets a message_media row and takes its text from the caption. A kind in none
    // of these three groups still gets its "message" row.
    switch (type) {
        case 1:
        case 2:
        case 3:
        case 9:
        case 13:
        case 20:
        case 25:
        case 26:
            return true;
        default:
            return false;
    }
}
bool IsLocationKind(int64_t type) { return type == 5 || type == 16; }
bool IsContactKind(int64_t type) { return type == 4 || type == 14; }

// "media_wa_type" is TEXT in the old table; read as a decimal number.
int64_t WaType(const SQLite3Statement& row) {
    // The type is asked of each value, because SQLite can hold a number in a column declared as
    // text: the text "13" and the number 13 both give 13.
    if (row.ColumnType(kWaType) == SqlType::kText) return ParseInt64OrZero(row.ColumnText(kWaType));
    return row.ColumnInt64(kWaType);
}

void SetTextOrNull(TableCells& cells, size_t cell, const std::string& text) {
    if (text.empty())
        cells.SetNull(cell);
    else
        cells.SetText(cell, text);
}

// Whether the store's own table has a row: the app moved that kind of rows
// into it, keyed by the old row ids, and the merge reads them as they are.
uint32_t HasOwnRows(SQLite3Wrapper& db, const char* table, bool* has) {
    *has = false;
    // A missing table and an empty one both leave *has false, and the caller then makes a TEMP
    // table in its place. The "main." in the query below keeps the question on the store itself,
    // whatever TEMP tables the connection has.
    if (!db.CheckTableExistFromDb(table)) return ResultCode::kSuccess;
    int64_t count = 0;
    const uint32_t code =
        GetIntFieldValue(db, "SELECT EXISTS (SELECT 1 FROM main." + QuoteIdentifier(table) + ")", count);
    *has = count != 0;
    return code;
}

}  // namespace

// Works once per connection: after a successful run the TEMP tables exist, and creating them again
// fails. Each early return after the transaction has begun leaves without reaching Commit.
uint32_t LegacyBackupMessages::Transcribe() {
    SQLite3Wrapper& db = backup_;
    BackupColumns columns(db);
    // All three tables are required. Only for "messages" are the loaded columns used further on;
    // for "chat" and "jid" the load serves the check that they exist, and the queries below name
    // their columns directly.
    for (const char* table : {"messages", "chat", "jid"}) {
        if (const uint32_t code = columns.Load(table, kName)) return code;
        if (!columns.HasTable(table)) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Backup store has no table {%s}", table);
            return ResultCode::kQueryFailed;
        }
    }

    // The JIDs and chats of the store, by JID text (the smallest key of a text).
    std::unordered_map<std::string, int64_t> jids;
    std::unordered_map<std::string, int64_t> chats;
    if (const uint32_t code = ForEachRow(
            db, "SELECT _id, raw_string FROM jid ORDER BY _id",
            [&jids](const SQLite3Statement& row) {
                // emplace leaves a key that is already there alone, and the rows come in ascending
                // _id: for one text under ids 3 and 9, 3 is kept.
                if (row.ColumnType(1) != SqlType::kNull) jids.emplace(row.ColumnText(1), row.ColumnInt64(0));
            },
            kName, kPrepareFailedText, kQueryFailedText))
        return code;
    // The inner join drops a chat whose jid_row_id has no row in "jid"; unless another chat has
    // the same JID text, its messages are counted as chatless below.
    if (const uint32_t code = ForEachRow(
            db, "SELECT c._id, j.raw_string FROM chat c JOIN jid j ON j._id = c.jid_row_id ORDER BY c._id",
            [&chats](const SQLite3Statement& row) {
                if (row.ColumnType(1) != SqlType::kNull) chats.emplace(row.ColumnText(1), row.ColumnInt64(0));
            },
            kName, kPrepareFailedText, kQueryFailedText))
        return code;

    // Declared ahead of the writers and statements: C++ destroys locals in reverse order, so on an
    // early return those are gone before the transaction object is.
    SQLite3Transaction transaction(db);
    if (!SqlOk(transaction.BeginResult())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Cannot begin",
                       db.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    auto create = [&db](const NewTable& table) -> uint32_t {
        if (SqlOk(db.Exec(table.create))) return ResultCode::kSuccess;
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Cannot create {%s}",
                       db.GetErrorMessage().c_str(), table.name);
        return ResultCode::kInsertFailed;
    };
    // Unlike the side tables, "message" is made without asking for rows of the store's own, so a
    // stored table of that name is hidden by this one.
    if (const uint32_t code = create(kMessage)) return code;
    TableWriter messageWriter(db, kMessage.name, kName);
    messageWriter.KeepEmptyValues();
    // A null entry marks a side table the store fills itself. Each write below first tests its
    // entry, since insertSide uses the pointer unchecked.
    std::unique_ptr<TableWriter> sides[kSideCount];
    std::string ownTables;
    for (int i = 0; i < kSideCount; ++i) {
        bool own = false;
        if (const uint32_t code = HasOwnRows(db, kSides[i].name, &own)) return code;
        // No TEMP table may be made here: it would hide the store's filled table of the same name,
        // and its rows would be lost to later reads.
        if (own) {
            ownTables += std::string(ownTables.empty() ? "" : ", ") + kSides[i].name;
            continue;
        }
        if (const uint32_t code = create(kSides[i])) return code;
        sides[i] = std::make_unique<TableWriter>(db, kSides[i].name, kName);
    }

    // Contact cards the old schema keeps beside the row (several per message).
    std::unordered_map<int64_t, std::vector<std::string>> vcards;
    // The cards are read into memory ahead of the pass, grouped by message id; the order by _id
    // keeps several cards of one message in their stored order.
    if (sides[kVcard] && db.CheckTableExistFromDb("messages_vcards")) {
        if (const uint32_t code = ForEachRow(
                db, "SELECT message_row_id, vcard FROM messages_vcards ORDER BY _id",
                [&vcards](const SQLite3Statement& row) { vcards[row.ColumnInt64(0)].push_back(row.ColumnText(1)); },
                kName, kPrepareFailedText, kQueryFailedText))
            return code;
    }
    // Thumbnails of the old schema's own table, by message key.
    SQLite3Statement thumbnails;
    // The names differ by one letter: "message_thumbnails" is the old table read here,
    // "message_thumbnail" the new one written. Without the old table the statement stays
    // unprepared, which the pass tests before each lookup.
    if (sides[kThumbnail] && db.CheckTableExistFromDb("message_thumbnails")) {
        static const std::string kSql =
            "SELECT thumbnail FROM message_thumbnails WHERE key_remote_jid = ? AND key_from_me = ? AND key_id = ?";
        thumbnails = db.CreateStatement(kSql);
        if (!thumbnails.IsPrepared()) return PrepareFailed(kName, db, kSql);
    }

    const std::vector<const char*> list(std::begin(kOldColumns), std::end(kOldColumns));
    // SelectList puts NULL in the place of a column the store lacks, so the OldColumn positions
    // hold for a store of any age.
    const std::string sql = "SELECT " + columns.SelectList("messages", list) + " FROM messages ORDER BY _id";
    SQLite3Statement query = db.CreateStatement(sql);
    if (!query.IsPrepared()) return PrepareFailed(kName, db, sql, "Search Backup Message Failed");

    // One set of cells serves all rows and is not cleared between them, so the pass must set all
    // 16 for each message; one left out could carry the value of the row before.
    TableCells message(kMessage.columns.size());
    std::vector<TableCells> sideCells;
    for (const NewTable& side : kSides) sideCells.emplace_back(side.columns.size());
    auto insertSide = [&](int side, const TableCells& cells) -> uint32_t {
        return sides[side]->Insert(kSides[side].columns, cells);
    };
    // Kept outside the row function so that their buffers are used again from row to row.
    std::string chatJid, keyId, text, sender;
    const uint32_t read = ForEachRow(db, query, [&](SQLite3Statement& rows) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // Counts each old row read, including the placeholder and the chatless rows that are left
        // out below.
        if (progress_) progress_->Advance(1);
        rows.ColumnTextInto(kChatJid, chatJid);
        // The table's first row is a placeholder of the app, of no chat.
        if (chatJid == "-1") return ResultCode::kSuccess;
        const auto chat = chats.find(chatJid);
        if (chat == chats.end()) {
            // A message without a chat is no error: it is counted for the closing log line and the
            // pass goes on.
            ++counts_.chatless;
            return ResultCode::kSuccess;
        }
        const int64_t id = rows.ColumnInt64(kId);
        const int64_t type = WaType(rows);
        // "media_size" has two meanings. Kind 0 with 11 there is a system event with action 11;
        // kind 1 with 52000 is a media message of that size. Kind 0 with 0 is plain text, and kind
        // 7 with 0 stays kind 7 but gets no text and no message_system row.
        const int64_t action = rows.ColumnInt64(kMediaSize);
        // A system event is a row of no media kind whose "media_size" holds the
        // event's action, as the newer schema keeps it in message_system.
        const bool system = (type == 0 || type == 7) && action != 0;
        rows.ColumnTextInto(kKeyId, keyId);
        rows.ColumnTextInto(kSender, sender);
        // Kind 5 gets no text although it may have a caption, because the caption goes into its
        // place_address further down; for contact cards the text is NULL as well.
        if (system || type == 0)
            rows.ColumnTextInto(kData, text);
        else if (IsMediaKind(type) || type == 16)
            rows.ColumnTextInto(kCaption, text);
        else
            text.clear();

        // The old _id is kept as the new one because side tables the store fills itself are keyed
        // by it; new ids would break that link.
        message.SetInt(kCellId, id);
        message.SetInt(kCellChat, chat->second);
        message.SetInt(kCellFromMe, rows.ColumnInt64(kFromMe));
        message.SetTextRef(kCellKeyId, keyId);
        if (sender.empty()) {
            // 0 stands for a message that names no sender, which is why an unknown sender needs a
            // different value, -1.
            message.SetInt(kCellSender, 0);
        } else {
            // A sender the store's JIDs do not hold: the merge leaves the
            // message out, as it does a newer row naming an unknown JID.
            const auto known = jids.find(sender);
            message.SetInt(kCellSender, known == jids.end() ? -1 : known->second);
        }
        message.SetInt(kCellStatus, rows.ColumnInt64(kStatus));
        // No column of the old row is read for this, so it is 0 for each message.
        message.SetInt(kCellBroadcast, 0);
        message.SetInt(kCellRecipients, rows.ColumnInt64(kRecipients));
        message.SetFromColumn(kCellParticipantHash, rows, kParticipantHash);
        message.SetInt(kCellOrigin, rows.ColumnInt64(kOrigin));
        message.SetInt(kCellTimestamp, rows.ColumnInt64(kTimestamp));
        message.SetInt(kCellReceived, rows.ColumnInt64(kReceived));
        // Events of the old kinds 0 and 7 both become 7; other rows keep their number.
        message.SetInt(kCellType, system ? 7 : type);
        SetTextOrNull(message, kCellText, text);
        message.SetInt(kCellStarred, rows.ColumnInt64(kStarred));
        // The old table has no sort key: its row order is the order the app
        // gave the messages.
        message.SetInt(kCellSortId, id);
        if (const uint32_t code = messageWriter.Insert(kMessage.columns, message, [&] { return " key_id:" + keyId; }))
            return code;
        ++counts_.rows;

        // This column's content depends on the row: a list of participants for a system event, a
        // serialized media object for a media kind, a picture for a link preview. Each branch
        // below parses it in its own way.
        const std::vector<char> thumbImage = rows.ColumnBlob(kThumbImage);
        if (system && sides[kSystem]) {
            TableCells& cells = sideCells[kSystem];
            cells.SetInt(0, id);
            cells.SetInt(1, action);
            if (const uint32_t code = insertSide(kSystem, cells)) return code;
        }
        if (system && sides[kParticipants] && !thumbImage.empty()) {
            // The event's participants: a serialized list of JID texts.
            std::vector<std::string> listed;
            ParseJavaSerializedList(thumbImage, listed);
            TableCells& cells = sideCells[kParticipants];
            for (const std::string& jid : listed) {
                const auto known = jids.find(jid);
                // An unknown participant is skipped alone and the message stays: of three listed
                // JIDs with one unknown, two rows are written. This differs from an unknown
                // sender, which marks the whole message with -1.
                if (known == jids.end()) continue;
                cells.SetInt(0, id);
                cells.SetInt(1, known->second);
                if (const uint32_t code = insertSide(kParticipants, cells)) return code;
            }
        }
        if (IsMediaKind(type) && sides[kMedia]) {
            // Where the file lies on the device and its key, from the media
            // object the row keeps.
            TableCells& cells = sideCells[kMedia];
            // Needed because the path and the key are set only when the media object yields them;
            // otherwise this message would get the file path or key of an earlier one.
            cells.Clear();
            cells.SetInt(0, id);
            if (const auto path = JavaMediaData::FileField(thumbImage, "file")) SetTextOrNull(cells, 1, *path);
            // Here the column is a file size again: system events are of kind 0 or 7, and neither
            // is a media kind.
            cells.SetFromColumn(2, rows, kMediaSize);
            if (const auto key = JavaMediaData::ByteArrayField(thumbImage, "mediaKey"))
                if (!key->empty()) cells.SetBlob(3, *key);
            cells.SetFromColumn(4, rows, kMimeType);
            cells.SetFromColumn(5, rows, kMediaName);
            cells.SetFromColumn(6, rows, kMediaHash);
            cells.SetFromColumn(7, rows, kEncHash);
            cells.SetFromColumn(8, rows, kMediaDuration);
            cells.SetFromColumn(9, rows, kMediaUrl);
            if (const uint32_t code = insertSide(kMedia, cells)) return code;
        }
        if (IsLocationKind(type) && sides[kLocation]) {
            TableCells& cells = sideCells[kLocation];
            cells.Clear();
            cells.SetInt(0, id);
            cells.SetFromColumn(1, rows, kLatitude);
            cells.SetFromColumn(2, rows, kLongitude);
            // Kind 5 keeps the place's name, address and link in the media name, caption and URL
            // columns. Kind 16 has its caption as message text already and adds just the share
            // duration. The cells of the other kind stay NULL after Clear.
            if (type == 5) {
                cells.SetFromColumn(3, rows, kMediaName);
                cells.SetFromColumn(4, rows, kCaption);
                cells.SetFromColumn(5, rows, kMediaUrl);
            } else {
                cells.SetFromColumn(6, rows, kMediaDuration);
            }
            if (const uint32_t code = insertSide(kLocation, cells)) return code;
        }
        if (IsContactKind(type) && sides[kVcard]) {
            TableCells& cells = sideCells[kVcard];
            // Cards from "messages_vcards" take precedence and the row's own "data" is not added
            // to them, so a card kept in both places is written once. Only kind 4 falls back to
            // "data"; a kind 14 message with no listed cards gets no vcard row.
            const auto listed = vcards.find(id);
            std::vector<std::string> cards;
            if (listed != vcards.end())
                cards = listed->second;
            else if (type == 4 && rows.ColumnType(kData) != SqlType::kNull)
                cards.push_back(rows.ColumnText(kData));
            for (const std::string& card : cards) {
                cells.SetInt(0, id);
                cells.SetTextRef(1, card);
                if (const uint32_t code = insertSide(kVcard, cells)) return code;
            }
        }
        // A link's preview: its title, description and address.
        const bool preview =
            type == 0 && !system &&
            (rows.ColumnType(kMediaUrl) != SqlType::kNull || rows.ColumnType(kCaption) != SqlType::kNull ||
             rows.ColumnType(kMediaName) != SqlType::kNull);
        // One non-NULL column of the three is enough for a row, even if its text is empty. All
        // four cells are set each time, so they need no Clear.
        if (preview && sides[kText]) {
            TableCells& cells = sideCells[kText];
            cells.SetInt(0, id);
            cells.SetFromColumn(1, rows, kMediaName);
            cells.SetFromColumn(2, rows, kCaption);
            cells.SetFromColumn(3, rows, kMediaUrl);
            if (const uint32_t code = insertSide(kText, cells)) return code;
        }
        // Only link previews and places get a thumbnail row here; the media kinds do not. The old
        // thumbnail table is asked first, and the row's own columns serve when it gives nothing.
        if ((preview || IsLocationKind(type)) && sides[kThumbnail]) {
            std::vector<char> thumbnail;
            if (thumbnails.IsPrepared()) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                // The lookup goes by chat JID, direction and key id, because the old table is
                // keyed by these and not by row id.
                thumbnails.Reset();
                if (!SqlOk(thumbnails.BindText(1, chatJid)) ||
                    !SqlOk(thumbnails.BindInt64(2, rows.ColumnInt64(kFromMe))) ||
                    !SqlOk(thumbnails.BindText(3, keyId)))
                    return LogBindFailed(kName);
                const StepOutcome found = thumbnails.Next();
                // Finding no row is normal and leads to the fallbacks below; only a failed step
                // ends the pass.
                if (found == StepOutcome::kRow)
                    thumbnail = thumbnails.ColumnBlob(0);
                else if (found == StepOutcome::kFailed)
                    return QueryFailed(kName, db);
                // The picture is already in a vector of its own, so the reset loses nothing and
                // leaves no read open until the next lookup, or until the commit.
                thumbnails.Reset();
            }
            // Else the row's own: a place's map image in "raw_data", a link's
            // picture as a serialized byte array in "thumb_image".
            if (thumbnail.empty() && IsLocationKind(type)) thumbnail = rows.ColumnBlob(kRawData);
            // A value that does not parse as a byte array leaves the thumbnail empty, and the
            // message then gets no thumbnail row.
            if (thumbnail.empty() && preview)
                if (const auto bytes = JavaMediaData::ByteArray(thumbImage)) thumbnail = *bytes;
            if (!thumbnail.empty()) {
                TableCells& cells = sideCells[kThumbnail];
                cells.SetInt(0, id);
                cells.SetBlob(1, std::move(thumbnail));
                if (const uint32_t code = insertSide(kThumbnail, cells)) return code;
            }
        }
        return ResultCode::kSuccess;
    }, kName, kQueryFailedText);
    // After a stop or a failure nothing is committed, yet counts_ keeps what was counted up to
    // that row, so the counts describe a finished run only when the result is kSuccess.
    if (read != ResultCode::kSuccess) return read;
    if (!SqlOk(transaction.Commit())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! COMMIT failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    // The braces come out empty when no side table had rows of its own, that is, when all seven
    // were filled from the old rows.
    FW_LOG_AS(kName, LogLevel::kFlow,
              "The old message table read in the newer form: %lld rows (%lld more of chats the store lacks left "
              "out); side tables the store fills itself: {%s}",
              static_cast<long long>(counts_.rows), static_cast<long long>(counts_.chatless), ownTables.c_str());
    return ResultCode::kSuccess;
}
