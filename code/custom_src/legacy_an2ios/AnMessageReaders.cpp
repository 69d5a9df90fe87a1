// The Android messages, one page at a time, as message records of their chats:
// the page readers of both schemas, the media, value-change and contact-card
// rows of a message, the thumbnail writers, and the iOS numbers of a record.
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"

namespace {

// A row of a chat that is read, but without a time (0 or NULL), has no place
// in the iOS store: left out and counted.
bool KeepsRow(const std::string& chatJid, int64_t timestamp) {
    // The length test also catches the empty JID that the chat map gives for an unknown id. It
    // comes before the time test, so rows of chats that are not read do not enter the count of
    // rows without a time.
    if (chatJid.size() < 5 || chatJid == kStatusBroadcastJid) return false;
    if (timestamp != 0) return true;
    ++GetAnToIosContext().rowsWithoutTime;
    return false;
}

// Writes a numbered thumbnail into the output folder and records it for the key.
void StoreNumberedThumbnail(int32_t number, const std::vector<char>& picture, const std::string& keyId,
                            const std::string& chatJid, bool fromMe) {
    AnToIosContext& context = GetAnToIosContext();
    // The number is the row's index in the thumbnail table, so names do not clash within one pass:
    // index 7 gives "7.thumb".
    const std::string name = std::to_string(number) + ".thumb";
    std::string path;
    const std::string writePath = AnOutputWritePath(name);
    // Two paths are needed: the bytes go to writePath, while path is the one recorded in the map.
    // If either cannot be made, neither file nor entry comes about.
    if (!SafeJoinPath(context.outputFolder, name, path) || writePath.empty()) return;
    if (WriteBufferToFile(picture, writePath) != 0) {
        // Leaving here, before the map is touched, keeps the map from naming a file that was not
        // written.
        AnForgetWorkingPath(path);
        return;
    }
    // A second picture for the same chat, direction and key id replaces the paths of the first.
    AnThumbnailEntry& entry = context.thumbnailMap[AnThumbnailKey(chatJid, fromMe, keyId)];
    entry.localPath = path;
    entry.iosPath = MakeIOSMediaRelativePath(path, chatJid);
}

// The pointer is tested first, so a null cell may be passed in; a NULL value and an empty text
// count as absent too.
bool IsAbsentOrEmpty(const DbOneFieldData* cell) {
    return !cell || cell->valueType == DbValueKind::kNull || cell->text.empty();
}

}  // namespace

// A message without media is a success with mediaRow.fields empty and fileLength as the caller set
// it.
uint32_t GetAnMessageMediaData(SQLite3Wrapper& db, int32_t messageRowId, int32_t& fileLength,
                               DbOneLineData& mediaRow) {
    const uint32_t rc =
        QueryAnFirstRow(db, "SELECT * FROM message_media WHERE message_row_id = ?", messageRowId, mediaRow);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnMessageMediaData", rc);
    const DbOneFieldData* length = nullptr;
    if (!mediaRow.fields.empty() && mediaRow.FindColumn("file_length", length))
        fileLength = static_cast<int32_t>(static_cast<uint32_t>(length->intValue & 0xFFFFFFFF));
    return ResultCode::kSuccess;
}

// Having no value-change row is a success and leaves row.fields empty.
uint32_t GetAnMessageMediaOtherData(SQLite3Wrapper& db, int32_t messageRowId, DbOneLineData& row) {
    const uint32_t rc =
        QueryAnFirstRow(db, "SELECT * FROM message_system_value_change WHERE message_row_id = ?", messageRowId, row);
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed("GetAnMessageMediaOtherData", rc);
}

// Joins the contact cards of a message in row id order, with the separator between them only: two
// cards A and B give A, separator, B. No cards gives an empty text.
uint32_t GetAnMessageVcards(SQLite3Wrapper& db, int32_t messageRowId, std::string& cards) {
    cards.clear();
    DbOneTableData table;
    const uint32_t rc = QueryDatabase(db, "SELECT * FROM message_vcard WHERE message_row_id = ? ORDER BY _id", table,
                                      {static_cast<int64_t>(messageRowId)});
    if (rc != ResultCode::kSuccess) return rc;
    for (const DbOneLineData& row : table.lines) {
        const DbOneFieldData* card = nullptr;
        // Without a vcard column there is nothing to join, so the message is treated as having no
        // cards and the call succeeds.
        if (!row.FindColumn("vcard", card)) {
            cards.clear();
            return ResultCode::kSuccess;
        }
        if (!cards.empty()) cards += kVCardSeparator;
        cards += card->text;
    }
    return ResultCode::kSuccess;
}

