// The details of a message kept in side tables of the Android store (location,
// view-once state, thumbnail, ephemeral setting, product, quote, event
// participants), and the counts and texts the iOS rows take from the page.
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"

namespace {

// Writes one protobuf varint field: the key byte, then the value in base 128, so tag 0x30 with 300
// gives 30 AC 02. The key is a single byte, which limits it to field numbers up to 15. A negative
// value is widened to 64 bits unsigned and takes ten bytes.
void AppendVarintField(std::vector<char>& to, char tag, int64_t value) {
    to.push_back(tag);
    AppendBytes(EncodeVarint(static_cast<uint64_t>(value)), to);
}

}  // namespace

// A message without a location row is a success that leaves both outputs alone, so the caller must
// set them beforehand; GetAnMessage starts them at 0.
uint32_t GetLocationData(SQLite3Wrapper& db, int32_t messageRowId, double& latitude, double& longitude) {
    DbOneLineData row;
    const uint32_t rc = QueryAnFirstRow(db, "SELECT latitude, longitude FROM message_location WHERE message_row_id = ?",
                                   messageRowId, row);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetLocationData", rc);
    std::vector<const DbOneFieldData*> cells;
    // Kept as the store's doubles: through a float a position moves by metres.
    if (!row.fields.empty() && FindAnCells(row, {"latitude", "longitude"}, cells)) {
        latitude = cells[0]->realValue;
        longitude = cells[1]->realValue;
    }
    return ResultCode::kSuccess;
}

uint32_t GetAnLocationPlace(SQLite3Wrapper& db, AnMessageRecord& record, int32_t messageRowId) {
    DbOneLineData row;
    const uint32_t rc = QueryAnFirstRow(
        db, "SELECT place_name, place_address, url FROM message_location WHERE message_row_id = ?", messageRowId, row);
    std::vector<const DbOneFieldData*> cells;
    // One return serves three cases: a failed query gives its error, while no row or an absent
    // column gives success with the record unchanged.
    if (rc != ResultCode::kSuccess || row.fields.empty() || !FindAnCells(row, {"place_name", "place_address", "url"}, cells))
        return rc;
    // The line break is written even if one part is empty, so a place without an address ends in a
    // newline.
    record.mediaName = cells[0]->text + "\n" + cells[1]->text;
    record.mediaUrl = cells[2]->text;
    return ResultCode::kSuccess;
}

uint32_t GetAnViewOnceState(SQLite3Wrapper& db, AnMessageRecord& record, int32_t messageRowId) {
    DbOneLineData row;
    const uint32_t rc =
        QueryAnFirstRow(db, "SELECT state FROM message_view_once_media WHERE message_row_id = ?", messageRowId, row);
    const DbOneFieldData* state = nullptr;
    if (rc != ResultCode::kSuccess || row.fields.empty() || !row.FindColumn("state", state)) return rc;
    // Any state other than 0 counts as view-once. Without a row the flag keeps the value it had.
    record.viewOnce = state->intValue != 0;
    return ResultCode::kSuccess;
}

// No thumbnail row is a success with row.fields empty, which is the case StoreTextThumbnail tests
// for before it looks for the picture.
uint32_t GetThumbnailData(SQLite3Wrapper& db, int32_t messageRowId, DbOneLineData& row) {
    const uint32_t rc = QueryAnFirstRow(db, "SELECT * FROM message_thumbnail WHERE message_row_id = ?", messageRowId, row);
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed("GetThumbnailData", rc);
}

uint32_t UpdateAnData(SQLite3Wrapper& db, AnMessageRecord& record, int32_t messageRowId) {
    // Kind 29 is the one kind that carries a duration, so the query is spared for the others and
    // the page reader can call this for each parsed message.
    if (record.kind != 29) return ResultCode::kSuccess;
    DbOneLineData row;
    const uint32_t rc = QueryAnFirstRow(
        db, "SELECT setting_duration FROM message_ephemeral_setting WHERE message_row_id = ?", messageRowId, row);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("UpdateAnData", rc);
    const DbOneFieldData* duration = nullptr;
    // The number goes in as decimal text, 86400 as "86400", replacing what the parsers left in
    // data. Without a row that earlier text stays.
    if (!row.fields.empty() && row.FindColumn("setting_duration", duration))
        record.data = std::to_string(duration->intValue);
    return ResultCode::kSuccess;
}

