/*
 * Turns the rows of the older Android message table into AnMessageRecord values for the
 * conversion. ScanAnMessages drives the work: it loads two side maps at the first row, then gives
 * each accepted row a kind, its plain fields, its participants, its media and its sender, in that
 * order, because the later steps branch on what the earlier ones stored in the record.
 * Participants and senders are also entered in the shared AnToIosContext, so a scan changes that
 * context as well as producing records. The finished record goes to the caller's take callback,
 * split into several when one event names several people.
 */
#include "custom_src/whatsapp/paths/AnMessageReader.h"

#include <cmath>
#include <limits>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Guid.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/StringUtils.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"

namespace {

// Finds every name in order; stops (after the lookup's own log line) at the first missing one.
bool FindColumns(const DbOneLineData& row, std::initializer_list<const char*> names,
                 std::map<std::string, const DbOneFieldData*>& cells) {
    // On a miss the map keeps the names found so far, so it is of use to a caller only after true.
    // Callers read it with cells["name"]->, and operator[] adds a null pointer for an unlisted
    // name: a column read later must also stand in the list passed here.
    for (const char* name : names) {
        const DbOneFieldData* cell = nullptr;
        if (!row.FindColumn(name, cell)) return false;
        cells[name] = cell;
    }
    return true;
}

bool IsKindIn(int32_t kind, std::initializer_list<int32_t> kinds) {
    for (int32_t k : kinds) {
        if (k == kind) return true;
    }
    return false;
}

std::string NewKeyId() { return GuidToString(NewGuidBytes()); }

// One query of a reader; a failure is logged under the reader's name.
uint32_t QueryFor(const char* reader, SQLite3Wrapper& db, const std::string& sql, DbOneTableData& table,
                  const std::vector<DbQueryValue>& parameters = {}) {
    const uint32_t result = QueryDatabase(db, sql, table, parameters);
    if (result != 0) LogEx(kLogTag, LogLevel::kError, "%s: %d", reader, static_cast<int>(result));
    return result;
}

}  // namespace

// A text column can hold its value as a blob. The bytes are then taken over one for one, with no
// change of encoding and with zero bytes kept.
std::string CellText(const DbOneFieldData& cell) {
    if (cell.valueType == DbValueKind::kBlob) return std::string(cell.blob.begin(), cell.blob.end());
    return cell.text;
}

// Drops the fraction towards zero: 1999 gives 1 and -1999 gives -1. A double holds whole numbers
// exactly up to 2^53, far above present-day millisecond timestamps.
int64_t MillisecondsToSeconds(int64_t milliseconds) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(milliseconds) / 1000.0));
}

// Leading, trailing and doubled separators yield no piece: "a;;b;" split at ";" gives "a" and "b",
// and an empty text gives an empty list.
std::vector<std::string> SplitStringSkipEmpty(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    for (std::string& piece : SplitString(text, separator)) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return pieces;
}

