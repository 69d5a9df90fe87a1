// A source store with its write-ahead log beside it is read from a private copy:
// its rows are all there, and its folder gets no "-shm" (a read-only open in
// place would create one).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/PrivateSourceCopy.h"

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
        ASSERT_EQ(copy.OpenReadOnly(db, (source / "store.db").string()), SQLITE_OK);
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
    ASSERT_EQ(copy.OpenReadOnly(db, (source / "store.db").string()), SQLITE_OK);
    EXPECT_FALSE(copy.Copied());
    db.Close();
    EXPECT_FALSE(fs::exists(source / "store.db-shm"));
}