// Reads the whole table once and groups it by message row id, so that the page reader finds the
// participants of an event in memory instead of running a query per message.
uint32_t GetParticipantDealObjectLists(SQLite3Wrapper& db, AnJidIdMap& jidMap, AnParticipantLists& lists) {
    DbOneTableData table;
    const uint32_t rc = QueryDatabase(db, "SELECT * FROM message_system_chat_participant", table);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetParticipantDealObjectLists", rc);
    std::vector<const DbOneFieldData*> cells;
    for (const DbOneLineData& row : table.lines) {
        if (!FindAnCells(row, {"message_row_id", "user_jid_row_id"}, cells)) continue;
        // An id that jidMap does not hold adds an empty JID to the list, and to the map as well,
        // so a list has one entry per usable row.
        lists[static_cast<int32_t>(cells[0]->intValue)].push_back(jidMap[static_cast<int32_t>(cells[1]->intValue)]);
    }
    return ResultCode::kSuccess;
}

// Appends the product to the end of metadata and keeps what is already there. Both page readers
// call it for media kind 11 only, after the media parser has run.
uint32_t UpdateAnMessageProduct(SQLite3Wrapper& db, std::vector<char>& metadata, int32_t messageRowId) {
    DbOneLineData row;
    // The left join keeps a product whose owner has no jid row; with an inner join the whole
    // product would be lost.
    const uint32_t rc = QueryAnFirstRow(db,
                                   "SELECT * FROM message_product LEFT JOIN jid ON message_product.business_owner_jid "
                                   "= jid._id WHERE message_product.message_row_id = ? LIMIT 1",
                                   messageRowId, row);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("UpdateAnMessageProduct", rc);
    std::vector<const DbOneFieldData*> cells;
    if (row.fields.empty() || !FindAnCells(row, {"raw_string", "product_id", "title", "description", "currency_code",
                                               "amount_1000", "product_image_count"},
                                         cells))
        return ResultCode::kSuccess;
    // Field 26 { field 1 { field 1 product, field 2 owner JID } }, every length
    // the real byte count.
    std::vector<char> product;
    // A key is the field number times 8 plus the wire type: 0x12 is field 2 as bytes (2 * 8 + 2),
    // 0x30 is field 6 and 0x48 field 9, both as varints (type 0).
    AppendAnField(product, 0x12, cells[1]->text);
    AppendAnField(product, 0x1A, cells[2]->text);
    AppendAnField(product, 0x22, cells[3]->text);
    AppendAnField(product, 0x2A, cells[4]->text);
    AppendVarintField(product, 0x30, cells[5]->intValue);
    AppendVarintField(product, 0x48, cells[6]->intValue);
    std::vector<char> withOwner;
    // Built from the inside out, because each level is preceded by its length, which is known only
    // once its content is complete.
    AppendAnField(withOwner, 0x0A, std::string(product.begin(), product.end()));
    AppendAnField(withOwner, 0x12, cells[0]->text);
    std::vector<char> outer;
    AppendAnField(outer, 0x0A, std::string(withOwner.begin(), withOwner.end()));
    // The key of field 26 is 26 * 8 + 2 = 210. That is above 127, so it takes two varint bytes, D2
    // 01, and is written by hand.
    metadata.push_back(static_cast<char>(0xD2));
    metadata.push_back(0x01);
    AppendBytes(EncodeVarint(outer.size()), metadata);
    AppendBytes(outer, metadata);
    return ResultCode::kSuccess;
}

