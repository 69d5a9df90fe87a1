// The files a request makes: staged under a working name and made final only
// when the job is done, or removed so the folder is as it was.
#include <gtest/gtest.h>

#include <set>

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

// What a killed run left goes whatever its final name; the host's files and
// folders stay. A store that replaces another takes none of the other's logs,
// and a file given up is not looked for.
TEST(OutputStage, LeftoversOfAnyNameGoAndAReplacedStoreTakesNoOldLog) {
    TempDir dir;
    for (const char* name : {"7.thumb.partial", "store.partial-wal", "store.partial-shm", "a.partial-journal"})
        WriteFile(dir / name, "left");
    for (const char* name : {"notes.partial.txt", ".partial", "host"}) WriteFile(dir / name, "keep");
    fs::create_directories(dir / "album.partial");
    OutputStage::RemoveLeftovers(dir.str());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"notes.partial.txt", ".partial", "host", "album.partial"}));

    const fs::path store = dir / "ChatStorage.sqlite";
    WriteFile(store, "earlier");
    WriteFile(store.string() + "-wal", "pages of the earlier store");
    WriteFile(store.string() + "-shm", "index of them");
    OutputStage stage;
    WriteFile(stage.Stage(store.string()), "new store");
    // A file that could not be written after all is no part of the job.
    const std::string thumbnail = (dir / "3.thumb").string();
    WriteFile(stage.Stage(thumbnail), "cut sh");
    stage.Unstage(thumbnail);
    ASSERT_TRUE(stage.Commit());
    EXPECT_EQ(ReadFile(store), "new store");
    EXPECT_FALSE(fs::exists(store.string() + "-wal"));
    EXPECT_FALSE(fs::exists(store.string() + "-shm"));
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_FALSE(fs::exists(thumbnail + ".partial"));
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

// A log the job stages as a file of its own (the empty "-wal" handed out beside
// a store) is an output, not an earlier store's leftover.
TEST(OutputStage, ALogStagedItselfStaysBesideItsStore) {
    TempDir dir;
    const fs::path store = dir / "sms.db";
    WriteFile(store, "earlier");
    WriteFile(store.string() + "-wal", "old log");
    WriteFile(store.string() + "-shm", "old index");
    OutputStage stage;
    WriteFile(stage.Stage(store.string() + "-wal"), "");
    WriteFile(stage.Stage(store.string()), "new store");
    ASSERT_TRUE(stage.Commit());
    EXPECT_EQ(ReadFile(store), "new store");
    ASSERT_TRUE(fs::exists(store.string() + "-wal"));
    EXPECT_EQ(fs::file_size(store.string() + "-wal"), 0u);
    EXPECT_FALSE(fs::exists(store.string() + "-shm"));
}

// The file whose name tells a later run that the job was done takes it after
// every other, however early it was staged: a failed (or cut short) commit
// never leaves it final beside files still under working names. A path staged
// again keeps its working file. A synced commit renames as a plain one does.
TEST(OutputStage, TheFileStagedLastTakesItsNameLastAndAPathStagedTwiceKeepsItsFile) {
    TempDir dir;
    {
        OutputStage stage;
        const std::string store = stage.StageLast((dir / "store").string());
        WriteFile(store, "store");
        const std::string thumb = stage.Stage((dir / "0.thumb").string());
        WriteFile(thumb, "first");
        EXPECT_EQ(stage.Stage((dir / "0.thumb").string()), thumb);
        EXPECT_EQ(ReadFile(thumb), "first");
        // Staged after the store, renamed before it, and in the way.
        fs::create_directories(dir / "1.thumb" / "inside");
        WriteFile(stage.Stage((dir / "1.thumb").string()), "t");
        EXPECT_FALSE(stage.Commit());
        EXPECT_EQ(ReadFile(dir / "0.thumb"), "first");
        EXPECT_FALSE(fs::exists(dir / "store"));
        EXPECT_FALSE(fs::exists(store));
    }
    const fs::path merged = dir / "m.db";
    WriteFile(merged, "old store");
    WriteFile(merged.string() + "-wal", "old log");
    OutputStage stage;
    WriteFile(stage.StageLast(merged.string()), "merged");
    WriteFile(stage.Stage((dir / "2.thumb").string()), "2");
    ASSERT_TRUE(stage.CommitSynced());
    EXPECT_EQ(ReadFile(merged), "merged");
    EXPECT_FALSE(fs::exists(merged.string() + "-wal"));
    EXPECT_EQ(ReadFile(dir / "2.thumb"), "2");
    EXPECT_FALSE(fs::exists(merged.string() + ".partial"));
}
