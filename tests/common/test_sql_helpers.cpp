// The free SQL helpers: one-number queries, raw closing, WAL files, the
// null-if-empty and list binders, existence checks, ExecList and the
// value-only column readers, on real SQLite files.
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/RunState.h"

using namespace testsupport;

namespace {

// Walks SQLite's own list of the connection's statements: a null second argument gives the first,
// and each one found leads to the next. A statement stays on that list until it is finalized,
// whether it was reset or ran to its end, so a count above 0 after a helper returns means the
// helper left one behind.
int PendingStatements(sqlite3* db) {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++count;
    return count;
}

// Three rows, inserted in this order, so their rowids 1, 2, 3 match n. The tests below depend on
// both the values and the order: 'b' matches two rows, n sums to 6, and the row with n = 3 is read
// last in rowid order.
const char* kNumbersSql =
    "CREATE TABLE t(name TEXT, n INTEGER);"
    "INSERT INTO t VALUES ('a', 1), ('b', 2), ('b', 3);";

}  // namespace

// Runs each query through three forms of the helper: the wrapper with a 64-bit result, a raw
// handle with a 64-bit result, and a raw handle with a 32-bit result. All three must agree on the
// code and on what happens to the output.
TEST(SqlHelpers, OneNumberQueriesGiveTheirCodes) {
    struct Case {
        const char* what;
        std::string sql;
        SqlParams parameters;
        uint32_t code;
        int64_t value;  // -1: out left unchanged
    };
    // Worked cases: name 'b' with n > 2 leaves one row of the two, so the count is 1. The bind
    // failure passes a value to a query that has no parameter, so position 1 is out of range. The
    // step failure takes abs() of the smallest 64-bit integer, whose positive counterpart does not
    // fit; SQLite reports that as an overflow when the statement runs, not when it is prepared.
    const std::vector<Case> cases = {
        {"a row", "SELECT 41 + 1", {}, ResultCode::kSuccess, 42},
        {"no row gives 0", "SELECT n FROM t WHERE 0", {}, ResultCode::kSuccess, 0},
        {"parameters in order", "SELECT count(*) FROM t WHERE name = ? AND n > ?", {"b", 2},
         ResultCode::kSuccess, 1},
        {"a store value stays a value", "SELECT count(*) FROM t WHERE name = ?", {"x' OR '1'='1"},
         ResultCode::kSuccess, 0},
        {"prepare fails", "SELEC 1", {}, ResultCode::kPrepareFailed, -1},
        {"bind fails", "SELECT 1", {5}, ResultCode::kBindFailed, -1},
        {"step fails", "SELECT abs(-9223372036854775807 - 1)", {}, ResultCode::kQueryFailed, -1},
    };
    TempDir dir;
    StoreFromSql(dir / "a.db", kNumbersSql);
    SQLite3Wrapper wrapper((dir / "a.db").string());
    ASSERT_EQ(wrapper.Open(), SQLITE_OK);
    sqlite3* raw = nullptr;
    // A second connection to the same file, for the forms that take a bare handle. Each connection
    // has its own statement list, so leaks are counted apart for the wrapper and for this handle.
    ASSERT_EQ(sqlite3_open((dir / "a.db").string().c_str(), &raw), SQLITE_OK);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log position is taken just before the call, so the search below sees what this call
        // wrote and not a matching line from an earlier case.
        size_t before = LogSize();
        // Starts at -1 to tell the two kinds of zero-row outcome apart: a query without rows
        // writes 0 and succeeds, while a failure must leave the -1 in place.
        int64_t out64 = -1;
        EXPECT_EQ(GetIntFieldValue(wrapper, c.sql, out64, c.parameters), c.code);
        EXPECT_EQ(out64, c.value);
        if (c.code == ResultCode::kPrepareFailed)
            EXPECT_NE(LogSince(before).find("[GetIntFieldValue]("), std::string::npos);

        // Taken anew because the raw form words its prepare failure differently from the wrapper
        // form, and each must be found in its own part of the log.
        before = LogSize();
        out64 = -1;
        EXPECT_EQ(GetIntFieldValue(raw, c.sql, out64, c.parameters), c.code);
        EXPECT_EQ(out64, c.value);
        if (c.code == ResultCode::kPrepareFailed)
            EXPECT_NE(LogSince(before).find("Sqlite statement prepare fail! Error message: {"), std::string::npos);

        int32_t out32 = -1;
        EXPECT_EQ(GetIntValueBySql(raw, c.sql, out32, c.parameters), c.code);
        EXPECT_EQ(out32, c.value);
        // Every path releases its statement.
        EXPECT_EQ(PendingStatements(raw), 0);
        EXPECT_EQ(PendingStatements(wrapper.Handle()), 0);
    }
    // Nothing closes a bare handle when it goes out of scope, so the test has to do it. The 0 also
    // shows that no statement kept the connection busy.
    EXPECT_EQ(CloseSqliteHandle(raw, nullptr), 0);
}