// For the older schema: quotedRowId points into messages_quotes, and 0 or less means that nothing
// is quoted.
uint32_t UpdateAnQuotedMsg(SQLite3Wrapper& db, AnMessageRecord& record) {
    if (record.quotedRowId <= 0) return ResultCode::kSuccess;
    DbOneLineData row;
    const uint32_t rc = QueryAnFirstRow(db, "SELECT * FROM messages_quotes WHERE _id = ?", record.quotedRowId, row);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("UpdateAnQuotedMsg", rc);
    std::vector<const DbOneFieldData*> cells;
    if (row.fields.empty() || !FindAnCells(row, {"key_remote_jid", "key_id", "remote_resource"}, cells))
        return ResultCode::kSuccess;
    record.quotedKeyId = cells[1]->text;
    record.quotedSenderJid = cells[2]->text;
    // The quoted chat is set only if it differs from the chat of the message itself; for a quote
    // within the same chat it stays as it was.
    if (cells[0]->text != record.chatJid) record.quotedChatJid = cells[0]->text;
    return ResultCode::kSuccess;
}

// For the newer schema: the quote is found by the row id of the quoting message, and ids are
// turned into JIDs through the two maps. A message that quotes nothing has no row and stays
// unchanged.
uint32_t UpdateAnQuotedMsg(SQLite3Wrapper& db, AnMessageRecord& record, AnChatIdMap& chatMap, AnJidIdMap& jidMap,
                           int32_t messageRowId) {
    if (messageRowId <= 0) return ResultCode::kSuccess;
    DbOneLineData row;
    const uint32_t rc = QueryAnFirstRow(
        db, "SELECT chat_row_id, sender_jid_row_id, key_id, from_me FROM message_quoted WHERE message_row_id = ?",
        messageRowId, row);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("UpdateAnQuotedMsg", rc);
    std::vector<const DbOneFieldData*> cells;
    if (row.fields.empty() || !FindAnCells(row, {"chat_row_id", "sender_jid_row_id", "key_id", "from_me"}, cells))
        return ResultCode::kSuccess;
    record.quotedKeyId = cells[2]->text;
    const std::string& chatJid = chatMap[static_cast<int32_t>(cells[0]->intValue)];
    // A sender id of 0 on a message that is not from me means the chat partner wrote it, so the
    // chat JID is the sender. With from_me 1 the id is looked up even if it is 0, since the chat
    // JID would name the wrong side.
    if (cells[1]->intValue != 0 || cells[3]->intValue == 1)
        record.quotedSenderJid = jidMap[static_cast<int32_t>(cells[1]->intValue)];
    else
        record.quotedSenderJid = chatJid;
    if (chatJid != record.chatJid) record.quotedChatJid = chatJid;
    return ResultCode::kSuccess;
}

// Counts what the context holds at the moment of the call, so the result changes as its chats are
// filled or emptied.
int64_t CountAnMessages() {
    int64_t count = 0;
    for (const AnChatRecord& chat : GetAnToIosContext().chats) count += static_cast<int64_t>(chat.messages.size());
    return count;
}

int64_t CountAnNonBroadcastChats() {
    int64_t count = 0;
    for (const AnChatRecord& chat : GetAnToIosContext().chats) count += chat.IsBroadcast() ? 0 : 1;
    return count;
}

std::string FormatMediaSectionId(uint64_t seconds) {
    return IosMessageRules::SectionId(static_cast<int64_t>(seconds));
}

// Appends copies and does not clear out first, so repeated calls add up and the copies outlive a
// change to the chats.
void CollectAnLinkMessages(std::vector<AnMessageRecord>& out) {
    for (const AnChatRecord& chat : GetAnToIosContext().chats)
        for (const AnMessageRecord& message : chat.messages)
            if (message.HasLinkPreview()) out.push_back(message);
}

std::string FormatCoreDataTime(uint64_t seconds) {
    // Core Data counts seconds from 1 January 2001 UTC, which is 978307200 in Unix time. An input
    // of 86400 becomes 978393600, midnight UTC on 2 January 2001, and is then written in local
    // time.
    return FormatLocalTime(static_cast<int64_t>(seconds) + 978307200, "%Y-%m-%d %H:%M:%S");
}

std::string StripABPersonSuffix(const std::string& identifier) {
    // Without the suffix find returns npos and substr keeps the whole text; "12:ABPerson" becomes
    // "12".
    return identifier.substr(0, identifier.find(":ABPerson"));
}

int32_t SumEntryCounts(const std::map<std::string, int32_t>& entries) {
    int32_t sum = 0;
    for (const auto& entry : entries) sum += entry.second;
    return sum;
}
