/*
 * Supplies the SQL text for turning an iOS message store into an Android store of the older
 * layout, where one wide "messages" table holds the messages; it opens no database and runs
 * nothing itself. The select constants read the iOS side: messages a page at a time, two kinds of
 * event rows, group members and membership changes. The functions serve the Android side: the
 * statements that set up an empty store, the indexes worked out from those statements, and the
 * "messages" columns in table order. Each function builds its list on the first call and hands out
 * the same one afterwards. The setup statements depend on their order, so they have to be run from
 * first to last.
 */
#include "custom_src/legacy_ios2an/AndroidLegacySchema.h"

#include <initializer_list>

#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

namespace LegacyIos2An {

namespace {

// The columns every message query of the iOS store returns, under the names
// the message rows are read by.
#define LEGACY_MESSAGE_COLUMNS                                                                                   \
    "select ZCHATSESSION AS chatsession, ZGROUPEVENTTYPE AS group_event, ZISFROMME AS is_from_me, "             \
    "ZMESSAGESTATUS AS status, ZMESSAGETYPE AS type, ZCHATSESSION AS chat_index, ZGROUPMEMBER AS group_member, " \
    "ZMEDIAITEM AS media_index, ZMESSAGEINFO AS message_info, ZFLAGS AS flags, cast (ZMESSAGEDATE as real) AS "  \
    "message_date, ZSENTDATE AS send_date, ZFROMJID AS from_jid, ZSTANZAID AS stanza_id, ZTEXT AS text, ZTOJID " \
    "AS to_jid,strftime('%Y%m',ZMESSAGEDATE + 0978307200,'unixepoch','localtime') as datetime"

}  // namespace

// Parameter 1 is the page size and parameter 2 the rows to skip: 500 and 1000 give the rows 1001
// to 1500. The order by Z_PK keeps the pages from overlapping or leaving gaps. The tests on
// data_item belong in the ON clause: in a WHERE they would drop the messages without a summary,
// which now come with NULL. The shared columns carry no table name, so a column added there must
// not exist in ZWAMESSAGEDATAITEM too, or SQLite rejects the query as ambiguous.
const char* const kSelectMessagePageSql =
    LEGACY_MESSAGE_COLUMNS
    ", ZSTARRED as starred, data_item.ZSUMMARY AS summary from ZWAMESSAGE LEFT JOIN ZWAMESSAGEDATAITEM AS data_item "
    "ON (data_item.ZMESSAGE = ZWAMESSAGE.Z_PK and data_item.ZINDEX=0 and data_item.ZSUMMARY is not null) order by "
    "ZWAMESSAGE.Z_PK LIMIT ? OFFSET ?";
// No paging here, the whole result comes in one pass, and the rows lack "starred" and "summary",
// which only the page query adds. The shared "datetime" column is year and month in local time: a
// ZMESSAGEDATE of 0 plus 978307200 is the start of 2001 in UTC, so it reads 200101 there but
// 200012 in a zone west of it.
const char* const kSelectEndToEndEventsSql =
    LEGACY_MESSAGE_COLUMNS " FROM ZWAMESSAGE WHERE ZMESSAGETYPE = 10 AND ZGROUPEVENTTYPE = 2 order by ZMESSAGEDATE";
// Same columns and order as the query above, only the type pair differs. Rows with an equal
// ZMESSAGEDATE come in no fixed order, as there is no second sort key.
const char* const kSelectGroupCreateEventsSql =
    LEGACY_MESSAGE_COLUMNS " FROM ZWAMESSAGE WHERE ZMESSAGETYPE = 6 AND ZGROUPEVENTTYPE = 12 order by ZMESSAGEDATE";
// There is no ORDER BY, so a reader must not count on the members of one chat session standing
// next to each other.
const char* const kSelectGroupMembersSql = "select ZCHATSESSION, Z_PK, ZMEMBERJID from ZWAGROUPMEMBER";
// Gives each group once, however many changes it has, as the value to bind in the query below. A
// NULL ZGROUPJID would come out as a row too, but bound there it matches nothing, since "= NULL"
// is not true for any row.
const char* const kSelectChangedGroupJidsSql = "SELECT distinct ZGROUPJID FROM ZWAGROUPMEMBERSCHANGE";
// Takes the group's JID as its one parameter and returns the changes from oldest to newest. A row
// holds only the hash from before its change, and the date order puts the next change's hash
// directly behind it.
const char* const kSelectGroupMembersChangeSql =
    "SELECT ZCHANGEDATE, ZCHANGETYPE, ZMEMBERJIDS, ZPHASHBEFORECHANGE FROM ZWAGROUPMEMBERSCHANGE WHERE ZGROUPJID = ? "
    "ORDER BY ZCHANGEDATE";

#undef LEGACY_MESSAGE_COLUMNS

namespace {

// The PRAGMAs every Android store of ours starts with, then `statements`.
std::vector<std::string> AfterPragmas(std::initializer_list<const char*> statements) {
    std::vector<std::string> list = WhatsappAndroidSchema::Pragmas();
    // Each literal is copied into a std::string of its own, in the order given.
    list.insert(list.end(), statements.begin(), statements.end());
    return list;
}

// The legacy tables, their indexes and the placeholder row. The columns of
// "messages", "chat" and "missed_call_logs" the rows leave empty are the app's
// own: its views of the messages and the chats (message_view, chat_view) read
// them.
std::vector<std::string> LegacyTables() {
    // Order matters: an index follows its table, and the INSERT follows "messages". No CREATE has
    // IF NOT EXISTS, so the list suits only a new store. The placeholder takes _id 1, so
    // automatically numbered messages start at 2. The unique indexes already hold while rows are
    // written: a second message with the same chat, direction and key_id is refused. SQLite treats
    // NULLs as different, so jid_key_new_index lets rows with a NULL agent or device repeat, and
    // there jid_raw_string_index does the work.
    return AfterPragmas({
        "CREATE TABLE chat_list (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT UNIQUE, message_table_id "
        "INTEGER, subject TEXT, creation INTEGER, last_message_table_id INTEGER, archived INTEGER, "
        "unseen_message_count INTEGER, last_read_message_table_id INTEGER, ephemeral_setting_timestamp INTEGER, "
        "sort_timestamp INTEGER, last_read_receipt_sent_message_table_id INTEGER, "
        "unseen_earliest_message_received_time INTEGER, unseen_missed_calls_count INTEGER, unseen_row_count INTEGER, "
        "change_number_notified_message_id INTEGER, my_messages INTEGER)",
        "CREATE TABLE messages (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT NOT NULL, key_from_me "
        "INTEGER, key_id TEXT NOT NULL, status INTEGER, needs_push INTEGER, data TEXT, timestamp INTEGER, media_url "
        "TEXT, media_mime_type TEXT, media_wa_type TEXT, media_size INTEGER, media_name TEXT, media_hash TEXT, "
        "media_duration INTEGER, origin INTEGER, latitude REAL, longitude REAL, thumb_image TEXT, remote_resource "
        "TEXT, received_timestamp INTEGER, send_timestamp INTEGER, receipt_server_timestamp INTEGER, "
        "receipt_device_timestamp INTEGER, raw_data BLOB, recipient_count INTEGER, media_caption TEXT, mentioned_jids "
        "TEXT, quoted_row_id INTEGER, starred INTEGER, forwarded INTEGER, read_device_timestamp INTEGER, "
        "played_device_timestamp INTEGER, participant_hash TEXT, multicast_id TEXT, edit_version INTEGER, "
        "media_enc_hash TEXT, payment_transaction_id TEXT, preview_type INTEGER, send_count INTEGER, lookup_tables "
        "INTEGER, future_message_type INTEGER)",
        "CREATE UNIQUE INDEX messages_key_index on messages (key_remote_jid, key_from_me, key_id)",
        "CREATE TABLE group_participants (_id INTEGER PRIMARY KEY AUTOINCREMENT, gjid TEXT NOT NULL, jid TEXT NOT NULL, "
        "admin INTEGER, pending INTEGER, sent_sender_key INTEGER)",
        "CREATE UNIQUE INDEX group_participants_index on group_participants (gjid, jid)",
        "CREATE TABLE jid (_id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT, server TEXT, agent INTEGER, device "
        "INTEGER, type INTEGER, raw_string TEXT)",
        "CREATE UNIQUE INDEX jid_raw_string_index ON jid (raw_string)",
        "CREATE UNIQUE INDEX jid_key_new_index ON jid (user, server, agent, device, type)",
        "CREATE TABLE chat (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid_row_id INTEGER UNIQUE, hidden INTEGER, subject "
        "TEXT, created_timestamp INTEGER, display_message_row_id INTEGER, last_message_row_id INTEGER, "
        "last_read_message_row_id INTEGER, last_read_receipt_sent_message_row_id INTEGER, ephemeral_setting_timestamp "
        "INTEGER, sort_timestamp INTEGER, show_group_description INTEGER, mod_tag INTEGER, spam_detection INTEGER, "
        "plaintext_disabled INTEGER, archived INTEGER, gen REAL, unseen_earliest_message_received_time INTEGER, "
        "last_important_message_row_id INTEGER, last_read_ephemeral_message_row_id INTEGER, "
        "change_number_notified_message_row_id INTEGER, ephemeral_expiration INTEGER, unseen_missed_calls_count "
        "INTEGER, unseen_row_count INTEGER, unseen_message_count INTEGER, vcard_ui_dismissed INTEGER, "
        "ephemeral_disappearing_messages_initiator INTEGER, unseen_important_message_count INTEGER NOT NULL DEFAULT "
        "0)",
        "CREATE TABLE props (_id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT UNIQUE, value TEXT)",
        "CREATE TABLE message_streaming_sidecar (message_row_id INTEGER PRIMARY KEY, sidecar BLOB, chunk_lengths BLOB, "
        "timestamp INTEGER)",
        "CREATE TABLE call_log (_id INTEGER PRIMARY KEY AUTOINCREMENT , jid_row_id INTEGER , from_me INTEGER , call_id "
        "TEXT , transaction_id INTEGER , timestamp INTEGER , video_call INTEGER , duration  INTEGER , call_result "
        "INTEGER , bytes_transferred INTEGER)",
        "CREATE UNIQUE INDEX call_log_key_index on call_log (jid_row_id, from_me, call_id, transaction_id)",
        "CREATE TABLE call_log_participant_v2 (_id INTEGER PRIMARY KEY AUTOINCREMENT, call_log_row_id INTEGER, "
        "jid_row_id  INTEGER, call_result INTEGER)",
        "CREATE UNIQUE INDEX call_log_participant_key_index on call_log_participant_v2 (call_log_row_id, jid_row_id)",
        "CREATE TABLE messages_quotes (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT NOT NULL, "
        "key_from_me INTEGER, key_id TEXT NOT NULL, status INTEGER, needs_push INTEGER, data TEXT, timestamp INTEGER, "
        "media_url TEXT, media_mime_type TEXT, media_wa_type TEXT, media_size INTEGER, media_name TEXT, media_caption "
        "TEXT, media_hash TEXT, media_duration INTEGER, origin INTEGER, latitude REAL, longitude REAL, thumb_image "
        "TEXT, remote_resource TEXT, received_timestamp INTEGER, send_timestamp INTEGER, receipt_server_timestamp "
        "INTEGER, receipt_device_timestamp INTEGER, read_device_timestamp INTEGER, played_device_timestamp INTEGER, "
        "raw_data BLOB, recipient_count INTEGER, participant_hash TEXT, starred INTEGER, quoted_row_id INTEGER, "
        "mentioned_jids TEXT, multicast_id TEXT, edit_version INTEGER, media_enc_hash TEXT, payment_transaction_id "
        "TEXT, forwarded INTEGER, preview_type INTEGER, send_count INTEGER)",
        "CREATE TABLE group_participants_history (_id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp DATETIME NOT NULL, "
        "gjid TEXT NOT NULL, jid TEXT NOT NULL, action INTEGER NOT NULL, old_phash TEXT NOT NULL, new_phash TEXT NOT "
        "NULL)",
        "CREATE TABLE missed_call_logs (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id INTEGER, timestamp "
        "INTEGER, video_call INTEGER, group_jid_row_id INTEGER NOT NULL DEFAULT 0, is_joinable_group_call INTEGER)",
        "CREATE UNIQUE INDEX missed_call_logs_key_index on missed_call_logs (message_row_id)",
        "CREATE TABLE missed_call_log_participant (_id INTEGER PRIMARY KEY AUTOINCREMENT, call_logs_row_id INTEGER, jid "
        "TEXT, call_result INTEGER)",
        "CREATE UNIQUE INDEX missed_call_log_participants_key_index on missed_call_log_participant (call_logs_row_id, "
        "jid)",
        "CREATE TABLE message_product (message_row_id INTEGER PRIMARY KEY, business_owner_jid INTEGER, product_id TEXT, "
        "title TEXT, description TEXT, currency_code TEXT, amount_1000 INTEGER, retailer_id TEXT, url TEXT, "
        "product_image_count INTEGER)",
        "INSERT INTO messages(_id, key_remote_jid, key_from_me, key_id, status, needs_push, data, timestamp, media_url, "
        "media_mime_type, media_wa_type, media_size, media_name, media_hash, media_duration, origin, latitude, "
        "longitude, thumb_image, remote_resource, received_timestamp, send_timestamp, receipt_server_timestamp, "
        "receipt_device_timestamp, raw_data, recipient_count, media_caption) VALUES (1, '-1', 0, '-1', -1, 0, NULL, 0, "
        "NULL, NULL, -1, -1, NULL, NULL, 0, 0, 0, 0, NULL, NULL, -1, -1, -1, -1, NULL, NULL, NULL)",
        "CREATE TABLE labels (_id INTEGER PRIMARY KEY AUTOINCREMENT, label_name TEXT, predefined_id INTEGER, color_id "
        "INTEGER)",
        "CREATE UNIQUE INDEX labels_index ON labels (label_name)",
        "CREATE TABLE labeled_jids (_id INTEGER PRIMARY KEY AUTOINCREMENT, label_id INTEGER NOT NULL, jid TEXT)",
        "CREATE UNIQUE INDEX labeled_jids_index ON labeled_jids (label_id, jid)",
    });
}

}  // namespace

// The complete setup of an empty store, to be run in list order. The list is built once, on the
// first call, and the reference stays valid until the program ends.
const std::vector<std::string>& AndroidLegacySchema() {
    // Readers of the old schema join the app's side tables beside "messages"
    // (its system events, receipts, mentions, ...) and read nothing of a store
    // that lacks one: the store has them, empty, as the app's 2021 stores do.
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> list = LegacyTables();
        // A table name may come from only one of the three sources joined here. A second CREATE of
        // the same name would fail or, with IF NOT EXISTS, be skipped together with its columns.
        list.push_back(WhatsappAndroidSchema::TableStatement("message_system"));
        const auto& side = WhatsappAndroidSchema::SideTables();
        list.insert(list.end(), side.begin(), side.end());
        return list;
    }();
    return statements;
}

