// The files a request makes: staged under a working name and made final only
// when the job is done, or removed so the folder is as it was.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/FileUtils.h"
#include "common/OutputStage.h"

using namespace testsupport;

TEST(OutputStage, DoneJobRenamesAndUndoneJobLeavesTheFolderAsItWas) {
    for (const bool done : {true, false}) {
        SCOPED_TRACE(done ? "done" : "not done");
        TempDir dir;
        const fs::path store = dir / "msgstore.db";
        WriteFile(store, "earlier");          // an earlier output, replaced only by a done job
        WriteFile(dir / "host-file", "keep");  // nothing of the request's
        const auto before = HashTree(dir.path());
        {
            OutputStage stage;
            const std::string working = stage.Stage(store.string());
            EXPECT_EQ(working, store.string() + ".partial");
            WriteFile(working, "new store");
            WriteFile(working + "-wal", "");
            const fs::path folder = dir / "ab";
            fs::create_directories(folder);
            stage.Made(folder.string());
            WriteFile(folder / "0.thumb", "t");
            stage.Made((folder / "0.thumb").string());
            fs::create_directories(dir / "kept-folder");
            WriteFile(dir / "kept-folder" / "host", "x");
            stage.Made((dir / "kept-folder").string());  // not empty at the end: kept
            if (done) EXPECT_TRUE(stage.Commit());
        }
        if (done) {
            EXPECT_EQ(ReadFile(store), "new store");
            EXPECT_FALSE(fs::exists(store.string() + ".partial"));
            EXPECT_FALSE(fs::exists(store.string() + ".partial-wal"));
            EXPECT_TRUE(fs::exists(dir / "ab" / "0.thumb"));
        } else {
            fs::remove_all(dir / "kept-folder");
            EXPECT_EQ(HashTree(dir.path()), before);
        }
    }
}

TEST(OutputStage, AWorkingFileLeftByAnAbruptEndDoesNotStandInTheWay) {
    TempDir dir;
    const fs::path store = dir / "Line.sqlite";
    WriteFile(store.string() + ".partial", "half");
    WriteFile(store.string() + ".partial-journal", "hot");
    OutputStage stage;
    const std::string working = stage.Stage(store.string());
    EXPECT_FALSE(fs::exists(working));
    EXPECT_FALSE(fs::exists(working + "-journal"));
    WriteFile(working, "whole");
    EXPECT_TRUE(stage.Commit());
    EXPECT_EQ(ReadFile(store), "whole");
}

TEST(OutputStage, AFailedRenameIsReportedAndTheRestDiscarded) {
    TempDir dir;
    OutputStage stage;
    const std::string first = stage.Stage((dir / "a").string());
    WriteFile(first, "a");
    // A folder with something in it where the second file must go cannot be replaced.
    fs::create_directories(dir / "b" / "inside");
    const std::string second = stage.Stage((dir / "b").string());
    WriteFile(second, "b");
    EXPECT_FALSE(stage.Commit());
    EXPECT_EQ(ReadFile(dir / "a"), "a");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_directory(dir / "b" / "inside"));
}

// A file that does not fit is not left cut short, and a read-only folder is a
// refusal, not a half-made file.
TEST(OutputStage, FullAndReadOnlyDisksLeaveNoFile) {
    SmallDisk disk(256);
    if (!disk.ok()) GTEST_SKIP() << SmallDisk::SkipReason();
    disk.Fill(16);
    const std::string big(64 * 1024, 'x');
    EXPECT_FALSE(WriteOutputFile((disk / "big").string(), big.data(), big.size()));
    EXPECT_FALSE(fs::exists(disk / "big"));
    ASSERT_TRUE(disk.MakeReadOnly());
    EXPECT_FALSE(WriteOutputFile((disk / "small").string(), "x", 1));
    EXPECT_FALSE(fs::exists(disk / "small"));
}

// An earlier store's logs go with it: SQLite would read an old "-wal" into the
// new store. A log the job stages as a file of its own stays.
TEST(OutputStage, AnEarlierStoresLogsGoUnlessStagedThemselves) {
    TempDir dir;
    const fs::path store = dir / "naver_line", other = dir / "sms.db";
    for (const fs::path& earlier : {store, other}) {
        WriteFile(earlier, "earlier");
        for (const char* suffix : {"-wal", "-shm", "-journal"}) WriteFile(earlier.string() + suffix, "old log");
    }
    OutputStage stage;
    WriteFile(stage.Stage(other.string() + "-wal"), "");
    WriteFile(stage.Stage(other.string()), "new sms store");
    WriteFile(stage.Stage(store.string()), "new store");
    ASSERT_TRUE(stage.Commit());
    EXPECT_EQ(ReadFile(store), "new store");
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(store.string() + suffix)) << suffix;
    EXPECT_EQ(ReadFile(other), "new sms store");
    EXPECT_TRUE(fs::exists(other.string() + "-wal"));
    EXPECT_EQ(fs::file_size(other.string() + "-wal"), 0u);
    EXPECT_FALSE(fs::exists(other.string() + "-shm"));
}
