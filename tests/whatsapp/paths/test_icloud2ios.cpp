// iCloud to iOS (RestoreWhatsApp type 4): the media and thumbnail listing of
// ChatStorage.sqlite, delivered to the host as 1540-byte records in batches.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <set>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "HostSupport.h"
#include "KilledRunSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/JsonHelpers.h"
#include "common/ResultCodes.h"
#include "custom_src/AdbCommand.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/paths/RestoreiCloud2iOSWhatsapp.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

const std::string kDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";

struct Record {
    std::string localPath, devicePath, domain;
    int32_t isFolder;
};

// What the test host received.
struct Received {
    std::vector<int32_t> batches;
    std::vector<Record> records;
    bool fieldsClean = true;  // every field zero after its text
    int throwOnCall = -1;     // raise on this call (0-based), as a failing host does
};
Received* g_received = nullptr;

bool ZeroFilled(const char* field) {
    size_t length = strnlen(field, 512);
    if (length == 512) return false;
    for (size_t i = length; i < 512; ++i)
        if (field[i] != 0) return false;
    return true;
}

int32_t CountingSink(const ICloudRecord* records, int32_t count) {
    Received& received = *g_received;
    const int call = static_cast<int>(received.batches.size());
    received.batches.push_back(count);
    if (call == received.throwOnCall) throw std::runtime_error("backup is full");
    // Records lie 1540 bytes apart.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(records);
    for (int32_t i = 0; i < count; ++i) {
        const ICloudRecord& r = *reinterpret_cast<const ICloudRecord*>(bytes + 1540 * static_cast<size_t>(i));
        received.fieldsClean = received.fieldsClean && ZeroFilled(r.localPath) && ZeroFilled(r.devicePath) &&
                               ZeroFilled(r.domain);
        received.records.push_back({r.localPath, r.devicePath, r.domain, r.isFolder});
    }
    return 0;
}

// The first report must be the start report (kind 0), the last the end report
// (kind 2), every other a progress report.
void ExpectStartAndEnd(const ProgressRecord& progress) {
    const std::vector<int32_t> kinds = progress.Kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), 0);
    EXPECT_EQ(kinds.back(), 2);
    for (size_t i = 1; i + 1 < kinds.size(); ++i) EXPECT_EQ(kinds[i], 1);
}

class ICloudToIos : public ::testing::Test {
protected:
    fs::path source() const { return dir_ / "icloud"; }
    fs::path store() const { return source() / "ChatStorage.sqlite"; }

    void SetUp() override { fs::create_directories(source()); }

    // A store with only the media table, its rows given as SQL values.
    void SmallStore(const std::string& rows) {
        StoreFromSql(store(), "CREATE TABLE ZWAMEDIAITEM(Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH VARCHAR,"
                              " ZXMPPTHUMBPATH VARCHAR);" +
                                  (rows.empty() ? std::string() : "INSERT INTO ZWAMEDIAITEM VALUES " + rows + ";"));
    }

    // The reports go to `progress` (with the stop it asks for), or to one of its own.
    uint32_t Run(Received& received, ProgressRecord* progress = nullptr) {
        ProgressRecord own;
        ProgressRecord& seen = progress ? *progress : own;
        RestoreParam request{};
        request.type = 4;
        const std::string in = source().string();
        request.in_folder = in.c_str();
        request.icloud_sink = &CountingSink;
        request.progress = &RecordProgress;
        g_received = &received;
        RecordingProgress recording(seen);
        const uint32_t result = RestoreWhatsApp(&request);
        g_received = nullptr;
        ExpectStartAndEnd(seen);
        // This request hands its result over only through the batches.
        EXPECT_EQ(request.out_data, nullptr);
        EXPECT_EQ(request.out_len, 0);
        return result;
    }

    TempDir dir_;
};

}  // namespace

