// A connection the caller opened and holds as a raw handle, used through the
// SQLite layer: statements and the table writer work on it, ending the borrow
// leaves it open with nothing pending, and a writer whose rows place their own
// NULLs stores empty texts and blobs as they came.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"

using namespace testsupport;

namespace {

constexpr const char* kTable = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)";

// Writes rows (text, blob, blob kept empty) with or without KeepEmptyValues;
// the stored values as quote() shows them.
std::vector<std::vector<std::string>> Written(const fs::path& path, bool keepEmpty) {
    StoreFromSql(path, kTable);
    Db owner(path);
    {
        BorrowedConnection db(owner.handle());
        TableWriter writer(db, "t", "Test", false);
        if (keepEmpty) writer.KeepEmptyValues();
        TableCells cells(std::vector<std::string>{"id", "name", "data"});
        EXPECT_EQ(writer.Prepare(cells), ResultCode::kSuccess);
        EXPECT_EQ(writer.Begin(), ResultCode::kSuccess);
        struct Row {
            std::string name;
            std::vector<char> data;
            bool nullName;
        };
        const std::vector<Row> rows = {{"", {}, false}, {"a", {'\0', 'b'}, false}, {"", {}, true}};
        int64_t id = 0;
        for (const Row& row : rows) {
            cells.Clear();
            cells.SetInt(0, ++id);
            cells.SetText(1, row.name);
            if (row.nullName) cells.SetNull(1);
            cells.SetBlob(2, row.data);
            EXPECT_EQ(writer.Insert(cells), ResultCode::kSuccess);
            EXPECT_EQ(writer.LastRowId(), id);
        }
        EXPECT_EQ(writer.Commit(), ResultCode::kSuccess);
    }
    return owner.Rows("SELECT id, quote(name), quote(data) FROM t ORDER BY id");
}

}  // namespace

TEST(BorrowedConnection, ServesStatementsAndLeavesTheConnectionToItsOwner) {
    TempDir dir;
    StoreFromSql(dir / "s.db", "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'x')");
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "s.db").string().c_str(), &handle), SQLITE_OK);
    {
        BorrowedConnection db(handle);
        EXPECT_EQ(db.CountRows("t"), 1);
        SQLite3Statement insert = db.CreateStatement("INSERT INTO t (name) VALUES (?)");
        ASSERT_EQ(insert.Code(), SQLITE_OK);
        insert.BindText(1, "y");
        EXPECT_EQ(insert.Step(), SQLITE_DONE);
        EXPECT_EQ(db.LastInsertRowId(), 2);
        EXPECT_EQ(db.Changes(), 1);
    }
    // Still open, with no statement pending: the owner's close succeeds.
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM t", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(check, 0), 2);
    sqlite3_finalize(check);
    EXPECT_EQ(sqlite3_close(handle), SQLITE_OK);
}

TEST(BorrowedConnection, TableWriterKeepsEmptyValuesOnlyWhenAsked) {
    TempDir dir;
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(Written(dir / "plain.db", false),
              (Rows{{"1", "NULL", "NULL"}, {"2", "'a'", "X'0062'"}, {"3", "NULL", "NULL"}}));
    EXPECT_EQ(Written(dir / "kept.db", true), (Rows{{"1", "''", "X''"}, {"2", "'a'", "X'0062'"}, {"3", "NULL", "X''"}}));
}

TEST(BorrowedConnection, WriterPreparesBeforeTheFirstRow) {
    TempDir dir;
    StoreFromSql(dir / "e.db", "CREATE TABLE other (x)");
    Db owner(dir / "e.db");
    BorrowedConnection db(owner.handle());
    TableWriter writer(db, "t", "Test", false);
    TableCells cells(std::vector<std::string>{"id", "name"});
    const size_t before = LogSize();
    EXPECT_EQ(writer.Prepare(cells), ResultCode::kPrepareFailed);
    EXPECT_NE(LogSince(before).find("no such table: t"), std::string::npos);

    // No connection at all: refused, not handed to SQLite.
    BorrowedConnection none(nullptr);
    TableWriter nowhere(none, "t", "Test", false);
    EXPECT_EQ(nowhere.Prepare(cells), ResultCode::kPrepareFailed);
}