// For the older schema, where a thumbnail row itself carries the chat JID, key id and direction
// that make up the map key, so no further query is needed.
uint32_t GetAnMessagesThumb(SQLite3Wrapper& db) {
    DbOneTableData table;
    const uint32_t rc = QueryDatabase(db, "SELECT * FROM message_thumbnails", table);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnMessagesThumb", rc);
    std::vector<const DbOneFieldData*> cells;
    const size_t rows = table.lines.size();
    for (size_t i = 0; i < rows; ++i) {
        if (RunState::ShouldStop("GetAnMessagesThumb")) return ResultCode::kStopped;
        // A row without a picture, key id or chat JID is passed over, but its index is still used
        // up and progress still moves on.
        if (FindAnCells(table.lines[i], {"thumbnail", "key_id", "key_remote_jid", "key_from_me"}, cells) &&
            !cells[1]->text.empty() && !cells[0]->blob.empty() && !cells[2]->text.empty())
            StoreNumberedThumbnail(static_cast<int32_t>(i), cells[0]->blob, cells[1]->text, cells[2]->text,
                                   cells[3]->intValue > 0);
        // This pass covers the range from 5 to just under 28: row 50 of 100 reports 5 + 23 * 0.5 =
        // 16.5. The division is sound because the loop body runs only if there are rows.
        RestoreProgressingAnToIos(100, 5.0 + 23.0 * static_cast<double>(i) / static_cast<double>(rows));
    }
    return ResultCode::kSuccess;
}

// For the newer schema, where a thumbnail knows only its message row id: the message is queried
// for its key id, direction and chat id, and the chat map turns the latter into a JID.
uint32_t GetAnMessagesThumb(SQLite3Wrapper& db, const AnJidIdMap& jidMap, AnChatIdMap& chatMap) {
    (void)jidMap;
    DbOneTableData table;
    uint32_t rc = QueryDatabase(db, "SELECT * FROM message_thumbnail", table);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnMessagesThumb", rc);
    std::vector<const DbOneFieldData*> cells;
    const size_t rows = table.lines.size();
    for (size_t i = 0; i < rows; ++i) {
        if (RunState::ShouldStop("GetAnMessagesThumb")) return ResultCode::kStopped;
        const double progress = 5.0 + 23.0 * static_cast<double>(i) / static_cast<double>(rows);
        if (!FindAnCells(table.lines[i], {"thumbnail", "message_row_id"}, cells) || cells[0]->blob.empty()) {
            RestoreProgressingAnToIos(100, progress);
            continue;
        }
        const std::vector<char>& picture = cells[0]->blob;
        DbOneTableData message;
        rc = QueryDatabase(db, "SELECT chat_row_id, key_id, from_me FROM message WHERE _id = ?", message,
                           {cells[1]->intValue});
        if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnMessagesThumb", rc);
        // A thumbnail whose message is no longer in the store has no key to be filed under.
        if (message.lines.empty()) continue;
        std::vector<const DbOneFieldData*> keys;
        if (FindAnCells(message.lines.front(), {"chat_row_id", "key_id", "from_me"}, keys)) {
            const std::string& chatJid = chatMap[static_cast<int32_t>(keys[0]->intValue)];
            // The map gives an empty JID for an unknown chat id; such a picture could not be
            // matched to a chat.
            if (!chatJid.empty())
                StoreNumberedThumbnail(static_cast<int32_t>(i), picture, keys[1]->text, chatJid, keys[2]->intValue > 0);
        }
        RestoreProgressingAnToIos(100, progress);
    }
    return ResultCode::kSuccess;
}

