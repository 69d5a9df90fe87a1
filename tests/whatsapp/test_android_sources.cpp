// What the paths that read an Android store do with rows they cannot take as
// they are. A store whose history table cannot be read, on every path that
// picks the table of the history by the one rule (AnMessageTable): the real
// 2021 store keeps its rows in the old "messages" table beside an empty new
// "message"; with a page of "messages" zeroed (its root, its first leaf, its
// last leaf) each path fails with the store's code and says which table it
// could not read, hands out no list and leaves its output folder as it was. A
// damaged table must never pass for an empty one, which converts to an empty
// history. And messages without a time, which Android to iOS leaves out: the
// log counts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "AndroidNewSchemaStore.h"
#include "IosBackupFixture.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

enum class Page { kRoot, kFirstLeaf, kLastLeaf };

// The page numbers of `table`'s b-tree in the order a scan meets them: the
// root first, then its leaves from the first row to the last.
std::vector<int64_t> TablePages(const fs::path& store, const std::string& table) {
    Db db(store, true);
    std::vector<int64_t> pages;
    for (const auto& row : db.Rows("SELECT pageno FROM dbstat WHERE name = '" + table + "' ORDER BY path"))
        pages.push_back(std::stoll(row[0]));
    return pages;
}

// Overwrites one page of the store with zeros (a page type no b-tree page has).
void ZeroPage(const fs::path& store, int64_t page) {
    int64_t pageSize = 0;
    {
        Db db(store, true);
        pageSize = db.Int("PRAGMA page_size");
    }
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((page - 1) * pageSize));
    const std::string zeros(static_cast<size_t>(pageSize), '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

struct PathRun {
    uint32_t code = 0;
    std::string output;
};

// One run of a path on the backup folder `in` into `out`.
using RunPath = std::function<PathRun(const fs::path& in, const fs::path& out)>;

// RestoreWhatsApp (RestoreWhatsAppBusiness with `business`) of `type`.
PathRun RunRequest(int type, bool business, const fs::path& in, const fs::path& out) {
    RestoreParam request{};
    request.type = type;
    const std::string inText = in.string(), outText = out.string();
    request.in_folder = inText.c_str();
    request.out_folder = outText.c_str();
    PathRun run;
    ProgressRecord progress;
    run.code = RunWhatsAppRequest(request, business, &run.output, &progress);
    return run;
}

// The free-function converter, with the run state a request has.
PathRun RunLegacy(bool business, const fs::path& in, const fs::path& out) {
    ProgressCallback callback = &RecordProgress;
    char* data = nullptr;
    int32_t length = 0;
    RunState::Set(RunState::kRunning);
    PathRun run;
    run.code = business ? WhatsAppBusinessAndroidToIOSEx(in.string(), out.string(), &data, &length, &callback)
                        : WhatsAppAndroidToIOSEx(in.string(), out.string(), &data, &length, &callback);
    RunState::Set(RunState::kIdle);
    run.output.assign(data ? data : "", data ? static_cast<size_t>(length) : 0);
    std::free(data);
    return run;
}

// The Android merge, the backup being the damaged store, into the store the
// case put into `out`.
PathRun RunMerge(const fs::path& in, const fs::path& out) {
    TempDir resources;
    RestoreParam request{};
    request.type = 1;
    const std::string backup = in.string(), outText = out.string(), res = resources.str();
    request.backup_folder = backup.c_str();
    request.out_folder = outText.c_str();
    request.resource_folder = res.c_str();
    request.account = "19990001111";
    PathRun run;
    run.code = MergeDatabase(&request);
    run.output.assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
    FreeRestoreData(&request);
    return run;
}

struct NamedPath {
    const char* name;
    RunPath run;
    bool business;
    bool intoStore = false;  // the output folder holds a sound store of the same schema to merge into
};

// The two Android-to-iOS converters, each for WhatsApp and WhatsApp Business.
const std::vector<NamedPath>& AndroidToIosPaths() {
    static const std::vector<NamedPath> paths = {
        {"RestoreWhatsApp type 2",
         [](const fs::path& in, const fs::path& out) { return RunRequest(2, false, in, out); }, false},
        {"RestoreWhatsAppBusiness type 2",
         [](const fs::path& in, const fs::path& out) { return RunRequest(2, true, in, out); }, true},
        {"WhatsAppAndroidToIOSEx", [](const fs::path& in, const fs::path& out) { return RunLegacy(false, in, out); },
         false},
        {"WhatsAppBusinessAndroidToIOSEx",
         [](const fs::path& in, const fs::path& out) { return RunLegacy(true, in, out); }, true},
    };
    return paths;
}

}  // namespace

