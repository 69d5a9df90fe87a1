// RestoreLine type 0: the write-back list of a JSON-selected LINE history, built
// from two iTunes-style backups through the export, checked by parsing the list.
#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>
#include <set>

#include "HostSupport.h"
#include "KilledRunSupport.h"
#include "LineBackupFixture.h"
#include "LineRequestSupport.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/line/RestoreLineJsonToIos.h"
#include "lib_ferrywell.h"

using namespace testsupport;
using namespace linetest;

namespace {

struct Item {
    std::string domain, device, local;
    int type;
    bool operator<(const Item& o) const {
        return std::tie(domain, device, local, type) < std::tie(o.domain, o.device, o.local, o.type);
    }
};

std::vector<Item> ParseItems(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << text;
    std::vector<Item> items;
    for (const Json::Value& e : root["update_item"])
        items.push_back({e["domain"].asString(), e["device_path"].asString(), e["local_path"].asString(),
                         e["type"].asInt()});
    return items;
}

// Source backup: accounts A (selected, in both backups) and B (selected, source
// only); target backup: A and C. A's chat has two pictures with thumbnails, one
// without a thumbnail, one whose media the backup lacks, and one that names a
// file outside the backup.
struct Backups {
    TempDir dir;
    BackupBuilder source{dir / "source"};
    BackupBuilder target{dir / "target"};
    fs::path temp = dir / "temp";
    fs::path outside = dir / "elsewhere";
    const std::string a = Mid('a'), b = Mid('b'), c = Mid('c');
    std::string picture1, thumb1, picture2, pictureNoThumb, missingPicture, stranger;

    std::string Attachment(const std::string& mid, const std::string& name) {
        return std::string(kPrivateStore) + AccountFolder(mid) + "/Message Attachments/" + Mid('f') + "/" + name;
    }

    Backups() {
        // The store's companions come first in the manifest, as they may in a real one.
        source.AddFile(kGroupDomain, StoreRelative(a, "Line.sqlite-wal"), "log");
        source.AddFile(kGroupDomain, StoreRelative(a, "Line.sqlite-shm"), "shm");
        source.AddFile(kGroupDomain, StoreRelative(a, "Line.sqlite"), "store A");
        source.AddFile(kGroupDomain, StoreRelative(b, "Line.sqlite"), "store B");
        picture1 = source.AddFile(kGroupDomain, Attachment(a, "100.jpg"), "p1").string();
        thumb1 = source.AddFile(kGroupDomain, std::string(kPrivateStore) + AccountFolder(a) + "/Message Thumbnails/" +
                                                  Mid('f') + "/100.thumb",
                                "t1")
                     .string();
        picture2 = source.AddFile(kGroupDomain, Attachment(a, "101.jpg"), "p2").string();
        pictureNoThumb = source.AddFile(kGroupDomain, Attachment(a, "102.jpg"), "p3").string();
        source.AddRow(kGroupDomain, Attachment(a, "103.jpg"));
        missingPicture = source.StoredPath(kGroupDomain, Attachment(a, "103.jpg")).string();
        source.WriteManifest();
        // A file named like a stored copy, outside the backup.
        const std::string id = FileIdOf(kGroupDomain, Attachment(a, "100.jpg"));
        stranger = PutStoredFile(outside, id, true, "not from the backup").string();

        target.AddFile(kGroupDomain, StoreRelative(a, "Line.sqlite"), "old A");
        target.AddFile(kGroupDomain, StoreRelative(c, "Line.sqlite"), "old C");
        target.WriteManifest();
        fs::create_directories(temp);
    }

    std::string Request() const {
        Json::Value root;
        Json::Value accountA;
        accountA["account_id"] = AccountFolder(a);
        Json::Value chat;
        auto message = [](const std::string& media, const std::string& thumb) {
            Json::Value m;
            m["backup_media"] = media;
            if (!thumb.empty()) m["backup_thumb"] = thumb;
            return m;
        };
        chat["messages"].append(message(picture1, thumb1));
        chat["messages"].append(message(picture2, ""));
        chat["messages"].append(message(pictureNoThumb, ""));
        chat["messages"].append(message(missingPicture, ""));
        chat["messages"].append(message(stranger, ""));
        accountA["line_chat_sessions"].append(chat);
        root["line_accounts"].append(accountA);
        Json::Value accountB;
        accountB["account_id"] = AccountFolder(b);
        accountB["line_chat_sessions"].append(chat);
        root["line_accounts"].append(accountB);
        Json::Value accountC;
        accountC["account_id"] = AccountFolder(c);
        root["line_accounts"].append(accountC);
        return Json::writeString(Json::StreamWriterBuilder(), root);
    }

