// WhatsApp Android to iOS through the exported functions: stores of the real
// 2021 Android schema in, a ChatStorage.sqlite out that Core Data and
// independent readers accept, with every convertible message in its chat, the
// media list, the thumbnails and (Business) the labels store.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "AndroidNewSchemaStore.h"
#include "ByteSupport.h"
#include "IosStoreChecks.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/MediaNames.h"
#include "common/ResultCodes.h"
#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;
using namespace testsupport::newschema;

namespace {

// 2021-01-31T20:00:00Z: January in UTC, already February at UTC+14.
constexpr int64_t kT0 = 1612123200;

// Source message_type -> the iOS ZMESSAGETYPE it must arrive as.
const std::map<int, int> kIosTypeOf = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 5}, {9, 8}, {13, 11}, {20, 15}};


struct Conversion {
    TempDir src;
    TempDir out;
    fs::path store;
    uint32_t code = 0;
    std::string mediaList;
    ProgressRecord progress;

    Conversion() : store(src / "apps" / "com.whatsapp" / "db" / "msgstore.db") { fs::create_directories(store.parent_path()); }

    fs::path Target(bool business = false) const {
        return out / (business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId);
    }

    uint32_t Run(bool business = false, int stopAt = -1, const char* inFolder = nullptr, const char* temp = nullptr) {
        RestoreParam request{};
        request.type = 2;
        const std::string in = src.str();
        const std::string outFolder = out.str();
        request.in_folder = inFolder ? inFolder : in.c_str();
        request.out_folder = outFolder.c_str();
        request.temp_folder = temp;
        progress.stopAt = stopAt;
        code = RunWhatsAppRequest(request, business, &mediaList, &progress);
        return code;
    }

    Json::Value Media() const {
        Json::Value list;
        EXPECT_TRUE(Json::Reader().parse(mediaList, list)) << mediaList;
        return list;
    }
};

std::map<std::string, int64_t> CountBy(Db& db, const std::string& sql) {
    std::map<std::string, int64_t> counts;
    for (const auto& row : db.Rows(sql)) counts[row[0]] = std::stoll(row[1]);
    return counts;
}

// Converts the 2021 store with `rows` added through the driver itself, in
// batches of `batch` messages, into `out`.
void ConvertInBatches(const std::string& rows, int32_t batch, const TempDir& out) {
    TempDir src;
    const fs::path store = src / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    fs::create_directories(store.parent_path());
    BuildNewSchemaStore(store, rows);
    WhatsappAn2iOS::RestoreAn2iOSWhatsapp driver(src.str(), out.str(), nullptr);
    driver.DataManager()->batchSize = batch;
    ASSERT_EQ(driver._InitObjectResource(), 0u);
    char* data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(driver._RunRestore(&data, &length), 0u);
    std::free(data);
}

}  // namespace

TEST(An2ios, NewSchemaStoreIsAcceptedAndComparesWithTheAppsStore) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store);
    const auto sourceBefore = HashTree(c.src.path());
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(HashTree(c.src.path()), sourceBefore) << "the source was changed";

    const fs::path target = c.Target();
    ASSERT_TRUE(fs::is_regular_file(target));
    // Closed cleanly: the write-ahead log was folded into the store.
    EXPECT_FALSE(fs::exists(target.string() + "-wal"));
    iosstore::ExpectStoreAccepted(target);

    // Table by table the columns of the app's own store.
    Db ours(target, true);
    TempDir fixtureCopy;
    Db app(CopyFixture("real/ios15-ChatStorage.sqlite", fixtureCopy), true);
    iosstore::ExpectTablesOf(ours, app);

    // The app's own indexes, every one ("wa.repairedIndexes" tells the app
    // there is nothing to build).
    const std::string indexes = "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    EXPECT_EQ(ours.Rows(indexes), app.Rows(indexes));
    EXPECT_EQ(ours.Rows(indexes).size(), 56u);
    // The checker of media blobs agrees with the app's own store.
    iosstore::ExpectMetadataWellFormed(CopyFixture("real/ios15-ChatStorage.sqlite", fixtureCopy));
    iosstore::ExpectAppMetadata(target, c.out / "metadata.plist");
}

