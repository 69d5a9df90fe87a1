// The LINE store schemas: a store built from each list holds exactly the
// list's statements, in the list's order, with the entity numbering the iOS
// writer derives from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/line/AndroidLineSchema.h"
#include "custom_src/line/IosLineSchema.h"

namespace {

using testsupport::Db;
using testsupport::TempDir;

// Every statement of the lists, in order, as sqlite_master keeps it: the
// text without the statement's terminating ";", its leading "CREATE INDEX"
// in upper case (SQLite writes those words so whatever their case).
std::vector<std::string> Expected(std::initializer_list<const LineSchemaList*> lists) {
    std::vector<std::string> out;
    for (const LineSchemaList* list : lists) {
        for (const LineSchemaTable& table : *list) {
            // Taken by value, because the text is edited below and the shared list must stay as it
            // is.
            for (std::string statement : table.statements) {
                if (!statement.empty() && statement.back() == ';') statement.pop_back();
                // Replaces the 12 characters of the two words and leaves the space after them, so
                // "create index a" becomes "CREATE INDEX a". The prefix test lets statements that
                // begin otherwise through unchanged.
                if (statement.rfind("create index ", 0) == 0) statement.replace(0, 12, "CREATE INDEX");
                out.push_back(statement);
            }
        }
    }
    return out;
}

std::vector<std::string> MasterSql(Db& db) {
    std::vector<std::string> out;
    // Indexes SQLite makes by itself for UNIQUE and PRIMARY KEY have a NULL sql, and its internal
    // tables have names starting with sqlite_; neither comes from a list. In a store just built,
    // rowid follows the order of creation.
    for (const auto& row : db.Rows("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
                                   "ORDER BY rowid"))
        out.push_back(row[0]);
    return out;
}

size_t CountStatements(const LineSchemaList& list) {
    size_t count = 0;
    for (const auto& table : list) count += table.statements.size();
    return count;
}

std::vector<std::string> TableNames(const LineSchemaList& list) {
    std::vector<std::string> names;
    for (const auto& table : list) names.push_back(table.table);
    return names;
}

}  // namespace

TEST(LineSchema, ListsAreInByteOrderOfTheirTables) {
    for (const LineSchemaList* list : {&LineStoreSchema(), &GroupStoreSchema(), &AndroidLineSchema()}) {
        const std::vector<std::string> names = TableNames(*list);
        // std::string compares byte by byte, so this is plain byte order, with no locale or case
        // folding.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        for (const auto& table : *list) {
            ASSERT_FALSE(table.statements.empty());
            // The name must be followed by a space or "(", otherwise a table whose name merely
            // begins with the expected one would pass too.
            EXPECT_EQ(table.statements.front().rfind("CREATE TABLE " + table.table + " ", 0) == 0 ||
                          table.statements.front().rfind("CREATE TABLE " + table.table + "(", 0) == 0,
                      true)
                << table.table;
        }
    }
    EXPECT_EQ(LineStoreSchema().size(), 19u);
    EXPECT_EQ(CountStatements(LineStoreSchema()), 41u);
    EXPECT_EQ(GroupStoreSchema().size(), 7u);
    EXPECT_EQ(CountStatements(GroupStoreSchema()), 10u);
    EXPECT_EQ(CountStatements(GroupStoreTriggers()), 3u);
    EXPECT_EQ(AndroidLineSchema().size(), 23u);
    // Entity n of Line.sqlite is the n-th table: "_" sorts after the letters.
    const std::vector<std::string> names = TableNames(LineStoreSchema());
    // Indexes count from 0 and entities from 1: names[4], ZMESSAGE, is entity 5. A table inserted
    // into the list shifts the number of each one after it.
    EXPECT_EQ(names[0], "ZCHAT");
    EXPECT_EQ(names[4], "ZMESSAGE");
    EXPECT_EQ(names[11], "ZUSER");
    EXPECT_EQ(names[12], "Z_1MEMBERS");
    EXPECT_EQ(names[18], "Z_PRIMARYKEY");
    const std::vector<std::string> android = TableNames(AndroidLineSchema());
    // In lower case the underscore falls the other way: "_" (0x5F) sorts before "s" (0x73), so
    // group_home precedes groups.
    EXPECT_LT(std::find(android.begin(), android.end(), "group_home"), std::find(android.begin(), android.end(), "groups"));
}

TEST(LineSchema, StoresBuiltFromTheListsHoldExactlyTheirStatements) {
    TempDir dir;
    struct Case {
        const char* file;
        std::vector<const LineSchemaList*> lists;
    };
    const std::vector<Case> cases = {
        {"Line.sqlite", {&LineStoreSchema()}},
        {"UnifiedGroup.sqlite", {&GroupStoreSchema(), &GroupStoreTriggers()}},
        {"naver_line", {&AndroidLineSchema()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        {
            SQLite3Wrapper db(path);
            ASSERT_EQ(db.Open(), 0);
            // The lists run in the order given, so the group store's tables exist before its
            // triggers are created. The enclosing block closes this connection before the store is
            // opened again for checking.
            for (const LineSchemaList* list : c.lists) ASSERT_EQ(ExecuteLineSchema(db, *list, "test"), 0u);
        }
        Db check(dir / c.file, true);
        std::vector<std::string> expected;
        for (const LineSchemaList* list : c.lists) {
            const auto part = Expected({list});
            expected.insert(expected.end(), part.begin(), part.end());
        }
        const std::vector<std::string> stored = MasterSql(check);
        EXPECT_EQ(stored.size(), expected.size());
        // Bounded by the shorter of the two, so a missing statement fails the size check above and
        // still shows the first index that differs.
        for (size_t i = 0; i < std::min(stored.size(), expected.size()); ++i) EXPECT_EQ(stored[i], expected[i]) << i;
        EXPECT_EQ(check.Text("PRAGMA integrity_check"), "ok");
    }
    Db android(dir / "naver_line", true);
    EXPECT_EQ(android.Int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 23);
    EXPECT_EQ(android.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 34);
    EXPECT_EQ(android.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE 'CREATE UNIQUE%'"), 3);
    // SQLite keeps the text after the opening words as written, so the four tabs here and the
    // double spaces below must survive unaltered in the lists.
    EXPECT_NE(android.Text("SELECT sql FROM sqlite_master WHERE name = 'reactions'").find("(\t\t\t\tserver_message_id"),
              std::string::npos);
    Db group(dir / "UnifiedGroup.sqlite", true);
    EXPECT_NE(group.Text("SELECT sql FROM sqlite_master WHERE name = 'ZUNIFIEDGROUP'")
                  .find("ZCREATEDTIME  TIMESTAMP, ZID  VARCHAR"),
              std::string::npos);
}

TEST(LineSchema, AFailingStatementStopsTheListWith1301) {
    TempDir dir;
    SQLite3Wrapper db((dir / "Line.sqlite").string());
    ASSERT_EQ(db.Open(), 0);
    // Occupies the name of the fifth table in advance, so that the list's own CREATE TABLE for it
    // fails. ZGROUP sorts before ZMESSAGE and ZUSER after it, which is why those two are checked;
    // the tables already made are not rolled back.
    ASSERT_EQ(db.ExecList({"CREATE TABLE ZMESSAGE (x)"}), 0);
    EXPECT_EQ(ExecuteLineSchema(db, LineStoreSchema(), "test"), 1301u);
    // The tables before the failing one were created, none after it.
    EXPECT_TRUE(db.CheckTableExistFromDb("ZGROUP"));
    EXPECT_FALSE(db.CheckTableExistFromDb("ZUSER"));
}