// Goes through the outcomes of a close in turn: nothing to close, a close that succeeds but passes
// on a statement's error, and a close that fails and can be tried again.
TEST(SqlHelpers, CloseSqliteHandle) {
    EXPECT_EQ(CloseSqliteHandle(nullptr, nullptr), 0);

    TempDir dir;
    StoreFromSql(dir / "a.db", "CREATE TABLE u(k INTEGER UNIQUE); INSERT INTO u VALUES (1);");
    const std::string path = (dir / "a.db").string();

    // The finalize repeats a failed last step, even though the close succeeds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* failing = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO u VALUES (1)", -1, &failing, nullptr), SQLITE_OK);
    // The step has to run first: finalizing a statement that was never stepped returns success,
    // and there would be no error to repeat. k = 1 is already stored in the UNIQUE column, so the
    // insert is refused.
    ASSERT_EQ(sqlite3_step(failing), SQLITE_CONSTRAINT);
    // Left standing on a row and not handed to the close. SQLite refuses to close a connection
    // that still has such a statement, so the helper must find and finalize it. Both statement
    // pointers are dead after the call and must not be used again.
    sqlite3_stmt* leftover = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT k FROM u", -1, &leftover, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(leftover), SQLITE_ROW);
    EXPECT_EQ(CloseSqliteHandle(db, failing), SQLITE_CONSTRAINT);  // leftover went in the busy path

    // A connection that stays busy (an unfinished backup) is 1310 with its line.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The destination of the backup; the connection under test is its source. A backup is not a
    // statement, so finalizing every statement does not free the connection and the close still
    // fails.
    sqlite3* target = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &target), SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", db, "main");
    ASSERT_NE(backup, nullptr);
    const size_t before = LogSize();
    // After this failure the handle is still open and still belongs to the caller, which is why it
    // can be closed again at the end of the test.
    EXPECT_EQ(CloseSqliteHandle(db, nullptr), static_cast<int>(ResultCode::kCloseFailed));
    EXPECT_NE(LogSince(before).find("sqlite close error, error meesage:{"), std::string::npos);
    // The backup has to end before either connection is closed, since it holds on to both. Once it
    // is finished, the same close that failed above returns 0.
    sqlite3_backup_finish(backup);
    sqlite3_close(target);
    EXPECT_EQ(CloseSqliteHandle(db, nullptr), 0);
}

TEST(SqlHelpers, CreateEmptyWalFile) {
    TempDir dir;
    const std::string store = (dir / "s.db").string();
    // Gives the file some content first, so that a size of 0 afterwards proves it was emptied and
    // not merely found to exist.
    WriteFile(store + "-wal", "old log content");
    EXPECT_EQ(CreateEmptyWalFile(store), ResultCode::kSuccess);
    ASSERT_TRUE(fs::exists(store + "-wal"));
    EXPECT_EQ(fs::file_size(store + "-wal"), 0u);

    // The store itself does not exist here: the log file is made from the path alone, and it is
    // enough that the folder is there.
    EXPECT_EQ(CreateEmptyWalFile((dir / "new.db").string()), ResultCode::kSuccess);
    EXPECT_TRUE(fs::exists(dir / "new.db-wal"));
    // The folder "no" was not created, so the file cannot be made, and the helper reports this
    // instead of creating the folder.
    EXPECT_EQ(CreateEmptyWalFile((dir / "no" / "folder.db").string()), ResultCode::kWalCreateFailed);
}

