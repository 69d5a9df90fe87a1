// The table writer with cells that name their columns (the msgstore.db steps):
// a row set by column place must store what the named row with the same
// values stores, and a cell left unset leaves its column to its default.
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"

using namespace testsupport;

namespace {

constexpr const char* kTable = "CREATE TABLE t (_id INTEGER PRIMARY KEY, b_text TEXT, a_num INTEGER, z_gone TEXT, "
                               "c_default INTEGER DEFAULT 7, r_real REAL, m_blob BLOB)";

// Column places deliberately not in name order, so a bind by place would
// land in the wrong column if the order of the named row were not followed.
enum : size_t { kId, kZ, kB, kA, kC, kR, kM, kCount };

TableCells MakeRow() { return TableCells(std::vector<std::string>{"_id", "z_gone", "b_text", "a_num", "c_default", "r_real", "m_blob"}); }

struct Values {
    int64_t id;
    std::string text;
    int64_t number;
    bool nullText;  // SetNull after the text was set
};

void Fill(TableCells& row, const Values& v) {
    row.Clear();
    row.SetInt(kId, v.id);
    row.SetText(kB, v.text);
    if (v.nullText) row.SetNull(kB);
    row.SetInt(kA, v.number);
    row.SetNull(kZ);
    row.SetInt(kC, v.number * 2);
    row.SetDouble(kR, v.number / 4.0);
    row.SetBlob(kM, std::vector<char>(v.text.begin(), v.text.end()));
}

SQLite3Row Named(const Values& v) {
    SQLite3Row row;
    row.SetInt64("_id", v.id);
    row.SetText("b_text", v.text);
    if (v.nullText) row.SetNull("b_text");
    row.SetInt64("a_num", v.number);
    row.SetNull("z_gone");
    row.SetInt64("c_default", v.number * 2);
    row.SetDouble("r_real", v.number / 4.0);
    row.SetBlob("m_blob", std::vector<char>(v.text.begin(), v.text.end()));
    return row;
}

}  // namespace

TEST(TableWriter, NamingCellsStoreWhatTheNamedRowStores) {
    TempDir dir;
    const std::vector<Values> cases = {
        {1, "hello", 5, false}, {2, "", 6, false}, {3, "kept for the log", -9, true}, {4, "\xE2\x82\xAC", 0, false},
        {5, "same numbers as the row before", 0, false}, {6, "", 0, true}};
    for (const bool byPlace : {true, false}) {
        const fs::path path = dir / (byPlace ? "place.db" : "name.db");
        StoreFromSql(path, std::string(kTable) + ";");
        SQLite3Wrapper db(path.string());
        ASSERT_EQ(db.Open(), SQLITE_OK);
        TableWriter step(db, "t", "Test", true);
        TableCells row = MakeRow();
        for (const Values& v : cases) {
            if (byPlace) {
                Fill(row, v);
                ASSERT_EQ(step.Insert(row, nullptr), 0u);
            } else {
                ASSERT_EQ(step.Insert(Named(v)), 0u);
            }
            EXPECT_EQ(step.Changes(), 1);
        }
        // The same id again is refused by OR IGNORE in both forms.
        if (byPlace) {
            Fill(row, cases[0]);
            EXPECT_EQ(step.Insert(row, nullptr), 0u);
        } else {
            EXPECT_EQ(step.Insert(Named(cases[0])), 0u);
        }
        EXPECT_EQ(step.Changes(), 0);
    }
    const std::string query = "SELECT quote(_id), quote(b_text), quote(a_num), quote(z_gone), quote(c_default), quote(r_real), quote(m_blob) FROM t "
                              "ORDER BY _id";
    Db place(dir / "place.db", true);
    Db name(dir / "name.db", true);
    const auto rows = place.Rows(query);
    EXPECT_EQ(rows, name.Rows(query));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4][2], "0");  // bound once for two rows
    EXPECT_EQ(rows[5][4], "0");
    EXPECT_EQ(rows[1][1], "NULL");  // an empty text
    EXPECT_EQ(rows[2][1], "NULL");  // a text set to NULL afterwards
    EXPECT_EQ(rows[2][2], "-9");
    EXPECT_EQ(rows[2][5], "-2.25");
    EXPECT_EQ(rows[0][6], "X'68656C6C6F'");
}