TEST(An2ios, EveryMessageArrivesOnceInItsChatWithItsFields) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store);
    ASSERT_EQ(c.Run(), 0u);
    Db src(c.store, true);
    Db ios(c.Target(), true);

    // The chats that become chat sessions: not the broadcast list, not the status feed.
    EXPECT_EQ(ios.Rows("SELECT ZCONTACTJID FROM ZWACHATSESSION ORDER BY ZCONTACTJID"),
              (std::vector<std::vector<std::string>>{{kEscape}, {kFamily}, {kAlice}, {kBob}, {kWork}, {kCarol}}));
    // A chat without messages has no last message: NULL, not a key of -1.
    EXPECT_EQ(ios.Rows("SELECT ZMESSAGECOUNTER, ZLASTMESSAGE FROM ZWACHATSESSION WHERE ZCONTACTJID = '" + kCarol + "'"),
              (std::vector<std::vector<std::string>>{{"0", "NULL"}}));
    const std::string written =
        "j.raw_string IN (SELECT raw_string FROM jid WHERE raw_string NOT LIKE '%@broadcast')";
    EXPECT_EQ(CountBy(ios, "SELECT c.ZCONTACTJID, count(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION c "
                           "ON c.Z_PK = m.ZCHATSESSION GROUP BY 1"),
              CountBy(src, "SELECT j.raw_string, count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id "
                           "JOIN jid j ON j._id = c.jid_row_id WHERE " + written + " GROUP BY 1"));
    // Per kind on both sides.
    std::map<std::string, int64_t> expectedKinds;
    for (const auto& kind : CountBy(src, "SELECT m.message_type, count(*) FROM message m JOIN chat c ON c._id = "
                                         "m.chat_row_id JOIN jid j ON j._id = c.jid_row_id WHERE " + written +
                                         " GROUP BY 1"))
        expectedKinds[std::to_string(kIosTypeOf.at(std::stoi(kind.first)))] += kind.second;
    EXPECT_EQ(CountBy(ios, "SELECT ZMESSAGETYPE, count(*) FROM ZWAMESSAGE GROUP BY 1"), expectedKinds);
    // Nothing of the pseudo-chats.
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID IN ('bc1', 'st1')"), 0);

    // Message by message: text, direction, time, chat, sender.
    auto sourceRows = src.Rows(
        "SELECT m.key_id, ifnull(m.text_data, ''), m.from_me, m.timestamp / 1000, j.raw_string, "
        "ifnull(s.raw_string, ''), m.message_type FROM message m JOIN chat c ON c._id = m.chat_row_id "
        "JOIN jid j ON j._id = c.jid_row_id LEFT JOIN jid s ON s._id = m.sender_jid_row_id WHERE " + written);
    ASSERT_EQ(sourceRows.size(), 18u);
    for (const auto& s : sourceRows) {
        auto rows = ios.Rows(
            "SELECT ifnull(m.ZTEXT, ''), m.ZISFROMME, m.ZMESSAGEDATE, m.ZSENTDATE, c.ZCONTACTJID, "
            "ifnull(g.ZMEMBERJID, ''), ifnull(m.ZFROMJID, ''), ifnull(m.ZTOJID, '') FROM ZWAMESSAGE m "
            "JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION LEFT JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER "
            "WHERE m.ZSTANZAID = '" + s[0] + "'");
        ASSERT_EQ(rows.size(), 1u) << s[0];
        const auto& t = rows[0];
        const std::string coreDataTime = std::to_string(std::stoll(s[3]) - 978307200);
        if (s[6] == "0") EXPECT_EQ(t[0], s[1]) << s[0];
        EXPECT_EQ(t[1], s[2]) << s[0];
        EXPECT_EQ(t[2], coreDataTime) << s[0];
        EXPECT_EQ(t[3], coreDataTime) << s[0];
        EXPECT_EQ(t[4], s[4]) << s[0];
        EXPECT_EQ(t[5], s[5]) << s[0] << ": the sender's member row";
        EXPECT_EQ(t[6], s[2] == "1" ? "" : s[4]) << s[0];
        EXPECT_EQ(t[7], s[2] == "1" ? s[4] : "") << s[0];
    }

    // Media fields.
    auto media = ios.Rows(
        "SELECT m.ZSTANZAID, i.ZFILESIZE, i.ZMOVIEDURATION, ifnull(i.ZMEDIALOCALPATH, ''), i.ZMESSAGE = m.Z_PK "
        "FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZSTANZAID IN "
        "('a3', 'a4', 'a7', 'a8', 'a10', 'a11') ORDER BY m.Z_PK");
    const std::vector<std::vector<std::string>> expectedMedia = {
        {"a3", "1000", "0", GetIOSMediaRelativePath("Media/WhatsApp Images/IMG-20210131-WA0001.jpg", kAlice), "1"},
        {"a4", "2000", "5", GetIOSMediaRelativePath("Media/WhatsApp Voice Notes/PTT-20210131-WA0001.opus", kAlice), "1"},
        {"a7", "3000", "0", GetIOSMediaRelativePath("Media/WhatsApp Documents/report.pdf", kAlice), "1"},
        {"a8", "4000", "9", GetIOSMediaRelativePath("Media/WhatsApp Video/VID-20210131-WA0001.mp4", kAlice), "1"},
        {"a10", "5000", "2", GetIOSMediaRelativePath("Media/WhatsApp Animated Gifs/GIF-20210131-WA0001.mp4", kAlice), "1"},
        {"a11", "6000", "0", GetIOSMediaRelativePath("Media/WhatsApp Stickers/STK-20210131-WA0001.webp", kAlice), "1"},
    };
    EXPECT_EQ(media, expectedMedia);
    EXPECT_EQ(ios.Rows("SELECT i.ZLATITUDE, i.ZLONGITUDE FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = "
                       "m.ZMEDIAITEM WHERE m.ZSTANZAID = 'a5'"),
              (std::vector<std::vector<std::string>>{{"52.5", "13.4"}}));
    EXPECT_EQ(ios.Text("SELECT i.ZVCARDNAME FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                       "WHERE m.ZSTANZAID = 'a6'"),
              "Ann");

    // Chat sessions: counters, last message, the groups and their members.
    auto alice = ios.Rows("SELECT ZMESSAGECOUNTER, ZUNREADCOUNT, ZSESSIONTYPE, ZLASTMESSAGEDATE, ZGROUPINFO IS NULL, "
                          "(SELECT ZSTANZAID FROM ZWAMESSAGE WHERE Z_PK = s.ZLASTMESSAGE) FROM ZWACHATSESSION s "
                          "WHERE ZCONTACTJID = '" + kAlice + "'");
    // The counter is one past the largest sort key (eleven messages), the last
    // message and its date are the newest message's.
    EXPECT_EQ(alice, (std::vector<std::vector<std::string>>{
                         {"12", "2", "0", std::to_string(1612123210 - 978307200), "1", "a11"}}));
    EXPECT_EQ(ios.Rows("SELECT g.ZCREATORJID, c.ZCONTACTJID FROM ZWAGROUPINFO g JOIN ZWACHATSESSION c ON "
                       "c.ZGROUPINFO = g.Z_PK AND g.ZCHATSESSION = c.Z_PK ORDER BY 2"),
              (std::vector<std::vector<std::string>>{{kAlice, kFamily}, {kBob, kWork}}));
    EXPECT_EQ(ios.Rows("SELECT c.ZCONTACTJID, g.ZMEMBERJID, g.ZISADMIN, g.ZISACTIVE FROM ZWAGROUPMEMBER g JOIN "
                       "ZWACHATSESSION c ON c.Z_PK = g.ZCHATSESSION ORDER BY 1, 2"),
              (std::vector<std::vector<std::string>>{{kFamily, kAlice, "1", "1"},
                                                     {kFamily, kBob, "0", "1"},
                                                     {kFamily, kCarol, "1", "1"},
                                                     {kWork, kBob, "1", "1"},
                                                     {kWork, kCarol, "0", "1"}}));
    // Not starred is NULL, starred 1.
    EXPECT_EQ(ios.Rows("SELECT ZSTANZAID, ZSTARRED FROM ZWAMESSAGE WHERE ZSTANZAID IN ('a1', 'a2') ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"a1", "NULL"}, {"a2", "1"}}));
}

TEST(An2ios, MediaListThumbnailsAndUnsafePaths) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store);
    // An avatar of a chat: the profile-picture row names it, the list copies it.
    WriteFile(c.src / "apps" / "com.whatsapp" / "f" / "Avatars" / (kAlice + ".j"), "JPEG");
    ASSERT_EQ(c.Run(), 0u);
    const Json::Value list = c.Media();
    ASSERT_TRUE(list.isArray());
    ASSERT_GE(list.size(), 1u);
    EXPECT_EQ(list[0]["ios_device_path"].asString(), "");
    EXPECT_EQ(list[0]["ios_type"].asInt(), 1);

    std::map<std::string, Json::Value> files;
    std::set<std::string> folders;
    for (const Json::Value& item : list) {
        EXPECT_EQ(item["ios_domain"].asString(), kWhatsappSharedDomain);
        const std::string path = item["ios_device_path"].asString();
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
        if (item["ios_type"].asInt() == 1) {
            EXPECT_TRUE(folders.insert(path).second) << "folder listed twice: " << path;
        } else {
            EXPECT_TRUE(files.emplace(path, item).second) << "file listed twice: " << path;
            // Every folder above a file is listed before it.
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                EXPECT_TRUE(folders.count(path.substr(0, slash))) << path;
            EXPECT_FALSE(item.isMember("local_path") && item.isMember("an_device_path")) << path;
        }
    }
    const std::string image = "Message/" + GetIOSMediaRelativePath("Media/WhatsApp Images/IMG-20210131-WA0001.jpg", kAlice);
    ASSERT_TRUE(files.count(image));
    EXPECT_EQ(files[image]["an_device_path"].asString(), "Media/WhatsApp Images/IMG-20210131-WA0001.jpg");
    // The unsafe Android path and the chat whose JID climbs are left out.
    for (const auto& file : files) {
        EXPECT_NE(file.second["an_device_path"].asString(), "../../../secret.jpg");
        EXPECT_EQ(file.first.find("escape"), std::string::npos) << file.first;
    }
    // The numbered thumbnail of a3: a file in the output folder, listed by local path.
    Db ios(c.Target(), true);
    const std::string thumbPath = ios.Text("SELECT i.ZXMPPTHUMBPATH FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON "
                                           "i.Z_PK = m.ZMEDIAITEM WHERE m.ZSTANZAID = 'a3'");
    ASSERT_FALSE(thumbPath.empty());
    ASSERT_TRUE(files.count("Message/" + thumbPath));
    const std::string local = files["Message/" + thumbPath]["local_path"].asString();
    EXPECT_EQ(fs::path(local).parent_path(), c.out.path());
    EXPECT_EQ(ReadFile(local), std::string("\xFF\xD8\xFF\xE0\x00\x01", 6));
    EXPECT_EQ(ios.Text("SELECT count(*) FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH LIKE '%..%' OR ZXMPPTHUMBPATH LIKE "
                       "'%..%'"),
              "0");
    // The avatar: the row names the picture's stem as the app's own store does
    // (no extension), and the list copies the Android avatar to both files the
    // app reads, the picture and its small form, at the domain's
    // "Media/Profile/", outside the "Message/" folder of the message media.
    const std::string picture = ios.Text("SELECT ZPATH FROM ZWAPROFILEPICTUREITEM WHERE ZJID = '" + kAlice + "'");
    EXPECT_EQ(picture.rfind("Media/Profile/491700000001-", 0), 0u) << picture;
    EXPECT_EQ(picture.find('.'), std::string::npos) << picture;
    EXPECT_EQ(files.count(picture), 0u);
    for (const char* form : {".jpg", ".thumb"}) {
        ASSERT_TRUE(files.count(picture + form)) << form;
        EXPECT_EQ(ReadFile(files[picture + form]["local_path"].asString()), "JPEG") << form;
        EXPECT_EQ(files.count("Message/" + picture + form), 0u) << form;
    }
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAPROFILEPICTUREITEM WHERE ZJID LIKE '%@broadcast'"), 0);
}

