// The generic table model: declared kinds, storage classes kept as stored,
// bound parameters, and the failures a reader must be able to tell apart.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "custom_src/whatsapp/paths/DbOneTableData.h"

using namespace testsupport;

namespace {

// Looks a column up by name and hands back the line's own field. A missing name is recorded as a
// failure, yet the test goes on: the shared empty field stands in, so callers can read a member
// without a null check.
const DbOneFieldData& Cell(const DbOneLineData& line, const std::string& name) {
    const DbOneFieldData* cell = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function must return one.
    EXPECT_TRUE(line.FindColumn(name, cell)) << name;
    static const DbOneFieldData kNone;
    return cell ? *cell : kNone;
}

// Fails the statement's step from the second row on.
void FailFromSecondRow(sqlite3_context* context, int, sqlite3_value**) {
    // The counter belongs to whoever registered the function, so it carries over from row to row
    // and is not reset here. Starting from 0, the first call yields 1 and the second raises the
    // error.
    int* calls = static_cast<int*>(sqlite3_user_data(context));
    if (++*calls >= 2) {
        sqlite3_result_error(context, "broken page", -1);
    } else {
        sqlite3_result_int(context, 1);
    }
}

}  // namespace

// Pins the numeric kind codes and the matching rule. The match is case-sensitive ("integer
// unsigned" gives 5) and needs the whole word: INT and BIGINT give 5, UNSIGNED BIG INTEGER gives
// 1. It may sit inside a longer word, as TEXT does in CONTEXT, and TEXT wins over BLOB when both
// occur.
TEST(TableModel, DeclaredTypeIsFoundByWordAnywhereInTheType) {
    TempDir dir;
    Db db(dir / "t.db");
    // SQLite reports a bare lower-case "integer" as INTEGER, so the case test uses a longer type.
    db.Exec(
        "CREATE TABLE t(a integer unsigned, b INT, c BIGINT, d DOUBLE, e DATETIME, f UNSIGNED BIG INTEGER, g CONTEXT,"
        " h TEXT BLOB, i VARCHAR(20), j REAL, k TIMESTAMP, l FLOAT, m BLOB, n BOOLEAN, o);"
        "INSERT INTO t VALUES(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1);");
    DbOneTableData table;
    // An expression has no declared type in SQLite, and neither has the untyped column o; both
    // must come out as 5.
    ASSERT_EQ(QueryDatabase(db.handle(), "SELECT *, a + 1 AS expr FROM t", table), 0u);
    ASSERT_EQ(table.lines.size(), 1u);
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"a", 5}, {"b", 5}, {"c", 5}, {"d", 5}, {"e", 5}, {"f", 1}, {"g", 3}, {"h", 3},
        {"i", 3}, {"j", 2}, {"k", 2}, {"l", 2}, {"m", 4}, {"n", 1}, {"o", 5}, {"expr", 5}};
    const DbOneLineData& line = table.lines.front();
    ASSERT_EQ(line.fields.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(line.fields[i].name, expected[i].first);
        EXPECT_EQ(line.fields[i].declaredType, expected[i].second) << expected[i].first;
    }
}

TEST(TableModel, ValuesKeepTheirStorageClass) {
    TempDir dir;
    Db db(dir / "t.db");
    // INTEGER affinity converts only text that looks like a number, so 'not a number' stays TEXT
    // in the integer column.
    db.Exec(
        "CREATE TABLE t(id INTEGER, n INTEGER, r REAL, s TEXT, b BLOB);"
        "INSERT INTO t VALUES(1, NULL, 2.5, 'x', x'00ff10');"
        "INSERT INTO t VALUES(2, 'not a number', NULL, NULL, x'');");
    DbOneTableData table;
    ASSERT_EQ(QueryDatabase(db.handle(), "SELECT * FROM t ORDER BY id", table), 0u);
    ASSERT_EQ(table.lines.size(), 2u);

    // The declared and the stored kind are separate: a NULL leaves intValue at 0, so only
    // valueType tells it from a real zero.
    const DbOneFieldData& nullInteger = Cell(table.lines[0], "n");
    EXPECT_EQ(nullInteger.declaredType, DbValueKind::kInteger);
    EXPECT_EQ(nullInteger.valueType, DbValueKind::kNull);
    EXPECT_EQ(nullInteger.intValue, 0);
    EXPECT_TRUE(nullInteger.text.empty());
    EXPECT_EQ(Cell(table.lines[0], "r").realValue, 2.5);
    EXPECT_EQ(Cell(table.lines[0], "s").text, "x");
    // The leading zero byte shows that the blob is copied by length, not up to a terminator.
    EXPECT_EQ(Cell(table.lines[0], "b").blob, (std::vector<char>{'\0', '\xff', '\x10'}));

    const DbOneFieldData& textInInteger = Cell(table.lines[1], "n");
    EXPECT_EQ(textInInteger.declaredType, DbValueKind::kInteger);
    EXPECT_EQ(textInInteger.valueType, DbValueKind::kText);
    EXPECT_EQ(textInInteger.text, "not a number");
    EXPECT_EQ(textInInteger.intValue, 0);
    // An empty blob is not NULL: the kind has to survive even with no bytes to copy.
    EXPECT_EQ(Cell(table.lines[1], "b").valueType, DbValueKind::kBlob);
    EXPECT_TRUE(Cell(table.lines[1], "b").blob.empty());
}