// Worked out from the full schema list, so a change to the tables or indexes there can change this
// result as well. The first call also builds the schema list if nobody has asked for it yet. The
// unique indexes of LegacyTables are part of the schema list itself and do not wait for this one.
const std::vector<std::string>& AndroidLegacyIndexes() {
    static const std::vector<std::string> indexes = WhatsappAndroidSchema::IndexesAfterRows(AndroidLegacySchema());
    return indexes;
}

// The columns of "messages" from the second to the thirty-first, in table order; the first 26 are
// also those the placeholder row names after _id. Code that pairs values with this list by
// position depends on the order: "timestamp" is at index 6, so it would be parameter 7 of an
// INSERT built from it. _id is left out, so such an INSERT lets SQLite number the row, and the
// columns after "forwarded" stay NULL. key_remote_jid and key_id are NOT NULL in the table and
// need a value in every row.
const std::vector<const char*>& MessageColumns() {
    // Plain pointers are enough, since string literals live as long as the program.
    static const std::vector<const char*> columns = {
        "key_remote_jid", "key_from_me", "key_id", "status", "needs_push", "data", "timestamp", "media_url",
        "media_mime_type", "media_wa_type", "media_size", "media_name", "media_hash", "media_duration", "origin",
        "latitude", "longitude", "thumb_image", "remote_resource", "received_timestamp", "send_timestamp",
        "receipt_server_timestamp", "receipt_device_timestamp", "raw_data", "recipient_count", "media_caption",
        "mentioned_jids", "quoted_row_id", "starred", "forwarded"};
    return columns;
}

}  // namespace LegacyIos2An