// Reads one page of the newer schema. The side tables are loaded first, then each row passes
// through the kind, field, quote, participant, media and sender parsers, and a record that all
// accept joins the list of its chat. A failed read of a side table ends the page, a message that
// cannot be parsed does not.
uint32_t GetAnMessage(SQLite3Wrapper& db, AnChatMessages& page, AnChatIdMap& chatMap, AnJidIdMap& jidMap,
                      uint64_t offset, uint64_t limit) {
    DbOneTableData table;
    // In row order, so that the pages neither skip nor repeat a message.
    const uint32_t rc = QueryDatabase(
        db,
        "SELECT msg.*,ifnull(msg_sys.action_type,-1) as act_type FROM message msg left join message_system "
        "msg_sys on msg._id = msg_sys.message_row_id ORDER BY msg._id LIMIT ? OFFSET ?",
        table, {static_cast<int64_t>(limit), static_cast<int64_t>(offset)});
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnMessage", rc);
    // A side table a store of an older app version lacks gives nothing; one
    // that is there but cannot be read fails the page: every message it names
    // would go across without what it holds of it.
    AnMissedCallMap missedCalls;
    AnParticipantsHistoryMap history;
    AnParticipantLists participants;
    if (const uint32_t unreadable = GetAnMessageSideMaps(db, missedCalls, history))
        return AnToIosFailed("GetAnMessage", unreadable);
    if (const uint32_t unreadable = UnreadableOnly(GetParticipantDealObjectLists(db, jidMap, participants)))
        return AnToIosFailed("GetAnMessage", unreadable);

    std::vector<const DbOneFieldData*> cells;
    for (const DbOneLineData& row : table.lines) {
        if (RunState::ShouldStop("GetAnMessage")) return ResultCode::kStopped;
        // The cells come back in the order of the names given, and the indexes below depend on it:
        // cells[3] is the chat id, cells[5] the action.
        if (!FindAnCells(row, {"_id", "timestamp", "message_type", "chat_row_id", "sender_jid_row_id", "act_type"},
                       cells))
            continue;
        const DbOneFieldData& id = *cells[0];
        const int32_t rowId = static_cast<int32_t>(id.intValue);
        const std::string chatJid = chatMap[static_cast<int32_t>(cells[3]->intValue)];
        DbOneLineData mediaRow;
        int32_t fileLength = 0;
        if (const uint32_t unreadable = UnreadableOnly(GetAnMessageMediaData(db, rowId, fileLength, mediaRow)))
            return unreadable;
        // Tested before page[chatJid] is touched, since that access creates the list; a chat with
        // nothing but dropped rows thus gets no entry.
        if (!KeepsRow(chatJid, cells[1]->intValue)) continue;
        std::vector<AnMessageRecord>& list = page[chatJid];
        AnMessageRecord record;
        DbOneLineData valueChange;
        const DbOneFieldData* mediaName = nullptr;
        // The value-change row is consulted only for a message that has a media row without a
        // usable media_name; otherwise valueChange stays empty.
        if (!mediaRow.fields.empty() && (!mediaRow.FindColumn("media_name", mediaName) || IsAbsentOrEmpty(mediaName))) {
            if (const uint32_t unreadable = UnreadableOnly(GetAnMessageMediaOtherData(db, rowId, valueChange)))
                return unreadable;
        }
        // Looked up with find so that an unknown sender does not add an entry to the map; the
        // sender JID is then empty.
        auto sender = jidMap.find(static_cast<int32_t>(cells[4]->intValue));
        const std::string senderJid = sender == jidMap.end() ? std::string() : sender->second;
        double latitude = 0;
        double longitude = 0;
        if (const uint32_t unreadable = UnreadableOnly(GetLocationData(db, rowId, latitude, longitude)))
            return unreadable;

        ParseAnMessageKindEx(chatJid, id, *cells[2], *cells[5], record.kind, missedCalls);
        ParseAnMessageFieldsEx(chatJid, senderJid, fileLength, latitude, longitude, row, record);
        if (const uint32_t unreadable = UnreadableOnly(UpdateAnQuotedMsg(db, record, chatMap, jidMap, rowId)))
            return unreadable;
        uint32_t unreadable = ResultCode::kSuccess;
        // The chain stops at the first parser that refuses the record, so the later ones can rely
        // on the earlier ones having succeeded.
        const bool parsed = record.IsConvertible() &&
                            ParseAnMessageParticipantEx(record, row, jidMap, participants, history) &&
                            ParseAnMessageMediaEx(record, row, mediaRow, db, valueChange, unreadable) &&
                            ParseAnMessageSenderEx(row, chatJid, senderJid, record);
        // Must come before the test of parsed: a read error would otherwise be logged as a message
        // that cannot be converted, and the page would succeed without it.
        if (unreadable != ResultCode::kSuccess) return unreadable;
        if (parsed) {
            if (record.mediaKind == 11) {
                // The assignment inside the condition is intended: success is 0, so the branch is
                // taken only for an error. The product is appended to the record that the media
                // parser has left.
                if ((unreadable = UnreadableOnly(UpdateAnMessageProduct(db, record.mediaInfoRecord, rowId))))
                    return unreadable;
            }
            record.SplitEventJids();
            if ((unreadable = UnreadableOnly(UpdateAnData(db, record, rowId)))) return unreadable;
            AddAnMessageToList(list, record);
        } else {
            LogEx(kLogTag, LogLevel::kTrace, "Unprocess msg: id(%lld)", static_cast<long long>(id.intValue));
        }
    }
    return ResultCode::kSuccess;
}

