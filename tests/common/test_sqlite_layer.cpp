// The connection, statement and row wrappers, the open-connection registry, the
// INSERT builder and the transaction guard, on real SQLite files.
#include <gtest/gtest.h>

#include <fstream>

#include <functional>
#include <set>

#include "TestSupport.h"
#include "common/OpenConnectionRegistry.h"
#include "common/RestoreCommon.h"
#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Transaction.h"
#include "common/SQLite3Wrapper.h"

using namespace testsupport;

namespace {

using State = OpenConnectionRegistry::State;

int PendingStatements(sqlite3* db) {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++count;
    return count;
}

// A store at `path` holding `sql`, opened through the wrapper.
void OpenWith(SQLite3Wrapper& wrapper, const fs::path& path, const std::string& sql) {
    StoreFromSql(path, sql);
    wrapper.path = path.string();
    ASSERT_EQ(wrapper.Open(), SQLITE_OK);
}

}  // namespace

// Closing with live statement objects goes through the busy path; the objects
// then release nothing (a second finalize would be a use after free, which the
// sanitizer build reports).
TEST(SqliteLayer, StatementsOutlivingTheirConnectionAreNotFinalizedTwice) {
    TempDir dir;
    SQLite3Statement first;
    SQLite3Statement second;
    sqlite3* handle = nullptr;
    int64_t ticks = 0;
    {
        SQLite3Wrapper wrapper;
        OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2);");
        first = wrapper.CreateStatement("SELECT a FROM t");
        second = wrapper.CreateStatement("SELECT count(*) FROM t");
        ASSERT_EQ(first.Code(), SQLITE_OK);
        ASSERT_EQ(first.Step(), SQLITE_ROW);  // mid-iteration
        handle = wrapper.Handle();
        ticks = wrapper.openTicks;
        EXPECT_EQ(OpenConnectionRegistry::Find(handle, ticks), State::kOpen);
    }  // the wrapper's destructor closes
    EXPECT_EQ(OpenConnectionRegistry::Find(handle, ticks), State::kClosed);
    EXPECT_EQ(first.Finalize(), 0);
    EXPECT_FALSE(first.IsPrepared());
    // The entry stays while a statement of the connection lives, and goes with the last.
    EXPECT_EQ(OpenConnectionRegistry::Find(handle, ticks), State::kClosed);
    EXPECT_EQ(second.Finalize(), 0);
    EXPECT_EQ(OpenConnectionRegistry::Find(handle, ticks), State::kAbsent);
}

// A host runs request after request in one process: the registry keeps nothing
// of connections whose statements are all gone.
TEST(SqliteLayer, TheRegistryDoesNotGrowWithEveryConnection) {
    TempDir dir;
    const size_t before = OpenConnectionRegistry::Size();
    for (int i = 0; i < 200; ++i) {
        SQLite3Statement outliving;  // ends after its connection closed
        {
            SQLite3Wrapper wrapper;
            OpenWith(wrapper, dir / "a.db", i == 0 ? "CREATE TABLE t(a);" : "");
            SQLite3Statement statement = wrapper.CreateStatement("SELECT a FROM t");
            ASSERT_EQ(statement.Code(), SQLITE_OK);
            outliving = wrapper.CreateStatement("SELECT count(*) FROM t");
        }
    }
    EXPECT_EQ(OpenConnectionRegistry::Size(), before);
}

TEST(SqliteLayer, CloseFinalizesPendingStatementsAndReportsAFailureThatPersists) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    SQLite3Statement live = wrapper.CreateStatement("SELECT a FROM t");
    ASSERT_EQ(live.Step(), SQLITE_ROW);

    // An unfinished backup keeps the connection busy even after every statement
    // was finalized: the failure must be reported and the handle kept.
    sqlite3* target = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &target), SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", wrapper.Handle(), "main");
    ASSERT_NE(backup, nullptr);
    sqlite3* handle = wrapper.Handle();
    EXPECT_EQ(wrapper.Close(), SQLITE_BUSY);
    EXPECT_EQ(wrapper.Code(), SQLITE_BUSY);
    EXPECT_EQ(wrapper.Handle(), handle);
    EXPECT_EQ(PendingStatements(handle), 0);
    EXPECT_EQ(OpenConnectionRegistry::Find(handle, wrapper.openTicks), State::kClosed);
    EXPECT_EQ(live.Finalize(), 0);  // its handle went with the busy close

    sqlite3_backup_finish(backup);
    sqlite3_close(target);
    EXPECT_EQ(wrapper.Close(), SQLITE_OK);
    EXPECT_FALSE(wrapper.IsOpen());
    EXPECT_EQ(wrapper.Code(), SQLITE_OK);

    // Never opened: 0, and no registry entry appears.
    SQLite3Wrapper unopened((dir / "never.db").string());
    EXPECT_EQ(unopened.Close(), 0);
    EXPECT_FALSE(fs::exists(dir / "never.db"));
}

