// Checks of an Android msgstore.db a conversion or a merge wrote: SQLite finds
// it sound, it is in the journal mode its statement list gives it, and every
// column naming another row ("..._row_id") names a row that is there, or 0 or
// NULL for none; set against the app's own 2021 schema, it carries the app's
// indexes and its views can be created on it; and a reader that picks its
// schema and joins its side tables as the open readers of these stores do
// finds every message.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// The table a "..._row_id" column points into, by the column's name.
inline std::string RowIdTarget(const std::string& column) {
    auto ends = [&](const std::string& suffix) {
        return column.size() >= suffix.size() && column.compare(column.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends("jid_row_id")) return "jid";
    if (ends("message_row_id")) return "message";
    if (column == "chat_row_id" || column == "parent_message_chat_row_id") return "chat";
    if (column == "group_participant_row_id") return "group_participant_user";
    if (column == "call_log_row_id") return "call_log";
    if (column == "call_logs_row_id") return "missed_call_logs";
    if (column == "quoted_row_id") return "messages_quotes";
    return std::string();
}

// PRAGMA integrity_check, the journal mode, and every "*_row_id" value names an existing row or
// is 0 (NULL) for none.
inline void ExpectSoundAndroidStore(const fs::path& msgstore) {
    Db db(msgstore, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");  // as the statement list makes the store
    const std::vector<std::vector<std::string>> columns = db.Rows(
        "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' AND "
        "p.name LIKE '%\\_row\\_id' ESCAPE '\\'");
    ASSERT_FALSE(columns.empty());
    for (const auto& column : columns) {
        const std::string& table = column[0];
        const std::string& name = column[1];
        const int64_t used = db.Int("SELECT count(*) FROM \"" + table + "\" WHERE ifnull(\"" + name + "\", 0) != 0");
        if (used == 0) continue;
        const std::string target = RowIdTarget(name);
        if (target.empty()) {
            ADD_FAILURE() << table << "." << name << " holds row ids but no rule says where they point";
            continue;
        }
        EXPECT_EQ(db.Int("SELECT count(*) FROM \"" + table + "\" t WHERE ifnull(t.\"" + name + "\", 0) != 0 AND "
                         "NOT EXISTS (SELECT 1 FROM \"" + target + "\" x WHERE x._id = t.\"" + name + "\")"),
                  0)
            << table << "." << name << " points at rows " << target << " does not have";
    }
}

// An empty store of the app's own 2021 schema, made once per test program;
// empty when the real fixtures are absent.
inline fs::path AppSchemaStore() {
    static TempDir dir;
    static const fs::path store = [] {
        const fs::path schema = RealFixture("android-msgstore-2021.schema.sql");
        if (schema.empty() || !fs::exists(schema)) return fs::path();
        StoreFromSqlFile(dir / "app-2021.db", schema);
        return dir / "app-2021.db";
    }();
    return store;
}

// An index as SQLite describes it: its table, whether it is unique, its columns.
inline std::string IndexShape(Db& db, const std::string& name) {
    std::string shape = db.Text("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'");
    shape += db.Text("SELECT CASE WHEN sql LIKE 'CREATE UNIQUE%' THEN ' unique' ELSE '' END FROM sqlite_master "
                     "WHERE name = '" + name + "'");
    for (const auto& column : db.Rows("SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno"))
        shape += " " + column[0];
    return shape;
}

// The store carries exactly the app's own indexes (by name, table, uniqueness
// and columns) of the 2021 schema that lie on tables and columns the store
// has; every view of that schema over tables the store has can be created on a
// copy of it and reads it (chat_view lists every chat, message_view every
// legacy message row but the placeholder); a lookup by message key and the
// opening of a chat go through the app's indexes. Returns the number of
// indexes found, so that a caller can check it against what it expects.
inline size_t ExpectAppIndexesAndViews(const fs::path& msgstore) {
    const fs::path app = AppSchemaStore();
    if (app.empty()) {
        ADD_FAILURE() << "the real Android schema is not present";
        return 0;
    }
    Db real(app, true);
    TempDir dir;
    fs::copy_file(msgstore, dir / "copy.db");
    Db db(dir / "copy.db");
    std::map<std::string, std::set<std::string>> columns;
    for (const auto& row : db.Rows("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                                   "WHERE m.type = 'table'"))
        columns[row[0]].insert(row[1]);

    std::map<std::string, std::string> expected, written;
    for (const auto& index : real.Rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS "
                                       "NOT NULL")) {
        auto table = columns.find(index[1]);
        if (table == columns.end()) continue;
        bool onColumns = true;
        for (const auto& column : real.Rows("SELECT name FROM pragma_index_info('" + index[0] + "')"))
            onColumns = onColumns && table->second.count(column[0]) != 0;
        if (onColumns) expected[index[0]] = IndexShape(real, index[0]);
    }
    for (const auto& index : db.Rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
        written[index[0]] = IndexShape(db, index[0]);
    EXPECT_EQ(written, expected);

    // The views whose tables (those named after FROM or JOIN) the store has.
    const std::regex tableName("(?:FROM|JOIN)\\s+([A-Za-z_]+)", std::regex::icase);
    std::set<std::string> created;
    for (const auto& view : real.Rows("SELECT name, sql FROM sqlite_master WHERE type = 'view'")) {
        bool over = true;
        for (std::sregex_iterator it(view[1].begin(), view[1].end(), tableName), end; it != end; ++it)
            over = over && columns.count((*it)[1].str()) != 0;
        if (!over) continue;
        // SQLite resolves a view's columns when it is read, not when it is made.
        for (const std::string& sql : {view[1], "SELECT * FROM " + view[0]}) {
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
                << view[0] << ": " << (error ? error : "");
            sqlite3_free(error);
        }
        created.insert(view[0]);
    }
    EXPECT_TRUE(created.count("chat_view"));
    EXPECT_EQ(db.Rows("SELECT _id, raw_string_jid FROM chat_view ORDER BY _id"),
              db.Rows("SELECT c._id, j.raw_string FROM chat c JOIN jid j ON j._id = c.jid_row_id ORDER BY c._id"));
    // The app's view of the legacy messages lies over "messages", which only
    // a store of the old schema has.
    EXPECT_EQ(created.count("message_view") != 0, columns.count("messages") != 0);
    if (created.count("message_view"))
        EXPECT_EQ(db.Int("SELECT count(*) FROM message_view"),
                  db.Int("SELECT count(*) FROM messages WHERE key_remote_jid != '-1'"));

    // What the app asks most, answered through its indexes.
    auto plan = [&db](const std::string& query) {
        std::string text;
        for (const auto& row : db.Rows("EXPLAIN QUERY PLAN " + query)) text += row.back() + "\n";
        return text;
    };
    if (columns.count("message")) {
        EXPECT_NE(plan("SELECT _id FROM message WHERE chat_row_id = 1 AND from_me = 0 AND key_id = 'x' AND "
                       "sender_jid_row_id = 0").find("INDEX message_key_index"),
                  std::string::npos);
        EXPECT_NE(plan("SELECT * FROM message WHERE chat_row_id = 1 ORDER BY _id DESC LIMIT 50")
                      .find("INDEX message_chat_id_index"),
                  std::string::npos);
    }
    if (columns.count("messages"))
        EXPECT_NE(plan("SELECT _id FROM messages WHERE key_remote_jid = 'x' AND key_from_me = 0 AND key_id = 'x'")
                      .find("INDEX messages_key_index"),
                  std::string::npos);
    return written.size();
}

// The side tables the open readers of Android stores join beside the message
// table of either schema to show a message (its system event, receipts,
// mentions, a changed number, a revoked or forwarded mark, ...), and
// "jid_map", where newer stores map a chat's hidden identity to its number.
inline const std::vector<std::string>& ReaderSideTables() {
    static const std::vector<std::string> tables = {
        "message_future", "message_system_group", "message_system_number_change", "receipt_user",
        "receipt_device", "media_hash_thumbnail", "message_mentions", "message_revoked",
        "message_forwarded", "message_ephemeral", "deleted_chat_job", "jid_map"};
    return tables;
}

// What such a reader finds in a store: it reads the old schema when a
// "messages" table exists and the newer one otherwise, all messages in one
// query that joins what it shows of them ("jid_map" only in the newer one: it
// came after the stores that kept "messages"). A table the query names that
// the store lacks fails the query, and nothing is read.
struct OpenReading {
    bool oldSchema = false;
    std::string error;           // SQLite's text when the query could not run
    std::set<std::string> ids;   // the messages' row ids
    size_t rows = 0;             // the rows the query gave
};

inline OpenReading ReadAsOpenReaders(const fs::path& msgstore) {
    OpenReading reading;
    Db db(msgstore, true);
    reading.oldSchema = db.Int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'messages'") != 0;
    // The joins both schemas share, by the message's row id (`m`) and its chat.
    auto byMessage = [](const char* m) {
        std::string joins;
        for (const char* table : {"message_system", "message_system_group", "message_system_number_change",
                                  "message_future", "message_revoked", "message_forwarded", "message_ephemeral",
                                  "message_mentions", "receipt_user", "receipt_device"})
            joins += std::string(" LEFT JOIN ") + table + " ON " + table + ".message_row_id = " + m + "._id";
        return joins +
               " LEFT JOIN jid jid_old ON jid_old._id = message_system_number_change.old_jid_row_id"
               " LEFT JOIN jid jid_new ON jid_new._id = message_system_number_change.new_jid_row_id"
               " LEFT JOIN deleted_chat_job ON deleted_chat_job.chat_row_id = chat._id";
    };
    const std::string shown =
        ", message_system.action_type, message_system_group.is_me_joined, jid_old.raw_string, jid_new.raw_string, "
        "message_future.version, message_revoked.revoked_key_id, message_forwarded.forward_score, "
        "message_ephemeral.expire_timestamp, message_mentions.jid_row_id, receipt_user.read_timestamp, "
        "receipt_device.receipt_device_timestamp, chat.subject, media_hash_thumbnail.thumbnail";
    // A chat's messages up to those its deletion job took are gone.
    auto notDeletedOf = [](const std::string& m) {
        return "(deleted_chat_job._id IS NULL OR " + m + "._id > ifnull(deleted_chat_job.deleted_message_row_id, 0))";
    };
    const std::string sql =
        reading.oldSchema
            ? "SELECT messages._id, messages.key_remote_jid, messages.key_from_me, messages.timestamp, messages.data, "
              "messages.media_wa_type, messages.remote_resource, messages.media_caption, messages.latitude, "
              "messages_quotes.key_id, messages_quotes.data, missed_call_logs.video_call" + shown +
                  " FROM messages JOIN jid jid_chat ON jid_chat.raw_string = messages.key_remote_jid"
                  " LEFT JOIN chat ON chat.jid_row_id = jid_chat._id"
                  " LEFT JOIN messages_quotes ON messages_quotes._id = messages.quoted_row_id"
                  " LEFT JOIN missed_call_logs ON missed_call_logs.message_row_id = messages._id"
                  " LEFT JOIN media_hash_thumbnail ON media_hash_thumbnail.media_hash = messages.media_hash" +
                  byMessage("messages") + " WHERE messages.key_remote_jid != '-1' AND " + notDeletedOf("messages")
            : "SELECT message._id, jid_chat.raw_string, message.from_me, message.timestamp, message.text_data, "
              "message.message_type, jid_sender.raw_string, message_media.file_path, message_media.media_caption, "
              "message_location.latitude, message_quoted.key_id, message_quoted.text_data, jid_phone.raw_string" +
                  shown +
                  " FROM message JOIN chat ON chat._id = message.chat_row_id"
                  " JOIN jid jid_chat ON jid_chat._id = chat.jid_row_id"
                  " LEFT JOIN jid jid_sender ON jid_sender._id = message.sender_jid_row_id"
                  " LEFT JOIN message_media ON message_media.message_row_id = message._id"
                  " LEFT JOIN media_hash_thumbnail ON media_hash_thumbnail.media_hash = message_media.file_hash"
                  " LEFT JOIN message_location ON message_location.message_row_id = message._id"
                  " LEFT JOIN message_quoted ON message_quoted.message_row_id = message._id"
                  // Newer stores name a chat of a hidden identity by the number it maps to.
                  " LEFT JOIN jid_map ON jid_map.lid_row_id = jid_chat._id"
                  " LEFT JOIN jid jid_phone ON jid_phone._id = jid_map.jid_row_id" +
                  byMessage("message") + " WHERE " + notDeletedOf("message");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        reading.error = sqlite3_errmsg(db.handle());
        return reading;
    }
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++reading.rows;
        reading.ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    if (step != SQLITE_DONE) reading.error = sqlite3_errmsg(db.handle());
    sqlite3_finalize(stmt);
    return reading;
}

// Such a reader reads the store in the schema given and finds every one of
// its `expected` messages, each once; the side tables it joins are there, in
// the app's own texts (those of its 2021 store; "jid_map", which that store
// lacks, as newer ones keep it). A store of the newer schema keeps nothing of
// the legacy tables (nor indexes, triggers or views on them).
inline void ExpectOpenReadersReadEvery(const fs::path& msgstore, bool oldSchema, size_t expected) {
    const OpenReading reading = ReadAsOpenReaders(msgstore);
    EXPECT_EQ(reading.oldSchema, oldSchema);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.ids.size(), expected);
    EXPECT_EQ(reading.rows, reading.ids.size()) << "a message was read more than once";
    Db db(msgstore, true);
    EXPECT_EQ(static_cast<int64_t>(expected),
              oldSchema ? db.Int("SELECT count(*) FROM messages WHERE key_remote_jid != '-1'")
                        : db.Int("SELECT count(*) FROM message"));
    if (!oldSchema)
        EXPECT_EQ(db.Rows("SELECT type, name FROM sqlite_master WHERE tbl_name IN ('messages', 'messages_quotes', "
                          "'chat_list') OR type IN ('view', 'trigger')"),
                  std::vector<std::vector<std::string>>{});
    const fs::path app = AppSchemaStore();
    if (app.empty()) {
        ADD_FAILURE() << "the real Android schema is not present";
        return;
    }
    Db real(app, true);
    for (const std::string& table : ReaderSideTables()) {
        const std::string sql = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'";
        EXPECT_EQ(db.Text(sql), table == "jid_map" ? "CREATE TABLE jid_map (lid_row_id INTEGER PRIMARY KEY NOT NULL, "
                                                     "jid_row_id INTEGER NOT NULL, sort_id INTEGER)"
                                                   : real.Text(sql))
            << table;
    }
}

}  // namespace testsupport