TEST_F(ICloudToIos, RealStoreListsFilesThenTheirFolders) {
    if (FixturesDir().empty()) GTEST_SKIP() << "shared fixtures not present";
    fs::copy_file(FixturesDir() / "real/ios15-ChatStorage.sqlite", store());
    const std::string chat = "Media/19198887386@s.whatsapp.net";
    const std::string image = chat + "/d/0/d041d159-fd7d-4abb-9192-0e97c10ddb00.jpg";
    const std::string thumb = chat + "/9/d/9d198855-8740-4fdd-99e8-804c696ab3c5.thumb";
    // The image lies in the host's "Media" folder, the thumbnail in both "Stickers"
    // and "Thumbnail": the first folder tried that holds it is named.
    WriteFile(source() / "Media" / image, "jpg");
    WriteFile(source() / "Stickers" / thumb, "t1");
    WriteFile(source() / "Thumbnail" / thumb, "t2");
    const auto before = ReadFile(store());

    Received received;
    ProgressRecord progress;
    ASSERT_EQ(Run(received, &progress), 0u);

    // Media listing: 2 files and 7 folders; thumbnail listing: 6 files and the
    // 8 folders the first listing had not sent.
    EXPECT_EQ(received.batches, (std::vector<int32_t>{9, 14}));
    EXPECT_TRUE(received.fieldsClean);
    ASSERT_EQ(received.records.size(), 23u);
    for (const Record& r : received.records) EXPECT_EQ(r.domain, kDomain);

    const Record& first = received.records[0];
    EXPECT_EQ(first.devicePath, "Message/" + image);
    EXPECT_EQ(first.localPath, (source() / "Media" / image).string());
    EXPECT_EQ(first.isFolder, 0);
    const std::vector<std::string> folders = {"Message", "Message/Media", "Message/" + chat, "Message/" + chat + "/d",
                                              "Message/" + chat + "/d/0"};
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(received.records[1 + i].devicePath, folders[i]);
        EXPECT_EQ(received.records[1 + i].isFolder, 1);
        EXPECT_EQ(received.records[1 + i].localPath, "");
    }
    // A file found in no media folder still gets its record, without a local path.
    EXPECT_EQ(received.records[6].devicePath, "Message/" + chat + "/0/7/074dc9c5-d1e2-418b-8bcc-8c4ed1f67f7e.jpg");
    EXPECT_EQ(received.records[6].localPath, "");

    int files = 0;
    std::set<std::string> seen;
    for (const Record& r : received.records) {
        if (r.isFolder) {
            EXPECT_TRUE(seen.insert(r.devicePath).second) << "folder sent twice: " << r.devicePath;
        } else {
            ++files;
        }
        if (r.devicePath == "Message/" + thumb) EXPECT_EQ(r.localPath, (source() / "Stickers" / thumb).string());
    }
    EXPECT_EQ(files, 8);

    // 0, 5, 6, 10, then one step per listed row up to 100, then 100 at the end.
    const std::vector<double> expected = {0, 5, 6, 10, 21.25, 32.5, 43.75, 55, 66.25, 77.5, 88.75, 100, 100};
    EXPECT_EQ(progress.Currents(), expected);
    EXPECT_EQ(ReadFile(store()), before);
}

TEST_F(ICloudToIos, CommandLineHostTalliesTheRecords) {
    if (FixturesDir().empty()) GTEST_SKIP() << "shared fixtures not present";
    fs::copy_file(FixturesDir() / "real/ios15-ChatStorage.sqlite", store());
    fs::path log = dir_ / "log";
    fs::create_directories(log);
    std::string output;
    ASSERT_EQ(AdbCommand(FERRYWELL_HOST_PATH,
                         {"--lib", FERRYWELL_LIBRARY_PATH, "--log", log.string(), "--request", "whatsapp", "--type",
                          "4", "--in", source().string()},
                         output, true),
              0);
    EXPECT_NE(output.find("icloud records: 8 files, 15 folders in 2 batches\nresult: 0 (success)\n"), std::string::npos)
        << output;
}