// Each binder on one parameter, read back as type and quoted value.
TEST(SqlHelpers, NullIfEmptyBinders) {
    using Bind = std::function<bool(SQLite3Statement&)>;
    struct Case {
        const char* what;
        // Gives a bool so that one table can hold both families: the member and raw binders return
        // an SQLite code, which ok() converts, while the TryBind functions return a bool
        // themselves. The TryBind functions also take the value before the position, unlike the
        // others.
        Bind bind;
        const char* stored;
    };
    auto ok = [](int code) { return code == SQLITE_OK; };
    // The families differ at the edges, so one cannot simply replace another. For 1e-16 with the
    // flag set, BindDoubleOrNull stores NULL but TryBindDoubleOrNull stores the value; -0.0 is
    // empty for both, as it equals 0. Without the flag, an empty base64 text gives a zero-length
    // blob, whereas BindBlobOrNull given no bytes stores NULL. "AAE=" decodes to the two bytes 00
    // 01.
    const std::vector<Case> cases = {
        {"member double 1e-16 is empty", [&](SQLite3Statement& s) { return ok(s.BindDoubleOrNull(1, 1e-16, true)); },
         "null:NULL"},
        {"member double -0.0 is empty", [&](SQLite3Statement& s) { return ok(s.BindDoubleOrNull(1, -0.0, true)); },
         "null:NULL"},
        {"member double 1e-15 is a value", [&](SQLite3Statement& s) { return ok(s.BindDoubleOrNull(1, 1e-15, true)); },
         "real:1.0e-15"},
        {"raw double 1e-16 is empty", [&](SQLite3Statement& s) { return ok(BindDoubleOrNull(s.Handle(), 1, 1e-16, true)); },
         "null:NULL"},
        {"raw double 1e-15 is a value",
         [&](SQLite3Statement& s) { return ok(BindDoubleOrNull(s.Handle(), 1, 1e-15, true)); }, "real:1.0e-15"},
        {"try double -0.0 is empty", [](SQLite3Statement& s) { return TryBindDoubleOrNull(-0.0, 1, s.Handle(), true); },
         "null:NULL"},
        {"try double 1e-16 is a value", [](SQLite3Statement& s) { return TryBindDoubleOrNull(1e-16, 1, s.Handle(), true); },
         "real:1.0e-16"},
        {"member int64 0 without flag", [&](SQLite3Statement& s) { return ok(s.BindInt64OrNull(1, 0, false)); },
         "integer:0"},
        {"member int64 0 with flag", [&](SQLite3Statement& s) { return ok(s.BindInt64OrNull(1, 0, true)); },
         "null:NULL"},
        {"raw int64 0 without flag", [&](SQLite3Statement& s) { return ok(BindInt64OrNull(s.Handle(), 1, 0, false)); },
         "integer:0"},
        {"try int64 0 with flag", [](SQLite3Statement& s) { return TryBindInt64OrNull(0, 1, s.Handle(), true); },
         "null:NULL"},
        {"member int 0 with flag", [&](SQLite3Statement& s) { return ok(s.BindIntOrNull(1, 0, true)); }, "null:NULL"},
        {"raw int 3 with flag", [&](SQLite3Statement& s) { return ok(BindIntOrNull(s.Handle(), 1, 3, true)); },
         "integer:3"},
        {"member text empty with flag", [&](SQLite3Statement& s) { return ok(s.BindTextOrNull(1, "", true)); },
         "null:NULL"},
        {"member text empty without flag", [&](SQLite3Statement& s) { return ok(s.BindTextOrNull(1, "", false)); },
         "text:''"},
        {"raw text empty with flag", [&](SQLite3Statement& s) { return ok(BindTextOrNull(s.Handle(), 1, "", true)); },
         "null:NULL"},
        {"try text", [](SQLite3Statement& s) { return TryBindTextOrNull("it's", 1, s.Handle(), true); }, "text:'it''s'"},
        {"base64 empty without flag is a zero-length blob",
         [](SQLite3Statement& s) { return TryBindBase64BlobOrNull("", 1, s.Handle(), false); }, "blob:X''"},
        {"base64 empty with flag", [](SQLite3Statement& s) { return TryBindBase64BlobOrNull("", 1, s.Handle(), true); },
         "null:NULL"},
        {"base64 decoded", [](SQLite3Statement& s) { return TryBindBase64BlobOrNull("AAE=", 1, s.Handle(), true); },
         "blob:X'0001'"},
        {"member blob without bytes is NULL even without flag",
         [&](SQLite3Statement& s) { return ok(s.BindBlobOrNull(1, {}, false)); }, "null:NULL"},
        {"raw blob without bytes is NULL even without flag",
         [&](SQLite3Statement& s) { return ok(BindBlobOrNull(s.Handle(), 1, {}, false)); }, "null:NULL"},
        {"raw blob", [&](SQLite3Statement& s) { return ok(BindBlobOrNull(s.Handle(), 1, {'\x01'}, true)); },
         "blob:X'01'"},
    };
    TempDir dir;
    SQLite3Wrapper wrapper((dir / "a.db").string());
    ASSERT_EQ(wrapper.Open(), SQLITE_OK);
    // The one parameter is used twice, so a single bind supplies both the type and the quoted
    // value. NULL, an empty text and a zero-length blob come out as null:NULL, text:'' and
    // blob:X'', which a plain read of the column could not tell apart.
    SQLite3Statement probe = wrapper.CreateStatement("SELECT typeof(?1) || ':' || quote(?1)");
    ASSERT_EQ(probe.Code(), SQLITE_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the statement on a row, and SQLite refuses a bind until it is
        // reset. The reset keeps the old values, so they are cleared separately.
        sqlite3_reset(probe.Handle());
        sqlite3_clear_bindings(probe.Handle());
        sqlite3_bind_text(probe.Handle(), 1, "unbound", -1, SQLITE_STATIC);  // so that NULL must come from the binder
        EXPECT_TRUE(c.bind(probe));
        ASSERT_EQ(probe.Step(), SQLITE_ROW);
        EXPECT_EQ(probe.GetColumnString(0), c.stored);
    }
}