TEST(TableModel, RowsAccumulateAndParametersAreBound) {
    TempDir dir;
    Db db(dir / "t.db");
    db.Exec("CREATE TABLE t(id INTEGER, name TEXT); INSERT INTO t VALUES(1,'a'),(2,'b'),(3,'x'' OR 1=1 --');");
    DbOneTableData table;
    ASSERT_EQ(QueryDatabase(db.handle(), "SELECT name FROM t WHERE id = ?", table, {int64_t{2}}), 0u);
    // A query without rows leaves what is there.
    ASSERT_EQ(QueryDatabase(db.handle(), "SELECT name FROM t WHERE id > 100", table), 0u);
    // A text parameter is a value, never SQL.
    ASSERT_EQ(QueryDatabase(db.handle(), "SELECT id FROM t WHERE name = ?", table, {std::string("x' OR 1=1 --")}), 0u);
    // One row from the first query, none from the second, one from the third. Had the text been
    // spliced in as SQL, OR 1=1 would have matched all three rows and left four lines. Each line
    // keeps its own query's column names.
    ASSERT_EQ(table.lines.size(), 2u);
    EXPECT_EQ(Cell(table.lines[0], "name").text, "b");
    EXPECT_EQ(Cell(table.lines[1], "id").intValue, 3);
}

TEST(TableModel, PrepareAndStepFailuresAreReported) {
    TempDir dir;
    Db db(dir / "t.db");
    db.Exec("CREATE TABLE t(id INTEGER); INSERT INTO t VALUES(1),(2),(3);");
    DbOneTableData table;
    size_t before = LogSize();
    EXPECT_EQ(QueryDatabase(db.handle(), "SELECT * FROM missing", table), 1304u);
    EXPECT_TRUE(table.lines.empty());
    EXPECT_NE(LogSince(before).find("QueryDatabase: no such table: missing(SELECT * FROM missing)"),
              std::string::npos);

    int calls = 0;
    // Registered without SQLITE_DETERMINISTIC, so SQLite calls it for every row instead of
    // computing the argument-free call once.
    ASSERT_EQ(sqlite3_create_function(db.handle(), "fail_from_second_row", 0, SQLITE_UTF8, &calls, FailFromSecondRow,
                                      nullptr, nullptr),
              SQLITE_OK);
    // A step that breaks off part way is a failure, not a shorter result.
    EXPECT_EQ(QueryDatabase(db.handle(), "SELECT id, fail_from_second_row() FROM t", table), 1307u);
    // The row read before the error stays in the table, so a caller must check the code and not
    // whether lines arrived.
    ASSERT_EQ(table.lines.size(), 1u);
    EXPECT_NE(LogSince(before).find("broken page"), std::string::npos);
}

TEST(TableModel, FindColumnTakesTheFirstOfTwoNamesAndLogsAMissingOne) {
    TempDir dir;
    Db db(dir / "t.db");
    db.Exec(
        "CREATE TABLE a(id INTEGER, v TEXT); CREATE TABLE b(id INTEGER, v TEXT);"
        "INSERT INTO a VALUES(1,'left'); INSERT INTO b VALUES(1,'right');");
    DbOneTableData table;
    // SQLite names both result columns plain "v", without the table, so the name alone cannot tell
    // them apart.
    ASSERT_EQ(QueryDatabase(db.handle(), "SELECT a.v, b.v FROM a JOIN b ON a.id = b.id", table), 0u);
    ASSERT_EQ(table.lines.size(), 1u);
    EXPECT_EQ(Cell(table.lines[0], "v").text, "left");

    size_t before = LogSize();
    const DbOneFieldData* cell = nullptr;
    // Unlike column names in SQL, the lookup is case-sensitive. A miss leaves the pointer null,
    // which Cell relies on.
    EXPECT_FALSE(table.lines[0].FindColumn("V", cell));
    EXPECT_EQ(cell, nullptr);
    EXPECT_NE(LogSince(before).find("No such column: V"), std::string::npos);
}