TEST(TableWriter, AnUnsetCellLeavesItsColumnToItsDefaultAndAFailedRowIsLogged) {
    TempDir dir;
    const fs::path path = dir / "s.db";
    StoreFromSql(path, std::string(kTable) + ";");
    SQLite3Wrapper db(path.string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    TableWriter step(db, "t", "Test");
    TableCells row = MakeRow();
    Fill(row, {1, "a", 3, false});
    ASSERT_EQ(step.Insert(row, nullptr), 0u);

    // A row without c_default: the column is left out, so its default applies.
    row.Clear();
    row.SetInt(kId, 2);
    row.SetText(kB, "b");
    row.SetInt(kA, 4);
    row.SetNull(kZ);
    row.SetNull(kR);
    row.SetNull(kM);
    EXPECT_FALSE(row.Complete());
    ASSERT_EQ(step.Insert(row, nullptr), 0u);
    // Back to the full row after the other statement.
    Fill(row, {3, "c", 5, false});
    ASSERT_EQ(step.Insert(row, nullptr), 0u);

    // A duplicate id without OR IGNORE fails, with the detail and the row's
    // table and key in the line, never its other values (a message's text).
    const size_t logStart = LogSize();
    Fill(row, {3, "a private text", 8, false});
    EXPECT_EQ(step.Insert(row, [] { return std::string(" which:{dup row}"); }), ResultCode::kInsertFailed);
    const std::string log = LogSince(logStart);
    EXPECT_NE(log.find("Insert failed! which:{dup row} table:{t} key:{_id=3}"), std::string::npos) << log;
    EXPECT_EQ(log.find("private"), std::string::npos) << log;

    Db check(path, true);
    EXPECT_EQ(check.Rows("SELECT _id, b_text, a_num, c_default FROM t ORDER BY _id"),
              (std::vector<std::vector<std::string>>{{"1", "a", "3", "6"}, {"2", "b", "4", "7"}, {"3", "c", "5", "10"}}));
}

TEST(TableWriter, ARowLeftToTheCallerIsNotLoggedAndGivesSQLitesCode) {
    TempDir dir;
    const fs::path path = dir / "s.db";
    StoreFromSql(path, std::string(kTable) + ";");
    SQLite3Wrapper db(path.string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    TableWriter step(db, "t", "Test");
    step.LeaveFailuresToCaller();
    TableCells row = MakeRow();
    Fill(row, {1, "a", 3, false});
    ASSERT_EQ(step.Insert(row, nullptr), 0u);

    const size_t logStart = LogSize();
    Fill(row, {1, "dup", 8, false});
    EXPECT_EQ(step.Insert(row, nullptr), ResultCode::kInsertFailed);
    EXPECT_EQ(step.FailedResult() & 0xff, SQLITE_CONSTRAINT);
    // The connection still tells why, for the caller's own line.
    EXPECT_NE(db.GetErrorMessage().find("UNIQUE"), std::string::npos) << db.GetErrorMessage();
    // The statement is still good for the next row.
    Fill(row, {2, "b", 4, false});
    EXPECT_EQ(step.Insert(row, nullptr), 0u);

    // A table the store lacks: 1304 and SQLite's code, again without a line.
    TableWriter missing(db, "absent", "Test");
    missing.LeaveFailuresToCaller();
    EXPECT_EQ(missing.Insert(row, nullptr), ResultCode::kPrepareFailed);
    EXPECT_EQ(missing.FailedResult(), SQLITE_ERROR);
    EXPECT_EQ(LogSince(logStart), "");

    Db check(path, true);
    EXPECT_EQ(check.Int("SELECT count(*) FROM t"), 2);
}

// Whichever way a row comes, a failure line names it by its table and key: the
// fixed cells, the named row, a table whose key is two texts, a table without
// a key of its own (then by its place among the rows written). None of the
// row's other values, a message's text or its bytes, is in the line.
TEST(TableWriter, AFailedRowIsNamedByItsTableAndKeyNotByItsContent) {
    const std::string secret = "a private text that must stay out of the log";
    struct Case {
        const char* name;
        const char* table;
        std::function<uint32_t(TableWriter&)> insertTwice;  // the second insert fails
        const char* named;
    };
    const std::vector<Case> cases = {
        {"fixed cells", "t",
         [&](TableWriter& w) {
             TableCells row = MakeRow();
             Fill(row, {5, secret, 1, false});
             if (w.Insert(row, nullptr) != 0) return 0u;
             return w.Insert(row, nullptr);
         },
         "table:{t} key:{_id=5}"},
        {"a named row", "t",
         [&](TableWriter& w) {
             if (w.Insert(Named({6, secret, 1, false})) != 0) return 0u;
             return w.Insert(Named({6, secret, 1, false}), " key_id:{k6}");
         },
         "Insert failed! key_id:{k6} table:{t} key:{_id=6}"},
        {"a key of two texts", "pair",
         [&](TableWriter& w) {
             SQLite3Row row;
             row.SetText("jid", "49170@s.whatsapp.net");
             row.SetText("kind", "x");
             row.SetText("body", secret);
             if (w.Insert(row) != 0) return 0u;
             return w.Insert(row);
         },
         "table:{pair} key:{jid=49170@s.whatsapp.net,kind=x}"},
        {"no key of its own", "loose",
         [&](TableWriter& w) {
             SQLite3Row row;
             row.SetText("body", secret);
             if (w.Insert(row) != 0) return 0u;
             row.SetNull("body");
             return w.Insert(row);
         },
         "table:{loose} key:{the row after 1 written}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "s.db";
        StoreFromSql(path, std::string(kTable) +
                               "; CREATE TABLE pair (jid TEXT, kind TEXT, body TEXT, PRIMARY KEY (jid, kind));"
                               "CREATE TABLE loose (body TEXT NOT NULL);");
        SQLite3Wrapper db(path.string());
        ASSERT_EQ(db.Open(), SQLITE_OK);
        TableWriter step(db, c.table, "Test");
        const size_t logStart = LogSize();
        EXPECT_EQ(c.insertTwice(step), ResultCode::kInsertFailed);
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find(c.named), std::string::npos) << log;
        EXPECT_EQ(log.find("private"), std::string::npos) << log;
        EXPECT_EQ(db.lastFailure & 0xff, SQLITE_CONSTRAINT);
    }
}
