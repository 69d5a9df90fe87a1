// The row parsers of the newer Android schema: a "message" row, its media row
// and its value-change row into one message record.
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"

namespace {

// SQL NULL and empty text count the same here. The pointer is read without a test, so pass a cell
// that a lookup has found.
bool IsNullOrEmpty(const DbOneFieldData* cell) { return cell->valueType == DbValueKind::kNull || cell->text.empty(); }

// A lookup that also inserts: an unknown JID gets a new record holding just that JID, so parsing a
// message can grow the shared userMap. The reference leads into that map, so writing through it
// changes the context for everyone.
AnUserRecord& UserOf(const std::string& jid) {
    AnToIosContext& context = GetAnToIosContext();
    auto user = context.userMap.find(jid);
    if (user == context.userMap.end()) {
        AnUserRecord added;
        added.jid = jid;
        user = context.userMap.emplace(jid, added).first;
    }
    return user->second;
}

// Media keys, direct paths and the view-once state only add to a message: a
// media message whose media row is gone stays a message, without them.
bool MediaKeysRefused(const DbOneLineData& mediaRow, AnMessageRecord& record) {
    // With an empty row the key reader is not called at all; with a row, a code other than 0 from
    // it makes the caller drop the record.
    return !mediaRow.fields.empty() && GetAnMediaKeyData(mediaRow, record) != 0;
}

}  // namespace

// The result comes back in `kind`; each path returns true. The missed-call map is asked first and
// outranks the row's own type and action.
bool ParseAnMessageKindEx(std::string chatJid, const DbOneFieldData& id, const DbOneFieldData& messageType,
                          const DbOneFieldData& actionType, int32_t& kind, const AnMissedCallMap& missedCalls) {
    auto call = missedCalls.find(id.intValue);
    if (call != missedCalls.end()) {
        // A row id mapped to true gives kind 16, one mapped to false gives 15.
        kind = call->second ? 16 : 15;
        return true;
    }
    const int32_t type = ReadAnMediaType(messageType);
    // An ordinary message has no system row (its action reads -1): a text is
    // then a plain text, not a media message without media, so its link
    // preview is kept.
    const int64_t action = type == 0 && actionType.intValue == -1 ? 0 : actionType.intValue;
    // Type 0 with action -1 arrives here as (0, 0), while type 1 with action -1 keeps its -1. The
    // broadcast suffix counts wherever it stands in the JID, not just at its end.
    kind = MapAnMessageKind(type, action, chatJid.find(kBroadcastJidSuffix) != std::string::npos);
    return true;
}

// Run this before the participant, media and sender parsers, which read or replace what it stores.
// A missing column returns false before the record is touched. Media size and coordinates are the
// caller's own lookups and are stored as given.
bool ParseAnMessageFieldsEx(const std::string& chatJid, const std::string& senderJid, int32_t mediaSize,
                            double latitude, double longitude, const DbOneLineData& row, AnMessageRecord& record) {
    std::vector<const DbOneFieldData*> cells;
    // The indexes used on `cells` below follow the order of these names, so a name added in the
    // middle shifts those after it. message_type must be present though its cell is not read here.
    if (!FindAnCells(row, {"from_me", "key_id", "timestamp", "received_timestamp", "text_data", "recipient_count",
                         "message_type", "starred", "status"},
                   cells))
        return false;
    record.fromMe = cells[0]->intValue > 0;
    record.keyId = cells[1]->text;
    record.timestamp = MillisecondsToSeconds(cells[2]->intValue);
    // Kept in milliseconds because the timestamp above loses them: messages at 1700000000100 and
    // 1700000000400 share one second but still sort apart by this value.
    record.orderTime = cells[2]->intValue;
    // The store's own order within a second; stores older than the column
    // have none, and order by time and row alone.
    for (const DbOneFieldData& cell : row.fields) {
        // Scanning by hand makes the column optional: when it is absent, sortId stays as it was
        // and parsing goes on.
        if (cell.name != "sort_id") continue;
        record.sortId = cell.intValue;
        break;
    }
    record.receivedTimestamp = MillisecondsToSeconds(cells[3]->intValue);
    record.data = CellText(*cells[4]);
    record.recipientCount = cells[5]->intValue;
    record.starred = cells[7]->intValue != 0;
    record.status = cells[8]->intValue;
    record.latitude = latitude;
    record.longitude = longitude;
    record.mediaSize = mediaSize;
    record.remoteResource = senderJid;
    record.chatJid = chatJid;
    record.quotedRowId = 0;
    return true;
}