// Two connections opened in one clock tick must not share a registry key, or a
// statement left from the first could be finalized against the second.
TEST(SqliteLayer, OpenTicksNeverRepeatAndKeepSameAddressConnectionsApart) {
    int64_t previous = OpenConnectionRegistry::NextOpenTicks();
    for (int i = 0; i < 20000; ++i) {
        const int64_t next = OpenConnectionRegistry::NextOpenTicks();
        ASSERT_GT(next, previous);
        previous = next;
    }

    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a);");
    SQLite3Statement leftover = wrapper.CreateStatement("SELECT a FROM t");
    sqlite3* handle = wrapper.Handle();
    const int64_t firstTicks = wrapper.openTicks;
    ASSERT_EQ(wrapper.Close(), SQLITE_OK);
    // A later connection that SQLite happened to place at the same address.
    const int64_t secondTicks = OpenConnectionRegistry::NextOpenTicks();
    ASSERT_NE(secondTicks, firstTicks);
    OpenConnectionRegistry::Register(handle, secondTicks);

    EXPECT_EQ(leftover.Finalize(), 0);  // a finalize here would touch freed memory
    EXPECT_EQ(OpenConnectionRegistry::Find(handle, firstTicks), State::kAbsent);
    EXPECT_EQ(OpenConnectionRegistry::Find(handle, secondTicks), State::kOpen);
    OpenConnectionRegistry::Erase(handle, secondTicks);

    // Back-to-back opens of real files get distinct ticks too.
    std::set<int64_t> seen;
    for (int i = 0; i < 50; ++i) {
        SQLite3Wrapper again((dir / "a.db").string());
        ASSERT_EQ(again.Open(), SQLITE_OK);
        EXPECT_TRUE(seen.insert(again.openTicks).second);
    }
}

TEST(SqliteLayer, AssigningAFreshWrapperClosesTheOldConnection) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a);");
    SQLite3Statement onOld = wrapper.CreateStatement("SELECT a FROM t");
    sqlite3* oldHandle = wrapper.Handle();
    const int64_t oldTicks = wrapper.openTicks;

    wrapper = SQLite3Wrapper((dir / "b.db").string());
    EXPECT_FALSE(wrapper.IsOpen());
    EXPECT_EQ(wrapper.openTicks, 0);
    EXPECT_EQ(wrapper.path, (dir / "b.db").string());
    EXPECT_EQ(OpenConnectionRegistry::Find(oldHandle, oldTicks), State::kClosed);
    EXPECT_EQ(onOld.Finalize(), 0);

    ASSERT_EQ(wrapper.Open(), SQLITE_OK);
    EXPECT_TRUE(fs::exists(dir / "b.db"));
    EXPECT_FALSE(wrapper.CheckTableExistFromDb("t"));
}

TEST(SqliteLayer, MovingAStatementInFinalizesTheOldOne) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a); INSERT INTO t VALUES (7);");
    SQLite3Statement held = wrapper.CreateStatement("SELECT 1");
    {
        SQLite3Statement fresh = wrapper.CreateStatement("SELECT a FROM t");
        ASSERT_EQ(PendingStatements(wrapper.Handle()), 2);
        held = std::move(fresh);
        EXPECT_FALSE(fresh.IsPrepared());
        EXPECT_EQ(PendingStatements(wrapper.Handle()), 1);
    }  // the moved-from object releases nothing
    EXPECT_EQ(PendingStatements(wrapper.Handle()), 1);
    EXPECT_EQ(held.GetSql(), "SELECT a FROM t");
    ASSERT_EQ(held.Step(), SQLITE_ROW);
    EXPECT_EQ(held.GetColumnInt(0), 7);
}