TEST(An2ios, LegacyRealStoreIsAcceptedWithEveryChatsMessages) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildReal2021Store(c.store, true);
    ASSERT_EQ(c.Run(), 0u);
    iosstore::ExpectStoreAccepted(c.Target());
    Db src(c.store, true);
    Db ios(c.Target(), true);
    const auto targetCounts = CountBy(ios, "SELECT c.ZCONTACTJID, count(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION c "
                                           "ON c.Z_PK = m.ZCHATSESSION GROUP BY 1");
    // Calls kept as message rows (media type 8) are left out.
    const auto sourceCounts =
        CountBy(src, "SELECT key_remote_jid, count(*) FROM messages WHERE media_wa_type != '8' GROUP BY 1");
    ASSERT_FALSE(targetCounts.empty());
    for (const auto& chat : ios.Rows("SELECT ZCONTACTJID FROM ZWACHATSESSION")) {
        auto source = sourceCounts.find(chat[0]);
        const int64_t expected = source == sourceCounts.end() ? 0 : source->second;
        auto target = targetCounts.find(chat[0]);
        EXPECT_EQ(target == targetCounts.end() ? 0 : target->second, expected) << chat[0];
    }
}

TEST(An2ios, TimesDoNotDependOnTheTimeZoneButSectionsFollowIt) {
    REQUIRE_REAL_STORES();
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    std::map<std::string, std::vector<std::vector<std::string>>> times, sections;
    for (const char* zone : {"UTC0", "<+14>-14"}) {
        setenv("TZ", zone, 1);
        tzset();
        Conversion c;
        BuildNewSchemaStore(c.store);
        ASSERT_EQ(c.Run(), 0u) << zone;
        Db ios(c.Target(), true);
        times[zone] = ios.Rows("SELECT ZSTANZAID, ZMESSAGEDATE, ZSENTDATE FROM ZWAMESSAGE ORDER BY ZSTANZAID = 'a1' "
                               "DESC, Z_PK");
        times[zone].push_back({ios.Text("SELECT group_concat(ZLASTMESSAGEDATE) FROM ZWACHATSESSION")});
        sections[zone] = ios.Rows("SELECT ZSTANZAID, ZMEDIASECTIONID FROM ZWAMESSAGE WHERE ZSTANZAID = 'a3'");
    }
    if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(times["UTC0"], times["<+14>-14"]);
    EXPECT_EQ(times["UTC0"][0], (std::vector<std::string>{"a1", std::to_string(kT0 - 978307200),
                                                          std::to_string(kT0 - 978307200)}));
    // Media sections are the month of the message where the device shows it.
    EXPECT_EQ(sections["UTC0"], (std::vector<std::vector<std::string>>{{"a3", "2021-01"}}));
    EXPECT_EQ(sections["<+14>-14"], (std::vector<std::vector<std::string>>{{"a3", "2021-02"}}));
}

TEST(An2ios, ProgressSequenceAndStopAtEveryStep) {
    REQUIRE_REAL_STORES();
    Conversion full;
    BuildNewSchemaStore(full.store);
    ASSERT_EQ(full.Run(), 0u);
    // The source ready (1) and the target made (2); the two thumbnails, each
    // weighing as much as four of the 20 message rows, take 8/28 of the 96
    // percent left after the chats' one (to 29.43); the chats' groups (30.23);
    // the one batch, 36 % of the messages' share (to 55.11); the closing steps,
    // 4 % (to 57.86, one report per whole percent); then the indexes to 99 by
    // the rows of their tables, and 100: every value above the one before.
    const std::vector<double> prefix = {1, 2, 15.714286, 29.428571, 30.228571, 55.114286, 56.211429, 57.308571};
    const std::vector<double> values = full.progress.Values();
    ASSERT_GT(values.size(), prefix.size() + 2);
    for (size_t i = 0; i < prefix.size(); ++i) EXPECT_NEAR(values[i], prefix[i], 1e-6) << i;
    EXPECT_EQ(values.back(), 100);
    for (size_t i = prefix.size(); i + 1 < values.size(); ++i) {
        EXPECT_GT(values[i], values[i - 1]) << i;
        EXPECT_LE(values[i], 99) << i;
    }
    ExpectRequestProgressShape(full.progress);

    // Without thumbnails the set-up and the chats take their few percent, and
    // the batches begin at 3: a bar that stood at 35 before the first message
    // was read told a host a third of the work was done.
    Conversion bare;
    BuildNewSchemaStore(bare.store, "DELETE FROM message_thumbnail;");
    ASSERT_EQ(bare.Run(), 0u);
    const std::vector<double> bareValues = bare.progress.Values();
    ASSERT_GE(bareValues.size(), 4u);
    EXPECT_EQ(std::vector<double>(bareValues.begin(), bareValues.begin() + 3), (std::vector<double>{1, 2, 3}));
    EXPECT_NEAR(bareValues[3], 3 + 96 * 0.36, 1e-9);

    // A stop requested at any report before the last steps, the index build's
    // included, ends the request with 1315.
    std::vector<size_t> stops;
    for (size_t at = 1; at <= prefix.size(); ++at) stops.push_back(at);
    stops.push_back(prefix.size() + 3);
    for (size_t at : stops) {
        Conversion c;
        BuildNewSchemaStore(c.store);
        const size_t logStart = LogSize();
        EXPECT_EQ(c.Run(false, static_cast<int>(at)), ResultCode::kStopped) << "stop after report " << at;
        EXPECT_NE(LogSince(logStart).find("Now stop!!!"), std::string::npos);
        // The reason a host shows is the stop, not a step it broke off.
        const std::vector<std::string> failures = FailureLines(LogSince(logStart));
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back().rfind("Stopped as asked (StopRestoreData): the work was not done", 0), 0u)
            << failures.back();
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        EXPECT_TRUE(c.mediaList.empty());
        // Nothing of the stopped run is left: no half store, no thumbnail, and
        // a retry into the same folder converts.
        EXPECT_TRUE(fs::is_empty(c.out.path())) << "stop after report " << at;
        if (at == 1 || at == stops.back()) {
            ASSERT_EQ(c.Run(), 0u) << "retry after a stop at report " << at;
            EXPECT_EQ(Db(c.Target(), true).Int("SELECT count(*) FROM ZWAMESSAGE"), 18);
        }
    }
}

