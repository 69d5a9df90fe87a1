// WhatsApp Android to Android (RestoreWhatsApp type 3): the list of store files
// and media files for the host, through the exported function and the
// command-line host, with the source store left exactly as it was.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "KilledRunSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/JsonHelpers.h"
#include "custom_src/AdbCommand.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/paths/AnToIosContext.h"
#include "custom_src/whatsapp/paths/WhatsAppAndroidToAndroid.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(ParseJsonFromString(text, &value, &errors)) << errors;
    return value;
}

std::vector<std::string> Strings(const Json::Value& array) {
    std::vector<std::string> out;
    for (const auto& item : array) out.push_back(item.asString());
    return out;
}

// Three messages of the real store name the same image: it is listed once.
const std::vector<std::string> kRealMedia = {
    "Media/WhatsApp Images/IMG-20170630-WA0003.jpg",
    "Media/WhatsApp Animated Gifs/VID-20171013-WA0004.mp4",
    "Media/WhatsApp Voice Notes/201735/PTT-20170831-WA0000.opus",
    "Media/WhatsApp Video/VID-20171012-WA0005.mp4",
    "Media/WhatsApp Documents/20171011_143447.gpx.enc",
    "Media/WhatsApp Documents/DOC-20161011-WA0001.pdf",
};

class AndroidToAndroid : public ::testing::Test {
protected:
    void SetUp() override {
        if (FixturesDir().empty()) GTEST_SKIP() << "shared fixtures not present";
        fs::create_directories(dbFolder());
        fs::create_directories(out());
    }

    fs::path in() const { return dir_ / "in"; }
    fs::path out() const { return dir_ / "out"; }
    fs::path dbFolder() const { return in() / "apps" / "com.whatsapp" / "db"; }
    fs::path store() const { return dbFolder() / "msgstore.db"; }

    void RealStore(const fs::path& path) {
        StoreFromSqlFile(path, FixturesDir() / "real/android-msgstore-2021.schema.sql");
        StoreFromSqlFile(path, FixturesDir() / "real/android-msgstore-2021.data.sql");
    }

    uint32_t Run(ProgressRecord* progress = nullptr) {
        request_ = RestoreParam{};
        request_.type = 3;
        inText_ = in().string();
        outText_ = out().string();
        request_.in_folder = inText_.c_str();
        request_.out_folder = outText_.c_str();
        request_.progress = &RecordProgress;
        RecordingProgress recording(progress);
        return RestoreWhatsApp(&request_);
    }

    std::string Output() const {
        return request_.out_data ? std::string(request_.out_data, static_cast<size_t>(request_.out_len)) : "";
    }

    void TearDown() override { FreeRestoreData(&request_); }

    TempDir dir_;
    RestoreParam request_{};
    std::string inText_, outText_;
};

}  // namespace

TEST_F(AndroidToAndroid, ListsStoresAndMediaAndLeavesTheSourceAlone) {
    RealStore(store());
    const auto before = HashTree(in());
    ProgressRecord progress;
    ASSERT_EQ(Run(&progress), 0u);

    const std::string text = Output();
    ASSERT_FALSE(text.empty());
    // The saved list is the output text, byte for byte, in the default writer form.
    EXPECT_EQ(ReadFile(out() / "an_update.json"), text);
    EXPECT_EQ(text.rfind("{\n\t\"database\" : \n\t[\n", 0), 0u) << text.substr(0, 40);

    const Json::Value value = Parse(text);
    EXPECT_EQ(Strings(value["database"]),
              (std::vector<std::string>{store().string(), (out() / "msgstore.db_wal").string(),
                                        (out() / "stickers.db_wal").string()}));
    EXPECT_EQ(Strings(value["media"]), kRealMedia);
    // The placeholders the host copies in place of missing companions exist, empty.
    EXPECT_EQ(fs::file_size(out() / "msgstore.db_wal"), 0u);
    EXPECT_EQ(fs::file_size(out() / "stickers.db_wal"), 0u);

    // Not a byte of the source changed, no file appeared beside it, and its
    // journal mode is what it was.
    EXPECT_EQ(HashTree(in()), before);
    EXPECT_EQ(Db(store(), true).Text("PRAGMA journal_mode"), "delete");

    // The store list, then (six files: no report while they are read and
    // listed) the JSON value, its text, the list saved, and the end.
    ASSERT_EQ(progress.reports.size(), 6u);
    EXPECT_EQ(progress.Kinds(), (std::vector<int32_t>{0, 1, 1, 1, 1, 2}));
    EXPECT_EQ(progress.Currents(), (std::vector<double>{0, 1, 73, 94, 99, 100}));
}