// Reads one page of the older schema, where a row holds its chat JID and most message fields
// itself, so no id maps are needed. Errors and refused messages are treated as in GetAnMessage.
uint32_t GetAnMessages(SQLite3Wrapper& db, AnChatMessages& page, uint64_t offset, uint64_t limit) {
    DbOneTableData table;
    const uint32_t rc = QueryDatabase(db, "SELECT * FROM messages ORDER BY _id LIMIT ? OFFSET ?", table,
                                      {static_cast<int64_t>(limit), static_cast<int64_t>(offset)});
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnMessages", rc);
    // As for the newer table: a side table that is there is read whole or fails the page.
    AnMissedCallMap missedCalls;
    AnParticipantsHistoryMap history;
    if (const uint32_t unreadable = GetAnMessageSideMaps(db, missedCalls, history))
        return AnToIosFailed("GetAnMessages", unreadable);

    int64_t callRows = 0;
    std::vector<const DbOneFieldData*> cells;
    for (const DbOneLineData& row : table.lines) {
        if (RunState::ShouldStop("GetAnMessages")) return ResultCode::kStopped;
        // All eight columns must be present or the row is skipped, although this loop reads only
        // the id, chat, time and media type from the cells.
        if (!FindAnCells(row, {"_id", "key_remote_jid", "timestamp", "thumb_image", "latitude", "longitude",
                             "media_wa_type", "media_size"},
                       cells))
            continue;
        const std::string& chatJid = cells[1]->text;
        if (!KeepsRow(chatJid, cells[2]->intValue)) continue;
        // A call kept as a message row (media type 8): the iOS store keeps calls
        // in its call history, not among the messages, where it would show as
        // an empty bubble. Left out and counted, as the class-based reader does.
        if (ReadAnMediaType(*cells[6]) == 8) {
            ++callRows;
            continue;
        }
        std::vector<AnMessageRecord>& list = page[chatJid];
        AnMessageRecord record;
        ParseAnMessageKind(row, record, missedCalls);
        uint32_t unreadable = ResultCode::kSuccess;
        ParseAnMessageFields(row, record, db, unreadable);
        // The field parser reports a failed read through its last argument, which has to be
        // checked before the record is used further.
        if (unreadable != ResultCode::kSuccess) return AnToIosFailed("GetAnMessages", unreadable);
        // Has to follow the two parsers: the record is new, and quotedRowId is filled in by them.
        if ((unreadable = UnreadableOnly(UpdateAnQuotedMsg(db, record)))) return unreadable;
        if (record.IsConvertible() && ParseAnMessageParticipant(record, row, history) &&
            ParseAnMessageMedia(record, row) && ParseAnMessageSender(row, record)) {
            if (record.mediaKind == 11) {
                unreadable = UnreadableOnly(
                    UpdateAnMessageProduct(db, record.mediaInfoRecord, static_cast<int32_t>(cells[0]->intValue)));
                if (unreadable != ResultCode::kSuccess) return unreadable;
            }
            record.SplitEventJids();
            AddAnMessageToList(list, record);
        } else {
            LogEx(kLogTag, LogLevel::kTrace, "Unprocess msg: id(%lld)", static_cast<long long>(cells[0]->intValue));
        }
    }
    if (callRows > 0) {
        // A reference into the context, so the sum runs across pages: 3 call rows on one page and
        // 2 on the next are logged as 3, then 5. A page that stops or fails returns earlier and
        // adds nothing.
        int64_t& total = GetAnToIosContext().callRowsLeftOut;
        total += callRows;
        FW_LOG_AS("GetAnMessages", LogLevel::kWarning,
                  "%lld call rows of the old message table left out so far (calls are no messages in the iOS store)",
                  static_cast<long long>(total));
    }
    return ResultCode::kSuccess;
}