TEST(An2ios, BusinessStoreLabelsAndDomain) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store, R"(
        INSERT INTO labels (_id, label_name, predefined_id, color_id) VALUES
            (3, 'New customer', 1, 0), (7, 'VIP', 0, 5), (12, 'Paid', 0, 3);
        INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (3, 1), (7, 1), (12, 2), (3, 6), (7, 3);
    )");
    ASSERT_EQ(c.Run(true), 0u);
    EXPECT_FALSE(fs::exists(c.Target(false)));
    iosstore::ExpectStoreAccepted(c.Target(true));
    for (const Json::Value& item : c.Media()) EXPECT_EQ(item["ios_domain"].asString(), kBusinessSharedDomain);

    const fs::path labels = c.out / kBusinessLabelsFileId;
    ASSERT_TRUE(fs::is_regular_file(labels));
    EXPECT_EQ(c.mediaList.find(kBusinessLabelsFileId), std::string::npos) << "the labels store is not a media file";
    EXPECT_FALSE(fs::exists(labels.string() + "-wal")) << "the labels store was left open";
    Db db(labels, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA encoding"), "UTF-16le");
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.Rows("SELECT Z_PK, ZLABELID, ZNAME, ZCOLORID, ZPREDEFINEDID, Z_OPT, ZTYPE FROM ZWASMBLABEL ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"3", "3", "New customer", "0", "1", "2", "4"},
                                                     {"7", "7", "VIP", "5", "0", "2", "4"},
                                                     {"12", "12", "Paid", "3", "0", "2", "4"}}));
    // One proxy per labelled chat that is a chat session (not the broadcast list),
    // each naming its session by the converted store's object URI.
    Db ios(c.Target(true), true);
    auto proxies = db.Rows("SELECT Z_PK, ZCONTACTJID, ZENTITYKEY FROM ZWASMBLABELEDENTITYPROXY ORDER BY 1");
    ASSERT_EQ(proxies.size(), 3u);
    for (const auto& proxy : proxies) {
        const std::string pk = ios.Text("SELECT Z_PK FROM ZWACHATSESSION WHERE ZCONTACTJID = '" + proxy[1] + "'");
        ASSERT_FALSE(pk.empty()) << proxy[1];
        EXPECT_EQ(proxy[2], "x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p" + pk);
    }
    EXPECT_EQ(db.Rows("SELECT p.ZCONTACTJID, l.Z_1LABELS FROM Z_1PROXIES l JOIN ZWASMBLABELEDENTITYPROXY p ON "
                      "p.Z_PK = l.Z_2PROXIES ORDER BY 1, 2"),
              (std::vector<std::vector<std::string>>{{kFamily, "7"}, {kAlice, "3"}, {kAlice, "7"}, {kBob, "12"}}));
    EXPECT_EQ(db.Rows("SELECT Z_ENT, Z_NAME, Z_SUPER, Z_MAX FROM Z_PRIMARYKEY ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"1", "WASMBLabel", "0", "12"},
                                                     {"2", "WASMBLabeledEntityProxy", "0", "3"}}));
    EXPECT_EQ(db.Text("SELECT Z_UUID FROM Z_METADATA"), "86AEB28B-4B54-4A22-A177-5AF371523B9F");
    EXPECT_EQ(iosstore::PlistThroughPython(iosstore::MetadataBlob(labels), c.out / "labels.plist"),
              "NSStoreType str 'SQLite'\nd bool True\n");
}

TEST(An2ios, StandardConversionWritesNoLabelsStore) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store, "INSERT INTO labels (_id, label_name) VALUES (3, 'x');"
                                 "INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (3, 1);");
    ASSERT_EQ(c.Run(false), 0u);
    EXPECT_FALSE(fs::exists(c.out / kBusinessLabelsFileId));
}

TEST(An2ios, LoneStoreFileIsPlacedUnderTheTemporaryFolder) {
    REQUIRE_REAL_STORES();
    Conversion c;
    TempDir lone;
    TempDir temp;
    const fs::path file = lone / "msgstore.db";
    BuildNewSchemaStore(file);
    ASSERT_EQ(c.Run(false, -1, file.c_str(), temp.str().c_str()), 0u);
    EXPECT_TRUE(fs::is_regular_file(temp / "apps" / "com.whatsapp" / "db" / "msgstore.db"));
    Db ios(c.Target(), true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 18);

    // A file of another name, with an earlier request's store still in the
    // temporary folder: this file's history is converted, not the earlier one.
    Conversion second;
    const fs::path other = lone / "phone-b.db";
    BuildNewSchemaStore(other, "UPDATE message SET text_data = 'phone b' WHERE key_id = 'a1';");
    ASSERT_EQ(second.Run(false, -1, other.c_str(), temp.str().c_str()), 0u);
    EXPECT_EQ(Db(second.Target(), true).Text("SELECT ZTEXT FROM ZWAMESSAGE WHERE ZSTANZAID = 'a1'"), "phone b");

    // A folder of the layout that is a link out of the temporary folder: the
    // request fails with the folder code, nothing is written through the link
    // and the output folder stays empty.
    Conversion linked;
    TempDir linkedTemp, outside;
    fs::create_directories(linkedTemp / "apps");
    fs::create_directory_symlink(outside.path(), linkedTemp / "apps" / "com.whatsapp");
    EXPECT_EQ(linked.Run(false, -1, file.c_str(), linkedTemp.str().c_str()), ResultCode::kFolderCreateFailed);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_empty(linked.out.path()));
}