TEST(DamagedHistory, ATableThatCannotBeReadFailsEveryPathThatPicksIt) {
    REQUIRE_REAL_STORES();
    TempDir seeds;
    const fs::path sound = seeds / "sound.db";
    BuildReal2021Store(sound, false);
    {
        // The case of the real store: the history in the old table, the new one empty.
        Db db(sound, true);
        ASSERT_GT(db.Int("SELECT count(*) FROM messages"), 0);
        ASSERT_EQ(db.Int("SELECT count(*) FROM message"), 0);
    }
    const std::vector<int64_t> pages = TablePages(sound, "messages");
    ASSERT_GE(pages.size(), 3u) << "the table must have a root and leaves below it";

    // Both Android-to-iOS converters, Android to Android and the Android
    // merge, which merges the damaged store into a sound one put into its
    // output folder first.
    std::vector<NamedPath> paths = AndroidToIosPaths();
    paths.push_back({"RestoreWhatsApp type 3",
                     [](const fs::path& in, const fs::path& out) { return RunRequest(3, false, in, out); }, false});
    paths.push_back({"MergeDatabase type 1", RunMerge, false, true});
    // The rule meets the root and the first leaf when it looks for a row; the
    // last leaf only the reading of every row meets.
    const struct {
        const char* name;
        int64_t page;
        bool metByTheRule;
    } damages[] = {
        {"root page", pages.front(), true},
        {"first leaf", pages[1], true},
        {"last leaf", pages.back(), false},
    };
    for (const auto& path : paths) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(path.name) + ", " + damage.name + " of messages zeroed");
            TempDir in, out;
            const fs::path store = in / "apps" / "com.whatsapp" / "db" / "msgstore.db";
            fs::create_directories(store.parent_path());
            fs::copy_file(sound, store);
            ZeroPage(store, damage.page);
            if (path.intoStore) fs::copy_file(sound, out / "msgstore.db");
            const auto inBefore = TreeState(in.path());
            const auto outBefore = TreeState(out.path());
            const size_t logStart = LogSize();
            const PathRun run = path.run(in.path(), out.path());
            const std::string log = LogSince(logStart);
            EXPECT_EQ(run.code, ResultCode::kQueryFailed);
            EXPECT_NE(log.find("database disk image is malformed"), std::string::npos) << log;
            if (damage.metByTheRule)
                EXPECT_NE(log.find("The message table messages cannot be read"), std::string::npos) << log;
            EXPECT_TRUE(run.output.empty()) << run.output;
            EXPECT_EQ(TreeState(in.path()), inBefore) << "the source changed";
            EXPECT_EQ(TreeState(out.path()), outBefore);
        }
    }
}

// A message whose time is 0 or NULL has no place in the iOS store: both
// converters leave it out, of either message table, and say how many in one
// line. A row left out for its chat (the status feed, a JID too short to be
// one) is not among them.
TEST(MessagesWithoutATime, AreLeftOutByAndroidToIosAndCountedInTheLog) {
    REQUIRE_REAL_STORES();
    struct Source {
        const char* name;
        std::function<void(const fs::path&)> build;
        std::vector<std::string> untimed;  // the key ids of the rows without a time
    };
    const std::vector<Source> sources = {
        {"the newer table",
         [](const fs::path& store) {
             newschema::BuildNewSchemaStore(store, "UPDATE message SET timestamp = 0 WHERE key_id IN ('a1', 'st1');"
                                                   "UPDATE message SET timestamp = NULL WHERE key_id = 'b2';");
         },
         {"a1", "b2"}},
        {"the old table",
         [](const fs::path& store) {
             BuildReal2021Store(store, true);
             Db(store).Exec("UPDATE messages SET timestamp = 0 WHERE key_id = 'keyId-0002-001' OR "
                            "key_remote_jid = '-1';"
                            "UPDATE messages SET timestamp = NULL WHERE key_id = 'keyId-0002-002';");
         },
         {"keyId-0002-001", "keyId-0002-002"}},
    };
    for (const Source& source : sources) {
        TempDir seed;
        source.build(seed / "msgstore.db");
        for (const NamedPath& path : AndroidToIosPaths()) {
            SCOPED_TRACE(std::string(path.name) + ", " + source.name);
            TempDir in, out;
            const fs::path store = in / "apps" / "com.whatsapp" / "db" / "msgstore.db";
            fs::create_directories(store.parent_path());
            fs::copy_file(seed / "msgstore.db", store);
            ASSERT_EQ(Db(store, true).Int(std::string("SELECT count(*) FROM ") +
                                          (source.untimed[0] == "a1" ? "message" : "messages") +
                                          " WHERE key_id IN ('" + source.untimed[0] + "', '" + source.untimed[1] +
                                          "') AND ifnull(timestamp, 0) = 0"),
                      2);
            const size_t logStart = LogSize();
            ASSERT_EQ(path.run(in.path(), out.path()).code, 0u);
            const std::string log = LogSince(logStart);
            Db ios(out / (path.business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId), true);
            EXPECT_GT(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 0);
            for (const std::string& key : source.untimed)
                EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID = '" + key + "'"), 0) << key;
            const std::string line = "Left out 2 messages without a time";
            const size_t at = log.find(line);
            EXPECT_NE(at, std::string::npos) << log;
            if (at != std::string::npos) EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged twice";
            EXPECT_EQ(log.find("messages without a time", at + line.size()), std::string::npos) << log;
        }
    }
}