// Sets the preview record in any case and the picture only if there is one; no row, no column or a
// NULL value leaves the message with its text preview alone.
void AnMessageRecord::StoreTextThumbnail(const DbOneLineData& thumbnailRow) {
    // The text and the page title with their real lengths: a one-byte length
    // cuts texts of 128 bytes or more.
    mediaInfoRecord = MakeAnLinkPreviewRecord(*this);
    if (thumbnailRow.fields.empty()) return;
    const DbOneFieldData* thumbnail = nullptr;
    if (!thumbnailRow.FindColumn("thumbnail", thumbnail) || thumbnail->valueType == DbValueKind::kNull) return;
    // Named after the key id only where that is a plain file name in the output folder.
    StoreAnKeyedThumbnail(*this, thumbnail->blob);
}

// One filled field is enough. The answer decides between iOS types 7 and 0, selects the messages
// for CollectAnLinkMessages and is passed on to the group event rule.
bool AnMessageRecord::HasLinkPreview() const {
    return kind == 0 && (!mediaUrl.empty() || !mediaCaption.empty() || !mediaName.empty());
}

int32_t AnMessageRecord::IosMessageType() const {
    switch (kind) {
        case 0:
            return HasLinkPreview() ? 7 : 0;
        case 1:
            // Two pairs share a type: 3 and 4 both give 4, and 5 and 6 both give 5. MediaFlags is
            // what keeps 4 apart from 3. An unlisted media kind falls back to 0, the type of plain
            // text.
            switch (mediaKind) {
                case 0: return 1;
                case 1: return 3;
                case 2: return 2;
                case 3: case 4: return 4;
                case 5: case 6: return 5;
                case 7: return 8;
                case 8: return 11;
                case 9: return 15;
                case 10: return 14;
                case 11: return 26;
                case 12: return 38;
                case 13: return 39;
                default: return 0;
            }
        // Events are split between type 6 here and type 10 below. A new kind has to be added to
        // one of the lists, or it ends at the default as type 0, as kind 23 does now.
        case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 14: case 21:
        case 22: case 24: case 25: case 26: case 27: case 28: case 29:
            return 6;
        case 2: case 13: case 15: case 16: case 18: case 19: case 20: case 30: case 31: case 32: case 33:
            return 10;
        case 17:
            return 12;
        default:
            return 0;
    }
}

namespace {

// The neutral kind of the class-based Android reader for a kind of this
// converter, so that both write an event's ZGROUPEVENTTYPE by the one table:
// the two number the Android actions alike up to 25 and differently after it.
// A call (33 here) gets its value from its handler, by its "call_log" row.
int32_t NeutralMessageKind(int32_t kind) {
    // The left side is this converter's number and the right side the other reader's, so 33 means
    // different things: kind 26 becomes 33, while kind 33 here is a call and falls through to -1.
    switch (kind) {
        case 26: return 33;  // action 30
        case 27: return 32;  // action 31
        case 28: return 31;  // action 32
        case 29: return 26;  // action 56, message type 36
        case 30: return 28;
        case 31: return 29;  // action 69
        case 32: return 30;  // action 18
        // Kinds 0 to 25 pass unchanged, for example 12 stays 12. Negative kinds and those above 32
        // give -1, which stands for no counterpart.
        default: return kind >= 0 && kind <= 25 ? kind : -1;
    }
}

}  // namespace

// The kind is translated first because the rule table is keyed by the other reader's numbers;
// passing kind directly would pick wrong events from 26 upwards.
int32_t AnMessageRecord::GroupEventType() const {
    return IosMessageRules::GroupEventType(NeutralMessageKind(kind), HasLinkPreview(), chatJid, participantJid,
                                           mediaCaption, mediaName);
}

// Media kind 4 is written with the same iOS type as kind 3, so the flag 16 is the only mark of the
// difference between these two numbers.
int32_t AnMessageRecord::MediaFlags() const { return mediaKind == 4 ? 16 : 0; }