    RestoreParam Param(const std::string& text) const {
        RestoreParam r{};
        r.type = 0;
        r.in_folder = sourceText.c_str();
        r.out_folder = targetText.c_str();
        r.temp_folder = tempText.c_str();
        r.data = text.c_str();
        r.data_len = static_cast<int32_t>(text.size());
        return r;
    }
    std::string sourceText = source.folder().string();
    std::string targetText = target.folder().string();
    std::string tempText = temp.string();
};

}  // namespace

TEST(LineJsonWriteBack, ListsTheSelectedFilesAndOneEmptyLogPerStore) {
    REQUIRE_MANIFEST_SCHEMA();
    Backups backups;
    const auto sourceBefore = TreeState(backups.source.folder());
    const auto targetBefore = TreeState(backups.target.folder());
    const std::string text = backups.Request();
    RestoreParam request = backups.Param(text);

    ASSERT_EQ(RestoreLine(&request), ResultCode::kSuccess);
    ASSERT_NE(request.out_data, nullptr);
    const std::vector<Item> items = ParseItems(std::string(request.out_data, request.out_len));
    FreeRestoreData(&request);

    const std::string domain = kGroupDomain;
    const std::string storeA = backups.source.StoredPath(domain, StoreRelative(backups.a, "Line.sqlite")).string();
    const std::string storeB = backups.source.StoredPath(domain, StoreRelative(backups.b, "Line.sqlite")).string();
    std::set<std::string> files;  // local paths of file items, device path beside
    std::map<std::string, std::string> deviceOf;
    for (const Item& item : items) {
        EXPECT_EQ(item.domain, domain);
        if (item.type == 0) {
            EXPECT_TRUE(item.local.empty());
            continue;
        }
        EXPECT_TRUE(files.insert(item.local).second) << "listed twice: " << item.local;
        deviceOf[item.local] = item.device;
        // Every file the host is told to copy is in the source backup or the working folder.
        const bool inSource = item.local.rfind(backups.source.folder().string() + "/", 0) == 0;
        const bool inTemp = item.local.rfind(backups.temp.string() + "/", 0) == 0;
        EXPECT_TRUE(inSource || inTemp) << item.local;
        EXPECT_TRUE(fs::is_regular_file(item.local)) << item.local;
    }
    const std::string walA = (backups.temp / FileIdOf(domain, StoreRelative(backups.a, "Line.sqlite")).substr(0, 2) /
                              FileIdOf(domain, StoreRelative(backups.a, "Line.sqlite")))
                                 .string() +
                             "-wal";
    const std::string walB = (backups.temp / FileIdOf(domain, StoreRelative(backups.b, "Line.sqlite")).substr(0, 2) /
                              FileIdOf(domain, StoreRelative(backups.b, "Line.sqlite")))
                                 .string() +
                             "-wal";
    const std::set<std::string> expected = {backups.picture1, backups.thumb1, backups.picture2, backups.pictureNoThumb,
                                            storeA, walA, walB};
    EXPECT_EQ(files, expected);
    // A's store is named by the store's own row, not by its "-wal" or "-shm" row.
    EXPECT_EQ(deviceOf[storeA], StoreRelative(backups.a, "Line.sqlite"));
    EXPECT_EQ(deviceOf[walA], StoreRelative(backups.a, "Line.sqlite-wal"));
    EXPECT_EQ(deviceOf[walB], StoreRelative(backups.b, "Line.sqlite-wal"));
    EXPECT_EQ(deviceOf[backups.thumb1],
              std::string(kPrivateStore) + AccountFolder(backups.a) + "/Message Thumbnails/" + Mid('f') + "/100.thumb");
    EXPECT_EQ(fs::file_size(walA), 0u);
    EXPECT_EQ(fs::file_size(walB), 0u);
    // The folders above a file come first, each once: the domain root, then the path.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].device, "");
    EXPECT_EQ(items[0].type, 0);

    EXPECT_EQ(TreeState(backups.source.folder()), sourceBefore);
    EXPECT_EQ(TreeState(backups.target.folder()), targetBefore);
    ExpectNoLogFiles(backups.source.folder());
    ExpectNoLogFiles(backups.target.folder());
}