TEST(SqliteLayer, NewStoreIsUtf16AndSourcesOpenReadOnly) {
    TempDir dir;
    const fs::path created = dir / u8"Zürich 東京.sqlite";
    {
        SQLite3Wrapper wrapper(created.string());
        ASSERT_EQ(wrapper.Open(), SQLITE_OK);
        ASSERT_EQ(wrapper.ExecList({"CREATE TABLE t(a TEXT)", "INSERT INTO t VALUES ('é')"}), SQLITE_OK);
    }
    ASSERT_TRUE(fs::exists(created));
    {
        Db check(created, true);
        EXPECT_EQ(check.Text("PRAGMA encoding"), "UTF-16le");
        EXPECT_EQ(check.Text("SELECT a FROM t"), "é");
    }

    // An existing store keeps the encoding it was made with, and an empty
    // file (a placeholder) becomes a UTF-16 store.
    const fs::path utf8 = dir / "utf8.db";
    StoreFromSql(utf8, "CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('ü');");
    std::ofstream(dir / "empty.db").close();
    for (const fs::path& path : {utf8, dir / "empty.db"}) {
        SQLite3Wrapper wrapper(path.string());
        ASSERT_EQ(wrapper.Open(), SQLITE_OK);
        ASSERT_EQ(wrapper.ExecList({"CREATE TABLE IF NOT EXISTS t(a TEXT)", "INSERT INTO t VALUES ('é')"}), SQLITE_OK);
    }
    EXPECT_EQ(Db(utf8, true).Text("PRAGMA encoding"), "UTF-8");
    EXPECT_EQ(Db(utf8, true).Text("SELECT group_concat(a, '') FROM t"), "üé");
    EXPECT_EQ(Db(dir / "empty.db", true).Text("PRAGMA encoding"), "UTF-16le");

    // Read-only: a missing file is not created, an existing one is not written.
    SQLite3Wrapper missing((dir / "missing.db").string());
    EXPECT_NE(missing.OpenReadOnly(), SQLITE_OK);
    missing.Close();
    EXPECT_FALSE(fs::exists(dir / "missing.db"));

    const std::string before = ReadFile(created);
    SQLite3Wrapper source(created.string());
    ASSERT_EQ(source.OpenReadOnly(), SQLITE_OK);
    EXPECT_TRUE(source.CheckTableExistFromDb("t"));
    EXPECT_EQ(source.ExecList({"INSERT INTO t VALUES ('x')"}), SQLITE_READONLY);
    EXPECT_EQ(source.Close(), SQLITE_OK);
    EXPECT_EQ(ReadFile(created), before);
}

TEST(SqliteLayer, RealStoreReadsThroughAReadOnlyConnectionUnchanged) {
    const fs::path fixture = RealFixture("ios15-ChatStorage.sqlite");
    if (FixturesDir().empty() || !fs::exists(fixture)) GTEST_SKIP() << "real ChatStorage.sqlite not present";
    TempDir dir;
    const fs::path copy = dir / "ChatStorage.sqlite";
    fs::copy_file(fixture, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = ReadFile(copy);
    ASSERT_TRUE(IsSqliteFile(copy.string()));

    SQLite3Wrapper source(copy.string());
    ASSERT_EQ(source.OpenReadOnly(), SQLITE_OK);
    EXPECT_EQ(source.CountTablesFromDb("ZWAMESSAGE"), 1);
    EXPECT_EQ(source.CountTablesFromDb("zwamessage"), 0);
    const int64_t messages = source.CountRows("ZWAMESSAGE");
    EXPECT_GT(messages, 0);
    SQLite3Statement read = source.CreateStatement("SELECT * FROM ZWAMESSAGE ORDER BY Z_PK");
    int64_t rows = 0;
    while (read.Step() == SQLITE_ROW) {
        SQLite3Row row = read.ReadRow();
        EXPECT_EQ(row.types.count("Z_PK"), 1u);
        ++rows;
    }
    EXPECT_EQ(rows, messages);
    EXPECT_EQ(source.Close(), SQLITE_OK);
    EXPECT_EQ(ReadFile(copy), before);
    // The fixture is in WAL mode: reading it must not leave companions behind.
    EXPECT_FALSE(fs::exists(dir / "ChatStorage.sqlite-wal"));
    EXPECT_FALSE(fs::exists(dir / "ChatStorage.sqlite-shm"));
}

TEST(SqliteLayer, ReadOnlySourceSeesItsPendingWriteAheadLog) {
    // A source copied with its "-wal" holds rows that are only in the log: the
    // read-only open must read them rather than take the file as complete.
    TempDir dir;
    const fs::path store = dir / "store.db";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(store.string().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=wal; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(v); INSERT INTO t VALUES (1),(2),(3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(dir / "store.db-wal"));
    SQLite3Wrapper source(store.string());
    ASSERT_EQ(source.OpenReadOnly(), SQLITE_OK);
    EXPECT_EQ(source.CountRows("t"), 3);
    source.Close();
    sqlite3_close(writer);
}

TEST(SqliteLayer, CountRowsAndTableExistence) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db",
             "CREATE TABLE Items(a); INSERT INTO Items VALUES (1), (2), (3);"
             "CREATE VIEW V AS SELECT a FROM Items; CREATE INDEX Ix ON Items(a);");
    EXPECT_EQ(wrapper.CountRows("Items", ""), 3);
    EXPECT_EQ(wrapper.CountRows("Items", "a > 1"), 2);
    EXPECT_EQ(wrapper.CountRows("Missing", ""), 0);
    EXPECT_TRUE(wrapper.CheckTableExistFromDb("Items"));
    EXPECT_FALSE(wrapper.CheckTableExistFromDb("items"));
    EXPECT_FALSE(wrapper.CheckTableExistFromDb("V"));
    EXPECT_FALSE(wrapper.CheckTableExistFromDb("Ix"));
    EXPECT_FALSE(wrapper.CheckTableExistFromDb("Items' OR '1'='1"));
}