// The second argument is the position at which binding stops, itself not bound. Running out of
// values and running into that position both count as success; a bind that SQLite refuses does
// not.
TEST(SqlHelpers, ListBindersStopAtEndOrAtTheLastValue) {
    struct Case {
        const char* what;
        std::function<bool(sqlite3_stmt*)> bind;
        bool result;
        const char* stored;
    };
    // Traced: ints from 2 below 4 put 7 at position 2 and 8 at position 3, then stop, so 9 is
    // dropped without an error. An empty text in a list becomes NULL, not ''. In the last case 1
    // goes to position 6, then 2 is refused at position 7, which the query does not have; the call
    // fails but the 1 stays bound.
    const std::vector<Case> cases = {
        {"three texts from 1 below 6",
         [](sqlite3_stmt* s) { return BindTextList(1, 6, {"a", "", "c"}, s); }, true, "'a',NULL,'c',NULL,NULL,NULL"},
        {"eight texts from 1 below 6",
         [](sqlite3_stmt* s) { return BindTextList(1, 6, {"1", "2", "3", "4", "5", "6", "7", "8"}, s); }, true,
         "'1','2','3','4','5',NULL"},
        {"ints from 2 below 4", [](sqlite3_stmt* s) { return BindIntList(2, 4, {7, 8, 9}, s); }, true,
         "NULL,7,8,NULL,NULL,NULL"},
        {"nothing to bind", [](sqlite3_stmt* s) { return BindIntList(1, 6, {}, s); }, true,
         "NULL,NULL,NULL,NULL,NULL,NULL"},
        {"a position past the parameters fails", [](sqlite3_stmt* s) { return BindIntList(6, 9, {1, 2}, s); }, false,
         "NULL,NULL,NULL,NULL,NULL,1"},
    };
    TempDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "a.db").string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT quote(?1)||','||quote(?2)||','||quote(?3)||','||quote(?4)||','||"
                                 "quote(?5)||','||quote(?6)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        EXPECT_EQ(c.bind(stmt), c.result);
        // The statement is run even after a failed bind: the row shows which values were bound
        // before the failure.
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(GetStmtColumnText(stmt, 0), c.stored);
    }
    // The statement is handed over with the connection, so it is not finalized here. Its last step
    // gave a row, so there is no error for the close to pass on.
    EXPECT_EQ(CloseSqliteHandle(db, stmt), 0);
}