// What the host prints after "result:" when the store is not there to list.
TEST_F(ICloudToIos, TheHostPrintsWhyTheStoreIsNotListed) {
    struct Case {
        const char* label;
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no store", [] {}, "holds no ChatStorage.sqlite"},
        {"a folder in the store's place", [&] { fs::create_directories(store()); },
         "holds no ChatStorage.sqlite file: a folder or a link lies at its name"},
        {"a link in the store's place", [&] { fs::create_symlink(dir_ / "elsewhere.sqlite", store()); },
         "holds no ChatStorage.sqlite file: a folder or a link lies at its name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source());
        fs::create_directories(source());
        c.make();
        TempDir log;
        const HostRun run = RunHost({"--log", log.str(), "--request", "whatsapp", "--type", "4", "--in", source().string()});
        EXPECT_EQ(run.ResultLine(), "result: 1308 (not found): in_folder {" + source().string() + "} " + c.reason)
            << run.err;
    }
}

TEST_F(ICloudToIos, FullBatchesAndTheirRemainder) {
    // Rows in one folder: each row gives one file record; the first also gives the
    // four folder records above it.
    struct Case {
        int rows;
        std::vector<int32_t> batches;
    };
    const Case cases[] = {{9996, {10000}}, {9997, {10000, 1}}, {10600, {10000, 604}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        fs::remove(store());
        std::string rows;
        for (int i = 1; i <= c.rows; ++i) {
            if (i > 1) rows += ",";
            rows += "(" + std::to_string(i) + ", 'Media/c/0/f" + std::to_string(i) + ".jpg', NULL)";
        }
        SmallStore(rows);
        Received received;
        ASSERT_EQ(Run(received), 0u);
        EXPECT_EQ(received.batches, c.batches);
        ASSERT_EQ(received.records.size(), static_cast<size_t>(c.rows) + 4);
        // The record just past a full batch is intact.
        if (received.records.size() > 10000) {
            EXPECT_EQ(received.records[10000].devicePath, "Message/Media/c/0/f9997.jpg");
            EXPECT_EQ(received.records[10000].domain, kDomain);
        }
        EXPECT_EQ(received.records.back().devicePath, "Message/Media/c/0/f" + std::to_string(c.rows) + ".jpg");
    }
}

TEST_F(ICloudToIos, UnsafeAndOverlongPathsSkipTheirWholeRecord) {
    WriteFile(dir_ / "secret.jpg", "outside");
    WriteFile(source() / "Media" / "ok.jpg", "inside");
    const std::string fits(503, 'a');     // "Message/" + 503 bytes: 511, the most a field holds
    const std::string tooLong(504, 'b');  // 512 bytes with the prefix: no room for the zero
    SmallStore("(1, '/etc/passwd', '../../secret.jpg'), (2, 'Media/../../../secret.jpg', 'x/../../y.thumb'),"
               " (3, 'ok.jpg', NULL), (4, '" + fits + "', '" + tooLong + "')");
    size_t before = LogSize();
    Received received;
    ASSERT_EQ(Run(received), 0u);
    // Only rows 3 and 4 of the media listing; the thumbnail listing has nothing safe.
    EXPECT_EQ(received.batches, (std::vector<int32_t>{3}));
    ASSERT_EQ(received.records.size(), 3u);
    EXPECT_EQ(received.records[0].devicePath, "Message/ok.jpg");
    EXPECT_EQ(received.records[0].localPath, (source() / "Media" / "ok.jpg").string());
    EXPECT_EQ(received.records[1].devicePath, "Message");
    EXPECT_EQ(received.records[2].devicePath, "Message/" + fits);
    EXPECT_TRUE(received.fieldsClean);
    for (const Record& r : received.records) EXPECT_EQ(r.localPath.find("secret"), std::string::npos);
    const std::string log = LogSince(before);
    EXPECT_NE(log.find("unsafe media path skipped: {/etc/passwd}"), std::string::npos);
    EXPECT_NE(log.find("unsafe media path skipped: {x/../../y.thumb}"), std::string::npos);
    EXPECT_NE(log.find("path longer than a record field skipped: {Message/bbbb"), std::string::npos);
}

TEST_F(ICloudToIos, OverlongLocalPathIsSkippedToo) {
    // The device path fits, but the host's full path to the file does not.
    const std::string relative = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(90, 'f');
    WriteFile(source() / "Media" / relative, "x");
    ASSERT_GE((source() / "Media" / relative).string().size(), 512u);
    SmallStore("(1, '" + relative + "', NULL), (2, 'g.jpg', NULL)");
    Received received;
    ASSERT_EQ(Run(received), 0u);
    ASSERT_EQ(received.records.size(), 2u);
    EXPECT_EQ(received.records[0].devicePath, "Message/g.jpg");
    EXPECT_TRUE(received.fieldsClean);
}

TEST_F(ICloudToIos, FailingHostStopsOnlyThatListing) {
    std::string rows;
    for (int i = 1; i <= 10001; ++i) {
        if (i > 1) rows += ",";
        rows += "(" + std::to_string(i) + ", 'Media/f" + std::to_string(i) + ".jpg', " +
                (i == 1 ? "'Thumbs/t.thumb'" : "NULL") + ")";
    }
    SmallStore(rows);
    size_t before = LogSize();
    Received received;
    received.throwOnCall = 0;
    // The first full batch failed; the rest of the media listing was dropped, the
    // thumbnail listing (its file and its one new folder) still came, and the host
    // is told that the listing is not complete.
    ASSERT_EQ(Run(received), 1306u);
    EXPECT_EQ(received.batches, (std::vector<int32_t>{10000, 2}));
    EXPECT_NE(LogSince(before).find("insert iCloud Info ERROR:{backup is full}"), std::string::npos);
}

TEST_F(ICloudToIos, StoreProblems) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        uint32_t result;
        const char* log;
        std::vector<double> progress;
        const char* fixture = nullptr;  // a real fixture the case is made from
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, 1308, "not found.", {0, 0}},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, 1308, "not found.", {0, 0}},
        {"not SQLite", [](const fs::path& p) { WriteFile(p, "plain text, not a store"); }, 1300,
         "!!! ChatStorage Database {", {0, 0}},
        {"no media table", [](const fs::path& p) { StoreFromSql(p, "CREATE TABLE ZWAMESSAGE(Z_PK INTEGER);"); }, 1304,
         "ChatStorage.sqlite is no WhatsApp store: it has no ZWAMEDIAITEM table", {0, 0}},
        {"an SMS store", [](const fs::path& p) { StoreFromSqlFile(p, RealFixture("ios11-sms.schema.sql")); }, 1304,
         "ChatStorage.sqlite is no WhatsApp store: it has no ZWAMEDIAITEM table", {0, 0}, "ios11-sms.schema.sql"},
        {"a damaged page part way through the media rows",
         [](const fs::path& p) {
             StoreFromSql(p, "PRAGMA page_size = 1024; CREATE TABLE ZWAMEDIAITEM(Z_PK INTEGER PRIMARY KEY,"
                             " ZMEDIALOCALPATH VARCHAR, ZXMPPTHUMBPATH VARCHAR); WITH RECURSIVE n(i) AS (SELECT 1"
                             " UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO ZWAMEDIAITEM SELECT i,"
                             " 'Media/' || i || '.jpg', NULL FROM n;");
             std::string bytes = ReadFile(p);
             const size_t page = bytes.size() / 1024 / 2;
             std::fill(bytes.begin() + page * 1024, bytes.begin() + (page + 1) * 1024, '\xA5');
             WriteFile(p, bytes);
         },
         1306, "malformed} !!! Insert failed!", {0, 5, 6, 10, 100, 100}},
        {"no media rows",
         [](const fs::path& p) {
             StoreFromSql(p, "CREATE TABLE ZWAMEDIAITEM(ZMEDIALOCALPATH, ZXMPPTHUMBPATH); INSERT INTO ZWAMEDIAITEM"
                             " VALUES(NULL, NULL);");
         },
         0, "", {0, 5, 6, 10, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fixture && !HasRealFixtures({c.fixture})) {
            std::printf("skipped \"%s\": the real fixture %s is not present\n", c.name, c.fixture);
            continue;
        }
        fs::remove_all(store());
        c.make(store());
        size_t before = LogSize();
        Received received;
        ProgressRecord progress;
        EXPECT_EQ(Run(received, &progress), c.result);
        EXPECT_TRUE(received.batches.empty());
        EXPECT_EQ(progress.Currents(), c.progress);
        EXPECT_NE(LogSince(before).find(c.log), std::string::npos) << LogSince(before);
    }
}