TEST(SqliteLayer, InsertListsQuotedColumnsInByteOrder) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE \"my \"\"T\"\"\"(Z_PK INTEGER, ZTEXT TEXT, Z_ENT INTEGER, \"odd\"\" ,col\");");
    SQLite3Row row;
    row.SetInt64("Z_PK", 5);
    row.SetText("ZTEXT", "hello");
    row.SetInt("Z_ENT", 9);
    row.SetText("odd\" ,col", "x'); DROP TABLE t; --");
    SQLite3Statement insert = wrapper.PrepareInsert("my \"T\"", row, false);
    ASSERT_EQ(insert.Code(), SQLITE_OK) << wrapper.GetErrorMessage();
    EXPECT_EQ(insert.GetSql(),
              "INSERT INTO \"my \"\"T\"\"\" (\"ZTEXT\",\"Z_ENT\",\"Z_PK\",\"odd\"\" ,col\") VALUES (?,?,?,?)");
    ASSERT_EQ(insert.BindRow(row, true), SQLITE_DONE);
    Db check(dir / "a.db", true);
    EXPECT_EQ(check.Rows("SELECT Z_PK, ZTEXT, Z_ENT, \"odd\"\" ,col\" FROM \"my \"\"T\"\"\""),
              (std::vector<std::vector<std::string>>{{"5", "hello", "9", "x'); DROP TABLE t; --"}}));
}

TEST(SqliteLayer, OrIgnoreAndAFailedRowDoNotCostTheNextRow) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(k INTEGER UNIQUE, v TEXT);");
    auto makeRow = [](int64_t k, const std::string& v) {
        SQLite3Row row;
        row.SetInt64("k", k);
        row.SetText("v", v);
        return row;
    };
    SQLite3Statement ignoring = wrapper.PrepareInsert("t", makeRow(0, ""), true);
    EXPECT_EQ(ignoring.GetSql().rfind("INSERT OR IGNORE INTO ", 0), 0u);
    EXPECT_EQ(ignoring.BindRow(makeRow(1, "one"), true), SQLITE_DONE);
    EXPECT_EQ(ignoring.BindRow(makeRow(1, "again"), true), SQLITE_DONE);

    SQLite3Statement plain = wrapper.PrepareInsert("t", makeRow(0, ""), false);
    EXPECT_EQ(plain.BindRow(makeRow(1, "dup"), true), SQLITE_CONSTRAINT);
    // A writer that goes on after a failed row must not lose the next one.
    EXPECT_EQ(plain.BindRow(makeRow(2, "two"), true), SQLITE_DONE);
    EXPECT_EQ(plain.BindRow(makeRow(3, "three"), true), SQLITE_DONE);

    Db check(dir / "a.db", true);
    EXPECT_EQ(check.Rows("SELECT k, v FROM t ORDER BY k"),
              (std::vector<std::vector<std::string>>{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
}

TEST(SqliteLayer, RowWithoutTypedColumnsGivesAFailingStatement) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a);");
    SQLite3Row untyped;
    untyped.PutText("a", "value only");
    SQLite3Statement insert = wrapper.PrepareInsert("t", untyped, false);
    EXPECT_EQ(insert.Code(), SQLITE_MISUSE);
    EXPECT_FALSE(insert.IsPrepared());
    EXPECT_NE(insert.BindRow(untyped, true), SQLITE_DONE);
    EXPECT_EQ(wrapper.CountRows("t"), 0);
}