TEST(An2ios, BadSourcesAndTargetsFailWithTheirCodes) {
    REQUIRE_REAL_STORES();
    struct Case {
        const char* name;
        std::function<void(Conversion&)> prepare;
        uint32_t code;
        std::string log;
    } cases[] = {
        {"no store", [](Conversion&) {}, ResultCode::kNotFound, "not found."},
        {"a folder in place of the store", [](Conversion& c) { fs::create_directories(c.store); },
         ResultCode::kNotFound, "not found."},
        {"not an SQLite file", [](Conversion& c) { WriteFile(c.store, std::string(4096, 'x')); },
         ResultCode::kStoreOpenFailed, "Not an SQLite store"},
        {"a LINE store", [](Conversion& c) { StoreFromSqlFile(c.store, RealFixture("line-android-gdrive-backup.schema.sql")); },
         ResultCode::kPrepareFailed, "is no WhatsApp store: it has no message table"},
        {"an SMS store", [](Conversion& c) { StoreFromSqlFile(c.store, RealFixture("ios11-sms.schema.sql")); },
         ResultCode::kPrepareFailed, "is no WhatsApp store: it has no jid table"},
        {"a file already under the target id",
         [](Conversion& c) {
             StoreFromSql(c.store, "CREATE TABLE message (_id INTEGER PRIMARY KEY); CREATE TABLE chat (_id INTEGER);"
                                   "CREATE TABLE jid (_id INTEGER, raw_string TEXT);"
                                   "CREATE TABLE message_thumbnail (message_row_id INTEGER, thumbnail BLOB);");
             StoreFromSql(c.Target(), "CREATE TABLE ZWABLACKLISTITEM (x)");
         },
         ResultCode::kSchemaCreateFailed, "A store is already in the output folder"},
        {"a second run into the same folder",
         [](Conversion& c) {
             BuildNewSchemaStore(c.store);
             ASSERT_EQ(c.Run(), 0u);
         },
         ResultCode::kSchemaCreateFailed, "A store is already in the output folder"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Conversion c;
        test.prepare(c);
        const auto before = HashTree(c.out.path());
        const size_t logStart = LogSize();
        EXPECT_EQ(c.Run(), test.code);
        EXPECT_TRUE(c.mediaList.empty());
        EXPECT_NE(LogSince(logStart).find(test.log), std::string::npos) << LogSince(logStart);
        // What the folder held stays as it was, an earlier conversion's store included.
        EXPECT_EQ(HashTree(c.out.path()), before);
    }
    RestoreParam missing{};
    missing.type = 2;
    missing.in_folder = "/nonexistent";
    EXPECT_EQ(RestoreWhatsApp(&missing), ResultCode::kArgumentMissing);
}

// An output folder that is read-only or fills up: a failure with its code, and
// the folder as it was.
TEST(An2ios, ReadOnlyOrFullOutputFolderLeavesItAsItWas) {
    REQUIRE_REAL_STORES();
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        SmallDisk disk(256);
        if (!disk.ok()) GTEST_SKIP() << SmallDisk::SkipReason();
        Conversion c;
        BuildNewSchemaStore(c.store);
        if (readOnly) {
            ASSERT_TRUE(disk.MakeReadOnly());
        } else {
            disk.Fill(16);
        }
        const auto before = HashTree(disk.path());
        RestoreParam request{};
        request.type = 2;
        const std::string in = c.src.str(), out = disk.str();
        request.in_folder = in.c_str();
        request.out_folder = out.c_str();
        std::string list;
        const size_t logStart = LogSize();
        const uint32_t code = RunWhatsAppRequest(request, false, &list);
        // Read-only: the new store cannot be opened; full: its tables cannot be made.
        EXPECT_EQ(code, readOnly ? ResultCode::kStoreOpenFailed : ResultCode::kSchemaCreateFailed)
            << LogSince(logStart);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(HashTree(disk.path()), before);
    }
}

// Media rows and quotes are found through a cursor walked along each page: a
// conversion in pages of 7 rows gives every message the same media item as one
// page does, quotes on either side of a page boundary included.
TEST(An2ios, PagesFindEveryMediaRowAndQuote) {
    REQUIRE_REAL_STORES();
    const std::string quotes = R"(
        INSERT INTO message_quoted (message_row_id, chat_row_id, parent_message_chat_row_id, from_me,
                                    sender_jid_row_id, key_id) VALUES
            (2, 10, 10, 0, NULL, 'a1'), (7, 10, 10, 1, NULL, 'a2'), (8, 10, 10, 0, NULL, 'a7'),
            (13, 11, 11, 1, NULL, 'b1'), (15, 12, 12, 0, 2, 'g1');)";
    const std::string sql =
        "SELECT m.ZSTANZAID, ifnull(i.ZMEDIALOCALPATH, ''), ifnull(i.ZFILESIZE, ''), ifnull(lower(hex(i.ZMETADATA)), '') "
        "FROM ZWAMESSAGE m LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM ORDER BY m.ZSTANZAID";
    Conversion whole;
    BuildNewSchemaStore(whole.store, quotes);
    ASSERT_EQ(whole.Run(), 0u);
    // Media messages that quote (a document, a video) keep a readable blob:
    // the quote follows the direct path, nothing of it written over.
    iosstore::ExpectMetadataWellFormed(whole.Target());
    const auto expected = Db(whole.Target(), true).Rows(sql);

    TempDir out;
    ASSERT_NO_FATAL_FAILURE(ConvertInBatches(quotes, 7, out));  // pages 1-7, 8-14, 15-20
    EXPECT_EQ(Db(out / kWhatsappChatStorageFileId, true).Rows(sql), expected);

    // The single page's answer is the full one: every media row's file and
    // every quote (its key id inside the metadata) arrived.
    std::map<std::string, std::vector<std::string>> byKey;
    for (const auto& row : expected) byKey[row[0]] = row;
    for (const char* key : {"a3", "a4", "a7", "a8", "a10", "a11"}) EXPECT_NE(byKey[key][1], "") << key;
    const std::map<std::string, std::string> quoted = {{"a2", "a1"}, {"a7", "a2"}, {"a8", "a7"}, {"b2", "b1"}, {"g2", "g1"}};
    for (const auto& [key, quotedKey] : quoted)
        EXPECT_NE(byKey[key][3].find(BytesToHex(quotedKey)), std::string::npos) << key;
}

// Several batches: keys continue, members are written once, a stop at any batch is 1315.
TEST(An2ios, BatchesContinueKeysAndStopBetweenThem) {
    REQUIRE_REAL_STORES();
    for (int stopAfterBatch = 0; stopAfterBatch <= 3; ++stopAfterBatch) {
        TempDir src, out;
        const fs::path store = src / "apps" / "com.whatsapp" / "db" / "msgstore.db";
        fs::create_directories(store.parent_path());
        BuildNewSchemaStore(store);
        ProgressRecord progress;
        ProgressCallback callback = &RecordProgress;
        WhatsappAn2iOS::RestoreAn2iOSWhatsapp driver(src.str(), out.str(), &callback);
        RecordingProgress recording(progress);  // ends before the driver does
        driver.DataManager()->batchSize = 7;  // 20 rows: three batches
        ASSERT_EQ(driver._InitObjectResource(), 0u);
        // Reports before the loop: 1, 2, 2 thumbnails, 30, 34, 35, 35; then one per batch.
        progress.stopAt = stopAfterBatch == 0 ? -1 : 8 + stopAfterBatch;
        char* data = nullptr;
        int32_t length = 0;
        RunState::Set(RunState::kRunning);
        const uint32_t code = driver._RunRestore(&data, &length);
        RunState::Set(RunState::kIdle);
        std::free(data);
        if (stopAfterBatch == 0 || stopAfterBatch == 3) {
            // A stop after the last batch still ends in 1315 before Convert.
            EXPECT_EQ(code, stopAfterBatch == 0 ? 0u : ResultCode::kStopped);
            if (stopAfterBatch == 0) {
                Db ios(out / kWhatsappChatStorageFileId, true);
                EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 18);
                EXPECT_EQ(ios.Int("SELECT max(Z_PK) FROM ZWAMESSAGE"), 18);
                EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAGROUPMEMBER"), 5);
                EXPECT_EQ(ios.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAMessage'"), 18);
                EXPECT_EQ(ios.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAMediaItem'"),
                          ios.Int("SELECT count(*) FROM ZWAMEDIAITEM"));
            }
        } else {
            EXPECT_EQ(code, ResultCode::kStopped) << stopAfterBatch;
        }
    }
    Conversion check;
    BuildNewSchemaStore(check.store);
    ASSERT_EQ(check.Run(), 0u);
    iosstore::ExpectStoreAccepted(check.Target());
}

