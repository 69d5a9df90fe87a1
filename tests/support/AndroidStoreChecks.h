// Checks of an Android msgstore.db a conversion or a merge wrote: SQLite finds
// it sound, it is in the journal mode its statement list gives it, and every
// column naming another row ("..._row_id") names a row that is there, or 0 or
// NULL for none; and, set against the app's own 2021 schema, it carries the
// app's indexes and its views can be created on it.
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
    EXPECT_TRUE(created.count("message_view"));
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

}  // namespace testsupport