TEST(SqlHelpers, ExistenceChecks) {
    TempDir dir;
    StoreFromSql(dir / "a.db", "CREATE TABLE ZWAMESSAGE(Z_PK INTEGER, ZTEXT TEXT); CREATE VIEW V AS SELECT 1;");
    SQLite3Wrapper wrapper((dir / "a.db").string());
    ASSERT_EQ(wrapper.Open(), SQLITE_OK);

    // The same position serves the whole test. The size check below shows that nothing was logged
    // up to there, so the lines found later come from the failing calls that follow it.
    const size_t before = LogSize();
    EXPECT_TRUE(CheckIsFieldExist(wrapper.Handle(), "ZWAMESSAGE", "ZTEXT"));
    EXPECT_FALSE(CheckIsFieldExist(wrapper.Handle(), "ZWAMESSAGE", "ZNOPE"));
    EXPECT_FALSE(CheckIsFieldExist(wrapper.Handle(), "ZMISSING", "ZTEXT"));
    EXPECT_TRUE(CheckIsTableExist(wrapper.Handle(), "ZWAMESSAGE"));
    EXPECT_FALSE(CheckIsTableExist(wrapper.Handle(), "V"));
    EXPECT_TRUE(CheckIsTableExist(wrapper, "ZWAMESSAGE"));
    EXPECT_FALSE(CheckIsTableExist(wrapper, "ZMISSING"));
    EXPECT_EQ(LogSize(), before) << LogSince(before);  // a missing table or column is not an error
    EXPECT_EQ(PendingStatements(wrapper.Handle()), 0);

    // A query that cannot be prepared is the one logged case.
    EXPECT_FALSE(CheckIsFieldExist(nullptr, "ZWAMESSAGE", "ZTEXT"));
    EXPECT_NE(LogSince(before).find("[CheckIsFieldExist]("), std::string::npos);
    // With the connection closed the query cannot be prepared. The check still answers false, as
    // for a missing table, and only the log line tells the two apart.
    wrapper.Close();
    EXPECT_FALSE(CheckIsTableExist(wrapper, "ZWAMESSAGE"));
    EXPECT_NE(LogSince(before).find("[CheckIsTableExist]("), std::string::npos);
    EXPECT_EQ(GetSqliteErrorMessage(wrapper), "");
}