TEST_F(ICloudToIos, StopEndsTheListingWithItsCode) {
    // 30000 media rows, a stop asked for when the listing is a third through: the
    // request ends with 1315 before the rest of the records is sent.
    StoreFromSql(store(), "CREATE TABLE ZWAMEDIAITEM(Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH VARCHAR,"
                          " ZXMPPTHUMBPATH VARCHAR); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                          " WHERE i < 30000) INSERT INTO ZWAMEDIAITEM SELECT i, 'Media/' || i || '.jpg', NULL FROM n;");
    ProgressRecord stopping;
    stopping.onReport = [](const SeenReport& report) {
        if (report.kind == 1 && report.current > 40) RunState::Set(RunState::kStopRequested);
    };
    Received received;
    size_t before = LogSize();
    EXPECT_EQ(Run(received, &stopping), 1315u);
    EXPECT_LT(received.records.size(), 30000u);
    EXPECT_NE(LogSince(before).find("ParseAppendixPath](" ), std::string::npos);
    EXPECT_NE(LogSince(before).find("Now stop!!!"), std::string::npos);
}

TEST_F(ICloudToIos, NoSinkMeansNothingToDo) {
    // Without a sink the request does not even look at the folder: a store that
    // is no SQLite store, which fails the request once a sink takes the records,
    // gives 0 with no progress report and no output.
    WriteFile(store(), std::string(4096, 'x'));
    RestoreParam request{};
    request.type = 4;
    const std::string in = source().string();
    request.in_folder = in.c_str();
    request.progress = &RecordProgress;
    ProgressRecord progress;
    {
        RecordingProgress recording(progress);
        EXPECT_EQ(RestoreWhatsApp(&request), 0u);
    }
    EXPECT_EQ(progress.Currents(), (std::vector<double>{0, 100}));  // only the request's start and end
    ExpectStartAndEnd(progress);
    EXPECT_EQ(request.out_data, nullptr);
    EXPECT_EQ(request.out_len, 0);

    Received received;
    EXPECT_EQ(Run(received), ResultCode::kStoreOpenFailed);
    EXPECT_TRUE(received.batches.empty());
}