TEST(LineJsonWriteBack, RequestsThatGiveNoList) {
    REQUIRE_MANIFEST_SCHEMA();
    struct Case {
        const char* label;
        std::string text;
        bool removeTargetManifest;
        uint32_t code;
        const char* output;  // null: no output at all
    };
    const std::vector<Case> cases = {
        {"an empty text", "", false, ResultCode::kArgumentMissing, nullptr},
        {"no JSON", "{\"line_accounts\": [", false, ResultCode::kJsonParseFailed, nullptr},
        // JSON of another form: the accounts are what the request is about.
        {"an empty object", "{}", false, ResultCode::kJsonParseFailed, nullptr},
        {"another member only", R"({"x": 1})", false, ResultCode::kJsonParseFailed, nullptr},
        {"the SMS request text", R"({"SMS_content": []})", false, ResultCode::kJsonParseFailed, nullptr},
        {"the iOS-to-iOS request text", R"({"whatsapp_chatsessions": []})", false, ResultCode::kJsonParseFailed,
         nullptr},
        {"a list", "[1, 2]", false, ResultCode::kJsonParseFailed, nullptr},
        {"accounts that are no list", R"({"line_accounts": 5})", false, ResultCode::kJsonParseFailed, nullptr},
        {"no accounts", R"({"line_accounts": []})", false, ResultCode::kSuccess, "null"},
        {"accounts of the wrong kinds", R"({"line_accounts": [1, "x", {"account_id": 5}]})", false,
         ResultCode::kSuccess, "null"},
        {"no manifest in the target", "{}", true, ResultCode::kPrepareFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Backups backups;
        if (c.removeTargetManifest) fs::remove(backups.target.folder() / "Manifest.db");
        RestoreParam request = backups.Param(c.text);
        const size_t logBefore = LogSize();
        EXPECT_EQ(RestoreLine(&request), c.code);
        if (c.code == ResultCode::kJsonParseFailed) {
            const std::string log = LogSince(logBefore);
            EXPECT_TRUE(log.find("Bad request text: ") != std::string::npos ||
                        log.find("The request text is no JSON: ") != std::string::npos)
                << log;
        }
        if (c.output) {
            ASSERT_NE(request.out_data, nullptr);
            EXPECT_EQ(std::string(request.out_data, request.out_len), c.output);
        } else {
            EXPECT_EQ(request.out_data, nullptr);
            EXPECT_EQ(request.out_len, 0);
        }
        FreeRestoreData(&request);
    }
}

TEST(LineJsonWriteBack, AStopGivesNoList) {
    REQUIRE_MANIFEST_SCHEMA();
    Backups backups;
    char* out = nullptr;
    int32_t length = 0;
    RunState::Set(RunState::kStopRequested);
    const uint32_t result = RestoreLineJsonToIos(backups.sourceText, backups.targetText, backups.tempText,
                                                 backups.Request(), &out, &length);
    RunState::Set(RunState::kIdle);
    EXPECT_EQ(result, ResultCode::kStopped);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
}

// Every way a write-back can end. One that is stopped or fails leaves the
// working folder as it was (an earlier run's empty logs whole, no folder or log
// of its own) and hands out no list; one that succeeds, also on a full disk
// (the logs are empty), leaves the same files and hands out the same list as
// the run before.
TEST(LineJsonWriteBack, EveryWayOutLeavesTheWorkingFolderAsItWas) {
    REQUIRE_MANIFEST_SCHEMA();
    Backups backups;
    const std::string text = backups.Request();
    const fs::path source = backups.source.folder(), target = backups.target.folder();
    std::vector<double> values;
    Place first;
    ASSERT_EQ(RunLine(0, source, target, first.temp, -1, &text, nullptr, &values), ResultCode::kSuccess);
    const int reports = static_cast<int>(values.size());
    ASSERT_GE(reports, 6);
    const fs::path none = backups.dir / "no-manifest";
    fs::create_directories(none);

    const std::string manifest = ReadFile(target / "Manifest.db");
    const std::vector<OutcomeCase> cases = {
        {"stopped at the first report", 0, true, nullptr, {}, 1, ResultCode::kStopped, "Now stop!!!"},
        {"stopped while the files are checked", 0, true, nullptr, {}, 3, ResultCode::kStopped, "Now stop!!!"},
        {"stopped between the two accounts' logs", 0, true, nullptr, {}, reports - 1, ResultCode::kStopped,
         "Now stop!!!"},
        {"stopped at the last report", 0, true, nullptr, {}, reports, ResultCode::kStopped, "Now stop!!!"},
        {"stopped, into a folder it made", 0, false, nullptr, {}, reports, ResultCode::kStopped, "Now stop!!!"},
        {"disk full", 512, true, [](Place& p) { p.disk->Fill(0); }, {}, -1, ResultCode::kSuccess, nullptr},
        {"read-only working folder", 512, true, [](Place& p) { ASSERT_TRUE(p.disk->MakeReadOnly()); }, {}, -1,
         ResultCode::kWalCreateFailed, "Fail to generate wal and shm file"},
        {"a source without Manifest.db", 0, true, nullptr, none, -1, ResultCode::kPrepareFailed,
         "Fail to get manifest info"},
        {"a store of another app as the target's Manifest.db", 0, true,
         [&](Place&) {
             fs::remove(target / "Manifest.db");
             StoreFromSql(target / "Manifest.db", "CREATE TABLE chat_history (id INTEGER PRIMARY KEY)");
         },
         {}, -1, ResultCode::kPrepareFailed, "is no backup manifest: it has no Files table"},
        {"a second run", 0, true, nullptr, {}, -1, ResultCode::kSuccess, nullptr},
    };
    // The list of a success is the earlier run's, in the same place.
    std::string earlierList;
    ExpectOutcomes(
        cases, source,
        [&](Place& place, const fs::path& in, int stopAt) {
            std::string list;
            const uint32_t result = RunLine(0, in, target, place.temp, stopAt, &text, &list);
            if (stopAt < 0 && result == ResultCode::kSuccess && !earlierList.empty()) EXPECT_EQ(list, earlierList);
            earlierList = list;
            return result;
        },
        [&] {
            earlierList.clear();
            fs::remove(target / "Manifest.db");
            WriteFile(target / "Manifest.db", manifest);
        });
}

// A stop asked while a long request text is read (at its first report between
// 2 and 8) ends the request there: 1315, no list, the working folder as it
// was. Read to its end, the same text gives the list of the accounts it names.
TEST(LineJsonWriteBack, AStopWhileALongRequestTextIsReadEndsTheRequest) {
    REQUIRE_MANIFEST_SCHEMA();
    Backups backups;
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(backups.Request(), root));
    Json::Value& account = root["line_accounts"].append(Json::Value(Json::objectValue));
    account["account_id"] = "P_u00000000000000000000000000000000";  // in neither backup
    Json::Value message;
    message["backup_media"] = "";
    message["backup_thumb"] = "";
    Json::Value& chat = account["line_chat_sessions"].append(Json::Value(Json::objectValue));
    for (int i = 0; i < 50000; ++i) chat["messages"].append(message);
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), root);
    ASSERT_GT(text.size(), 2u * 1024 * 1024);
    const fs::path source = backups.source.folder(), target = backups.target.folder();

    std::string list, shortList;
    ASSERT_EQ(RunLine(0, source, target, backups.temp, -1, &text, &list), ResultCode::kSuccess);
    const std::string shortText = backups.Request();
    ASSERT_EQ(RunLine(0, source, target, backups.temp, -1, &shortText, &shortList), ResultCode::kSuccess);
    EXPECT_EQ(list, shortList);

    const auto tempBefore = TreeState(backups.temp);
    const size_t logBefore = LogSize();
    std::vector<double> values;
    EXPECT_EQ(RunLine(0, source, target, backups.temp, 2, &text, nullptr, &values), ResultCode::kStopped);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_GT(values[1], 2.0);
    EXPECT_LT(values[1], 8.0);
    const std::string log = LogSince(logBefore);
    EXPECT_NE(log.find("Stopped reading the request text at byte "), std::string::npos) << log;
    EXPECT_EQ(log.find("Stopped reading the request text at byte 0 "), std::string::npos) << log;
    EXPECT_EQ(TreeState(backups.temp), tempBefore);
}