// Fills eventJids, a list joined with ";", and participantJid for system events. It relies on
// kind, fromMe, mediaSize and remoteResource being set already. The row's own participant list is
// tried first, then the history by hash, then, for own messages, a single JID. False means that no
// participant could be found for a kind that needs one.
bool ParseAnMessageParticipantEx(AnMessageRecord& record, const DbOneLineData& row, const AnJidIdMap& jidMap,
                                 const AnParticipantLists& lists, const AnParticipantsHistoryMap& history) {
    if (IsAnKindIn(record.kind, {4, 5, 7, 9, 10, 11, 14, 22, 24, 25, 26, 27, 28})) {
        const DbOneFieldData* id = nullptr;
        std::string joined;
        if (row.FindColumn("_id", id)) {
            auto list = lists.find(static_cast<int32_t>(id->intValue));
            if (list != lists.end())
                for (const std::string& jid : list->second) joined += (joined.empty() ? "" : ";") + jid;
        }
        // For kind 14 the acting JID leads: sender "s" with listed "a" and "b" gives "s;a;b". The
        // ";" is added even when nothing is listed, so this kind never reaches the hash lookup
        // below.
        record.eventJids = record.kind == 14 ? record.remoteResource + ";" + joined : joined;
        // In these cases a known sender replaces the list instead of joining it: kind 25 with
        // sender "s" and listed "a;b" ends as "s".
        if ((record.mediaSize == 4 || record.mediaSize == 5 || (record.kind >= 25 && record.kind <= 28)) &&
            !record.remoteResource.empty())
            record.eventJids = record.remoteResource;
        // Kinds 7, 22 and 24 may go on with no names, and participantJid is then empty too. The
        // other kinds have to find someone through the hash.
        if (record.eventJids.empty() && !IsAnKindIn(record.kind, {7, 22, 24})) {
            const DbOneFieldData* hash = nullptr;
            if (!row.FindColumn("participant_hash", hash)) return false;
            auto entry = history.find(hash->text);
            if (entry != history.end()) {
                // The history separates JIDs with commas, so "a,b" becomes "a;b" to match the
                // lists built above.
                record.eventJids = ReplaceAll(entry->second, ',', ';');
            } else if (record.fromMe) {
                // For an own message the owner is the participant, and the row's sender id is
                // looked up just when the owner's JID is unknown. Both early returns leave
                // eventJids empty.
                const AnUserRecord& owner = GetAnToIosContext().ownUser;
                if (!owner.jid.empty()) {
                    record.participantJid = owner.jid;
                    return true;
                }
                const DbOneFieldData* sender = nullptr;
                if (row.FindColumn("sender_jid_row_id", sender)) {
                    auto jid = jidMap.find(static_cast<int32_t>(sender->intValue));
                    if (jid != jidMap.end()) {
                        record.participantJid = jid->second;
                        return true;
                    }
                }
                LogEx(kLogTag, LogLevel::kTrace, "participant_hash not found: msg_id(%s)", record.keyId.c_str());
                return false;
            } else {
                LogEx(kLogTag, LogLevel::kTrace, "participant_hash not found: msg_id(%s)", record.keyId.c_str());
                return false;
            }
        }
        record.participantJid = record.eventJids;
    }
    // These two kinds are not in the list above, so this is the one place here that sets their
    // eventJids; participantJid is left alone.
    if (record.kind == 6 || record.kind == 33) record.eventJids = record.remoteResource;
    return true;
}

