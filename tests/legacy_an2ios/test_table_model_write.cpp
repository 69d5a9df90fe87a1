// The write side of the generic table model: a table learns its columns from
// its CREATE text, takes typed cells, and goes into a store whole or not at all.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"

using namespace testsupport;

namespace {

DbOneTableData Parsed(const std::string& sql) { return ParsedIosTable(sql); }

const char* const kMessageTable = "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, ZTEXT VARCHAR, ZMEDIAKEY BLOB )";

}  // namespace

TEST(TableModelWrite, ColumnsAndTypesComeFromTheCreateText) {
    const DbOneTableData table = Parsed(kMessageTable);
    EXPECT_EQ(table.tableName, "ZWAMESSAGE");
    EXPECT_EQ(table.columnNames, (std::vector<std::string>{"Z_PK", "ZTEXT", "ZMEDIAKEY"}));
    EXPECT_EQ(table.columnTypes, (std::vector<int32_t>{1, 3, 4}));

    struct Case {
        const char* sql;
        std::vector<int32_t> types;
    } cases[] = {
        {"CREATE TABLE T ( ZTEXTBLOB BLOB )", {3}},   // the first type word anywhere in the piece wins
        {"CREATE TABLE T ( A integer )", {3}},        // lower case is no type word
        {"CREATE TABLE T ( D TIMESTAMP, R REAL, F FLOAT, B BOOLEAN )", {2, 2, 2, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Parsed(c.sql).columnTypes, c.types) << c.sql;
    // Over several lines the name does not match: the table keeps the name it had.
    DbOneTableData multiLine;
    multiLine.tableName = "BEFORE";
    multiLine.createSql = "CREATE TABLE T (\n A INTEGER )";
    multiLine.ParseTableName();
    EXPECT_EQ(multiLine.tableName, "BEFORE");
}

TEST(TableModelWrite, ACellTakesOnlyWhatItsColumnTakes) {
    DbOneTableData table = Parsed("CREATE TABLE T ( I INTEGER, R REAL, S VARCHAR, B BLOB )");
    table.AddEmptyRows(1);
    DbOneLineData& row = table.lines[0];
    EXPECT_TRUE(row.SetValue("R", int64_t{7}));
    EXPECT_EQ(row.fields[1].valueType, 1);
    EXPECT_TRUE(row.SetValue("I", 2.5));
    EXPECT_EQ(row.fields[0].valueType, 2);
    EXPECT_FALSE(row.SetValue("I", std::string("text")));
    EXPECT_FALSE(row.SetValue("S", int64_t{1}));
    EXPECT_FALSE(row.SetValue("B", std::string("text")));
    EXPECT_FALSE(row.SetValue("MISSING", int64_t{1}));
    EXPECT_EQ(row.fields[2].valueType, 5);
    EXPECT_EQ(row.fields[3].valueType, 5);
}

TEST(TableModelWrite, AWriteLeavesAllItsRowsOrNone) {
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    StoreFromSql(path, "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, ZTEXT VARCHAR, ZMEDIAKEY BLOB );"
                       "INSERT INTO ZWAMESSAGE VALUES (1, 'old', NULL);");
    SQLite3Wrapper db(path.string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    auto rows = [&] {
        Db check(path, true);
        return check.Rows("SELECT Z_PK, ifnull(ZTEXT, 'NULL'), ZMEDIAKEY IS NULL FROM ZWAMESSAGE ORDER BY Z_PK");
    };
    auto table = [](std::initializer_list<int64_t> keys) {
        DbOneTableData t = Parsed(kMessageTable);
        for (int64_t key : keys) {
            t.AddEmptyRows(1);
            t.lines.back().SetValue("Z_PK", key);
            t.lines.back().SetValue("ZTEXT", "row " + std::to_string(key));
        }
        return t;
    };

    // Appending adds; a row of NULL cells is a row of NULLs.
    DbOneTableData appended = table({2});
    appended.AddEmptyRows(1);
    ASSERT_EQ(appended.WriteToTable(db, true), 0u);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"1", "old", "1"}, {"2", "row 2", "1"}, {"3", "NULL", "1"}}));
    // A row the store refuses fails the write: none of its rows stay, and the
    // table it was to replace is whole again.
    DbOneTableData refused = table({5, 5});
    EXPECT_EQ(refused.WriteToTable(db, false), ResultCode::kInsertFailed);
    EXPECT_EQ(rows().size(), 3u);
    // A stop leaves nothing of the write either.
    RunState::Set(RunState::kStopRequested);
    DbOneTableData stopped = table({6});
    EXPECT_EQ(stopped.WriteToTable(db, false), ResultCode::kStopped);
    RunState::Set(RunState::kIdle);
    EXPECT_EQ(rows().size(), 3u);
    // Replacing empties the table first; a missing table is created.
    DbOneTableData replacing = table({9});
    ASSERT_EQ(replacing.WriteToTable(db, false), 0u);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"9", "row 9", "1"}}));
    DbOneTableData created = Parsed("CREATE TABLE ZNEW ( Z_PK INTEGER PRIMARY KEY, ZNAME VARCHAR )");
    created.AddEmptyRows(1);
    // A text of odd bytes goes in as valid UTF-8, the way a UTF-16 store takes it.
    created.lines[0].SetValue("ZNAME", std::string("Haha\xED\xA0\xBD"));
    ASSERT_EQ(created.WriteToTable(db, true), 0u);
    db.Close();
    Db check(path, true);
    EXPECT_EQ(check.Text("SELECT hex(ZNAME) FROM ZNEW"), "48616861EFBFBD");
}