TEST(SqlHelpers, ExecListStopsAtTheFirstFailure) {
    TempDir dir;
    SQLite3Wrapper wrapper((dir / "a.db").string());
    ASSERT_EQ(wrapper.Open(), SQLITE_OK);
    // The second statement fails because its table does not exist. The list is not undone as a
    // whole: table first stays, and the third statement is not run. A caller that needs all or
    // nothing has to open a transaction around the list.
    const int32_t result =
        wrapper.ExecList({"CREATE TABLE first(x)", "INSERT INTO missing VALUES (1)", "CREATE TABLE third(x)"});
    EXPECT_EQ(result, SQLITE_ERROR);
    EXPECT_EQ(wrapper.Code(), SQLITE_ERROR);
    // Read before the table checks below, because SQLite keeps just the error text of the latest
    // call on a connection, and those checks run queries of their own.
    EXPECT_NE(GetSqliteErrorMessage(wrapper).find("missing"), std::string::npos);
    EXPECT_TRUE(wrapper.CheckTableExistFromDb("first"));
    EXPECT_FALSE(wrapper.CheckTableExistFromDb("third"));

    // Rows of a query in the list are logged, NULL shown as such.
    const size_t before = LogSize();
    EXPECT_EQ(wrapper.ExecList({"SELECT 1 AS one, NULL AS two"}), SQLITE_OK);
    const std::string log = LogSince(before);
    EXPECT_NE(log.find("one = 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("two = NULL\n"), std::string::npos) << log;
    EXPECT_EQ(wrapper.ExecList({}), SQLITE_OK);
}

// ReadColumn and ReadStmtColumn give the values GetRow gives, with no types.
TEST(SqlHelpers, ValueOnlyColumnReaders) {
    TempDir dir;
    SQLite3Wrapper wrapper((dir / "a.db").string());
    ASSERT_EQ(wrapper.Open(), SQLITE_OK);
    // One column for each of SQLite's storage classes. The aliases matter, as the rows are keyed
    // by column name.
    SQLite3Statement query = wrapper.CreateStatement("SELECT 3 AS i, 2.5 AS r, 'tx' AS s, X'0102' AS b, NULL AS n");
    ASSERT_EQ(query.Step(), SQLITE_ROW);
    // Taken as the reference while the statement stands on its row. No step follows, so both
    // readers below read that same row again.
    const SQLite3Row typed = query.GetRow();

    const std::vector<std::pair<const char*, std::function<void(SQLite3Row&, int)>>> readers = {
        {"ReadColumn", [&](SQLite3Row& row, int i) { query.ReadColumn(i, row); }},
        {"ReadStmtColumn", [&](SQLite3Row& row, int i) { ReadStmtColumn(query.Handle(), i, row); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        SQLite3Row row;
        for (int i = 0; i < 5; ++i) read(row, i);
        // The absence of types is what sets these rows apart from those of GetRow, and it is why
        // the insert at the end of the loop is refused.
        EXPECT_TRUE(row.types.empty());
        EXPECT_EQ(row.GetInt64("i"), typed.GetInt64("i"));
        EXPECT_EQ(row.GetDouble("r"), typed.GetDouble("r"));
        EXPECT_EQ(row.GetText("s"), typed.GetText("s"));
        EXPECT_EQ(row.GetBlob("b"), typed.GetBlob("b"));
        EXPECT_EQ(row.GetBlob("b"), (std::vector<char>{'\x01', '\x02'}));
        // A NULL column leaves no entry in any of the four value maps, so a later lookup finds
        // nothing rather than a stored zero or empty text.
        EXPECT_EQ(row.texts.count("n") + row.ints.count("n") + row.reals.count("n") + row.blobs.count("n"), 0u);
        // Such a row cannot be written.
        EXPECT_EQ(wrapper.PrepareInsert("t", row, false).Code(), SQLITE_MISUSE);
    }
}

TEST(SqlHelpers, IsSqliteFileChecksTheHeader) {
    TempDir dir;
    StoreFromSql(dir / "real.db", "CREATE TABLE t(a);");
    WriteFile(dir / "empty.db", "");
    WriteFile(dir / "text.db", "CREATE TABLE t(a);\n");
    // These are 15 bytes; the header is 16, counting the zero that ends it, so this file is one
    // byte short.
    WriteFile(dir / "short.db", "SQLite format 3");  // no terminating zero
    // The length is given because a string built from the bare literal would end before the zero
    // and hold 15 bytes. The header alone is accepted: nothing after it is looked at to reach that
    // answer.
    WriteFile(dir / "header-only.db", std::string("SQLite format 3\0", 16));
    fs::create_directory(dir / "folder.db");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"real.db", true},   {"empty.db", false},       {"text.db", false},   {"short.db", false},
        {"missing.db", false}, {"header-only.db", true}, {"folder.db", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(IsSqliteFile((dir / name).string()), expected) << name;
}

// The one row walk: every row to the end, a visitor that ends it with its code,
// and each failure, a stop's interrupt as well, given as such and not as the
// end of the rows.
TEST(SqlHelpers, ForEachRowTellsTheEndOfTheRowsFromAFailure) {
    struct Case {
        const char* what;
        const char* sql;
        int stopAtRow;   // the row whose visit returns 1315; 0: none
        int requestAt;   // the row whose visit asks the run to stop; 0: none
        uint32_t code;
        int visited;     // -1: some, fewer than the query gives
        const char* line;  // in the log under the caller's name; null: no failure line
        const char* prepareWhat;
        const char* queryWhat;
    };
    // A million rows, so that the walk is still under way when the stop request takes effect. With
    // a short query the rows could run out first and the walk would end as a success.
    const char* kManyRows =
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000000) SELECT n FROM r";
    // Traced for the step failure: n = 1 and n = 2 give -9223372036854775806 and
    // -9223372036854775807, whose absolute values still fit, so two rows are visited. n = 3 gives
    // one less, which does not fit, and the walk ends with the query's failure code instead of
    // looking like a walk of two rows.
    const std::vector<Case> cases = {
        {"every row", "SELECT n FROM t ORDER BY n", 0, 0, ResultCode::kSuccess, 3, nullptr, nullptr, nullptr},
        {"no row", "SELECT n FROM t WHERE 0", 0, 0, ResultCode::kSuccess, 0, nullptr, nullptr, nullptr},
        {"the visitor ends the walk", "SELECT n FROM t ORDER BY n", 2, 0, ResultCode::kStopped, 2, nullptr, nullptr,
         nullptr},
        {"prepare fails", "SELECT n FROM missing", 0, 0, ResultCode::kPrepareFailed, 0,
         "Sqlite error message:{no such table: missing} !!! Prepare failed, sql:{SELECT n FROM missing}", nullptr,
         nullptr},
        {"prepare fails, the caller's text", "SELECT n FROM missing", 0, 0, ResultCode::kPrepareFailed, 0,
         "!!! Search Chat Failed:{SELECT n FROM missing}", "Search Chat Failed", "Query Failed"},
        // Read in rowid order, unsorted: the third row's value is abs() of the smallest
        // 64-bit integer.
        {"a step fails after rows", "SELECT abs(2 - n - 9223372036854775807) FROM t", 0, 0,
         ResultCode::kQueryFailed, 2, "Sqlite error message:{integer overflow} !!! Query failed", nullptr, nullptr},
        {"a stop breaks the statement off", kManyRows, 0, 1, ResultCode::kQueryFailed, -1,
         "Sqlite error message:{interrupted} !!! Query Failed", nullptr, "Query Failed"},
    };
    TempDir dir;
    StoreFromSql(dir / "a.db", kNumbersSql);
    SQLite3Wrapper db((dir / "a.db").string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = LogSize();
        int visited = 0;
        auto visit = [&](SQLite3Statement& row) -> uint32_t {
            ++visited;
            EXPECT_EQ(row.ColumnType(0), SqlType::kInteger);
            // The visitor asks for the stop but still returns success, so the end of the walk must
            // come from the interrupted statement and not from the visitor's answer. Rows are
            // counted from 1, so a requestAt of 0 never matches.
            if (visited == c.requestAt) RunState::Set(RunState::kStopRequested);
            return visited == c.stopAtRow ? ResultCode::kStopped : ResultCode::kSuccess;
        };
        // The two failure texts are optional and come last. To give just the query text, a call
        // has to spell out the prepare text as well, and the expected lines show that the wording,
        // capitals included, is taken as passed.
        const uint32_t code =
            c.prepareWhat ? ForEachRow(db, c.sql, visit, "Walker::Walk", c.prepareWhat, c.queryWhat)
            : c.queryWhat ? ForEachRow(db, c.sql, visit, "Walker::Walk", "Prepare failed, sql", c.queryWhat)
                          : ForEachRow(db, c.sql, visit, "Walker::Walk");
        // The run state is shared by the whole process; a stop request left standing would carry
        // over into the next case.
        RunState::Set(RunState::kIdle);
        EXPECT_EQ(code, c.code);
        if (c.visited >= 0) {
            EXPECT_EQ(visited, c.visited);
        } else {
            // How many rows pass before the interrupt is noticed is not fixed, so the count is
            // checked by its bounds: at least the row that made the request, and fewer than the
            // query would give.
            EXPECT_GT(visited, 0);
            EXPECT_LT(visited, 1000000);
        }
        const std::string log = LogSince(before);
        if (c.line) {
            EXPECT_NE(log.find("Walker::Walk"), std::string::npos) << log;
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            // A visitor that ends the walk with its own code is not a failure of the query, so it
            // must not leave an error line either.
            EXPECT_EQ(log.find("Sqlite error message"), std::string::npos) << log;
        }
    }
    // A walk leaves no statement behind, however it ended.
    EXPECT_EQ(PendingStatements(db.Handle()), 0);

    // A visitor that returns nothing sees every row.
    int64_t sum = 0;
    EXPECT_EQ(ForEachRow(db, "SELECT n FROM t", [&sum](const SQLite3Statement& row) { sum += row.ColumnInt64(0); },
                         "Walker::Walk"),
              ResultCode::kSuccess);
    EXPECT_EQ(sum, 6);
}

// The walk over a kept statement: bound anew for each walk, each row visited
// once to the end, a visitor that has enough ends it as a whole walk, and a
// failing step gives the caller's failure line or LogQueryFailed's. The walk
// leaves the statement where it stopped; the caller's Reset starts it again.
TEST(SqlHelpers, ForEachRowWalksAKeptBoundStatement) {
    TempDir dir;
    StoreFromSql(dir / "a.db", kNumbersSql);
    SQLite3Wrapper db((dir / "a.db").string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    // The row of 3 fails: abs() of the smallest 64-bit integer (read in rowid
    // order: a sort would compute every row first).
    KeptStatement kept;
    // Traced: n = 1 and n = 2 give -3074457345618258604 and -6148914691236517206, which abs() can
    // turn positive. n = 3 gives -9223372036854775808, which it cannot. So 'a' gives one good row,
    // 'b' gives the row of 2 and then fails, and 'c' gives none. The visitor does not read this
    // column; computing it is enough to fail the step.
    const char* kSql = "SELECT n, abs(n * -3074457345618258602 - 2) FROM t WHERE name = ?";
    ASSERT_TRUE(kept.Ready(db, kSql));
    SQLite3Statement& statement = kept.statement;

    struct Case {
        const char* what;
        const char* name;    // bound
        int enoughAt;        // the row whose visit answers kEnough; 0: none
        bool ownLine;        // the caller's failure line rather than LogQueryFailed's
        uint32_t code;
        std::vector<int64_t> visited;
        const char* line;    // in the log; null: no failure line
    };
    const std::vector<Case> cases = {
        {"every row", "a", 0, false, ResultCode::kSuccess, {1}, nullptr},
        {"no row", "c", 0, false, ResultCode::kSuccess, {}, nullptr},
        {"the visitor has enough", "b", 1, false, ResultCode::kSuccess, {2}, nullptr},
        {"a step fails after a row", "b", 0, false, ResultCode::kQueryFailed, {2},
         "[Kept::Walk](" /* the caller's name */},
        {"a step fails, the caller's line", "b", 0, true, 4242, {2}, "Walk of b failed: integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk before may have stopped on a row or at a failure, and SQLite does not accept a
        // new value for a statement in that state. Without the reset the bind below would fail
        // from the second case on.
        statement.Reset();
        ASSERT_TRUE(SqlOk(statement.BindText(1, c.name)));
        const size_t before = LogSize();
        std::vector<int64_t> visited;
        auto visit = [&](SQLite3Statement& row) {
            visited.push_back(row.ColumnInt64(0));
            // The first visit makes the size 1, so enoughAt = 1 ends the walk after one row. For
            // 'b' that is before the failing row is computed, and the walk counts as a success.
            return static_cast<int>(visited.size()) == c.enoughAt ? RowWalk::kEnough : RowWalk::kContinue;
        };
        // Either the caller passes a function that is run on failure, or it passes the connection
        // and a name and the standard line is logged.
        const uint32_t code =
            c.ownLine ? ForEachRow(statement, visit,
                                   [&] {
                                       // The error text is read inside the callback, while it
                                       // still describes the failed step; a later call on the
                                       // connection could replace it.
                                       FW_LOG_RAW(LogLevel::kError, "Walk of %s failed: %s", c.name,
                                                  statement.GetErrorMessage().c_str());
                                       // Whatever the callback returns becomes the result of the
                                       // walk. This number matches none of the other codes
                                       // expected here, so it can have come from nowhere else.
                                       return 4242u;
                                   })
                      : ForEachRow(db, statement, visit, "Kept::Walk");
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(visited, c.visited);
        const std::string log = LogSince(before);
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
            if (!c.ownLine)
                EXPECT_NE(log.find("Sqlite error message:{integer overflow} !!! Query failed"), std::string::npos)
                    << log;
        } else {
            EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        }
        if (c.enoughAt) {
            // Not reset by the walk: still on the row it ended at.
            EXPECT_EQ(statement.ColumnInt64(0), c.visited.back());
        }
    }
    // Kept, not finalized: the one statement is still the connection's.
    EXPECT_EQ(PendingStatements(db.Handle()), 1);

    // A code from the visitor ends the walk with it, the text form's visitor
    // answers the same ways.
    statement.Reset();
    ASSERT_TRUE(SqlOk(statement.BindText(1, "a")));
    // Ends at the first row with the visitor's code as the result, unlike kEnough, which ends the
    // walk early but reports success.
    EXPECT_EQ(ForEachRow(db, statement, [](SQLite3Statement&) { return ResultCode::kStopped; }, "Kept::Walk"),
              ResultCode::kStopped);
    int rows = 0;
    EXPECT_EQ(ForEachRow(db, "SELECT n FROM t ORDER BY n",
                         [&rows](SQLite3Statement&) { return ++rows == 2 ? RowWalk::kEnough : RowWalk::kContinue; },
                         "Walker::Walk"),
              ResultCode::kSuccess);
    // Two of the three rows were visited, although the result was the same success that a full
    // walk gives.
    EXPECT_EQ(rows, 2);
}