// What BindRow writes for each way a column can be recorded, read back as
// type and hex bytes so that NULL, '' and X'' stay apart.
TEST(SqliteLayer, BindRowWritesByRecordedType) {
    struct Case {
        const char* what;
        std::function<void(SQLite3Row&)> fill;
        bool nullIfEmpty;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"text then int64: the later type wins", [](SQLite3Row& r) { r.SetText("v", "12a"); r.SetInt64("v", 34); },
         false, "34"},
        {"null over a text", [](SQLite3Row& r) { r.SetText("v", "kept"); r.SetNull("v"); }, false, "NULL"},
        {"empty text, nullIfEmpty", [](SQLite3Row& r) { r.SetText("v", ""); }, true, "NULL"},
        {"empty text kept", [](SQLite3Row& r) { r.SetText("v", ""); }, false, "''"},
        {"text type without value, nullIfEmpty", [](SQLite3Row& r) { r.types["v"] = SqlType::kText; }, true, "NULL"},
        {"text type without value", [](SQLite3Row& r) { r.types["v"] = SqlType::kText; }, false, "''"},
        {"empty blob is NULL whatever the flag", [](SQLite3Row& r) { r.SetBlob("v", {}); }, false, "NULL"},
        {"blob", [](SQLite3Row& r) { r.SetBlob("v", {'\x0a', '\xff'}); }, false, "X'0AFF'"},
        {"double", [](SQLite3Row& r) { r.SetDouble("v", 2.5); }, false, "2.5"},
        {"SetInt widens with its sign", [](SQLite3Row& r) { r.SetInt("v", -7); }, false, "-7"},
        {"overwrite false keeps the first value", [](SQLite3Row& r) { r.SetInt64("v", 1); r.SetInt64("v", 2, false); },
         false, "1"},
        {"text with a zero byte inside", [](SQLite3Row& r) { r.SetText("v", std::string("a\0b", 3)); }, false,
         "CAST(X'610062' AS TEXT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SQLite3Wrapper wrapper;
        OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(v);");
        SQLite3Row row;
        c.fill(row);
        SQLite3Statement insert = wrapper.PrepareInsert("t", row, false);
        ASSERT_EQ(insert.Code(), SQLITE_OK);
        ASSERT_EQ(insert.BindRow(row, c.nullIfEmpty), SQLITE_DONE);
        Db check(dir / "a.db", true);
        const std::string shown = "typeof(x) || ':' || hex(x)";
        const std::string expected = check.Text("SELECT " + shown + " FROM (SELECT " + c.stored + " AS x)");
        EXPECT_EQ(check.Text("SELECT " + shown + " FROM (SELECT v AS x FROM t)"), expected);
    }
}