// The real 2021 store exactly as the device left it: every chat without a sort
// time, the history in the old table beside an empty newer one.
TEST(An2ios, TheRealStoreAsShippedConvertsEveryChatAndMessage) {
    REQUIRE_REAL_STORES();
    Conversion c;
    StoreFromSqlFile(c.store, RealFixture("android-msgstore-2021.schema.sql"));
    StoreFromSqlFile(c.store, RealFixture("android-msgstore-2021.data.sql"));
    ASSERT_EQ(Db(c.store, true).Int("SELECT count(*) FROM chat WHERE sort_timestamp IS NOT NULL"), 0);
    ASSERT_EQ(c.Run(), 0u);
    iosstore::ExpectStoreAccepted(c.Target());
    Db src(c.store, true);
    Db ios(c.Target(), true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWACHATSESSION"), 21);
    // Every message but the placeholder row and the four call rows.
    const auto sourceCounts = CountBy(src, "SELECT key_remote_jid, count(*) FROM messages WHERE media_wa_type != '8' "
                                           "AND length(key_remote_jid) >= 5 GROUP BY 1");
    const auto targetCounts = CountBy(ios, "SELECT c.ZCONTACTJID, count(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION c "
                                           "ON c.Z_PK = m.ZCHATSESSION GROUP BY 1");
    EXPECT_EQ(targetCounts, sourceCounts);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 38);
    // A chat without a sort time takes its newest message's.
    EXPECT_EQ(ios.Int("SELECT CAST(ZLASTMESSAGEDATE AS INTEGER) FROM ZWACHATSESSION WHERE ZCONTACTJID = "
                      "'0-Text@s.whatsapp.net'"),
              src.Int("SELECT max(timestamp) / 1000 - 978307200 FROM messages WHERE key_remote_jid = "
                      "'0-Text@s.whatsapp.net'"));
}

// Found but not written: a store whose messages all fail to be written is no success.
TEST(An2ios, MessagesFoundButNoneWrittenIsAFailure) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store);
    // Every message row names a chat whose JID row is gone afterwards: the
    // chats are read (their counts say they hold messages), none is written.
    Db(c.store).Exec("UPDATE message SET timestamp = 0 WHERE chat_row_id IN (10, 11, 12, 13, 16, 17)");
    const size_t logStart = LogSize();
    EXPECT_EQ(c.Run(), ResultCode::kInsertFailed);
    EXPECT_NE(LogSince(logStart).find("none was written"), std::string::npos);
}

// A text with a zero character in it arrives whole; one whose bytes are no
// UTF-8 arrives as a UTF-16 store would have taken it, valid UTF-8.
TEST(An2ios, TextWithAZeroCharacterArrivesWholeAndOddBytesAsValidText) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store, "UPDATE message SET text_data = 'before' || char(0) || 'after' WHERE key_id = 'a1';"
                                 "UPDATE message SET text_data = CAST(X'48FF69EDA080' AS TEXT) WHERE key_id = 'a2';");
    ASSERT_EQ(c.Run(), 0u);
    Db ios(c.Target(), true);
    // The store's texts are UTF-8: 12 bytes, the zero among them.
    EXPECT_EQ(ios.Text("SELECT hex(CAST(ZTEXT AS BLOB)) FROM ZWAMESSAGE WHERE ZSTANZAID = 'a1'"),
              "6265666F7265006166746572");
    // The lone 0xFF and the encoded surrogate each become U+FFFD.
    EXPECT_EQ(ios.Text("SELECT hex(CAST(ZTEXT AS BLOB)) FROM ZWAMESSAGE WHERE ZSTANZAID = 'a2'"), "48EFBFBD69EFBFBD");
}

// The same message twice, further apart than one batch: written once.
TEST(An2ios, AMessageRepeatedBatchesApartIsWrittenOnce) {
    REQUIRE_REAL_STORES();
    TempDir out;
    ASSERT_NO_FATAL_FAILURE(ConvertInBatches(R"(
        INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp,
                             received_timestamp, message_type, text_data, starred) VALUES
            (30, 10, 0, 'a1', NULL, 0, 1612123200000, 1612123200000, 0, 'Hello', 0),
            (31, 10, 1, 'a1', NULL, 0, 1612123200000, 1612123200000, 0, 'same key, sent', 0);)",
                                             7, out));  // rows 1 and 30 lie four batches apart
    Db ios(out / kWhatsappChatStorageFileId, true);
    EXPECT_EQ(ios.Rows("SELECT ZISFROMME, ZTEXT FROM ZWAMESSAGE WHERE ZSTANZAID = 'a1' ORDER BY ZISFROMME"),
              (std::vector<std::vector<std::string>>{{"0", "Hello"}, {"1", "same key, sent"}}));
}

// A source in write-ahead-log mode with rows only its log holds: read whole,
// and its folder gains nothing (no "-shm"), the log is not folded in.
TEST(An2ios, ASourceWithItsLogBesideItIsReadWholeAndLeftAlone) {
    REQUIRE_REAL_STORES();
    Conversion c;
    TempDir build;
    const fs::path made = build / "msgstore.db";
    BuildNewSchemaStore(made);
    {
        Db writer(made);
        writer.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        writer.Exec("INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, received_timestamp, "
                    "message_type, text_data) VALUES (40, 10, 0, 'walonly', 0, 1612123299000, 1612123299000, 0, "
                    "'only in the log')");
        // Copied while the writer still holds the log open, as a backup of a
        // running app would find them.
        fs::copy_file(made, c.store);
        fs::copy_file(made.string() + "-wal", c.store.string() + "-wal");
    }
    const auto before = HashTree(c.src.path());
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(HashTree(c.src.path()), before) << "the source folder was changed";
    EXPECT_EQ(Db(c.Target(), true).Text("SELECT ZTEXT FROM ZWAMESSAGE WHERE ZSTANZAID = 'walonly'"), "only in the log");
}

