/*
 * Supplies the SQL that makes a WhatsApp Android message store, and brings an existing store up to
 * the same set of side tables. A new store runs the list from Statements or BusinessStatements,
 * takes its rows, then runs the matching list from IndexesAfterRowsFor. For an existing store,
 * BringToCurrentForm drops empty legacy tables and makes missing side tables; IndexesMissingFrom,
 * called after it, also finds the indexes those new tables need. Table and index names are read
 * out of the SQL text itself, so the way each statement begins matters as much as its columns. The
 * finished lists are built once and handed out by reference.
 */
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

#include <cctype>
#include <set>

#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

namespace WhatsappAndroidSchema {
namespace {

// The texts are kept exactly as the app's own stores hold them, odd blanks and
// tabs included, so that a created store looks like one the app made itself.
const char* const kPragmas[] = {
    "PRAGMA encoding = \"UTF-8\";",
    "PRAGMA auto_vacuum = 1;",
    "PRAGMA schema_version = 56",
    "PRAGMA user_version = 1",
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=OFF",
};

// Other tables point here through their jid_row_id columns, but no foreign key is declared, so
// SQLite does not check that the row exists. The writer has to add the jid row first and carry its
// _id over.
const char* const kJid =
    "CREATE TABLE jid (_id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT, server TEXT, agent INTEGER, "
    "device INTEGER, type INTEGER, raw_string TEXT)";
// Made with the table, not after the rows, so a second row with the same raw_string is refused on
// insert and one address keeps one _id.
const char* const kJidRawStringIndex = "CREATE UNIQUE INDEX jid_raw_string_index ON jid (raw_string)";
// SQLite holds NULLs apart in a unique index, so this key only stops a repeat when all five
// columns are filled; a row with a NULL device, for example, never clashes here and is held unique
// by raw_string alone.
const char* const kJidKeyIndex = "CREATE UNIQUE INDEX jid_key_new_index ON jid (user, server, agent, device, type)";

// The last two columns are read by the app's own view of its chats (chat_view):
// without them the app cannot list a single chat of the store.
const char* const kChat =
    "CREATE TABLE chat (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid_row_id INTEGER UNIQUE, hidden INTEGER, "
    "subject TEXT, created_timestamp INTEGER, display_message_row_id INTEGER, last_message_row_id INTEGER, "
    "last_read_message_row_id INTEGER, last_read_receipt_sent_message_row_id INTEGER, "
    "ephemeral_setting_timestamp INTEGER, sort_timestamp INTEGER, show_group_description INTEGER, "
    "mod_tag INTEGER, spam_detection INTEGER, plaintext_disabled INTEGER, archived INTEGER, gen REAL, "
    "unseen_earliest_message_received_time INTEGER, last_important_message_row_id INTEGER, "
    "last_read_ephemeral_message_row_id INTEGER, change_number_notified_message_row_id INTEGER, "
    "ephemeral_expiration INTEGER, unseen_missed_calls_count INTEGER, unseen_row_count INTEGER, "
    "unseen_message_count INTEGER, vcard_ui_dismissed INTEGER, ephemeral_disappearing_messages_initiator INTEGER, "
    "unseen_important_message_count INTEGER NOT NULL DEFAULT 0)";

// UNIQUE on key makes SQLite build an index of its own for this table, so no index for it is
// listed elsewhere. A second plain insert of the same key fails.
const char* const kProps = "CREATE TABLE props (_id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT UNIQUE, value TEXT)";

// An INTEGER PRIMARY KEY is SQLite's rowid under another name: a message has at most one sidecar
// row, and lookup by message needs no further index. The same holds for the other tables keyed by
// message_row_id.
const char* const kStreamingSidecar =
    "CREATE TABLE message_streaming_sidecar (message_row_id INTEGER PRIMARY KEY, sidecar BLOB, "
    "chunk_lengths BLOB, timestamp INTEGER)";

// The NOT NULL DEFAULT 0 columns take 0 when an insert leaves them out, but an explicit NULL is
// refused. The unique index on jid_row_id, from_me, call_id and transaction_id comes from
// AppIndexes once the rows are in, so repeated calls show up only then, as a failing index
// statement.
const char* const kCallLog =
    "CREATE TABLE call_log (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid_row_id INTEGER, from_me INTEGER, "
    "call_id TEXT, transaction_id INTEGER, timestamp INTEGER, video_call INTEGER, duration INTEGER, "
    "call_result INTEGER, is_dnd_mode_on INTEGER, bytes_transferred INTEGER, "
    "group_jid_row_id INTEGER NOT NULL DEFAULT 0, is_joinable_group_call INTEGER, "
    "call_creator_device_jid_row_id INTEGER NOT NULL DEFAULT 0, call_random_id TEXT, "
    "call_link_row_id INTEGER NOT NULL DEFAULT 0, call_type INTEGER, offer_silence_reason INTEGER, "
    "scheduled_id TEXT)";

const char* const kCallLogParticipant =
    "CREATE TABLE call_log_participant_v2 (_id INTEGER PRIMARY KEY AUTOINCREMENT, call_log_row_id INTEGER, "
    "jid_row_id  INTEGER, call_result INTEGER)";
// One row for each pair of call and participant, enforced while rows go in; the same jid may still
// appear under other calls.
const char* const kCallLogParticipantIndex =
    "CREATE UNIQUE INDEX call_log_participant_key_index on call_log_participant_v2 (call_log_row_id, jid_row_id)";

// Keyed by the message, so a message leads to one call at most, while several messages may lead to
// the same call.
const char* const kMessageCallLog =
    "CREATE TABLE message_call_log (message_row_id  INTEGER PRIMARY KEY,call_log_row_id INTEGER)";

// The last two columns are those of the app's own table; a missed call of a
// one-to-one chat has no group (0).
const char* const kMissedCallLogs =
    "CREATE TABLE missed_call_logs (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id INTEGER, "
    "timestamp INTEGER, video_call INTEGER, group_jid_row_id INTEGER NOT NULL DEFAULT 0, is_joinable_group_call INTEGER)";
// The table has an _id of its own, so it is this index that limits a message to one missed call
// row.
const char* const kMissedCallLogsIndex =
    "CREATE UNIQUE INDEX missed_call_logs_key_index on missed_call_logs (message_row_id)";
// The participant is held here as jid text, not as a row number of the jid table as in
// call_log_participant_v2, so the two cannot be filled with the same value.
const char* const kMissedCallParticipant =
    "CREATE TABLE missed_call_log_participant (_id INTEGER PRIMARY KEY AUTOINCREMENT, call_logs_row_id INTEGER, "
    "jid TEXT, call_result INTEGER)";
const char* const kMissedCallParticipantIndex =
    "CREATE UNIQUE INDEX missed_call_log_participants_key_index on missed_call_log_participant "
    "(call_logs_row_id, jid)";

const char* const kMessageProduct =
    "CREATE TABLE message_product (message_row_id INTEGER PRIMARY KEY, business_owner_jid INTEGER, "
    "product_id TEXT, title TEXT, description TEXT, currency_code TEXT, amount_1000 INTEGER, retailer_id TEXT, "
    "url TEXT, product_image_count INTEGER)";

// The plain and the business form create a table of the same name and differ only in sort_id. A
// list may hold just one of them, since the second CREATE TABLE would fail.
const char* const kLabels =
    "CREATE TABLE labels (_id INTEGER PRIMARY KEY AUTOINCREMENT, label_name TEXT, predefined_id INTEGER, "
    "color_id INTEGER)";
const char* const kBusinessLabels =
    "CREATE TABLE labels (_id INTEGER PRIMARY KEY AUTOINCREMENT, label_name TEXT, predefined_id INTEGER, "
    "color_id INTEGER, sort_id INTEGER NOT NULL DEFAULT 0)";
// Fits both forms of the table. Two labels with the same label_name cannot both be stored, so a
// source with repeated names has to be merged before insert.
const char* const kLabelsIndex = "CREATE UNIQUE INDEX labels_index ON labels (label_name)";
const char* const kLabeledJids =
    "CREATE TABLE labeled_jids (_id INTEGER PRIMARY KEY AUTOINCREMENT, label_id INTEGER NOT NULL, jid TEXT)";
// Stops the same label being put twice on one jid; the jid may still carry several different
// labels.
const char* const kLabeledJidsIndex = "CREATE UNIQUE INDEX labeled_jids_index ON labeled_jids (label_id, jid)";

const char* const kEphemeralSetting =
    "CREATE TABLE message_ephemeral_setting (message_row_id INTEGER PRIMARY KEY, setting_duration INTEGER, "
    "setting_reason INTEGER, user_jid_row_id_csv TEXT)";

// chat_row_id, from_me and key_id are NOT NULL, but sender_jid_row_id may be NULL, and SQLite
// counts NULLs as different from each other in the unique key below. A repeat is therefore refused
// by that key only where the sender is filled. sort_id is not derived by the table: a row that
// leaves it out gets 0, and all such rows sort alike.
const char* const kMessage =
    "CREATE TABLE message(_id INTEGER PRIMARY KEY AUTOINCREMENT, chat_row_id INTEGER NOT NULL, "
    "from_me INTEGER NOT NULL, key_id TEXT NOT NULL, sender_jid_row_id INTEGER, status INTEGER, "
    "broadcast INTEGER, recipient_count INTEGER, participant_hash TEXT, origination_flags INTEGER, "
    "origin INTEGER, timestamp INTEGER, received_timestamp INTEGER, receipt_server_timestamp INTEGER, "
    "message_type INTEGER, text_data TEXT, starred INTEGER, lookup_tables INTEGER, "
    "message_add_on_flags INTEGER, view_mode INTEGER, sort_id INTEGER NOT NULL DEFAULT 0)";

// The app's unique key of a message, made with its table: a row whose key
// another row of the conversion already holds (two source messages written
// with one direction and sender) is refused as it goes in, where an index built
// once the rows are in would fail the whole conversion at its end.
const char* const kMessageKeyIndex =
    "CREATE UNIQUE INDEX message_key_index on message (chat_row_id, from_me, key_id, sender_jid_row_id)";

// The message a reply quotes, keyed by the reply's row: the table the app reads
// a reply's quote from, created as the app's own stores hold it.
const char* const kMessageQuoted =
    "CREATE TABLE message_quoted (message_row_id INTEGER PRIMARY KEY AUTOINCREMENT, chat_row_id INTEGER NOT NULL, "
    "parent_message_chat_row_id INTEGER NOT NULL, from_me INTEGER NOT NULL, sender_jid_row_id INTEGER, "
    "key_id TEXT NOT NULL, timestamp INTEGER, message_type INTEGER, origin INTEGER, text_data TEXT, "
    "payment_transaction_id TEXT, lookup_tables INTEGER)";

// One row for each message at most. chat_row_id repeats what the message row already says so that
// media can be found by chat through message_media_chat_index; nothing in the schema keeps the two
// in step, so a writer must give both the same value.
const char* const kMessageMedia =
    "CREATE TABLE message_media (message_row_id INTEGER PRIMARY KEY, chat_row_id INTEGER, "
    "autotransfer_retry_enabled INTEGER, multicast_id TEXT, media_job_uuid TEXT, transferred INTEGER, "
    "transcoded INTEGER, file_path TEXT, file_size INTEGER, suspicious_content INTEGER, trim_from INTEGER, "
    "trim_to INTEGER, face_x INTEGER, face_y INTEGER, media_key BLOB, media_key_timestamp INTEGER, "
    "width INTEGER, height INTEGER, has_streaming_sidecar INTEGER, gif_attribution INTEGER, "
    "thumbnail_height_width_ratio REAL, direct_path TEXT, first_scan_sidecar BLOB, first_scan_length INTEGER, "
    "message_url TEXT, mime_type TEXT, file_length INTEGER, media_name TEXT ,file_hash TEXT, "
    "media_duration INTEGER, page_count INTEGER, enc_file_hash TEXT, partial_media_hash TEXT, "
    "partial_media_enc_hash TEXT, is_animated_sticker INTEGER, original_file_hash TEXT, "
    "mute_video INTEGER DEFAULT 0, media_caption TEXT, media_upload_handle TEXT)";

const char* const kMessageText =
    "CREATE TABLE message_text (message_row_id INTEGER PRIMARY KEY, description TEXT, page_title TEXT, "
    "url TEXT, font_style INTEGER, text_color INTEGER, background_color INTEGER, preview_type INTEGER, "
    "invite_link_group_type INTEGER NOT NULL DEFAULT 0, counter_abuse_token TEXT)";

const char* const kMessageLocation =
    "CREATE TABLE message_location (message_row_id INTEGER PRIMARY KEY, chat_row_id INTEGER, latitude REAL, "
    "longitude REAL, place_name TEXT, place_address TEXT, url TEXT, live_location_share_duration INTEGER, "
    "live_location_sequence_number INTEGER, live_location_final_latitude REAL, "
    "live_location_final_longitude REAL, live_location_final_timestamp INTEGER, map_download_status INTEGER)";

// Has an _id of its own because one message may carry several cards. The index made after the
// rows, on message_row_id and vcard, allows that but fails if the same card text stands twice
// under one message.
const char* const kMessageVcard =
    "CREATE TABLE message_vcard(_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id INTEGER, vcard TEXT)";

const char* const kGroupPastParticipant =
    "CREATE TABLE group_past_participant_user (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "group_jid_row_id INTEGER NOT NULL, user_jid_row_id INTEGER NOT NULL, is_leave INTEGER NOT NULL, "
    "timestamp INTEGER)";
// Nothing here refuses the same user twice in one group. The unique index on that pair is created
// after the rows, so the writer has to leave out repeats beforehand or that statement fails.
const char* const kGroupParticipantUser =
    "CREATE TABLE group_participant_user (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "group_jid_row_id INTEGER NOT NULL, user_jid_row_id INTEGER NOT NULL, rank INTEGER, pending INTEGER, "
    "add_timestamp INTEGER)";
const char* const kGroupParticipantDevice =
    "CREATE TABLE group_participant_device (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "group_participant_row_id INTEGER NOT NULL, device_jid_row_id INTEGER NOT NULL, sent_sender_key INTEGER, "
    "sent_add_on_sender_key INTEGER)";

const char* const kMessageSystem =
    "CREATE TABLE message_system (message_row_id INTEGER PRIMARY KEY, action_type INTEGER NOT NULL)";
// No primary key, as one system message may name several users. Its index is a plain one, so
// repeats of a pair are accepted.
const char* const kMessageSystemChatParticipant =
    "CREATE TABLE message_system_chat_participant (message_row_id INTEGER, user_jid_row_id INTEGER)";
// Added to the business list only. It links a label to a row number of the jid table, beside
// labeled_jids, which holds the jid as text and is in both lists.
const char* const kLabeledJid =
    "CREATE TABLE labeled_jid (_id INTEGER PRIMARY KEY AUTOINCREMENT, label_id INTEGER NOT NULL, "
    "jid_row_id INTEGER NOT NULL)";
const char* const kViewOnceMedia =
    "CREATE TABLE message_view_once_media (message_row_id INTEGER PRIMARY KEY, state INTEGER NOT NULL)";
const char* const kMessageThumbnail =
    "CREATE TABLE message_thumbnail (message_row_id INTEGER PRIMARY KEY, thumbnail BLOB)";

// The tables beside "message" that readers of a store's messages join, each
// with its app's text as the app's 2021 store holds it: a reader that finds
// one missing fails its whole query and reads no message at all. The stores
// we write leave them empty where the source has nothing for them.
const char* const kReceiptUser =
    "CREATE TABLE receipt_user(_id INTEGER PRIMARY KEY AUTOINCREMENT,message_row_id INTEGER NOT NULL,"
    "receipt_user_jid_row_id INTEGER NOT NULL,receipt_timestamp INTEGER,read_timestamp INTEGER,"
    "played_timestamp INTEGER)";
const char* const kReceiptDevice =
    "CREATE TABLE receipt_device (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id INTEGER NOT NULL, "
    "receipt_device_jid_row_id INTEGER NOT NULL, receipt_device_timestamp INTEGER)";
const char* const kMessageMentions =
    "CREATE TABLE message_mentions (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id INTEGER, "
    "jid_row_id INTEGER)";
// The line break between the table's name and its bracket is why NameAfter counts "\n" among the
// characters that end a name; without it the name would read as "deleted_chat_job\n" and never
// match the one in sqlite_master.
const char* const kDeletedChatJob =
    "CREATE TABLE deleted_chat_job\n"
    "(        _id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        chat_row_id INTEGER NOT NULL,\n"
    "        block_size INTEGER,\n"
    "        deleted_message_row_id INTEGER,\n"
    "        deleted_starred_message_row_id INTEGER,\n"
    "        deleted_messages_remove_files BOOLEAN,\n"
    "        deleted_categories_message_row_id INTEGER,\n"
    "        deleted_categories_starred_message_row_id INTEGER,\n"
    "        deleted_categories_remove_files BOOLEAN,\n"
    "        deleted_message_categories TEXT)";
const char* const kMediaHashThumbnail =
    "CREATE TABLE media_hash_thumbnail (media_hash TEXT PRIMARY KEY, thumbnail BLOB)";
const char* const kMessageForwarded =
    "CREATE TABLE message_forwarded(message_row_id INTEGER PRIMARY KEY, forward_score INTEGER)";
const char* const kMessageFuture =
    "CREATE TABLE message_future(message_row_id INTEGER PRIMARY KEY, version INTEGER, data BLOB, "
    "future_message_type INTEGER)";
const char* const kMessageRevoked =
    "CREATE TABLE message_revoked (message_row_id INTEGER PRIMARY KEY, revoked_key_id TEXT NOT NULL)";
const char* const kMessageSystemGroup =
    "CREATE TABLE message_system_group (message_row_id INTEGER PRIMARY KEY, is_me_joined INTEGER)";
const char* const kMessageSystemNumberChange =
    "CREATE TABLE message_system_number_change (message_row_id INTEGER PRIMARY KEY, old_jid_row_id INTEGER, "
    "new_jid_row_id INTEGER)";
const char* const kMessageEphemeral =
    "CREATE TABLE message_ephemeral(message_row_id INTEGER PRIMARY KEY, duration INTEGER NOT NULL, "
    "expire_timestamp INTEGER NOT NULL)";
// Newer stores than the 2021 one map a chat's hidden identity ("lid" JID) to
// its phone number's JID here; readers join it to name a chat by its number.
const char* const kJidMap =
    "CREATE TABLE jid_map (lid_row_id INTEGER PRIMARY KEY NOT NULL, jid_row_id INTEGER NOT NULL, sort_id INTEGER)";

// Used twice: Build puts these tables in every new store, and BringToCurrentForm makes those an
// older store lacks. An entry added here reaches both. It has to begin with exactly "CREATE TABLE
// " and a lower case name, since the name is cut from the text and compared with names turned to
// lower case.
const char* const kSideTables[] = {
    kReceiptUser,      kReceiptDevice, kMessageMentions, kDeletedChatJob,     kMediaHashThumbnail,
    kMessageForwarded, kMessageFuture, kMessageRevoked,  kMessageSystemGroup, kMessageSystemNumberChange,
    kMessageEphemeral, kJidMap,
};

// The legacy tables older builds made empty beside the newer ones.
const char* const kLegacyTables[] = {kAnTableChatList, kAnTableMessages, kAnTableMessagesQuotes};

std::vector<std::string> Build(bool business) {
    std::vector<std::string> list = Pragmas();
    const char* const tables[] = {
        kJid, kJidRawStringIndex, kJidKeyIndex, kChat, kProps, kStreamingSidecar,
        kCallLog, kCallLogParticipant, kCallLogParticipantIndex, kMessageCallLog,
        kMissedCallLogs, kMissedCallLogsIndex, kMissedCallParticipant, kMissedCallParticipantIndex,
        kMessageProduct, business ? kBusinessLabels : kLabels, kLabelsIndex, kLabeledJids, kLabeledJidsIndex,
        kEphemeralSetting, kMessage, kMessageKeyIndex, kMessageQuoted, kMessageMedia, kMessageText, kMessageLocation,
        kMessageVcard, kGroupPastParticipant, kGroupParticipantUser, kGroupParticipantDevice, kMessageSystem,
        kMessageSystemChatParticipant,
    };
    list.insert(list.end(), std::begin(tables), std::end(tables));
    if (business) list.emplace_back(kLabeledJid);
    list.emplace_back(kViewOnceMedia);
    list.emplace_back(kMessageThumbnail);
    list.insert(list.end(), std::begin(kSideTables), std::end(kSideTables));
    return list;
}

// The first word after `prefix` at the start of `sql` (a table or an index
// name, ended by white space or "("), or the empty text.
std::string NameAfter(const std::string& sql, const std::string& prefix) {
    // The match is exact, in case and blanks: "CREATE TABLE IF NOT EXISTS jid" would give the name
    // "IF". A text shorter than the prefix simply does not match.
    if (sql.compare(0, prefix.size(), prefix) != 0) return std::string();
    const size_t end = sql.find_first_of(" \t\n(", prefix.size());
    // For "CREATE TABLE message(_id ..." the prefix is 13 characters long and the bracket stands
    // at 20, so 7 characters are taken: "message". With no end character the rest of the text is
    // the name.
    return sql.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// same goes for the other lists returned by reference here.
const std::vector<std::string>& Pragmas() {
    static const std::vector<std::string> list(std::begin(kPragmas), std::end(kPragmas));
    return list;
}

// Also names tables that Statements does not create, such as "messages" and "group_participants".
// That does no harm, because both users of the list skip an index whose table is not there.
// message_key_index is listed although Statements makes it already: IndexesAfterRows drops it by
// name, while a store that lacks it gets it through IndexesMissingFrom.
const std::vector<AppIndex>& AppIndexes() {
    // The texts as the app's own 2021 stores keep them.
    static const std::vector<AppIndex> indexes = {
        {"messages", "messages_key_index",
         "CREATE UNIQUE INDEX messages_key_index on messages (key_remote_jid, key_from_me, key_id)"},
        {"messages", "media_hash_index", "CREATE INDEX media_hash_index on messages (media_hash)"},
        {"messages", "media_type_index", "CREATE INDEX media_type_index on messages (media_wa_type)"},
        {"messages", "media_type_jid_index",
         "CREATE INDEX media_type_jid_index on messages (key_remote_jid, media_wa_type)"},
        {"messages", "messages_jid_id_index", "CREATE INDEX messages_jid_id_index on messages (key_remote_jid, _id)"},
        {"messages", "starred_index", "CREATE INDEX starred_index on messages (starred)"},
        {"message", "message_sort_id_index", "CREATE INDEX message_sort_id_index ON message (sort_id)"},
        {"message", "message_key_index", kMessageKeyIndex},
        {"message", "message_starred_index", "CREATE INDEX message_starred_index on message (starred)"},
        {"message", "message_type_chat_index",
         "CREATE INDEX message_type_chat_index on message (chat_row_id, message_type)"},
        {"message", "message_chat_id_index", "CREATE INDEX message_chat_id_index ON message (chat_row_id,_id)"},
        {"message", "message_type_index", "CREATE INDEX message_type_index ON message(message_type)"},
        {"message_media", "message_media_chat_index",
         "CREATE INDEX message_media_chat_index ON message_media(chat_row_id)"},
        {"message_media", "message_media_hash_index",
         "CREATE INDEX message_media_hash_index ON message_media(file_hash)"},
        {"message_media", "message_media_original_file_hash_index",
         "CREATE INDEX message_media_original_file_hash_index ON message_media(original_file_hash)"},
        {"message_vcard", "message_vcard_index",
         "CREATE UNIQUE INDEX message_vcard_index ON message_vcard (message_row_id, vcard)"},
        {"group_participant_user", "group_participant_user_index",
         "CREATE UNIQUE INDEX group_participant_user_index ON group_participant_user (group_jid_row_id, "
         "user_jid_row_id)"},
        {"group_participant_device", "group_participant_device_index",
         "CREATE UNIQUE INDEX group_participant_device_index ON group_participant_device (group_participant_row_id, "
         "device_jid_row_id)"},
        {"group_participants", "group_participants_index",
         "CREATE UNIQUE INDEX group_participants_index ON group_participants (gjid, jid)"},
        {"group_participants_history", "group_participants_history_index",
         "CREATE INDEX group_participants_history_index ON group_participants_history (gjid)"},
        {"call_log", "call_log_key_index",
         "CREATE UNIQUE INDEX call_log_key_index ON call_log (jid_row_id, from_me, call_id, transaction_id)"},
        {"message_system_chat_participant", "message_system_chat_participant_index",
         "CREATE INDEX message_system_chat_participant_index ON message_system_chat_participant (message_row_id)"},
        {"labeled_jid", "labeled_jid_index",
         "CREATE UNIQUE INDEX labeled_jid_index ON labeled_jid (label_id, jid_row_id)"},
        {"message_view_once_media", "message_view_once_media_state_index",
         "CREATE INDEX message_view_once_media_state_index ON message_view_once_media (state)"},
        {"receipt_user", "receipt_user_index",
         "CREATE UNIQUE INDEX receipt_user_index on receipt_user(message_row_id,receipt_user_jid_row_id)"},
        {"receipt_device", "receipt_device_index",
         "CREATE UNIQUE INDEX receipt_device_index ON receipt_device (message_row_id, receipt_device_jid_row_id)"},
        {"receipt_device", "receipt_device_table_device_index",
         "CREATE INDEX receipt_device_table_device_index on receipt_device (receipt_device_jid_row_id)"},
        {"message_mentions", "mentions_index",
         "CREATE UNIQUE INDEX mentions_index ON message_mentions (message_row_id, jid_row_id)"},
        {"deleted_chat_job", "deleted_chat_job_index",
         "CREATE INDEX deleted_chat_job_index ON deleted_chat_job (chat_row_id, _id)"},
        {"message_ephemeral", "message_ephemeral_expire_timestamp_index",
         "CREATE INDEX message_ephemeral_expire_timestamp_index on message_ephemeral(expire_timestamp)"},
    };
    return indexes;
}

// Works out from the statements alone, without a database, which indexes are left to build once
// the rows are in. An index is kept if its table is created by the list and the index is not:
// message_sort_id_index stays, message_key_index falls out. Building them late spares each insert
// their upkeep, but a unique one fails if the rows already hold a repeat.
std::vector<std::string> IndexesAfterRows(const std::vector<std::string>& statements) {
    std::set<std::string> tables, indexes;
    for (const std::string& sql : statements) {
        const std::string table = NameAfter(sql, "CREATE TABLE ");
        if (!table.empty()) tables.insert(table);
        // "CREATE UNIQUE INDEX" does not begin with "CREATE INDEX", so a statement matches one
        // prefix at most and both have to be tried.
        for (const char* prefix : {"CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
            const std::string index = NameAfter(sql, prefix);
            if (!index.empty()) indexes.insert(index);
        }
    }
    std::vector<std::string> list;
    for (const AppIndex& index : AppIndexes())
        if (tables.count(index.table) && !indexes.count(index.name)) list.emplace_back(index.sql);
    return list;
}

// Must be asked with the same flag as StatementsFor. The business list has labeled_jid_index on
// top; run against a plain store it would fail, as that store has no labeled_jid table.
const std::vector<std::string>& IndexesAfterRowsFor(bool business) {
    static const std::vector<std::string> plain = IndexesAfterRows(Statements());
    static const std::vector<std::string> withLabels = IndexesAfterRows(BusinessStatements());
    return business ? withLabels : plain;
}

// Runs nothing on the store besides the read. The missing index statements are added behind
// whatever the caller's list already holds, and only after the read has succeeded, so on false the
// list is unchanged.
bool IndexesMissingFrom(SQLite3Wrapper& db, std::vector<std::string>* statements) {
    SQLite3Statement names = db.CreateStatement("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index')");
    if (!SqlOk(names.Code()) || !names.IsPrepared()) return false;
    std::set<std::string> tables, indexes;
    // The query lets through only tables and indexes, so whatever is not a table can go to the
    // index set without another test.
    const uint32_t read = ForEachRow(names, [&](SQLite3Statement& row) {
        (row.ColumnText(0) == "table" ? tables : indexes).insert(row.ColumnText(1));
    }, [] { return ResultCode::kQueryFailed; });
    if (read != ResultCode::kSuccess) return false;
    // An index counts as present by its name alone. One with the same columns under another name
    // does not count, and one with this name but other columns is left as it is.
    for (const AppIndex& index : AppIndexes())
        if (tables.count(index.table) && !indexes.count(index.name)) statements->emplace_back(index.sql);
    return true;
}

const std::vector<std::string>& SideTables() {
    static const std::vector<std::string> list(std::begin(kSideTables), std::end(kSideTables));
    return list;
}

// Searches the plain list only: "labels" gives the form without sort_id, and "labeled_jid", which
// only the business list makes, gives the empty text. The reference points into a list that lasts
// as long as the program, for a miss as well.
const std::string& TableStatement(const std::string& table) {
    static const std::string none;
    for (const std::string& sql : Statements())
        if (NameAfter(sql, "CREATE TABLE ") == table) return sql;
    return none;
}

// Reads what the store holds, plans all drops and creates, then runs them. It opens no
// transaction, so statements done before a failing one stay unless the caller has one open. A
// later call plans afresh from what is then there, and on a store already in form it changes
// nothing.
uint32_t BringToCurrentForm(SQLite3Wrapper& db, const char* operation) {
    std::set<std::string> tables;
    bool viewsOrTriggers = false;
    {
        // A statement that could not be prepared fails its first step: the
        // same line as a step that fails.
        SQLite3Statement names = db.CreateStatement("SELECT type, name FROM sqlite_master");
        const uint32_t read = ForEachRow(names, [&](SQLite3Statement& row) {
            const std::string type = row.ColumnText(0);
            // SQLite takes a table's name in any case: so does the test for one.
            std::string name = row.ColumnText(1);
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which bytes above 127 become where char is signed. A table stored as
            // "Jid_Map" is thus found as "jid_map", and no CREATE is tried that SQLite would
            // refuse as already existing.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (type == "table") tables.insert(name);
            if (type == "view" || type == "trigger") viewsOrTriggers = true;
        }, [&] {
            FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! The store's tables cannot be read",
                           db.GetErrorMessage().c_str());
            return ResultCode::kQueryFailed;
        });
        // Nothing has been changed yet at this point, so a failed read leaves the store as it was.
        if (read != ResultCode::kSuccess) return read;
    }
    // Success here also means "left alone". Without the newer message table the legacy ones may be
    // all the store has, and a view or trigger may refer to a table that would be dropped. The
    // sets hold lower case names, so the constants tested against them must be lower case too.
    if (!tables.count(kAnTableMessage) || viewsOrTriggers) return ResultCode::kSuccess;

    std::vector<std::string> statements;
    std::string dropped, made;
    // Stands for the legacy tables together: if two are empty and the third has one row, none is
    // dropped. If the store has none of them it stays true and the second loop finds nothing to
    // drop.
    bool legacyEmpty = true;
    for (const char* table : kLegacyTables) {
        if (!tables.count(table)) continue;
        // A count that fails is taken for rows: a table is never dropped on a guess.
        SQLite3Statement any = db.CreateStatement(std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")");
        // The tests run left to right, so the column is read only when a row is there. EXISTS
        // gives one row of 0 or 1 and stops at the first row found, however large the table. The
        // statement ends with each turn of the loop, before any DROP, which SQLite refuses while a
        // read is still open on the connection.
        if (!any.IsPrepared() || any.Next() != StepOutcome::kRow || any.ColumnInt64(0) != 0) legacyEmpty = false;
    }
    // A loop of its own, because no drop may be planned until each legacy table has been looked
    // at.
    for (const char* table : kLegacyTables) {
        if (!legacyEmpty || !tables.count(table)) continue;
        statements.push_back(std::string("DROP TABLE ") + table);
        dropped += std::string(dropped.empty() ? "" : ", ") + table;
    }
    // Made even when the legacy tables are kept. Only a table's absence is tested: one that exists
    // with other columns is not altered.
    for (const std::string& sql : SideTables()) {
        const std::string table = NameAfter(sql, "CREATE TABLE ");
        if (tables.count(table)) continue;
        statements.push_back(sql);
        made += (made.empty() ? "" : ", ") + table;
    }
    for (const std::string& sql : statements) {
        // Stops at the first failure. The message shows the statement up to its first bracket,
        // enough to name the table; a DROP has no bracket and is shown whole.
        if (!SqlOk(db.Exec(sql))) {
            FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! The store's tables cannot be "
                           "brought to the current form: {%s}", db.GetErrorMessage().c_str(),
                           sql.substr(0, sql.find('(')).c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    // Kept legacy rows are reported as a warning only, and the call still succeeds.
    if (!legacyEmpty)
        FW_LOG_AS(operation, LogLevel::kWarning, "The store's legacy message tables hold rows: kept as they are");
    // With nothing to do the log stays silent, so a second run on the same store adds no line.
    if (!statements.empty())
        FW_LOG_AS(operation, LogLevel::kFlow, "The store brought to the current form: dropped {%s}, made {%s}",
                  dropped.c_str(), made.c_str());
    return ResultCode::kSuccess;
}

const std::vector<std::string>& Statements() {
    static const std::vector<std::string> list = Build(false);
    return list;
}

const std::vector<std::string>& BusinessStatements() {
    static const std::vector<std::string> list = Build(true);
    return list;
}

// The flag chosen here decides the form of labels and whether labeled_jid exists, so the rows
// written afterwards have to follow the same choice.
const std::vector<std::string>& StatementsFor(bool business) {
    return business ? BusinessStatements() : Statements();
}

}  // namespace WhatsappAndroidSchema