TEST(SqliteLayer, BindFailuresNameTheColumnAndHideBlobBytes) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a, b);");
    SQLite3Row one;
    one.SetInt64("a", 1);
    SQLite3Statement insert = wrapper.PrepareInsert("t", one, false);  // one parameter only
    ASSERT_EQ(insert.Code(), SQLITE_OK);

    SQLite3Row wider = one;
    wider.SetInt64("b", 42);
    size_t before = LogSize();
    EXPECT_EQ(insert.BindRow(wider, false), SQLITE_RANGE);
    std::string log = LogSince(before);
    EXPECT_NE(log.find("sqlite3 bind int64 failed!!! pos:{2},field:{b} val:{42}, sqlite error message:{"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n[a  b  ]\n"), std::string::npos) << log;

    SQLite3Row keyed = one;
    keyed.SetBlob("b", {'s', 'e', 'c', 'r', 'e', 't', 'k', 'e', 'y'});
    before = LogSize();
    EXPECT_EQ(insert.BindRow(keyed, false), SQLITE_RANGE);
    log = LogSince(before);
    EXPECT_NE(log.find("sqlite3 bind blob failed!!! pos:{2}, val:{9 bytes}"), std::string::npos) << log;
    EXPECT_EQ(log.find("736563726574"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;

    // A text by its length only: texts hold the messages.
    before = LogSize();
    EXPECT_EQ(insert.BindText(3, "a private message", false), SQLITE_RANGE);
    log = LogSince(before);
    EXPECT_NE(log.find("sqlite3 bind text failed!!! pos:{3}, val:{17 bytes}"), std::string::npos) << log;
    EXPECT_EQ(log.find("private"), std::string::npos) << log;

    // The text line comes once, after the null line when NULL was bound.
    before = LogSize();
    EXPECT_EQ(insert.BindText(3, "", true), SQLITE_RANGE);
    log = LogSince(before);
    const size_t nullLine = log.find("sqlite3 bind null failed!!! pos:{3}");
    const size_t textLine = log.find("sqlite3 bind text failed!!! pos:{3}, val:{0 bytes}");
    ASSERT_NE(nullLine, std::string::npos) << log;
    ASSERT_NE(textLine, std::string::npos) << log;
    EXPECT_LT(nullLine, textLine);
    EXPECT_EQ(log.find("sqlite3 bind text failed!!!", textLine + 1), std::string::npos) << log;

    // Without a prepared statement nothing is bound and nothing fails.
    SQLite3Statement unprepared("SELECT ?");
    before = LogSize();
    EXPECT_EQ(unprepared.BindInt(1, 5), 0);
    EXPECT_EQ(unprepared.BindBlobOrNull(1, {'x'}, false), 0);
    EXPECT_EQ(LogSize(), before);

    EXPECT_EQ(wrapper.CountRows("t"), 0);
}

TEST(SqliteLayer, ReadingRowsByStorageClass) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db",
             "CREATE TABLE t(i, r, s, b, n);"
             "INSERT INTO t VALUES (-5, 1.5, CAST(X'61620063' AS TEXT), X'00FF', NULL);");
    SQLite3Statement read = wrapper.CreateStatement("SELECT i, r, s, b, n, i AS r FROM t");
    ASSERT_EQ(read.Step(), SQLITE_ROW);
    SQLite3Row row = read.GetRow();
    EXPECT_EQ(row.GetInt64("i"), -5);
    EXPECT_EQ(row.types.at("i"), SqlType::kInteger);
    // Two result columns named "r": the later one's value and type remain.
    EXPECT_EQ(row.types.at("r"), SqlType::kInteger);
    EXPECT_EQ(row.GetInt64("r"), -5);
    EXPECT_EQ(row.GetDouble("r"), 1.5);
    EXPECT_EQ(row.GetText("s"), std::string("ab\0c", 4));  // whole, the zero byte included
    EXPECT_EQ(row.GetBlob("b"), (std::vector<char>{'\0', '\xff'}));
    EXPECT_EQ(row.types.count("n"), 0u);
    EXPECT_EQ(row.GetText("n"), "");
    EXPECT_EQ(row.GetInt64("s"), 0);  // no conversion between kinds

    SQLite3Row withNull = read.ReadRow();
    EXPECT_EQ(withNull.types.at("n"), SqlType::kNull);

    ASSERT_EQ(read.Step(), SQLITE_DONE);
    EXPECT_TRUE(read.GetRow().types.empty());
    SQLite3Row after = read.ReadRow();
    EXPECT_EQ(after.types.size(), 5u);
    for (const auto& entry : after.types) EXPECT_EQ(entry.second, SqlType::kNull) << entry.first;
}

TEST(SqliteLayer, RowRendersAsJson) {
    SQLite3Row row;
    row.SetText("user", "ann");
    row.SetInt64("type", 0);
    row.SetBlob("key", {'\x0a', '\xff'});
    row.SetNull("gone");
    EXPECT_EQ(row.ToJsonString(), "{\n   \"key\" : \"0aff\",\n   \"type\" : 0,\n   \"user\" : \"ann\"\n}");
    EXPECT_EQ(row.ToJsonStringForLog(), "{\n   \"key\" : \"<2 bytes>\",\n   \"type\" : 0,\n   \"user\" : \"ann\"\n}");
    EXPECT_EQ(SQLite3Row().ToJsonString(), "null");
}

TEST(SqliteLayer, TransactionGuardRollsBackUnlessCommitted) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(a);");
    {
        SQLite3Transaction transaction(wrapper);
        ASSERT_EQ(transaction.BeginResult(), SQLITE_OK);
        ASSERT_EQ(wrapper.ExecList({"INSERT INTO t VALUES (1)"}), SQLITE_OK);
    }  // an early return: no commit
    EXPECT_EQ(wrapper.CountRows("t"), 0);
    {
        SQLite3Transaction transaction(wrapper);
        ASSERT_EQ(transaction.BeginResult(), SQLITE_OK);  // the earlier one was not left open
        ASSERT_EQ(wrapper.ExecList({"INSERT INTO t VALUES (2)"}), SQLITE_OK);
        EXPECT_EQ(transaction.Commit(), SQLITE_OK);
        EXPECT_TRUE(transaction.Committed());
    }
    {
        // A guard that could not begin reports that from Commit.
        SQLite3Transaction outer(wrapper);
        SQLite3Transaction inner(wrapper);
        EXPECT_NE(inner.BeginResult(), SQLITE_OK);
        EXPECT_NE(inner.Commit(), SQLITE_OK);
        EXPECT_EQ(outer.Commit(), SQLITE_OK);
    }
    Db check(dir / "a.db", true);
    EXPECT_EQ(check.Rows("SELECT a FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));
}

// A step in the library's words: a row, the end (of the rows, or of a write),
// or a failure with SQLite's code kept and the connection's text, told apart
// by kind where a caller needs it (a refused row, a full store).
TEST(SqliteLayer, NextTellsARowTheEndAndAFailureByKind) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(n INTEGER UNIQUE); INSERT INTO t VALUES (1), (2);");
    struct Case {
        const char* what;
        const char* sql;
        std::vector<StepOutcome> steps;
        SqlFailure kind;       // of the code the last step leaves
        const char* message;   // in the connection's text after the last step; null: not looked at
    };
    const std::vector<Case> cases = {
        {"a row, then the end", "SELECT n FROM t WHERE n = 2", {StepOutcome::kRow, StepOutcome::kEnd},
         SqlFailure::kNone, nullptr},
        {"no row", "SELECT n FROM t WHERE n = 3", {StepOutcome::kEnd}, SqlFailure::kNone, nullptr},
        {"a write runs to its end", "INSERT INTO t VALUES (3)", {StepOutcome::kEnd}, SqlFailure::kNone, nullptr},
        {"a repeated key is refused", "INSERT INTO t VALUES (1)", {StepOutcome::kFailed}, SqlFailure::kConstraint,
         "UNIQUE constraint failed: t.n"},
        // abs() of the smallest 64-bit integer, at the second row.
        {"a failure after a row", "SELECT abs(n - 9223372036854775807 - 2) FROM t WHERE n <= 2 ORDER BY n DESC",
         {StepOutcome::kRow, StepOutcome::kFailed}, SqlFailure::kOther, "integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLite3Statement statement = wrapper.CreateStatement(c.sql);
        ASSERT_TRUE(statement.IsPrepared());
        for (StepOutcome expected : c.steps) EXPECT_EQ(statement.Next(), expected);
        EXPECT_EQ(KindOfFailure(statement.Code()), c.kind);
        EXPECT_EQ(SqlOk(statement.Code()), false);  // a row, the end or a failure: never SQLite's success
        if (c.message) EXPECT_EQ(statement.GetErrorMessage(), c.message);
    }
    // Without a statement a step is a failure, not the end of the rows.
    SQLite3Statement unprepared("SELECT 1");
    EXPECT_EQ(unprepared.Next(), StepOutcome::kFailed);

    // A store that may grow no further: its failure is told apart, and the
    // connection's text is the kind's.
    ASSERT_TRUE(SqlOk(wrapper.Exec("CREATE TABLE big(b)")));
    SQLite3Statement pages = wrapper.CreateStatement("PRAGMA page_count");
    ASSERT_EQ(pages.Next(), StepOutcome::kRow);
    ASSERT_TRUE(SqlOk(wrapper.Exec("PRAGMA max_page_count = " + std::to_string(pages.ColumnInt64(0)))));
    SQLite3Statement grow = wrapper.CreateStatement("INSERT INTO big VALUES (randomblob(100000))");
    EXPECT_EQ(grow.Next(), StepOutcome::kFailed);
    EXPECT_EQ(KindOfFailure(grow.Code()), SqlFailure::kDiskFull);
    EXPECT_EQ(wrapper.GetErrorMessage(), SqlFailureText(SqlFailure::kDiskFull));
    EXPECT_FALSE(SqlOk(wrapper.Exec("INSERT INTO big VALUES (randomblob(100000))")));
    EXPECT_TRUE(SqlOk(wrapper.Exec("INSERT INTO t VALUES (4)")));  // a row that fits still goes in

    // Extended codes count by their kind.
    const std::vector<std::pair<int32_t, SqlFailure>> codes = {
        {SQLITE_OK, SqlFailure::kNone},
        {SQLITE_CONSTRAINT_UNIQUE, SqlFailure::kConstraint},
        {SQLITE_CONSTRAINT_PRIMARYKEY, SqlFailure::kConstraint},
        {SQLITE_INTERRUPT, SqlFailure::kInterrupted},
        {SQLITE_BUSY_SNAPSHOT, SqlFailure::kOther},
        {SQLITE_IOERR_WRITE, SqlFailure::kOther},
    };
    for (const auto& [code, kind] : codes) EXPECT_EQ(KindOfFailure(code), kind) << code;
}

// The number a failure line prints: the failure's own code, or SQLite's generic
// error where no statement could be made and so none was left.
TEST(SqliteLayer, FailureCodeIsTheFailuresOwnOrTheGenericOne) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(n INTEGER UNIQUE); INSERT INTO t VALUES (1);");
    SQLite3Statement repeat = wrapper.CreateStatement("INSERT INTO t VALUES (1)");
    ASSERT_EQ(repeat.Next(), StepOutcome::kFailed);
    EXPECT_EQ(repeat.FailureCode(), repeat.Code());
    EXPECT_EQ(KindOfFailure(repeat.FailureCode()), SqlFailure::kConstraint);

    SQLite3Statement blank = wrapper.CreateStatement("  ");
    ASSERT_FALSE(blank.IsPrepared());
    EXPECT_TRUE(SqlOk(blank.Code()));
    EXPECT_EQ(blank.FailureCode(), SQLITE_ERROR);

    SQLite3Statement kept;
    ASSERT_EQ(wrapper.Close(), SQLITE_OK);
    EXPECT_FALSE(wrapper.KeepPrepared(kept, "SELECT n FROM t"));
    EXPECT_EQ(kept.FailureCode(), SQLITE_ERROR);
}

// The library's names of a bind's choice: a copied value is the one bound,
// whatever happens to the caller's bytes after; a borrowed one is read where
// the caller keeps it, when the statement runs.
TEST(SqliteLayer, BoundBytesCopyOrBorrowTheValue) {
    TempDir dir;
    SQLite3Wrapper wrapper;
    OpenWith(wrapper, dir / "a.db", "CREATE TABLE t(k, s, b);");
    SQLite3Statement insert = wrapper.CreateStatement("INSERT INTO t VALUES (?, ?, ?)");
    for (const auto& [kind, key] : {std::make_pair(BoundBytes::kCopied, "copied"),
                                    std::make_pair(BoundBytes::kBorrowed, "borrowed")}) {
        std::string text = "before";
        std::vector<char> bytes = {'b', '1'};
        insert.Reset();
        ASSERT_TRUE(SqlOk(insert.BindText(1, key)));
        ASSERT_TRUE(SqlOk(insert.BindText(2, text, kind)));
        ASSERT_TRUE(SqlOk(insert.BindBlob(3, bytes, kind)));
        text[0] = 'B';  // in place: the borrowed bytes stay where they were
        bytes[1] = '2';
        ASSERT_EQ(insert.Next(), StepOutcome::kEnd);
    }
    // Empty values: a text stays a text, NULL only when asked for.
    insert.Reset();
    ASSERT_TRUE(SqlOk(insert.BindText(1, "empty")));
    ASSERT_TRUE(SqlOk(insert.BindText(2, std::string(), BoundBytes::kCopied)));
    ASSERT_TRUE(SqlOk(insert.BindText(3, std::string(), BoundBytes::kCopied, true)));
    ASSERT_EQ(insert.Next(), StepOutcome::kEnd);

    SQLite3Statement read = wrapper.CreateStatement("SELECT k, quote(s), quote(b) FROM t ORDER BY rowid");
    std::vector<std::string> rows;
    while (read.Next() == StepOutcome::kRow)
        rows.push_back(read.ColumnText(0) + " " + read.ColumnText(1) + " " + read.ColumnText(2));
    EXPECT_EQ(rows, (std::vector<std::string>{"copied 'before' X'6231'", "borrowed 'Before' X'6232'",
                                              "empty '' NULL"}));
}