TEST_F(AndroidToAndroid, ReadsMessagesStillInTheWriteAheadLog) {
    // A store in WAL mode whose newest messages are only in its "-wal" file, as a
    // backup taken from a running phone has it; stickers.db with its companion too.
    TempDir live;
    fs::path liveStore = live / "msgstore.db";
    RealStore(liveStore);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(liveStore.string().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "UPDATE messages SET thumb_image = (SELECT thumb_image FROM messages WHERE _id = 300001),"
                           " media_wa_type = '3' WHERE _id = 500001;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(liveStore, store());
    fs::copy_file(live / "msgstore.db-wal", dbFolder() / "msgstore.db-wal");
    sqlite3_close(writer);
    StoreFromSql(dbFolder() / "stickers.db", "CREATE TABLE stickers(x);");
    WriteFile(dbFolder() / "stickers.db-wal", "");
    const std::string storeHash = HashTree(in())["apps/com.whatsapp/db/msgstore.db"];
    const std::string walHash = HashTree(in())["apps/com.whatsapp/db/msgstore.db-wal"];

    ASSERT_EQ(Run(), 0u);
    const Json::Value value = Parse(Output());
    EXPECT_EQ(Strings(value["database"]),
              (std::vector<std::string>{store().string(), store().string() + "-wal",
                                        (dbFolder() / "stickers.db").string(),
                                        (dbFolder() / "stickers.db").string() + "-wal"}));
    EXPECT_FALSE(fs::exists(out() / "msgstore.db_wal"));
    EXPECT_FALSE(fs::exists(out() / "stickers.db_wal"));
    // The message only the log holds names a file another message names too: once.
    std::vector<std::string> media = Strings(value["media"]);
    EXPECT_EQ(std::count(media.begin(), media.end(), "Media/WhatsApp Video/VID-20171012-WA0005.mp4"), 1);
    EXPECT_EQ(media.size(), kRealMedia.size());

    auto after = HashTree(in());
    EXPECT_EQ(after["apps/com.whatsapp/db/msgstore.db"], storeHash);
    EXPECT_EQ(after["apps/com.whatsapp/db/msgstore.db-wal"], walHash);
    EXPECT_EQ(Db(store(), true).Text("PRAGMA journal_mode"), "wal");

    // The same backup in a folder that cannot be written to (a card, a share
    // mounted read-only) is read all the same, the log included.
    SmallDisk disk(4096);
    if (!disk.ok()) GTEST_SKIP() << SmallDisk::SkipReason();
    fs::copy(in(), disk.path(), fs::copy_options::recursive);
    ASSERT_TRUE(disk.MakeReadOnly());
    FreeRestoreData(&request_);
    fs::remove_all(in());
    fs::create_directory_symlink(disk.path(), in());
    ASSERT_EQ(Run(), 0u) << LogSince(0).substr(LogSince(0).size() > 600 ? LogSince(0).size() - 600 : 0);
    EXPECT_EQ(Strings(Parse(Output())["media"]), media);
    fs::remove(in());
}

TEST_F(AndroidToAndroid, StoreInWalModeWithoutItsLogGetsNoFilesBesideIt) {
    RealStore(store());
    Db(store()).Exec("PRAGMA journal_mode=WAL;");  // checkpointed and its files removed on close
    ASSERT_FALSE(fs::exists(store().string() + "-wal"));
    const auto before = HashTree(in());
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Strings(Parse(Output())["media"]), kRealMedia);
    EXPECT_EQ(HashTree(in()), before);
}

