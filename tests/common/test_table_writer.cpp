// The table writer of the iOS stores: rows of a fixed column list whose cells
// change kind and value from row to row arrive each with its own values, also
// when a cell repeats the row before (the writer then leaves it bound).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"

using namespace testsupport;

namespace {

enum Column : size_t { kA, kB, kC, kD, kColumnCount };

struct Cell {
    char kind;  // 'i' integer, 'f' float, 't' text, 'b' blob, 'n' NULL, '-' left unset
    int64_t integer;
    double real;
    std::string text;
};

void Fill(TableCells& cells, size_t column, const Cell& cell) {
    switch (cell.kind) {
    case 'i': cells.SetInt(column, cell.integer); break;
    case 'f': cells.SetDouble(column, cell.real); break;
    case 't': cells.SetText(column, cell.text); break;
    case 'b': cells.SetBlob(column, std::vector<char>(cell.text.begin(), cell.text.end())); break;
    case 'n': cells.SetNull(column); break;
    default: break;
    }
}

}  // namespace

TEST(TableWriter, EveryRowGetsItsOwnCellsWhateverTheRowBeforeHeld) {
    TempDir dir;
    SQLite3Wrapper db((dir / "store").string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    ASSERT_EQ(db.ExecList({"CREATE TABLE T (A INTEGER, B INTEGER, C FLOAT, D VARCHAR)"}), SQLITE_OK);
    const std::vector<const char*> columns = {"A", "B", "C", "D"};
    const std::string text = "shared";

    struct Row {
        Cell a, b, c, d;
        std::vector<std::string> expected;  // quote() of A, B, C, D
    };
    const std::vector<Row> rows = {
        {{'i', 1}, {'n'}, {'f', 0, 0.5}, {'t', 0, 0, "x"}, {"1", "NULL", "0.5", "'x'"}},
        {{'i', 1}, {'i', 7}, {'f', 0, 0.5}, {'-'}, {"1", "7", "0.5", "NULL"}},
        {{'n'}, {'i', 7}, {'f', 0, 2.25}, {'t', 0, 0, "z"}, {"NULL", "7", "2.25", "'z'"}},
        {{'i', 0}, {'-'}, {'n'}, {'n'}, {"0", "NULL", "NULL", "NULL"}},
        {{'i', 1}, {'i', 0}, {'f', 0, 0.0}, {'b', 0, 0, "AB"}, {"1", "0", "0.0", "X'4142'"}},
        {{'i', 2}, {'i', -7}, {'f', 0, 2.25}, {'t', 0, 0, ""}, {"2", "-7", "2.25", "NULL"}},
        {{'i', 2}, {'t', 0, 0, "seven"}, {'i', 3}, {'t', 0, 0, "y"}, {"2", "'seven'", "3.0", "'y'"}},
        {{'f', 0, 2.0}, {'i', 7}, {'f', 0, 3.0}, {'n'}, {"2", "7", "3.0", "NULL"}},
    };

    // Two steps, each with a writer of its own, as the conversion writes its batches.
    for (int step = 0; step < 2; ++step) {
        TableWriter writer(db, "T", "test");
        ASSERT_EQ(writer.Begin(), ResultCode::kSuccess);
        TableCells cells(kColumnCount);
        for (const Row& row : rows) {
            cells.Clear();
            Fill(cells, kA, row.a);
            Fill(cells, kB, row.b);
            Fill(cells, kC, row.c);
            Fill(cells, kD, row.d);
            if (row.d.kind == '-' && step == 1) cells.SetTextRef(kD, text);
            ASSERT_EQ(writer.Insert(columns, cells), ResultCode::kSuccess);
        }
        ASSERT_EQ(writer.Commit(), ResultCode::kSuccess);
    }
    ASSERT_EQ(db.Close(), SQLITE_OK);

    Db check(dir / "store");
    const auto written = check.Rows("SELECT quote(A), quote(B), quote(C), quote(D) FROM T ORDER BY rowid");
    ASSERT_EQ(written.size(), 2 * rows.size());
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> expected = rows[i % rows.size()].expected;
        if (i == rows.size() + 1) expected[3] = "'shared'";
        EXPECT_EQ(written[i], expected);
    }
}