// A two-character folder of the working folder that is a link to a folder
// elsewhere is refused (1312): no empty log is written through it, no list is
// handed out, and the link stays as it was.
TEST(LineJsonWriteBack, ALinkedTwoCharacterFolderIsRefusedAndNothingIsWrittenThroughIt) {
    REQUIRE_MANIFEST_SCHEMA();
    struct Case {
        const char* label;
        char account;  // whose store's folder is the link
        bool dangling;
    };
    const std::vector<Case> cases = {
        {"the first account's folder", 'a', false},
        {"the second account's folder", 'b', false},
        {"a dangling link", 'a', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Backups backups;
        TempDir outside;
        const std::string id = FileIdOf(kGroupDomain, StoreRelative(Mid(c.account), "Line.sqlite"));
        const fs::path link = backups.temp / id.substr(0, 2);
        fs::create_directory_symlink(c.dangling ? outside / "gone" : outside.path(), link);
        const auto tempBefore = TreeState(backups.temp);
        const std::string text = backups.Request();
        std::string list;
        const size_t logBefore = LogSize();
        EXPECT_EQ(RunLine(0, backups.source.folder(), backups.target.folder(), backups.temp, -1, &text, &list),
                  ResultCode::kFolderCreateFailed);
        EXPECT_TRUE(list.empty());
        EXPECT_NE(LogSince(logBefore).find("{" + link.string() + "} is a symbolic link"), std::string::npos)
            << LogSince(logBefore);
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(TreeState(backups.temp), tempBefore);
    }
}

// What the host prints after "result:" for the ways the write-back fails: the
// code's name and the cause, a read-only working folder told from a full one.
TEST(LineJsonWriteBack, TheHostPrintsTheCauseOfEachFailure) {
    REQUIRE_MANIFEST_SCHEMA();
    struct Case {
        const char* label;
        std::string text;               // empty: the backups' own request
        std::optional<DiskState> disk;  // the working folder is a small disk in that state
        bool noSourceManifest;
        uint32_t code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"line_accounts\": [", {}, false, 1302, "The request text is no JSON: Line 1, Column"},
        {"another request's text", "{\"SMS_content\": []}", {}, false, 1302,
         "Bad request text: it has no \"line_accounts\", the list of accounts to write back"},
        {"no manifest in the source", "", {}, true, 1304, "holds no Manifest.db, nor its \"Snapshot\" folder"},
        {"a read-only working folder", "", DiskState::kReadOnly, false, 1311, "} is read-only"},
        {"a working folder without room for another file", "", DiskState::kNoRoomForAFile, false, 1311,
         "} is full (no room for another file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Backups backups;
        if (c.noSourceManifest) fs::remove(backups.source.folder() / "Manifest.db");
        const std::unique_ptr<SmallDisk> disk = c.disk ? DiskFor(*c.disk, c.label) : nullptr;
        if (c.disk && !disk) continue;
        const fs::path requestFile = backups.dir / "request.json";
        WriteFile(requestFile, c.text.empty() ? backups.Request() : c.text);
        TempDir log;
        ExpectResultLine(RunHost({"--log", log.str(), "--request", "line", "--type", "0", "--in",
                                  backups.source.folder().string(), "--out", backups.target.folder().string(), "--temp",
                                  (disk ? disk->path() : backups.temp).string(), "--data-file", requestFile.string()}),
                         c.code, c.reason);
    }
}

// A write-back killed at any moment (the process ended at once at a report)
// leaves no empty log under its name until the whole list is made, and both
// backups as they were; the next run clears the working files the killed one
// left and gives the list.
TEST(LineJsonWriteBack, AKilledWriteBackLeavesNoPartFileAndTheNextOneGivesTheList) {
    REQUIRE_MANIFEST_SCHEMA();
    Backups backups;
    const std::string text = backups.Request();
    KilledRequest request;
    request.root = backups.dir.path();
    request.writes = {backups.temp};
    request.setUp = [&] { fs::create_directories(backups.temp); };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        return RunLineReporting(0, backups.source.folder(), backups.target.folder(), backups.temp, progress, &text,
                                &output);
    };
    // A report for each step (the request text, the checks of its files, each
    // account's stores): a kill at each.
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        EXPECT_GE(finished.Values().size(), 6u);
        return AtEveryReport(finished);
    });
}