TEST_F(AndroidToAndroid, FolderNamesWithUriCharactersStillOpen) {
    // The journal-free store is opened through a file URI: '?', '#' and '%' in a
    // folder name must not end or change it.
    fs::path odd = dir_ / "odd ?#%25 name";
    fs::create_directories(odd);
    RealStore(odd / "msgstore.db");
    std::vector<std::string> media;
    ASSERT_EQ(GetWhatsAppAndroidMedia((odd / "msgstore.db").string(), media), 0u);
    EXPECT_EQ(media, kRealMedia);
}

TEST_F(AndroidToAndroid, PathWithTwoLeadingSeparatorsStillOpens) {
    // The form a network share's path takes (\\server\share on the field platform);
    // here two slashes name the same folder as one.
    RealStore(store());
    std::vector<std::string> media;
    ASSERT_EQ(GetWhatsAppAndroidMedia("/" + store().string(), media), 0u);
    EXPECT_EQ(media, kRealMedia);
}

TEST_F(AndroidToAndroid, FailuresGiveTheirCodeAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // builds the source store (or not)
        uint32_t result;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"no store", [](const fs::path&) {}, 1308, "no msgstore.db found in"},
        {"store is a folder", [](const fs::path& p) { fs::create_directories(p); }, 1308, "no msgstore.db found in"},
        {"not SQLite", [](const fs::path& p) { WriteFile(p, std::string(4096, 'x')); }, 1300, "Not an SQLite store"},
        {"a message table alone", [](const fs::path& p) { StoreFromSql(p, "CREATE TABLE message(_id INTEGER);"); },
         1304, "is no WhatsApp store: it has no chat table"},
        {"a LINE store", [](const fs::path& p) { StoreFromSqlFile(p, RealFixture("line-android-gdrive-backup.schema.sql")); },
         1304, "is no WhatsApp store: it has no message table"},
        {"an SMS store", [](const fs::path& p) { StoreFromSqlFile(p, RealFixture("ios11-sms.schema.sql")); }, 1304,
         "is no WhatsApp store: it has no jid table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(in());
        fs::remove_all(out());
        fs::create_directories(dbFolder());
        fs::create_directories(out());
        c.make(store());
        size_t before = LogSize();
        ProgressRecord progress;
        EXPECT_EQ(Run(&progress), c.result);
        EXPECT_EQ(request_.out_data, nullptr);
        EXPECT_EQ(request_.out_len, 0);
        // Neither the list nor the placeholders it would have named are left.
        EXPECT_TRUE(fs::is_empty(out()));
        const std::string log = LogSince(before);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_NE(log.find("WhatsAppAndroidToAndroid: " + std::to_string(c.result)), std::string::npos);
        // The start report, the store list's 1, and the end report as far as it came.
        ASSERT_EQ(progress.reports.size(), 3u);
        EXPECT_EQ(progress.reports[1].current, 1);
        EXPECT_EQ(progress.reports[2].current, 1);
    }
}

