// UpdateLineAttachmentJson through the export: an attachment map written for a
// converted naver_line is re-keyed against the store the device gave back, whose
// row ids moved; and the codes of every way the request can fail.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <functional>

#include "KilledRunSupport.h"
#include "LineBackupFixture.h"
#include "LineRequestSupport.h"
#include "common/ResultCodes.h"
#include "lib_ferrywell.h"

using namespace testsupport;
using linetest::ParseStrictJson;

namespace {

constexpr const char* kDevice = "/sdcard/Android/data/jp.naver.line.android/files/chats/u1/messages/";

std::string ToText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

// The converted store: ids 5, 17, 23, 40; id 23 has no server id. The restored
// store holds the same messages 1000 ids further on; server id "s40" kept its id.
struct Stores {
    TempDir dir;
    fs::path oldDb = dir / "old" / "naver_line";
    fs::path newDb = dir / "new" / "naver_line";
    Stores() {
        fs::create_directories(oldDb.parent_path());
        fs::create_directories(newDb.parent_path());
        StoreFromSql(oldDb,
                     "CREATE TABLE chat_history (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id TEXT, chat_id TEXT);"
                     "INSERT INTO chat_history VALUES (5, 's5', 'u1'), (17, 's17', 'u1'), (23, NULL, 'u1'),"
                     " (40, 's40', 'u1');");
        StoreFromSql(newDb,
                     "CREATE TABLE chat_history (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id TEXT, chat_id TEXT);"
                     "INSERT INTO chat_history VALUES (1005, 's5', 'u1'), (1017, 's17', 'u1'), (40, 's40', 'u1');");
    }
    uint32_t Run(const fs::path& in, const fs::path& out) const {
        return UpdateLineAttachmentJson(in.string().c_str(), out.string().c_str(), oldDb.string().c_str(),
                                        newDb.string().c_str());
    }
};

Json::Value Entry(const std::string& name, const std::string& local) {
    Json::Value entry;
    entry["android_path"] = std::string(kDevice) + name;
    entry["local_path"] = local;
    return entry;
}

}  // namespace

