// The table writer of the iOS stores: rows of a fixed column list whose cells
// change kind and value from row to row arrive each with its own values, also
// when a cell repeats the row before (the writer then leaves it bound).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/IosTableWriter.h"

using namespace testsupport;

namespace {

enum Column : size_t { kA, kB, kC, kD, kColumnCount };

struct Cell {
    char kind;  // 'i' integer, 'f' float, 't' text, 'b' blob, 'n' NULL, '-' left unset
    int64_t integer;
    double real;
    std::string text;
};

void Fill(IosCells& cells, size_t column, const Cell& cell) {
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

TEST(IosTableWriter, EveryRowGetsItsOwnCellsWhateverTheRowBeforeHeld) {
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
        IosTableWriter writer(db, "T", "test");
        ASSERT_EQ(writer.Begin(), ResultCode::kSuccess);
        IosCells cells(kColumnCount);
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