// A stop, an output folder that is read-only or full, and a second run into the
// same folder: the destination holds the whole answer or what it held before.
TEST_F(AndroidToAndroid, StopReadOnlyOrFullDestinationAndASecondRun) {
    RealStore(store());
    ASSERT_EQ(Run(), 0u);
    const std::string first = Output();
    const auto firstTree = HashTree(out());
    FreeRestoreData(&request_);

    struct Case {
        const char* name;
        int disk;  // 0 the test's folder, 1 a read-only small disk, 2 a full one
        bool stop;
        uint32_t result;
        const char* log;
    };
    const Case cases[] = {
        {"second run", 0, false, 0, ""},
        {"stop", 0, true, 1315, "Now stop!!!"},
        {"read-only destination", 1, false, 1311, "Fail to create"},
        {"full destination", 2, false, 1317, "Fail to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SmallDisk> disk;
        if (c.disk != 0) {
            disk = std::make_unique<SmallDisk>(64);
            if (!disk->ok()) {
                std::printf("skipped %s: %s\n", c.name, SmallDisk::SkipReason());
                continue;
            }
            fs::remove_all(out());
            fs::create_directory_symlink(disk->path(), out());
            if (c.disk == 1) ASSERT_TRUE(disk->MakeReadOnly());
            if (c.disk == 2) disk->Fill();
        }
        const auto before = HashTree(out());
        size_t logBefore = LogSize();
        ProgressRecord progress;
        progress.stopAt = c.stop ? 1 : -1;  // at the worker's first report
        EXPECT_EQ(Run(&progress), c.result);
        EXPECT_NE(LogSince(logBefore).find(c.log), std::string::npos) << LogSince(logBefore);
        if (c.result == 0) {
            EXPECT_EQ(Output(), first);
            EXPECT_EQ(HashTree(out()), firstTree);
        } else {
            EXPECT_EQ(request_.out_data, nullptr);
            EXPECT_EQ(HashTree(out()), before);
        }
        FreeRestoreData(&request_);
        if (disk) fs::remove(out());
    }
}

// Many files: what follows the reading (each file listed once, the list made a
// JSON value, its text written and saved) reports as it goes, the values
// rising and spread over every step, and a stop after any report of those
// steps ends the request at its next look with 1315, the destination as it was.
TEST_F(AndroidToAndroid, TheStepsAfterTheReadingReportAndStop) {
    RealStore(store());
    // 30,000 media messages in the newer table, over two chats, every tenth
    // file named twice.
    Db(store()).Exec(
        "DELETE FROM messages;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
        "INSERT INTO message(_id, chat_row_id, from_me, key_id, timestamp, message_type) "
        "SELECT i, 3 + i % 2, 0, 'k' || i, 1500000000000 + i, 1 FROM n;"
        "INSERT INTO message_media(message_row_id, chat_row_id, file_path) "
        "SELECT _id, chat_row_id, 'Media/WhatsApp Images/IMG-' || (CASE WHEN _id % 10 = 0 THEN _id - 1 ELSE _id END) "
        "|| '.jpg' FROM message;");
    ProgressRecord full;
    ASSERT_EQ(Run(&full), 0u);
    EXPECT_EQ(Parse(Output())["media"].size(), 27000u);
    FreeRestoreData(&request_);
    ExpectRequestProgressShape(full);
    const std::vector<double> values = full.Values();
    // Reports while the rows are read and the files listed (1 to 57), while
    // the JSON value is made (57 to 73), once its text is written (94) and once
    // it is saved (99).
    auto reportsIn = [&values](double from, double to) {
        return std::count_if(values.begin(), values.end(), [&](double v) { return v > from && v < to; });
    };
    EXPECT_GE(reportsIn(1, 57), 10);
    EXPECT_GE(reportsIn(57, 73), 3);
    EXPECT_EQ(std::count(values.begin(), values.end(), 94.0), 1);
    EXPECT_EQ(values.back(), 99);

    // A stop after each report from the last of the reading on.
    const size_t lastRead = static_cast<size_t>(
        std::find_if(values.begin(), values.end(), [](double v) { return v >= 40; }) - values.begin());
    ASSERT_LT(lastRead, values.size());
    for (size_t at = lastRead; at < values.size(); ++at) {
        SCOPED_TRACE("stop after the report of " + std::to_string(values[at]));
        const auto before = HashTree(out());
        ProgressRecord stopped;
        stopped.stopAt = static_cast<int>(at + 1);
        const size_t logStart = LogSize();
        EXPECT_EQ(Run(&stopped), 1315u);
        EXPECT_EQ(request_.out_data, nullptr);
        EXPECT_EQ(HashTree(out()), before);
        EXPECT_NE(LogSince(logStart).find("Now stop!!!"), std::string::npos);
        const std::vector<std::string> failures = FailureLines(LogSince(logStart));
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back(), "Stopped as asked (StopRestoreData): the work was not done");
        // Nothing after the report the stop came at but the end report.
        ASSERT_EQ(stopped.Values().size(), at + 1);
        EXPECT_EQ(stopped.reports.back().kind, 2);
        FreeRestoreData(&request_);
    }
}

