// A source store with its write-ahead log beside it is read from a private copy:
// its rows are all there, and its folder gets no "-shm" (a read-only open in
// place would create one); a copy a killed run left goes with the next one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "TestSupport.h"
#include "common/PrivateSourceCopy.h"
#include "common/ResultCodes.h"

using namespace testsupport;

TEST(PrivateSourceCopy, ReadsAStoreWithItsLogWithoutTouchingItsFolder) {
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source);
    {
        // A writer that never checkpoints: the last row lives in the log only.
        Db writer(dir / "live.db");
        writer.Exec("PRAGMA journal_mode=wal; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x); INSERT INTO t VALUES (1);"
                    "INSERT INTO t VALUES (2);");
        fs::copy_file(dir / "live.db", source / "store.db");
        fs::copy_file(dir / "live.db-wal", source / "store.db-wal");
    }
    const auto before = HashTree(source);
    std::string privateFolder;
    {
        PrivateSourceCopy copy;
        SQLite3Wrapper db;
        ASSERT_EQ(OpenCheckedSourceStore((source / "store.db").string(), copy, db, "Test"), ResultCode::kSuccess);
        EXPECT_TRUE(copy.Copied());
        privateFolder = fs::path(db.path).parent_path().string();
        EXPECT_NE(privateFolder, source.string());
        SQLite3Statement count = db.CreateStatement("SELECT COUNT(*) FROM t");
        ASSERT_EQ(count.Step(), SQLITE_ROW);
        EXPECT_EQ(count.GetColumnInt(0), 2);
        count.Finalize();
        db.Close();
    }
    EXPECT_EQ(HashTree(source), before);
    EXPECT_FALSE(fs::exists(source / "store.db-shm"));
    EXPECT_FALSE(fs::exists(privateFolder)) << "the private copy goes with its object";

    // Without a log beside it the store is read in place.
    fs::remove(source / "store.db-wal");
    PrivateSourceCopy copy;
    SQLite3Wrapper db;
    ASSERT_EQ(OpenCheckedSourceStore((source / "store.db").string(), copy, db, "Test"), ResultCode::kSuccess);
    EXPECT_FALSE(copy.Copied());
    db.Close();
    EXPECT_FALSE(fs::exists(source / "store.db-shm"));
}