TEST(LineAttachmentUpdater, ReKeysEveryEntryOfAnObjectMap) {
    Stores stores;
    Json::Value map;
    map["account_mid"] = "u0123456789abcdef0123456789abcdef";
    const char* names[] = {"17", "17.thumb", "voice_5.aac", "23", "23.thumb", "40", "readme", "999"};
    for (const char* name : names) map["list"].append(Entry(name, std::string("/backup/ab/") + name));
    Json::Value noSlash;
    noSlash["android_path"] = "17";
    map["list"].append(noSlash);
    const fs::path in = stores.dir / "map.json";
    WriteFile(in, ToText(map));
    const std::string inputBefore = ReadFile(in);
    const fs::path out = stores.dir / "made" / "deeper" / "map.json";

    ASSERT_EQ(stores.Run(in, out), ResultCode::kSuccess);
    EXPECT_EQ(ReadFile(in), inputBefore) << "the input map is never changed";

    Json::Value result = ParseStrictJson(ReadFile(out));
    EXPECT_EQ(result["account_mid"].asString(), "u0123456789abcdef0123456789abcdef");
    std::vector<std::string> paths;
    for (const Json::Value& entry : result["list"]) paths.push_back(entry["android_path"].asString());
    const std::string d = kDevice;
    // 23 has no server id: both of its entries go; 40 kept its id; "readme" has no
    // id; 999 is not in the converted store at all (no server id either).
    const std::vector<std::string> expected = {d + "1017", d + "1017.thumb", d + "voice_1005.aac", d + "40",
                                               d + "readme", "17"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(result["list"][0]["local_path"].asString(), "/backup/ab/17") << "local paths stay";
    EXPECT_NE(LogSince(0).find("Total attachment count is {9}, after update attachment count is {6}, can't found "
                               "server id attachment count is {3}"),
              std::string::npos);
}

TEST(LineAttachmentUpdater, ReadsTheArrayMapUnderTheKeyOfItsFirstEntry) {
    Stores stores;
    Json::Value map(Json::arrayValue);
    Json::Value first;
    first["an_device_path"] = std::string(kDevice) + "17";
    first["ios_relative_path"] = "Library/x";
    map.append(first);
    map.append(Entry("5", ""));  // only "android_path": read as an empty path, kept
    const fs::path in = stores.dir / "map.json";
    WriteFile(in, ToText(map));
    const fs::path out = stores.dir / "out.json";
    ASSERT_EQ(stores.Run(in, out), ResultCode::kSuccess);
    Json::Value result = ParseStrictJson(ReadFile(out));
    ASSERT_TRUE(result.isArray());
    EXPECT_EQ(result[0]["an_device_path"].asString(), std::string(kDevice) + "1017");
    EXPECT_EQ(result[1]["android_path"].asString(), std::string(kDevice) + "5");
}

TEST(LineAttachmentUpdater, FailuresGiveTheirCodes) {
    struct Case {
        const char* label;
        std::string input;  // the map's text
        std::function<uint32_t(const Stores&, const fs::path& in)> call;
        uint32_t code;
        const char* logLine;
    };
    auto plain = [](const Stores& s, const fs::path& in) { return s.Run(in, s.dir / "out.json"); };
    const std::vector<Case> cases = {
        {"an object without \"list\"", R"({"account_mid": "u1"})", plain, ResultCode::kAttachmentListInvalid,
         "Json is not a array or empty! Json size: {1}"},
        {"an empty list", R"({"account_mid": "u1", "list": []})", plain, ResultCode::kAttachmentListInvalid,
         "Json is not a array or empty! Json size: {0}"},
        {"a text, not a map", R"("text")", plain, ResultCode::kAttachmentListInvalid, "Json is not a array"},
        {"entries without an Android path", R"({"list": [{"local_path": "a", "ios_domain": "b"}]})", plain,
         ResultCode::kAttachmentPathKeyMissing, "input json keys: {ios_domain, local_path}"},
        {"entries that are no objects", R"([1, 2])", plain, ResultCode::kAttachmentPathKeyMissing,
         "input json keys: {}"},
        {"no JSON", "{\"list\": [", plain, ResultCode::kJsonParseFailed, "Json file parse failed!"},
        {"a missing store", R"([{"android_path": "/a/1"}])",
         [](const Stores& s, const fs::path& in) {
             return UpdateLineAttachmentJson(in.string().c_str(), (s.dir / "out.json").string().c_str(),
                                             (s.dir / "gone").string().c_str(), s.newDb.string().c_str());
         },
         ResultCode::kNotFound, "File path not exists!"},
        {"a store that is no SQLite store", R"([{"android_path": "/a/1"}])",
         [](const Stores& s, const fs::path& in) {
             return UpdateLineAttachmentJson(in.string().c_str(), (s.dir / "out.json").string().c_str(),
                                             s.oldDb.string().c_str(), in.string().c_str());
         },
         ResultCode::kStoreOpenFailed, "open failed"},
        {"an output that cannot be written", R"([{"android_path": "/a/17"}])",
         [](const Stores& s, const fs::path& in) {
             fs::create_directories(s.dir / "taken");  // a folder where the file should go
             return s.Run(in, s.dir / "taken");
         },
         ResultCode::kFileOpenFailed, "open failed! Error message:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Stores stores;
        const fs::path in = stores.dir / "map.json";
        WriteFile(in, c.input);
        const auto before = HashTree(stores.dir.path());
        const size_t offset = LogSize();
        EXPECT_EQ(c.call(stores, in), c.code);
        const std::string log = LogSince(offset);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        if (c.code != ResultCode::kSuccess) {
            EXPECT_FALSE(fs::exists(stores.dir / "out.json")) << "no map is written on a failure";
        }
        EXPECT_EQ(HashTree(stores.dir.path()), before) << "the inputs are left as they were";
    }
}

// A store the updater cannot read whole gives a failure and no map: an entry
// dropped or left under its old id because a page could not be read would send
// a file to the wrong message.
TEST(LineAttachmentUpdater, StoresThatDoNotReadWholeGiveAFailureAndNoMap) {
    enum Damage { kCutToFirstPage, kHeader, kSchemaPage, kHistoryPage };
    // Overwrites `count` bytes from `offset` with 0xFF.
    auto overwrite = [](const fs::path& store, int64_t offset, int64_t count) {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(offset);
        const std::string junk(static_cast<size_t>(count), '\xff');
        file.write(junk.data(), count);
    };
    const struct {
        const char* label;
        bool oldStore;  // else the restored one
        Damage damage;
        uint32_t code;
    } cases[] = {
        {"converted store cut to its first page", true, kCutToFirstPage, ResultCode::kStoreOpenFailed},
        {"restored store cut to its first page", false, kCutToFirstPage, ResultCode::kStoreOpenFailed},
        {"converted store with a damaged header", true, kHeader, ResultCode::kStoreOpenFailed},
        {"restored store with a damaged schema page", false, kSchemaPage, ResultCode::kStoreOpenFailed},
        {"converted store with a damaged chat_history page", true, kHistoryPage, ResultCode::kQueryFailed},
        {"restored store with a damaged chat_history page", false, kHistoryPage, ResultCode::kQueryFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Stores stores;
        const fs::path store = c.oldStore ? stores.oldDb : stores.newDb;
        int64_t pageSize = 0, historyPage = 0;
        {
            Db db(store, true);
            pageSize = db.Int("PRAGMA page_size");
            historyPage = db.Int("SELECT rootpage FROM sqlite_master WHERE name = 'chat_history'");
        }
        ASSERT_GT(historyPage, 1);
        switch (c.damage) {
            case kCutToFirstPage: fs::resize_file(store, static_cast<uintmax_t>(pageSize)); break;
            case kHeader: overwrite(store, 16, 84); break;
            case kSchemaPage: overwrite(store, 100, pageSize - 100); break;
            case kHistoryPage: overwrite(store, (historyPage - 1) * pageSize, pageSize); break;
        }
        Json::Value map(Json::arrayValue);
        map.append(Entry("17", ""));
        map.append(Entry("5.thumb", ""));
        const fs::path in = stores.dir / "map.json";
        WriteFile(in, ToText(map));
        const auto before = HashTree(stores.dir.path());
        const fs::path out = stores.dir / "out.json";
        EXPECT_EQ(stores.Run(in, out), c.code);
        EXPECT_FALSE(fs::exists(out)) << "no map is written on a failure";
        EXPECT_EQ(HashTree(stores.dir.path()), before) << "the map and both stores are left as they were";
    }
}

TEST(LineAttachmentUpdater, ReadsARestoredStoreWithItsLogBesideIt) {
    Stores stores;
    // The store as the device gave it: its last rows still in the log.
    const fs::path pulled = stores.dir / "pulled";
    fs::create_directories(pulled);
    {
        Db live(stores.dir / "live.db");
        live.Exec("PRAGMA journal_mode=wal; PRAGMA wal_autocheckpoint=0;"
                  "CREATE TABLE chat_history (id INTEGER PRIMARY KEY, server_id TEXT);"
                  "INSERT INTO chat_history VALUES (2017, 's17');");
        fs::copy_file(stores.dir / "live.db", pulled / "naver_line");
        fs::copy_file(stores.dir / "live.db-wal", pulled / "naver_line-wal");
    }
    const auto before = HashTree(pulled);
    Json::Value map(Json::arrayValue);
    map.append(Entry("17", ""));
    const fs::path in = stores.dir / "map.json";
    WriteFile(in, ToText(map));
    const fs::path out = stores.dir / "out.json";
    ASSERT_EQ(UpdateLineAttachmentJson(in.string().c_str(), out.string().c_str(), stores.oldDb.string().c_str(),
                                       (pulled / "naver_line").string().c_str()),
              ResultCode::kSuccess);
    EXPECT_EQ(ParseStrictJson(ReadFile(out))[0]["android_path"].asString(), std::string(kDevice) + "2017");
    EXPECT_EQ(HashTree(pulled), before);
    EXPECT_FALSE(fs::exists(pulled / "naver_line-shm"));
}

// The re-keyed map is a new file at the output path: a link planted there is
// replaced, and the file it named stays as it was.
TEST(LineAttachmentUpdater, ALinkAtTheOutputPathIsReplacedNotFollowed) {
    Stores stores;
    Json::Value map(Json::arrayValue);
    map.append(Entry("17", ""));
    const fs::path in = stores.dir / "map.json";
    WriteFile(in, ToText(map));
    TempDir outside;
    WriteFile(outside / "victim", "keep me");
    const fs::path out = stores.dir / "out.json";
    fs::create_symlink(outside / "victim", out);
    ASSERT_EQ(stores.Run(in, out), ResultCode::kSuccess);
    EXPECT_EQ(ReadFile(outside / "victim"), "keep me");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
    EXPECT_EQ(ParseStrictJson(ReadFile(out))[0]["android_path"].asString(), std::string(kDevice) + "1017");
}

// Every way an update can end (it runs outside the run state: there is no stop
// to ask for). One that fails, also on a full or read-only disk, leaves the
// map's folder as it was: an earlier map whole, no folder made for it; a second
// run writes the same map again.
TEST(LineAttachmentUpdater, EveryWayOutLeavesTheMapsFolderAsItWasOrTheMapWhole) {
    if (!HasRealFixtures({"android-msgstore-2021.schema.sql", "android-msgstore-2021.data.sql"}))
        GTEST_SKIP() << "the real WhatsApp fixture is absent";
    Stores stores;
    Json::Value map(Json::arrayValue);
    map.append(Entry("17", ""));
    map.append(Entry("5.thumb", ""));
    const fs::path in = stores.dir / "map.json";
    WriteFile(in, ToText(map));
    const fs::path otherApp = stores.dir / "msgstore.db";
    BuildReal2021Store(otherApp, false);
    using linetest::OutcomeCase;
    using linetest::Place;
    const std::vector<OutcomeCase> cases = {
        {"disk full", 256, true, [](Place& p) { p.disk->Fill(0); }, {}, -1, ResultCode::kFileOpenFailed,
         "open failed!"},
        {"read-only output", 256, true, [](Place& p) { ASSERT_TRUE(p.disk->MakeReadOnly()); }, {}, -1,
         ResultCode::kFileOpenFailed, "open failed!"},
        {"a missing store", 0, true, nullptr, stores.dir / "gone", -1, ResultCode::kNotFound, "File path not exists!"},
        {"a store of another app", 0, true, nullptr, otherApp, -1, ResultCode::kPrepareFailed,
         "is no LINE store: it has no chat_history table"},
        {"a store of another app, into folders made for the map", 0, false, nullptr, otherApp, -1,
         ResultCode::kPrepareFailed, "is no LINE store: it has no chat_history table"},
        {"a second run", 0, true, nullptr, {}, -1, ResultCode::kSuccess, nullptr},
    };
    // The map goes to a folder of its own below the output folder, made when
    // missing; `in` is the restored store.
    linetest::ExpectOutcomes(cases, stores.newDb, [&](Place& place, const fs::path& newDb, int) {
        const fs::path out = place.out / "restored" / "map.json";
        return UpdateLineAttachmentJson(in.string().c_str(), out.string().c_str(), stores.oldDb.string().c_str(),
                                        newDb.string().c_str());
    });
}

// An update killed at any moment leaves the earlier map at the output path as
// it was until the whole new one takes its place, the map read and both
// stores as they were; the next update clears what the killed one left and
// gives the same map. The update reports no progress: it is ended at an SQL
// statement on either store (the first, one among the lookups, the last), or
// once the call has returned.
TEST(LineAttachmentUpdater, AKilledUpdateLeavesTheEarlierMapAndTheNextOneUpdates) {
    Stores stores;
    {
        Db old(stores.oldDb), restored(stores.newDb);
        old.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO "
                 "chat_history SELECT 100 + i, 'm' || i, 'u1' FROM n");
        restored.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO "
                      "chat_history SELECT 2100 + i, 'm' || i, 'u1' FROM n");
    }
    Json::Value map(Json::arrayValue);
    for (int i = 1; i <= 300; ++i) map.append(Entry(std::to_string(100 + i) + ".jpg", "local/" + std::to_string(i)));
    const fs::path in = stores.dir / "map.json";
    WriteFile(in, ToText(map));
    const fs::path out = stores.dir / "out";
    bool endAfterTheCall = false;
    KilledRequest request;
    request.root = stores.dir.path();
    request.writes = {out};
    request.setUp = [&] {
        fs::remove_all(out);
        WriteFile(out / "map.json", "the earlier map");
    };
    request.run = [&](ProgressRecord&, std::string&) {
        const uint32_t code = stores.Run(in, out / "map.json");
        if (endAfterTheCall) EndProcessNow();
        return code;
    };
    int statements = 0;
    {
        request.setUp();
        StatementCount count("naver_line");
        ASSERT_EQ(stores.Run(in, out / "map.json"), 0u);
        statements = count.seen();
    }
    ASSERT_GT(statements, 300);
    ExpectKilledRunsLeaveWholeOutputs(request, [&](const ProgressRecord&) {
        return std::vector<KillPoint>{
            {"at the first statement", nullptr, false, AtStatement("naver_line", 1)},
            {"among the lookups", nullptr, false, AtStatement("naver_line", statements / 2)},
            {"at the last lookup", nullptr, false, AtStatement("naver_line", statements)},
            {"once the map has its name", nullptr, true, [&] { endAfterTheCall = true; }},
        };
    });
}