// One key id in two chats, both images with a thumbnail: each message keeps
// its own thumbnail, and both files are listed.
TEST(An2ios, ThumbnailsAreKeyedByChatDirectionAndKeyId) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store, R"(
        INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, received_timestamp,
                             message_type) VALUES (41, 11, 0, 'a3', 0, 1612123302000, 1612123302000, 1);
        INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, mime_type) VALUES
            (41, 11, 'Media/WhatsApp Images/IMG-20210131-WA0041.jpg', 1000, 'image/jpeg');
        INSERT INTO message_thumbnail VALUES (41, X'FFD8FFE00041');)");
    ASSERT_EQ(c.Run(), 0u);
    std::map<std::string, std::string> localOf;
    for (const Json::Value& item : c.Media())
        if (item.isMember("local_path")) localOf[item["ios_device_path"].asString()] = item["local_path"].asString();
    Db ios(c.Target(), true);
    const auto rows = ios.Rows("SELECT c.ZCONTACTJID, i.ZXMPPTHUMBPATH FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON "
                               "i.Z_PK = m.ZMEDIAITEM JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION WHERE "
                               "m.ZSTANZAID = 'a3' ORDER BY c.ZCONTACTJID");
    ASSERT_EQ(rows.size(), 2u);
    const std::map<std::string, std::string> expected = {{kAlice, std::string("\xFF\xD8\xFF\xE0\x00\x01", 6)},
                                                         {kBob, std::string("\xFF\xD8\xFF\xE0\x00\x41", 6)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        ASSERT_TRUE(localOf.count("Message/" + row[1]));
        EXPECT_EQ(ReadFile(localOf["Message/" + row[1]]), expected.at(row[0]));
    }
    EXPECT_NE(rows[0][1], rows[1][1]);
}

// A chat whose row order runs against its times: the chat is shown in time
// order (then sort key, then row), its last message is the newest, and the
// counter lies past every sort key. The same across batches.
TEST(An2ios, MessagesAreSortedByTimeWhateverTheirRowOrder) {
    REQUIRE_REAL_STORES();
    const std::string rows = R"(
        INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, received_timestamp,
                             message_type, text_data, sort_id) VALUES
            (50, 17, 0, 'c-late', 0, 1612125000000, 1612125000000, 0, 'late', 50),
            (51, 17, 0, 'c-early', 0, 1612124000000, 1612124000000, 0, 'early', 51),
            (52, 17, 1, 'c-tie-b', 0, 1612124500000, 1612124500000, 0, 'tie, sorted second', 60),
            (53, 17, 1, 'c-tie-a', 0, 1612124500000, 1612124500000, 0, 'tie, sorted first', 59),
            (54, 17, 0, 'c-middle', 0, 1612124200000, 1612124200000, 0, 'middle', 54);)";
    const std::vector<std::vector<std::string>> order = {{"c-early", "1"}, {"c-middle", "2"}, {"c-tie-a", "3"},
                                                         {"c-tie-b", "4"}, {"c-late", "5"}};
    for (const int batch : {100000, 2}) {
        SCOPED_TRACE(batch);
        TempDir out;
        ASSERT_NO_FATAL_FAILURE(ConvertInBatches(rows, batch, out));
        Db ios(out / kWhatsappChatStorageFileId, true);
        const std::string chat = "(SELECT Z_PK FROM ZWACHATSESSION WHERE ZCONTACTJID = '" + kCarol + "')";
        EXPECT_EQ(ios.Rows("SELECT ZSTANZAID, ZSORT FROM ZWAMESSAGE WHERE ZCHATSESSION = " + chat + " ORDER BY ZSORT"),
                  order);
        EXPECT_EQ(ios.Rows("SELECT (SELECT ZSTANZAID FROM ZWAMESSAGE WHERE Z_PK = s.ZLASTMESSAGE), ZMESSAGECOUNTER, "
                           "CAST(ZLASTMESSAGEDATE AS INTEGER) FROM ZWACHATSESSION s WHERE Z_PK = " + chat),
                  (std::vector<std::vector<std::string>>{{"c-late", "6", std::to_string(1612125000 - 978307200)}}));
        // In every chat the sort keys are unique and the counter lies past them.
        EXPECT_EQ(ios.Int("SELECT count(*) FROM (SELECT ZCHATSESSION, ZSORT FROM ZWAMESSAGE GROUP BY 1, 2 HAVING "
                          "count(*) > 1)"), 0);
        EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWACHATSESSION s WHERE ZMESSAGECOUNTER <= (SELECT max(ZSORT) FROM "
                          "ZWAMESSAGE WHERE ZCHATSESSION = s.Z_PK)"), 0);
    }
}

// A voice note never downloaded: the message stays, with no made-up path and
// no list entry that has nothing to copy.
TEST(An2ios, AnUndownloadedVoiceNoteGetsNoPathAndNoEntry) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store, "UPDATE message_media SET file_path = NULL WHERE message_row_id = 4;");
    ASSERT_EQ(c.Run(), 0u);
    Db ios(c.Target(), true);
    EXPECT_EQ(ios.Rows("SELECT m.ZMESSAGETYPE, ifnull(i.ZMEDIALOCALPATH, 'none') FROM ZWAMESSAGE m LEFT JOIN "
                       "ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZSTANZAID = 'a4'"),
              (std::vector<std::vector<std::string>>{{"3", "none"}}));
    for (const Json::Value& item : c.Media()) {
        const std::string path = item["ios_device_path"].asString();
        const size_t slash = path.rfind('/');
        EXPECT_NE(path.substr(slash == std::string::npos ? 0 : slash + 1), ".mp3") << path;
        EXPECT_FALSE(path.size() >= 5 && path.compare(path.size() - 5, 5, "/.mp3") == 0) << path;
    }
}

// Links planted in the output folder (at a thumbnail's name, at the store's and
// its logs' names) and in the temporary folder are replaced, never written
// through: the files they name outside stay as they were.
TEST(An2ios, LinksPlantedInTheOutputFolderAreReplacedNotFollowed) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildNewSchemaStore(c.store);
    TempDir outside;
    for (const char* name : {"thumb", "wal", "journal", "temp-store"}) WriteFile(outside / name, "keep me");
    const std::string store = c.Target().string();
    fs::create_symlink(outside / "thumb", c.out / "0.thumb");
    fs::create_symlink(outside / "absent-store", store);
    fs::create_symlink(outside / "wal", store + "-wal");
    fs::create_symlink(outside / "journal", store + "-journal");
    ASSERT_EQ(c.Run(), 0u);
    for (const char* name : {"thumb", "wal", "journal"}) EXPECT_EQ(ReadFile(outside / name), "keep me") << name;
    EXPECT_FALSE(fs::exists(outside / "absent-store"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.out / "0.thumb")));
    EXPECT_EQ(ReadFile(c.out / "0.thumb"), std::string("\xFF\xD8\xFF\xE0\x00\x01", 6));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(store)));
    for (const char* log : {"-wal", "-journal"}) EXPECT_FALSE(fs::is_symlink(fs::symlink_status(store + log))) << log;
    Db ios(c.Target(), true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 18);
    EXPECT_EQ(ios.Text("PRAGMA integrity_check"), "ok");

    // A lone store file placed under the temporary folder: a link at its place
    // there is replaced too.
    Conversion lone;
    TempDir file;
    TempDir temp;
    BuildNewSchemaStore(file / "msgstore.db");
    const fs::path placed = temp / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    fs::create_directories(placed.parent_path());
    fs::create_symlink(outside / "temp-store", placed);
    ASSERT_EQ(lone.Run(false, -1, (file / "msgstore.db").c_str(), temp.str().c_str()), 0u);
    EXPECT_EQ(ReadFile(outside / "temp-store"), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(placed)));
}