int32_t ReadAnMediaType(const DbOneFieldData& cell) {
    // Stores written by other tools keep the type as an integer; reading only the
    // text would turn every such image, video or document into "no media".
    // Otherwise the decimal number at the start of the text, as the C library's
    // atoi reads it, clamped instead of overflowing.
    const int64_t value = cell.valueType == DbValueKind::kInteger ? cell.intValue : ParseInt64OrZero(cell.text);
    // A bare cast could wrap a large number onto a valid type: 4294967297 would become 1, which
    // AnMediaTypeToKind maps to 0. Clamped to 2147483647 it falls into the default cases instead.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// For types 0, 7 and 27 the action decides, and the caller passes the row's media_size as that
// action. Five actions (4, 7, 9, 12, 14) also depend on the broadcast flag: action 4 gives 4 in a
// broadcast chat and 9 elsewhere. Kind 1 is the catch-all, for unlisted actions as well as for
// ordinary media types such as 1 or 3. Kinds 15 and 16 are not produced here; ParseAnMessageKind
// sets them from the missed call map.
int32_t MapAnMessageKind(int32_t type, int64_t action, bool broadcast) {
    if (type == 0 || type == 7 || type == 27) {
        switch (action) {
            case 0: return 0;
            case 19: case 67: return 2;
            case 9: return broadcast ? 3 : 1;
            case 4: return broadcast ? 4 : 9;
            case 14: return broadcast ? 4 : 10;
            case 7: return broadcast ? 5 : 1;
            case 12: return broadcast ? 5 : 9;
            case 11: return 6;
            case 15: return 7;
            case 6: return 8;
            case 5: case 13: return 11;
            case 1: return 12;
            case 28: return 13;
            case 10: return 14;
            case 46: return 18;
            case 47: return 19;
            case 50: return 20;
            case 27: return 21;
            case 20: return 22;
            case 8: return 23;
            case 16: return 24;
            case 29: return 25;
            case 30: return 26;
            case 31: return 27;
            case 32: return 28;
            case 56: return 29;
            case 69: return 31;
            case 18: return 32;
            case 70: return 33;
            default: return 1;
        }
    }
    // Type 11 with a nonzero action falls through to 1, while type 36 gives 29 whatever the action
    // is.
    if (type == 11 && action == 0) return 17;
    if (type == 36) return 29;
    return 1;
}

// These numbers are results of AnMediaTypeToKind, not raw media_wa_type values.
// ParseAnMessageMedia decodes thumb_image as a media object just for them, so a kind added here
// must store its blob in that form.
bool AnMediaKindHasFile(int32_t mediaKind) { return IsKindIn(mediaKind, {0, 1, 2, 7, 8, 9, 11}); }

// Several types can share a kind: 1 and 25 both give 0, 9 and 26 both give 7. Type 0, a plain text
// message, has no case and gets 14, which keeps it out of the file and vCard branches of
// ParseAnMessageMedia.
int32_t AnMediaTypeToKind(int32_t type) {
    switch (type) {
        case 1: case 25: return 0;
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 14: return 4;
        case 5: return 5;
        case 16: return 6;
        case 9: case 26: return 7;
        case 13: return 8;
        case 20: return 9;
        // 64: a message a group admin deleted, shown as deleted, as a revoked one.
        case 15: case 64: return 10;
        case 23: return 11;
        case 42: return 12;
        case 43: return 13;
        default: return 14;
    }
}

// The first table that cannot be read ends the call, and the history is then not loaded.
uint32_t GetAnMessageSideMaps(SQLite3Wrapper& db, AnMissedCallMap& calls, AnParticipantsHistoryMap& history) {
    if (const uint32_t unreadable = UnreadableOnly(GetAnMissedCall(db, calls))) return unreadable;
    return UnreadableOnly(GetAnGroupParticipantsHistory(db, history));
}

uint32_t GetAnMissedCall(SQLite3Wrapper& db, AnMissedCallMap& calls) {
    DbOneTableData table;
    uint32_t result =
        QueryFor("GetAnMissedCall", db, FormatString("SELECT * FROM %s", kAnTableMissedCallLogs), table);
    if (result != 0) return result;
    // A row lacking either column is skipped without failing the read. When a message id occurs
    // twice, the later row wins. A video_call value other than 1 is stored as false, yet the entry
    // still marks the message as a call.
    for (const DbOneLineData& row : table.lines) {
        std::map<std::string, const DbOneFieldData*> cells;
        if (!FindColumns(row, {"message_row_id", "video_call"}, cells)) continue;
        calls[cells["message_row_id"]->intValue] = cells["video_call"]->intValue == 1;
    }
    return 0;
}

uint32_t GetAnGroupParticipantsHistory(SQLite3Wrapper& db, AnParticipantsHistoryMap& history) {
    DbOneTableData table;
    uint32_t result = QueryFor("GetAnGroupParticipantsHistory", db,
                               FormatString("SELECT * FROM %s", kAnTableGroupParticipantsHistory), table);
    if (result != 0) return result;
    // Keyed by new_phash, so that ParseAnMessageParticipant can go from a message's
    // participant_hash to the jids stored for it. A repeated hash keeps the jid text of the last
    // row read.
    for (const DbOneLineData& row : table.lines) {
        std::map<std::string, const DbOneFieldData*> cells;
        if (!FindColumns(row, {"jid", "new_phash"}, cells)) continue;
        history[cells["new_phash"]->text] = cells["jid"]->text;
    }
    return 0;
}

// Finding no row is not an error: record.data stays as it was and the result is 0. If several rows
// match, the first one returned is used.
uint32_t SearchDataFromFtsContent(int64_t rowId, AnMessageRecord& record, SQLite3Wrapper& db) {
    DbOneTableData table;
    uint32_t result = QueryFor(
        "SearchDataFromFtsContent", db,
        FormatString("SELECT content_text_data FROM %s WHERE message_row_id = ?", kAnTableMessageTemplate), table,
        {rowId});
    if (result != 0) return result;
    if (!table.lines.empty()) {
        const DbOneFieldData* cell = nullptr;
        if (table.lines.front().FindColumn("content_text_data", cell)) record.data = cell->text;
    }
    return 0;
}

bool ParseAnMessageKind(const DbOneLineData& row, AnMessageRecord& record, const AnMissedCallMap& calls) {
    std::map<std::string, const DbOneFieldData*> cells;
    if (!FindColumns(row, {"_id", "key_remote_jid", "media_wa_type", "media_size"}, cells)) return false;
    const int32_t type = ReadAnMediaType(*cells["media_wa_type"]);
    // The missed call map takes precedence over type and action: a message listed there becomes 16
    // for a video call and 15 otherwise, whatever its media_wa_type says.
    auto call = calls.find(cells["_id"]->intValue);
    if (call != calls.end()) {
        record.kind = call->second ? 16 : 15;
        return true;
    }
    const bool broadcast = cells["key_remote_jid"]->text.find(kBroadcastJidSuffix) != std::string::npos;
    record.kind = MapAnMessageKind(type, cells["media_size"]->intValue, broadcast);
    return true;
}

// record.kind must already be set, since it decides whether an empty text is looked up in the
// template table. That lookup is the one place that writes `unreadable`, so the caller has to
// initialise it.
bool ParseAnMessageFields(const DbOneLineData& row, AnMessageRecord& record, SQLite3Wrapper& db,
                          uint32_t& unreadable) {
    std::map<std::string, const DbOneFieldData*> cells;
    if (!FindColumns(row,
                     {"_id", "key_remote_jid", "key_from_me", "key_id", "remote_resource", "timestamp",
                      "received_timestamp", "data", "recipient_count", "thumb_image", "latitude", "longitude",
                      "media_wa_type", "media_size", "starred", "status", "quoted_row_id"},
                     cells)) {
        return false;
    }
    record.chatJid = cells["key_remote_jid"]->text;
    record.fromMe = cells["key_from_me"]->intValue > 0;
    record.keyId = cells["key_id"]->text;
    record.remoteResource = cells["remote_resource"]->text;
    record.timestamp = MillisecondsToSeconds(cells["timestamp"]->intValue);
    // Keeps the full milliseconds beside the shortened timestamp: messages at 5100 and 5900 both
    // get timestamp 5 but can still be put in order by this field.
    record.orderTime = cells["timestamp"]->intValue;
    record.receivedTimestamp = MillisecondsToSeconds(cells["received_timestamp"]->intValue);
    record.data = CellText(*cells["data"]);
    record.recipientCount = cells["recipient_count"]->intValue;
    record.latitude = cells["latitude"]->realValue;
    record.longitude = cells["longitude"]->realValue;
    // For types 0, 7 and 27 this number is the action code, not a size. ParseAnMessageParticipant
    // relies on that when it compares it with 4 and 5.
    record.mediaSize = cells["media_size"]->intValue;
    record.starred = cells["starred"]->intValue != 0;
    record.status = cells["status"]->intValue;
    record.quotedRowId = cells["quoted_row_id"]->intValue;
    if (record.kind == 0 && record.data.empty())
        unreadable = UnreadableOnly(SearchDataFromFtsContent(cells["_id"]->intValue, record, db));
    return true;
}

bool AnMessageRecord::IsConvertible() const { return kind != 23 && kind != 34; }

// Looks for the people of an event in three places: the serialized list in thumb_image, then
// remote_resource, which replaces that list for some events, and last the history entry for the
// participant hash. Returning false makes ScanAnMessages drop the message.
bool ParseAnMessageParticipant(AnMessageRecord& record, const DbOneLineData& row,
                               const AnParticipantsHistoryMap& history) {
    if (record.kind == 6) {
        record.eventJids = record.remoteResource;
        return true;
    }
    // Other kinds name no participants and pass with both jid fields untouched. The listed kinds
    // all come from the action switch of MapAnMessageKind, so mediaSize is an action code in the
    // rest of this method.
    if (!IsKindIn(record.kind, {4, 5, 7, 9, 10, 11, 14, 22, 24, 25, 26, 27, 28})) return true;

    const DbOneFieldData* thumb = nullptr;
    static const std::vector<char> kEmpty;
    const std::vector<char>& blob = row.FindColumn("thumb_image", thumb) ? thumb->blob : kEmpty;
    if (!blob.empty()) {
        if (record.kind == 14) {
            record.eventJids = record.remoteResource + ";" + ReadJavaSerializedString(blob);
        } else {
            record.eventJids = ParseJavaSerializedBlob(blob);
        }
    }
    // Kind alone is not enough here: kind 9 arises from action 4 and from action 12. With action 4
    // a filled remote_resource replaces the jids read from the blob; with action 12 the blob's
    // list stays.
    if ((record.mediaSize == 4 || record.mediaSize == 5 || (record.kind >= 25 && record.kind <= 28)) &&
        !record.remoteResource.empty()) {
        record.eventJids = record.remoteResource;
    }
    // Kinds 7, 22 and 24 are valid without any jid. The others need one, so they fall back to the
    // participant hash.
    if (record.eventJids.empty() && !IsKindIn(record.kind, {7, 22, 24})) {
        const DbOneFieldData* hash = nullptr;
        if (!row.FindColumn("participant_hash", hash)) return false;
        auto entry = history.find(hash->text);
        if (entry == history.end()) {
            const AnUserRecord& owner = GetAnToIosContext().ownUser;
            // With an unknown hash, an event sent by the owner is credited to the owner. eventJids
            // stays empty, so SplitEventJids adds no member for it and AddAnMessageToList keeps it
            // as one record.
            if (record.fromMe && !owner.jid.empty()) {
                record.participantJid = owner.jid;
                return true;
            }
            LogEx(kLogTag, LogLevel::kTrace, "participant_hash not found: msg_id(%s)", record.keyId.c_str());
            return false;
        }
        // The history separates jids with commas, while SplitEventJids and AddAnMessageToList
        // split at semicolons: "a,b" becomes "a;b".
        record.eventJids = ReplaceAll(entry->second, ',', ';');
    }
    // This may still be a whole list. AddAnMessageToList replaces it with a single jid in the
    // copies it makes.
    record.participantJid = record.eventJids;
    return true;
}

// Must run after ParseAnMessageFields: the link preview is built from record.data, and its
// thumbnail file is named after record.keyId.
bool ParseAnMessageMedia(AnMessageRecord& record, const DbOneLineData& row) {
    std::map<std::string, const DbOneFieldData*> cells;
    if (!FindColumns(row,
                     {"media_url", "media_mime_type", "media_wa_type", "media_size", "media_name", "media_caption",
                      "media_hash", "media_duration", "origin", "thumb_image", "data", "raw_data"},
                     cells)) {
        return false;
    }
    record.mediaKind = AnMediaTypeToKind(ReadAnMediaType(*cells["media_wa_type"]));
    record.mediaUrl = cells["media_url"]->text;
    record.mediaDuration = cells["media_duration"]->intValue;
    record.origin = cells["origin"]->intValue;
    record.mediaMimeType = cells["media_mime_type"]->text;
    record.mediaName = cells["media_name"]->text;
    record.mediaCaption = cells["media_caption"]->text;
    record.mediaHash = cells["media_hash"]->text;

    const std::vector<char>& blob = cells["thumb_image"]->blob;
    if (AnMediaKindHasFile(record.mediaKind)) {
        DecodeAnMediaBlob(blob, record);
    } else if (record.kind == 0 &&
               (!record.mediaUrl.empty() || !record.mediaCaption.empty() || !record.mediaName.empty())) {
        // mediaName is already filled in above, as the preview takes its title from it. This call
        // may write a thumbnail file and add to the context's thumbnailMap. Its result is not
        // checked, so a blob without a picture still leaves the message in place.
        BuildAnLinkPreview(record, blob);
    } else if (record.mediaKind == 3) {
        record.vcardText = CellText(*cells["data"]);
    } else if (record.mediaKind == 4) {
        record.vcardBlob = cells["raw_data"]->blob;
    }
    return true;
}

// The sender is the owner for an own message without remote_resource, otherwise the jid in
// remote_resource, and failing that the chat's own jid. record.fromMe must have been read before.
bool ParseAnMessageSender(const DbOneLineData& row, AnMessageRecord& record) {
    std::map<std::string, const DbOneFieldData*> cells;
    if (!FindColumns(row, {"key_remote_jid", "key_from_me", "remote_resource"}, cells)) return false;
    AnToIosContext& context = GetAnToIosContext();
    const std::string& remoteResource = cells["remote_resource"]->text;
    if (record.fromMe && remoteResource.empty()) {
        record.sender = context.ownUser;
        return true;
    }
    const bool fromResource = !remoteResource.empty();
    const std::string& jid = fromResource ? remoteResource : cells["key_remote_jid"]->text;
    auto user = context.userMap.find(jid);
    // A jid not yet known is added to the shared userMap with nothing but its jid, so later
    // messages from it find the same entry.
    if (user == context.userMap.end()) {
        AnUserRecord added;
        added.jid = jid;
        user = context.userMap.emplace(jid, added).first;
    }
    record.sender = user->second;
    // The sender then carries the jid the row names, whatever jid the userMap entry holds. A
    // sender taken from the chat jid keeps the entry's own.
    if (fromResource) record.sender.jid = jid;
    return true;
}

// Although const, this changes the shared context: it enters the people of a membership event into
// the member list of their group. Chats that have no entry in groupMemberMap are left alone.
void AnMessageRecord::SplitEventJids() const {
    if (!IsKindIn(kind, {4, 5, 6, 9, 10, 11, 14, 33})) return;
    AnToIosContext& context = GetAnToIosContext();
    auto group = context.groupMemberMap.find(chatJid);
    if (group == context.groupMemberMap.end()) return;
    for (const std::string& jid : SplitStringSkipEmpty(eventJids, ";")) {
        auto user = context.userMap.find(jid);
        if (user == context.userMap.end()) {
            AnUserRecord added;
            added.jid = jid;
            user = context.userMap.emplace(jid, added).first;
        }
        AnUserRecord& member = group->second[jid];
        member = user->second;
        const std::string key = chatJid + jid;
        // Numbers run on across all groups, not per group: if the member added last has 41, the
        // next new pair of chat and jid gets 42. When lastMemberKey has no entry yet, operator[]
        // creates it as 0 and the first member gets 1. A pair seen before keeps its number.
        if (context.memberCounterMap.find(key) == context.memberCounterMap.end()) {
            int64_t last = context.memberCounterMap[context.lastMemberKey];
            context.memberCounterMap[key] = last + 1;
            context.lastMemberKey = key;
        }
        // Set after the copy from userMap, which would otherwise overwrite it. Each later event
        // for the member replaces the flag, so it ends up as the last event read leaves it: true
        // for kinds 4 and 9, false for the other kinds accepted above.
        member.memberFlag = kind == 4 || kind == 9;
    }
}

void AddAnMessageToList(std::vector<AnMessageRecord>& list, const AnMessageRecord& record) {
    // Kind 9 is split only without a remote_resource. With jids "a;b", kind 4 yields two records,
    // one for a and one for b, while kind 10 stays one record holding the whole list.
    const bool splits = record.kind == 4 || record.kind == 5 || record.kind == 11 ||
                        (record.kind == 9 && record.remoteResource.empty());
    if (splits && record.eventJids.find(';') != std::string::npos) {
        for (const std::string& jid : SplitStringSkipEmpty(record.eventJids, ";")) {
            AnMessageRecord copy = record;
            copy.participantJid = jid;
            // The copies stem from one row and would otherwise all carry its key id. A record that
            // is not split keeps the original.
            copy.keyId = NewKeyId();
            list.push_back(std::move(copy));
        }
        return;
    }
    list.push_back(record);
}

// Streams the table and hands over records one by one. In the row callback, returning true moves
// on to the next row, also for a skipped one, and returning false ends the scan.
uint32_t ScanAnMessages(SQLite3Wrapper& db, const AnMessageScan& scan) {
    AnMissedCallMap calls;
    AnParticipantsHistoryMap history;
    int64_t rows = 0;
    std::vector<AnMessageRecord> copies;
    // A side table a store has but that cannot be read ends the scan with its
    // code; one the store lacks (older app versions) gives nothing.
    uint32_t unreadable = ResultCode::kSuccess;
    const uint32_t result = QueryDatabaseRows(
        db, FormatString("SELECT * FROM %s", kAnTableMessages), [&](DbOneLineData& row) {
            // The side tables are read once the message table is known to be there.
            if (++rows == 1) {
                unreadable = GetAnMessageSideMaps(db, calls, history);
                if (unreadable) return false;
            }
            // onRows is optional. When set, it is called at multiples of kAnScanTick rows,
            // counting skipped rows too, and can stop the scan by returning false.
            if (scan.onRows && rows % kAnScanTick == 0 && !scan.onRows(rows)) return false;
            std::map<std::string, const DbOneFieldData*> cells;
            if (!FindColumns(row,
                             {"_id", "key_remote_jid", "timestamp", "participant_hash", "thumb_image", "latitude",
                              "longitude", "media_wa_type", "media_size"},
                             cells)) {
                return true;
            }
            const std::string& chatJid = cells["key_remote_jid"]->text;
            // These rows are dropped before `wants` is asked, so a chat made up of nothing else is
            // not listed by GetAnMessages.
            if (chatJid.size() < 5 || cells["timestamp"]->intValue == 0 || chatJid == kStatusBroadcastJid) return true;

            AnMessageRecord record;
            // The kind comes first because the filter and all later steps depend on it. Its result
            // needs no check: the four columns it reads were found just above.
            ParseAnMessageKind(row, record, calls);
            if (!scan.wants(chatJid, record.kind)) return true;
            ParseAnMessageFields(row, record, db, unreadable);
            if (unreadable) return false;
            // The order matters: a message whose participants cannot be resolved is dropped before
            // ParseAnMessageMedia could write a thumbnail for it, and group members are entered
            // only once all the steps have succeeded.
            if (record.IsConvertible() && ParseAnMessageParticipant(record, row, history) &&
                ParseAnMessageMedia(record, row) && ParseAnMessageSender(row, record)) {
                record.SplitEventJids();
                copies.clear();
                AddAnMessageToList(copies, record);
                for (AnMessageRecord& copy : copies) scan.take(chatJid, std::move(copy));
            } else {
                LogEx(kLogTag, LogLevel::kTrace, "Unprocess msg: id(%lld)",
                      static_cast<long long>(cells["_id"]->intValue));
            }
            return true;
        });
    // The callback can stop the scan but has no way to return a code through it, so a side table's
    // failure is kept in `unreadable` and takes precedence here.
    const uint32_t code = unreadable ? unreadable : result;
    if (code != 0) LogEx(kLogTag, LogLevel::kError, "%s: %d", "GetAnMessages", static_cast<int>(code));
    return code;
}

// Collects the whole scan in memory, in the order the rows are read. `chats` is not cleared first,
// and after an error it still holds what was gathered up to then, so the returned code has to be
// checked before use.
uint32_t GetAnMessages(SQLite3Wrapper& db, AnChatMessages& chats) {
    AnMessageScan scan;
    // Every chat the filters let through is listed, also when none of its
    // messages is kept.
    scan.wants = [&chats](const std::string& chatJid, int32_t) {
        chats[chatJid];
        return true;
    };
    scan.take = [&chats](const std::string& chatJid, AnMessageRecord&& record) {
        chats[chatJid].push_back(std::move(record));
    };
    return ScanAnMessages(db, scan);
}

// Wraps a raw SQLite handle for the length of the call and passes on to the overload above, so
// both forms give the same chats and codes. The overloads that follow do the same for the single
// steps.
uint32_t GetAnMessages(sqlite3* connection, AnChatMessages& chats) {
    BorrowedConnection db(connection);
    return GetAnMessages(db, chats);
}

uint32_t GetAnMissedCall(sqlite3* connection, AnMissedCallMap& calls) {
    BorrowedConnection db(connection);
    return GetAnMissedCall(db, calls);
}

uint32_t GetAnGroupParticipantsHistory(sqlite3* connection, AnParticipantsHistoryMap& history) {
    BorrowedConnection db(connection);
    return GetAnGroupParticipantsHistory(db, history);
}

uint32_t SearchDataFromFtsContent(int64_t rowId, AnMessageRecord& record, sqlite3* connection) {
    BorrowedConnection db(connection);
    return SearchDataFromFtsContent(rowId, record, db);
}

// The same precondition holds as for the wrapper form: set record.kind and initialise `unreadable`
// before the call.
bool ParseAnMessageFields(const DbOneLineData& row, AnMessageRecord& record, sqlite3* connection,
                          uint32_t& unreadable) {
    BorrowedConnection db(connection);
    return ParseAnMessageFields(row, record, db, unreadable);
}