TEST(ICloudRowProgress, NeverDividesByZeroNorPassesAHundred) {
    EXPECT_EQ(ICloudRowProgress(1, 8), 21.25);
    EXPECT_EQ(ICloudRowProgress(8, 8), 100.0);
    EXPECT_EQ(ICloudRowProgress(9, 8), 100.0);
    EXPECT_FALSE(ICloudRowProgress(1, 0).has_value());
}

// A listing killed at any moment (the process ended at once at a report)
// writes nothing anywhere, the host's copy of the store and its log left as
// they were; the next request gives every record in the order of a whole one.
TEST_F(ICloudToIos, AKilledListingLeavesNothingAndTheNextOneListsEveryRecord) {
    // The store as the phone leaves it, its last rows still in its log: it is
    // read from a private copy.
    const fs::path seed = dir_ / "seed";
    fs::create_directories(seed);
    {
        Db db(seed / "ChatStorage.sqlite");
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                "CREATE TABLE ZWAMEDIAITEM(Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH VARCHAR, ZXMPPTHUMBPATH VARCHAR);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
                "ZWAMEDIAITEM SELECT i, 'Media/c' || (i % 7) || '/' || i || '.jpg', CASE WHEN i % 2 = 0 THEN "
                "'Media/c' || (i % 7) || '/' || i || '.thumb' END FROM n;");
        for (const char* name : {"ChatStorage.sqlite", "ChatStorage.sqlite-wal"})
            fs::copy_file(seed / name, seed / (std::string(name) + ".kept"));
    }
    KilledRequest request;
    request.root = dir_.path();
    request.setUp = [&] {
        fs::remove_all(source());
        fs::create_directories(source());
        for (const char* name : {"ChatStorage.sqlite", "ChatStorage.sqlite-wal"})
            fs::copy_file(seed / (std::string(name) + ".kept"), source() / name);
        WriteFile(source() / "Media" / "c1" / "1.jpg", "jpg");
    };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        Received received;
        const uint32_t code = Run(received, &progress);
        output.clear();
        for (int32_t batch : received.batches) output += "batch " + std::to_string(batch) + "\n";
        for (const Record& r : received.records)
            output += r.localPath + "|" + r.devicePath + "|" + r.domain + "|" + std::to_string(r.isFolder) + "\n";
        return code;
    };
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        // The store opened (5), its rows counted (10), the media listing and
        // the thumbnail listing (10 to 100).
        EXPECT_EQ(finished.Values().back(), 100);
        return std::vector<KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"with the store opened", AtReportFrom(5), false},
            {"with its rows counted", AtReportFrom(10), false},
            {"among the media", AtReportFrom(40), false},
            {"among the thumbnails", AtReportFrom(85), false},
            {"at the last progress report", AtReportFrom(100), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