// Texts reach a UTF-16 store as SQLite itself would store them: ASCII texts
// (which the writer widens itself), texts beyond ASCII, texts with a zero
// byte inside, and empty texts (NULL), each repeated on the next row.
TEST(TableWriter, TextsArriveAsSqliteStoresThem) {
    TempDir dir;
    SQLite3Wrapper db((dir / "store").string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    ASSERT_EQ(db.ExecList({"CREATE TABLE T (K INTEGER, D VARCHAR)", "CREATE TABLE R (K INTEGER, D VARCHAR)"}),
              SQLITE_OK);
    const std::vector<std::string> texts = {"plain", "plain", "Zürich 東京 \xF0\x9F\x98\x80", std::string("a\0b", 3),
                                            "", "x", "\x7F", "caf\xC3\xA9", "tab\there"};
    {
        TableWriter writer(db, "T", "test");
        ASSERT_EQ(writer.Begin(), 0u);
        TableCells cells(2);
        for (size_t i = 0; i < texts.size(); ++i) {
            cells.Clear();
            cells.SetInt(0, static_cast<int64_t>(i));
            cells.SetTextRef(1, texts[i]);
            ASSERT_EQ(writer.Insert({"K", "D"}, cells), 0u) << i;
        }
        ASSERT_EQ(writer.Commit(), 0u);
    }
    // The same texts through SQLite's own UTF-8 binding.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "INSERT INTO R VALUES (?, ?)", -1, &stmt, nullptr), SQLITE_OK);
    for (size_t i = 0; i < texts.size(); ++i) {
        sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(i));
        if (texts[i].empty())
            sqlite3_bind_null(stmt, 2);
        else
            sqlite3_bind_text(stmt, 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ASSERT_EQ(db.Close(), SQLITE_OK);
    Db check(dir / "store", true);
    EXPECT_EQ(check.Text("PRAGMA encoding"), "UTF-16le");
    const auto written = check.Rows("SELECT K, typeof(D), ifnull(hex(D), '') FROM T ORDER BY K");
    EXPECT_EQ(written, check.Rows("SELECT K, typeof(D), ifnull(hex(D), '') FROM R ORDER BY K"));
    ASSERT_EQ(written.size(), texts.size());
    EXPECT_EQ(written[0][2], "70006C00610069006E00");  // hex() shows the stored UTF-16 bytes
    EXPECT_EQ(written[4][1], "null");             // empty: NULL
    EXPECT_EQ(check.Int("SELECT length(CAST(D AS BLOB)) FROM T WHERE K = 3"), 6);  // a, NUL, b in UTF-16
}

// A UTF-8 store whose readers expect what a UTF-16 store gives them gets texts
// that are not UTF-8 as SQLite turns them into UTF-16: through cells and
// through named rows alike, valid texts byte for byte.
TEST(TableWriter, TextsOfAStoreThatWantsValidUtf8ReadAsFromAUtf16Store) {
    TempDir dir;
    const std::vector<std::string> texts = {"plain", "Z\xC3\xBCrich", "a\xFF" "b", "\xED\xA0\x80", "x\x80y",
                                            "\xC3", "\xF0\x9F\x98\x80", std::string("n\0\xFE", 3)};
    SQLite3Wrapper utf8((dir / "utf8").string());
    ASSERT_EQ(utf8.Open(), SQLITE_OK);
    ASSERT_EQ(utf8.ExecList({"PRAGMA encoding = 'UTF-8'", "CREATE TABLE T (K INTEGER, D VARCHAR)",
                             "CREATE TABLE R (K INTEGER, D VARCHAR)"}),
              SQLITE_OK);
    utf8.validUtf8Texts = true;
    {
        TableWriter cellsWriter(utf8, "T", "test");
        TableWriter rowWriter(utf8, "R", "test");
        ASSERT_EQ(cellsWriter.Begin(), 0u);
        TableCells cells(2);
        for (size_t i = 0; i < texts.size(); ++i) {
            cells.Clear();
            cells.SetInt(0, static_cast<int64_t>(i));
            cells.SetTextRef(1, texts[i]);
            ASSERT_EQ(cellsWriter.Insert({"K", "D"}, cells), 0u) << i;
            SQLite3Row row;
            row.SetInt64("K", static_cast<int64_t>(i));
            row.SetText("D", texts[i]);
            ASSERT_EQ(rowWriter.Insert(row), 0u) << i;
        }
        ASSERT_EQ(cellsWriter.Commit(), 0u);
    }
    ASSERT_EQ(utf8.Close(), SQLITE_OK);
    // The same bytes bound as they are into a UTF-16 store, which SQLite converts.
    SQLite3Wrapper utf16((dir / "utf16").string());
    ASSERT_EQ(utf16.Open(), SQLITE_OK);
    ASSERT_EQ(utf16.Exec("CREATE TABLE T (K INTEGER, D VARCHAR)"), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(utf16.Handle(), "INSERT INTO T VALUES (?, ?)", -1, &stmt, nullptr), SQLITE_OK);
    for (size_t i = 0; i < texts.size(); ++i) {
        sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(i));
        sqlite3_bind_text(stmt, 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ASSERT_EQ(utf16.Close(), SQLITE_OK);

    Db written(dir / "utf8", true);
    Db converted(dir / "utf16", true);
    const auto utf16Texts = converted.Rows("SELECT K, D FROM T ORDER BY K");
    EXPECT_EQ(written.Rows("SELECT K, D FROM T ORDER BY K"), utf16Texts);
    EXPECT_EQ(written.Rows("SELECT K, D FROM R ORDER BY K"), utf16Texts);
    EXPECT_EQ(written.Text("SELECT hex(D) FROM T WHERE K = 1"), "5AC3BC72696368");  // valid: as it was
    EXPECT_EQ(written.Text("SELECT hex(D) FROM T WHERE K = 2"), "61EFBFBD62");     // 0xFF: U+FFFD
}

// Inside a transaction its caller keeps open, a writer's Begin and Commit
// leave that transaction to the caller: the rows stand or fall with it.
TEST(TableWriter, AWriterInsideTheCallersTransactionLeavesItToTheCaller) {
    TempDir dir;
    SQLite3Wrapper db((dir / "store").string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    ASSERT_EQ(db.Exec("CREATE TABLE t (a INTEGER)"), SQLITE_OK);
    auto count = [&db] {
        int64_t rows = -1;
        SQLite3Statement statement = db.CreateStatement("SELECT count(*) FROM t");
        if (statement.Step() == SQLITE_ROW) rows = statement.ColumnInt64(0);
        return rows;
    };
    for (const bool keep : {false, true}) {
        ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
        for (int batch = 0; batch < 2; ++batch) {
            TableWriter writer(db, "t", "test");
            ASSERT_EQ(writer.Begin(), ResultCode::kSuccess);
            TableCells row(1);
            row.SetInt(0, batch);
            ASSERT_EQ(writer.Insert({"a"}, row), ResultCode::kSuccess);
            ASSERT_EQ(writer.Commit(), ResultCode::kSuccess);
        }
        EXPECT_EQ(sqlite3_get_autocommit(db.Handle()), 0) << "the caller's transaction stays open";
        ASSERT_EQ(db.Exec(keep ? "COMMIT" : "ROLLBACK"), SQLITE_OK);
        EXPECT_EQ(count(), keep ? 2 : 0);
    }
    // Without one, the writer's rows are made final by its own Commit.
    {
        TableWriter writer(db, "t", "test");
        ASSERT_EQ(writer.Begin(), ResultCode::kSuccess);
        TableCells row(1);
        row.SetInt(0, 9);
        ASSERT_EQ(writer.Insert({"a"}, row), ResultCode::kSuccess);
        ASSERT_EQ(writer.Commit(), ResultCode::kSuccess);
    }
    EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0);
    EXPECT_EQ(count(), 3);
}