// Can return false after part of the record has been written, so a refused record must not be
// used.
bool ParseAnMessageMediaEx(AnMessageRecord& record, const DbOneLineData& row, const DbOneLineData& mediaRow,
                           SQLite3Wrapper& db, const DbOneLineData& valueChangeRow, uint32_t& unreadable) {
    std::vector<const DbOneFieldData*> cells;
    if (!FindAnCells(row, {"message_type", "origin", "text_data", "_id"}, cells)) return false;
    const DbOneFieldData* messageType = cells[0];
    const DbOneFieldData* origin = cells[1];
    const DbOneFieldData* textData = cells[2];
    const int32_t rowId = static_cast<int32_t>(cells[3]->intValue);
    if (!mediaRow.fields.empty()) {
        std::vector<const DbOneFieldData*> media;
        if (!FindAnCells(mediaRow, {"message_url", "mime_type", "file_length", "media_name", "file_hash",
                                  "media_duration"},
                       media))
            return false;
        const DbOneFieldData* name = media[3];
        // A file without a name of its own takes the old value from the value-change row, if there
        // is one.
        if (IsNullOrEmpty(name) && !valueChangeRow.fields.empty()) {
            const DbOneFieldData* oldData = nullptr;
            if (valueChangeRow.FindColumn("old_data", oldData)) name = oldData;
        }
        // Without any name the message text serves as caption; with media_name "a.jpg" both name
        // and caption become "a.jpg".
        const DbOneFieldData* caption = IsNullOrEmpty(name) ? textData : media[3];
        record.mediaUrl = media[0]->text;
        record.mediaDuration = media[5]->intValue;
        record.origin = origin->intValue;
        record.mediaMimeType = media[1]->text;
        record.mediaName = name->text;
        record.mediaCaption = CellText(*caption);
        record.mediaHash = media[4]->text;
    }
    // Derived from the message row, so the kind is set even when the media row is empty.
    record.mediaKind = AnMediaTypeToKind(ReadAnMediaType(*messageType));
    // A store without a detail table gives the message none of that detail; a
    // table that is there but cannot be read stops the record and the page.
    if (IsAnKindIn(record.mediaKind, {0, 1, 2, 7, 8, 9, 11})) {
        if (MediaKeysRefused(mediaRow, record)) return false;
    } else if (record.HasLinkPreview()) {
        DbOneLineData thumbnail;
        // The assignment inside the condition is intended: it hands the code to the caller and
        // tests it at once. A missing table comes out as 0 and parsing goes on.
        if ((unreadable = UnreadableOnly(GetThumbnailData(db, rowId, thumbnail)))) return false;
        record.StoreTextThumbnail(thumbnail);
    } else if (record.mediaKind == 3) {
        if ((unreadable = UnreadableOnly(GetAnMessageVcards(db, rowId, record.vcardText)))) return false;
        // Replaces the text that ParseAnMessageFieldsEx stored, so this parser has to run after
        // it. Kind 4 fills vcardList instead and leaves the text alone.
        record.data = record.vcardText;
    } else if (record.mediaKind == 4) {
        if ((unreadable = UnreadableOnly(GetAnMessageVcards(db, rowId, record.vcardList)))) return false;
    } else if (record.mediaKind == 5) {
        if ((unreadable = UnreadableOnly(GetAnLocationPlace(db, record, rowId)))) return false;
    } else if (record.mediaKind == 12 || record.mediaKind == 13) {
        if (MediaKeysRefused(mediaRow, record)) return false;
        if ((unreadable = UnreadableOnly(GetAnViewOnceState(db, record, rowId)))) return false;
    }
    return true;
}

// Returns true on each path; a row without from_me just leaves the sender unset. The direction is
// taken from record.fromMe, not from the cell found here.
bool ParseAnMessageSenderEx(const DbOneLineData& row, const std::string& chatJid, const std::string& senderJid,
                            AnMessageRecord& record) {
    const DbOneFieldData* fromMe = nullptr;
    if (!row.FindColumn("from_me", fromMe)) return true;
    if (senderJid.empty()) {
        // An incoming message without a sender JID is credited to the chat's JID. Just the chosen
        // branch runs, so an own message adds no user for the chat.
        record.sender = record.fromMe ? GetAnToIosContext().ownUser : UserOf(chatJid);
        return true;
    }
    record.sender = UserOf(senderJid);
    // Whatever JID the map entry itself holds, the record ends up with the one it was looked up
    // by.
    record.sender.jid = senderJid;
    return true;
}