// A conversion killed at any moment (here: the process ended at once at a
// progress report, as a kill ends it) leaves no file under a final name that
// is not whole: before its files take their names there is none at all, only
// working files, and after it every one, each as a finished run writes it.
// The next run clears what the killed one left and converts; one after a
// finished run is refused (1301), the folder as it was.
TEST(An2ios, AKilledConversionLeavesNoPartFileAndTheNextOneConverts) {
    REQUIRE_REAL_STORES();
    const char* const kLabels = R"(
        INSERT INTO labels (_id, label_name, predefined_id, color_id) VALUES (3, 'New customer', 1, 0), (7, 'VIP', 0, 5);
        INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (3, 1), (7, 1), (7, 3);
    )";
    const std::vector<KillPoint> points = {
        {"at the start report", AtStartReport(), false},
        {"with the source open", AtReportFrom(1), false},
        {"with the new store made", AtReportFrom(2), false},
        {"among the thumbnails", AtReportFrom(13), false},
        {"before the message batch", AtReportFrom(35), false},
        {"after the message batch", AtReportFrom(65), false},
        {"among the closing steps (the labels store written)", AtReportFrom(68), false},
        {"among the index builds", AtReportFrom(71), false},
        {"once every file has its name", AtReportFrom(100), true},
        {"at the end report", AtEndReport(), true},
    };
    for (const bool business : {false, true}) {
        SCOPED_TRACE(business ? "Business" : "WhatsApp");
        const std::string storeName = business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId;
        const std::vector<std::string> storeTables = {"ZWAMESSAGE", "ZWACHATSESSION", "ZWAMEDIAITEM", "ZWAGROUPMEMBER"};
        const std::vector<std::string> labelTables = {"ZWASMBLABEL", "ZWASMBLABELEDENTITYPROXY", "Z_1PROXIES"};
        auto tablesOf = [&](const std::string& name) { return name == storeName ? storeTables : labelTables; };
        Conversion full;
        BuildNewSchemaStore(full.store, business ? kLabels : "");
        ASSERT_EQ(full.Run(business), 0u);
        // What a finished run leaves: every file, and how a reader finds each store alone.
        const std::map<std::string, std::string> whole = HashTree(full.out.path());
        ASSERT_TRUE(whole.count(storeName));
        ASSERT_EQ(whole.count(kBusinessLabelsFileId), business ? 1u : 0u);
        ASSERT_GE(whole.size(), 3u) << "a store and its thumbnails";
        std::map<std::string, std::vector<std::string>> wholeStores;
        for (const std::string& name : {storeName, std::string(kBusinessLabelsFileId)})
            if (whole.count(name)) wholeStores[name] = ReadAlone(full.out / name, tablesOf(name));
        ASSERT_EQ(wholeStores[storeName][0], "ok");
        ASSERT_NE(wholeStores[storeName][1], "0");

        for (const KillPoint& point : points) {
            SCOPED_TRACE(point.when);
            Conversion c;
            fs::copy_file(full.store, c.store);
            const int status = RunEndedAt(point, c.progress, [&c, business] { return c.Run(business); });
            ASSERT_EQ(status, kEndedByTest);
            // Under a final name: nothing, or every file whole.
            std::map<std::string, std::string> finals;
            for (const auto& entry : HashTree(c.out.path()))
                if (entry.first.find(".partial") == std::string::npos) finals.insert(entry);
            if (!point.final) {
                EXPECT_EQ(finals, (std::map<std::string, std::string>{}));
            } else {
                ASSERT_EQ(finals.size(), whole.size());
                for (const auto& entry : finals) {
                    ASSERT_TRUE(whole.count(entry.first)) << entry.first;
                    if (wholeStores.count(entry.first))
                        EXPECT_EQ(ReadAlone(c.out / entry.first, tablesOf(entry.first)), wholeStores[entry.first]);
                    else
                        EXPECT_EQ(entry.second, whole.at(entry.first)) << entry.first;
                }
            }
            // The next run: it converts (clearing the working files the killed
            // one left), or it refuses a finished store and leaves the folder.
            const auto before = HashTree(c.out.path());
            const size_t logStart = LogSize();
            const uint32_t code = c.Run(business);
            if (point.final) {
                EXPECT_EQ(code, ResultCode::kSchemaCreateFailed);
                EXPECT_NE(LogSince(logStart).find("A store is already in the output folder"), std::string::npos);
                EXPECT_EQ(HashTree(c.out.path()), before);
                continue;
            }
            ASSERT_EQ(code, 0u) << LogSince(logStart);
            // The list a finished run hands out, naming the files in this run's folder.
            std::string list = full.mediaList;
            for (size_t at = 0; (at = list.find(full.out.str(), at)) != std::string::npos; at += c.out.str().size())
                list.replace(at, full.out.str().size(), c.out.str());
            EXPECT_EQ(c.mediaList, list);
            const auto after = HashTree(c.out.path());
            std::set<std::string> names, wholeNames;
            for (const auto& entry : after) names.insert(entry.first);
            for (const auto& entry : whole) wholeNames.insert(entry.first);
            EXPECT_EQ(names, wholeNames);
            for (const auto& entry : after) {
                if (wholeStores.count(entry.first))
                    EXPECT_EQ(ReadAlone(c.out / entry.first, tablesOf(entry.first)), wholeStores[entry.first]);
                else if (whole.count(entry.first))
                    EXPECT_EQ(entry.second, whole.at(entry.first)) << entry.first;
            }
        }
    }
}

// A disk that fills up while the store is written: the request fails with the
// code of the step that met it (1306 for the rows), removes what it made, and
// its last failure line, the reason a host shows after "result:", says that
// out_folder is full.
TEST(An2ios, AFullDiskIsNamedAsTheReason) {
    REQUIRE_REAL_STORES();
    for (bool business : {false, true}) {
        SCOPED_TRACE(business ? "Business" : "WhatsApp");
        Conversion c;
        BuildNewSchemaStore(c.store, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                     "INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, "
                                     "received_timestamp, message_type, text_data, starred) SELECT 100 + i, 10, i % 2, "
                                     "'many' || i, 0, 1612123300000 + i, 1612123300000 + i, 0, printf('%.300c', 'x'), "
                                     "0 FROM n;");
        const auto before = HashTree(c.out.path());
        const size_t logStart = LogSize();
        {
            PageLimit full(business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId, 60);
            EXPECT_EQ(c.Run(business), ResultCode::kInsertFailed);
        }
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find("database or disk is full} !!! Insert failed!"), std::string::npos) << log;
        const std::vector<std::string> failures = FailureLines(log);
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back(), "out_folder " + c.out.str() + " is full: no room for the new store (database or "
                                   "disk is full)");
        EXPECT_TRUE(c.mediaList.empty());
        EXPECT_EQ(HashTree(c.out.path()), before);
    }
}