TEST_F(AndroidToAndroid, NewerMessageTableGivesItsMediaFiles) {
    // The real schema with its chats, the history in the newer table alone.
    RealStore(store());
    Db db(store());
    db.Exec("DELETE FROM messages;"
            "INSERT INTO message(_id, chat_row_id, from_me, key_id, timestamp, message_type) VALUES"
            " (1, 3, 0, 'a', 1500000000000, 1), (2, 3, 1, 'b', 1500000001000, 0), (3, 3, 0, 'c', 1500000002000, 3),"
            " (4, 4, 0, 'd', 1500000003000, 9), (5, 4, 0, 'e', 0, 1), (6, 4, 0, 'f', 1500000004000, 1);"
            "INSERT INTO message_media(message_row_id, chat_row_id, file_path) VALUES"
            " (1, 3, 'Media/WhatsApp Images/a.jpg'), (3, 3, 'Media/WhatsApp Video/c.mp4'),"
            " (4, 4, 'Media/WhatsApp Documents/d.pdf'), (5, 4, 'Media/WhatsApp Images/e.jpg'),"
            " (6, 4, 'Media/WhatsApp Images/a.jpg');");
    std::vector<std::string> expected;
    for (const auto& row : db.Rows("SELECT j.raw_string, c._id FROM chat c JOIN jid j ON j._id = c.jid_row_id"
                                   " WHERE c._id IN (3, 4) ORDER BY j.raw_string")) {
        if (row[1] == "3") expected.insert(expected.end(), {"Media/WhatsApp Images/a.jpg", "Media/WhatsApp Video/c.mp4"});
        if (row[1] == "4") expected.push_back("Media/WhatsApp Documents/d.pdf");
    }
    // A message without a time is left out, as in the older table; a file
    // already listed is not listed again.
    std::vector<std::string> media;
    ASSERT_EQ(GetWhatsAppAndroidMedia(store().string(), media), 0u);
    std::vector<std::string> sortedMedia = media, sortedExpected = expected;
    std::sort(sortedMedia.begin(), sortedMedia.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedMedia, sortedExpected);
    EXPECT_EQ(media.size(), 3u);
}

TEST_F(AndroidToAndroid, NoMediaGivesNullAndUnsafePathsAreNotListed) {
    StoreFromSqlFile(store(), FixturesDir() / "real/android-msgstore-2021.schema.sql");
    StoreFromSql(store(),
                 "INSERT INTO messages(_id, key_remote_jid, key_id, timestamp, media_wa_type, media_size, data)"
                 " VALUES(1, '123@s.whatsapp.net', 'k1', 1000, '0', 0, 'hi');");
    ASSERT_EQ(Run(), 0u);
    EXPECT_TRUE(Parse(Output())["media"].isNull());
    EXPECT_NE(Output().find("\"media\" : null"), std::string::npos);
    FreeRestoreData(&request_);

    // A media path that climbs out of the media folder never reaches the host.
    const std::string end("\x77\x02\x00", 3);
    auto literal = [](const std::string& bytes) {
        std::string hex = "X'";
        char buffer[3];
        for (unsigned char c : bytes) {
            std::snprintf(buffer, sizeof buffer, "%02X", c);
            hex += buffer;
        }
        return hex + "'";
    };
    StoreFromSql(store(),
                 "INSERT INTO messages(_id, key_remote_jid, key_id, timestamp, media_wa_type, media_size, thumb_image)"
                 " VALUES(2, '123@s.whatsapp.net', 'k2', 1000, '1', 10, " +
                     literal("Media/WhatsApp Images/../../../../etc/passwd" + end) +
                     "), (3, '123@s.whatsapp.net', 'k3', 1000, '1', 10, " +
                     literal("Media/WhatsApp Images/ok.jpg" + end) + ");");
    size_t before = LogSize();
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Strings(Parse(Output())["media"]), (std::vector<std::string>{"Media/WhatsApp Images/ok.jpg"}));
    EXPECT_NE(LogSince(before).find("unsafe media path skipped: msg_id(k2)"), std::string::npos);
}

TEST_F(AndroidToAndroid, EachRequestStartsFromAFreshContext) {
    RealStore(store());
    // What an earlier request might have left behind.
    AnToIosContext& context = GetAnToIosContext();
    context.userMap["stale@s.whatsapp.net"].jid = "stale@s.whatsapp.net";
    context.memberCounterMap["g@g.usstale@s.whatsapp.net"] = 7;
    context.thumbnailMap["old"].localPath = "/somewhere/old.thumb";
    ASSERT_EQ(Run(), 0u);
    EXPECT_TRUE(GetAnToIosContext().userMap.empty());
    EXPECT_TRUE(GetAnToIosContext().memberCounterMap.empty());
    EXPECT_TRUE(GetAnToIosContext().thumbnailMap.empty());
    // The same request twice gives the same answer.
    const std::string first = Output();
    FreeRestoreData(&request_);
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Output(), first);
}