// The checked open of every source store: what it reads is what the source
// holds (a journal left hot rolled back, a log kept apart under a name of its
// own read with the store), what it refuses gets its code, and the source's
// folder is left as it was either way.
TEST(PrivateSourceCopy, CheckedOpenReadsWhatTheSourceHolds) {
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source);
    const std::string store = (source / "store.db").string();
    const auto prepare = [&](const std::function<void()>& make) {
        fs::remove_all(source);
        fs::create_directories(source);
        make();
    };
    // A store of 2,000 rows "a...", copied while a transaction that rewrote
    // them all was still open: its journal is hot.
    const auto hotJournal = [&] {
        Db writer(dir / "hot.db");
        writer.Exec("PRAGMA journal_mode=delete; CREATE TABLE t (x);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                    "INSERT INTO t SELECT 'a' || hex(randomblob(100)) FROM n;"
                    "PRAGMA cache_size=1; BEGIN; UPDATE t SET x = 'b' || x;");
        fs::copy_file(dir / "hot.db", store);
        fs::copy_file(dir / "hot.db-journal", store + "-journal");
        writer.Exec("ROLLBACK");
        fs::remove(dir / "hot.db");
    };
    // A store whose second row lives in a log the backup keeps under another name.
    const auto logApart = [&] {
        {
            Db writer(dir / "live.db");
            writer.Exec("PRAGMA journal_mode=wal; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x);"
                        "INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('a');");
            fs::copy_file(dir / "live.db", store);
            fs::copy_file(dir / "live.db-wal", source / "0123abcd");
        }
        fs::remove(dir / "live.db");
    };
    const auto cutShort = [&] {
        hotJournal();
        fs::remove(store + "-journal");
        fs::resize_file(store, fs::file_size(store) / 2);
    };
    const SourceStoreOpen plain;
    SourceStoreOpen headerOnly;
    headerOnly.headerOnly = true;
    SourceStoreOpen withLog;
    withLog.logPath = (source / "0123abcd").string();
    SourceStoreOpen missingLog;
    missingLog.logPath = (source / "absent").string();
    missingLog.copyFailedCode = ResultCode::kFileOpenFailed;
    const struct Case {
        const char* name;
        std::function<void()> make;
        const SourceStoreOpen& how;
        uint32_t code;
        int64_t rows;       // of 'a...' when opened
        const char* cause;  // handed back for the caller's own line
    } cases[] = {
        {"a journal left hot", hotJournal, plain, ResultCode::kSuccess, 2000, ""},
        {"a log kept apart", logApart, withLog, ResultCode::kSuccess, 2, ""},
        {"a log kept apart that is missing", logApart, missingLog, ResultCode::kFileOpenFailed, 0,
         "it cannot be copied"},
        {"cut short", cutShort, plain, ResultCode::kStoreOpenFailed, 0, "its schema cannot be read"},
        {"cut short, header only", cutShort, headerOnly, ResultCode::kSuccess, -1, ""},
        {"no SQLite store", [&] { WriteFile(store, std::string(4096, 'x')); }, headerOnly,
         ResultCode::kStoreOpenFailed, 0, "not an SQLite store"},
        {"no file", [&] { fs::create_directories(store); }, plain, ResultCode::kNotFound, 0, "no such file"},
    };
    for (const Case& test : cases) {
        prepare(test.make);
        const auto before = HashTree(source);
        {
            PrivateSourceCopy copy;
            SQLite3Wrapper db;
            std::string cause = "left over";
            EXPECT_EQ(OpenCheckedSourceStore(store, copy, db, "Test", test.how, &cause), test.code) << test.name;
            EXPECT_EQ(cause, test.cause) << test.name;
            if (test.code == ResultCode::kSuccess && test.rows >= 0) {
                SQLite3Statement count = db.CreateStatement("SELECT count(*) FROM t WHERE substr(x, 1, 1) = 'a'");
                ASSERT_EQ(count.Step(), SQLITE_ROW) << test.name;
                EXPECT_EQ(count.ColumnInt64(0), test.rows) << test.name;
            }
            if (test.code != ResultCode::kSuccess) EXPECT_FALSE(db.IsOpen()) << test.name;
        }
        EXPECT_EQ(HashTree(source), before) << test.name;
    }
    // The log tells a store that is not there from a folder at its name.
    for (const bool folder : {false, true}) {
        prepare([&] {
            if (folder) fs::create_directories(store);
        });
        PrivateSourceCopy copy;
        SQLite3Wrapper db;
        const size_t logStart = LogSize();
        EXPECT_EQ(OpenCheckedSourceStore(store, copy, db, "Test", plain), ResultCode::kNotFound);
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find("Source store not found: " + store), std::string::npos) << log;
        EXPECT_EQ(log.find("what lies there is no regular file") != std::string::npos, folder) << log;
    }
}

// A private copy a killed run left (its process gone) holds someone's history
// that nobody reads: the next copy made clears it. The copies of processes
// that still run, and folders of other names, stay.
TEST(PrivateSourceCopy, ACopyAKilledRunLeftGoesWithTheNextCopyMade) {
    TempDir dir, systemTemp;
    const fs::path source = dir / "store.db";
    StoreFromSql(source, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    WriteFile(dir / "store.db-journal", "");  // a log beside it: read from a copy
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::vector<std::string> kept = {"ferrywell-source-" + std::to_string(getppid()) + "-aaaaaa",
                                           "ferrywell-source-" + std::to_string(getpid()) + "-bbbbbb",
                                           "ferrywell-source-cccccc", "other-" + std::to_string(ended) + "-dddddd"};
    const std::string left = "ferrywell-source-" + std::to_string(ended) + "-eeeeee";
    for (const std::string& name : kept) WriteFile(systemTemp / name / "store.db", "a copy");
    WriteFile(systemTemp / left / "store.db", "a copy");

    const char* before = std::getenv("TMPDIR");
    const std::string restore = before ? before : "";
    setenv("TMPDIR", systemTemp.str().c_str(), 1);
    {
        PrivateSourceCopy copy;
        SQLite3Wrapper db;
        EXPECT_EQ(OpenCheckedSourceStore(source.string(), copy, db, "Test"), ResultCode::kSuccess);
        EXPECT_TRUE(copy.Copied());
        EXPECT_EQ(fs::path(db.path).parent_path().filename().string().rfind(
                      "ferrywell-source-" + std::to_string(getpid()) + "-", 0),
                  0u)
            << db.path;
        db.Close();
    }
    if (before)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(fs::exists(systemTemp / left));
    for (const std::string& name : kept) EXPECT_EQ(ReadFile(systemTemp / name / "store.db"), "a copy") << name;
}