TEST_F(AndroidToAndroid, CommandLineHostPrintsTheSavedList) {
    RealStore(store());
    const auto before = HashTree(in());
    std::string output;
    fs::path log = dir_ / "log";
    fs::create_directories(log);
    ASSERT_EQ(AdbCommand(FERRYWELL_HOST_PATH,
                         {"--lib", FERRYWELL_LIBRARY_PATH, "--log", log.string(), "--request", "whatsapp", "--type", "3",
                          "--in", in().string(), "--out", out().string()},
                         output, true),
              0);
    const std::string saved = ReadFile(out() / "an_update.json");
    ASSERT_FALSE(saved.empty());
    // The host prints the output text followed by a line break on stdout; its
    // progress and result go to stderr, which ends with the result line.
    EXPECT_NE(output.find(saved + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("result: 0 (success)\n"), std::string::npos) << output;
    EXPECT_EQ(Strings(Parse(saved)["media"]), kRealMedia);
    EXPECT_EQ(HashTree(in()), before);
}

TEST_F(AndroidToAndroid, LinksPlantedInTheOutputFolderAreReplacedNotFollowed) {
    RealStore(store());
    TempDir outside;
    WriteFile(outside / "list", "keep the list");
    WriteFile(outside / "log", "keep the log");
    fs::create_symlink(outside / "list", out() / "an_update.json");
    fs::create_symlink(outside / "log", out() / "msgstore.db_wal");
    fs::create_symlink(outside / "absent", out() / "stickers.db_wal");
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(ReadFile(outside / "list"), "keep the list");
    EXPECT_EQ(ReadFile(outside / "log"), "keep the log");
    EXPECT_FALSE(fs::exists(outside / "absent"));
    for (const char* name : {"an_update.json", "msgstore.db_wal", "stickers.db_wal"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / name))) << name;
    EXPECT_EQ(ReadFile(out() / "an_update.json"), Output());
    EXPECT_EQ(fs::file_size(out() / "msgstore.db_wal"), 0u);
}

// A request killed at any moment (the process ended at once at a report)
// leaves neither the placeholders nor the saved list under their names until
// the whole list is made; the next run clears the working files the killed one
// left and gives the list.
TEST_F(AndroidToAndroid, AKilledRequestLeavesNoPartFileAndTheNextOneGivesTheList) {
    // 30,000 media messages in the newer table: reports while the rows are
    // read, the files listed and the JSON value made.
    const fs::path seed = dir_ / "seed.db";
    RealStore(seed);
    Db(seed).Exec(
        "DELETE FROM messages;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
        "INSERT INTO message(_id, chat_row_id, from_me, key_id, timestamp, message_type) "
        "SELECT i, 3 + i % 2, 0, 'k' || i, 1500000000000 + i, 1 FROM n;"
        "INSERT INTO message_media(message_row_id, chat_row_id, file_path) "
        "SELECT _id, chat_row_id, 'Media/WhatsApp Images/IMG-' || _id || '.jpg' FROM message;");
    KilledRequest request;
    request.root = dir_.path();
    request.writes = {out()};
    request.setUp = [&] {
        fs::remove_all(in());
        fs::create_directories(dbFolder());
        fs::copy_file(seed, store());
        fs::create_directories(out());
    };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        const uint32_t code = Run(&progress);
        output = Output();
        FreeRestoreData(&request_);
        return code;
    };
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        // The stores listed (1), the rows read and the files listed (to 57),
        // the JSON value (to 73), its text (94), the list saved (99).
        EXPECT_EQ(finished.Values().back(), 99);
        return std::vector<KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"with the placeholders written", AtReportFrom(1), false},
            {"among the rows", AtReportFrom(20), false},
            {"among the files listed", AtReportFrom(50), false},
            {"while the JSON value is made", AtReportFrom(65), false},
            {"with its text made", AtReportFrom(94), false},
            {"with the list saved", AtReportFrom(99), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
