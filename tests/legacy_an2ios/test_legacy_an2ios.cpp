// The free-function Android-to-iOS conversion through its two entries, on stores
// of the real 2021 Android schema; each source also goes through the class-based
// request, and both stores must hold the same messages and media items.
#include <gtest/gtest.h>

#include <cmath>

#include "AndroidNewSchemaStore.h"
#include "ByteSupport.h"
#include "IosBackupFixture.h"
#include "KilledRunSupport.h"
#include "LegacyAn2iosSupport.h"
#include "common/MediaNames.h"
#include "common/ResultCodes.h"

using namespace testsupport;
using namespace legacytest;
using namespace testsupport::newschema;

namespace {

std::string MetadataOf(Db& db, const std::string& keyId) {
    const auto blobs = Blobs(db, "SELECT i.ZMETADATA FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                                 "WHERE m.ZSTANZAID = '" + keyId + "'");
    return blobs.empty() ? std::string() : blobs.front();
}

}  // namespace

TEST(LegacyAn2ios, RealLegacyDumpConvertsEveryChatsMessages) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildReal2021Store(c.store, true);
    {
        // One chat whose rows are not in the order of their times: its newest
        // row is its first.
        Db db(c.store);
        db.Exec("UPDATE messages SET timestamp = timestamp + 86400000 WHERE _id = (SELECT min(_id) FROM messages "
                "WHERE key_remote_jid = '0-Text@s.whatsapp.net')");
    }
    WriteFile(c.Avatars() / "0-Text@s.whatsapp.net.j", "JPEG");
    const auto before = HashTree(c.src.path());
    const size_t logBefore = LogSize();
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(HashTree(c.src.path()), before) << "the source was changed";
    ExpectStoreSound(c.Target(), c.out / "metadata.plist");
    ExpectReports(c.progress, true);
    ExpectMediaListSound(c.Media(), c.out.path(), c.Avatars(), kWhatsappSharedDomain);
    ExpectMediaListText(c.mediaList);
    EXPECT_NE(LogSince(logBefore).find("4 call rows of the old message table left out"), std::string::npos);

    ASSERT_EQ(c.RunClassBased(), 0u);
    ExpectBothConversionsAgree(c.ClassTarget(), c.Target());

    Db src(c.store, true);
    Db ios(c.Target(), true);
    // Every chat of the source is a session, those without messages too (three,
    // one of them a group, and the chat of call rows only), holding the chat's
    // messages but its call rows (media type 8).
    const auto sourceCounts = src.Rows(
        "SELECT j.raw_string, (SELECT count(*) FROM messages m WHERE m.key_remote_jid = j.raw_string AND "
        "m.media_wa_type != '8') FROM chat c JOIN jid j ON j._id = c.jid_row_id ORDER BY 1");
    ASSERT_EQ(sourceCounts.size(), 21u);
    EXPECT_EQ(ios.Rows("SELECT c.ZCONTACTJID, count(m.Z_PK) FROM ZWACHATSESSION c LEFT JOIN ZWAMESSAGE m ON "
                       "m.ZCHATSESSION = c.Z_PK GROUP BY c.Z_PK ORDER BY 1"),
              sourceCounts);
    EXPECT_EQ(ios.Rows("SELECT ZCONTACTJID, ZSESSIONTYPE FROM ZWACHATSESSION c WHERE NOT EXISTS (SELECT 1 FROM "
                       "ZWAMESSAGE m WHERE m.ZCHATSESSION = c.Z_PK) ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"4917612345000-1234567890@g.us", "1"},
                                                     {"4917612345000@s.whatsapp.net", "0"},
                                                     {"8-Call@s.whatsapp.net", "0"},
                                                     {"TestCaseTextWithSmileysAndImages@s.whatsapp.net", "0"}}));
    // The moved message sorts last in its chat and is its last message.
    EXPECT_EQ(ios.Text("SELECT m.ZSTANZAID FROM ZWACHATSESSION c JOIN ZWAMESSAGE m ON m.Z_PK = c.ZLASTMESSAGE "
                       "WHERE c.ZCONTACTJID = '0-Text@s.whatsapp.net'"),
              src.Text("SELECT key_id FROM messages WHERE key_remote_jid = '0-Text@s.whatsapp.net' ORDER BY _id "
                       "LIMIT 1"));
    // The media key of every media row is the object's mediaKey field, not
    // the reference key beside it (the image of row 101001 as an example).
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMEDIAITEM WHERE length(ZMEDIAKEY) = 34 AND hex(ZMEDIAKEY) LIKE "
                      "'0A20%'"),
              8);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMEDIAITEM WHERE ZMEDIAKEY IS NOT NULL"), 8);
    EXPECT_EQ(ios.Text("SELECT lower(hex(i.ZMEDIAKEY)) FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE m ON m.ZMEDIAITEM = "
                       "i.Z_PK WHERE m.ZSTANZAID = '" + src.Text("SELECT key_id FROM messages WHERE _id = 101001") +
                       "' AND m.ZCHATSESSION = (SELECT Z_PK FROM ZWACHATSESSION WHERE ZCONTACTJID = '" +
                       src.Text("SELECT key_remote_jid FROM messages WHERE _id = 101001") + "')"),
              "0a2013b3e3675a3a480afdda1d2486bd0059c0ea293060730cf727bd4468cd538610");
}

TEST(LegacyAn2ios, NewSchemaRowsWithGroupsMediaQuotesAndPreviews) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildMediaDetailStore(c.store);
    for (const std::string& jid : {kAlice, kFamily, kCarol}) WriteFile(c.Avatars() / (jid + ".j"), "JPEG " + jid);
    // The avatar the climbing JID would name lies outside the avatar folder.
    WriteFile(c.src / "apps" / "com.whatsapp" / "escape@s.whatsapp.net.j", "JPEG");
    const auto before = HashTree(c.src.path());
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(HashTree(c.src.path()), before) << "the source was changed";
    ExpectStoreSound(c.Target(), c.out / "metadata.plist");
    ExpectReports(c.progress, true);
    ASSERT_EQ(c.RunClassBased(), 0u);
    // The class-based conversion reads a text whose media row names a link as
    // a text with its URL; the legacy one as a link preview (type 7, with the
    // title and the preview record).
    ExpectBothConversionsAgree(c.ClassTarget(), c.Target(), {"../evil", "b2"});

    Db ios(c.Target(), true);
    // The rows are in "message" although the store also has "messages".
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 19);
    // A chat without a sort time is a chat, sorted by its newest message.
    EXPECT_EQ(ios.Int("SELECT CAST(ZLASTMESSAGEDATE AS INTEGER) FROM ZWACHATSESSION WHERE ZCONTACTJID = "
                      "'491700000005@s.whatsapp.net'"),
              1612124100 - 978307200);
    // Pseudo-chats are known by their JID: the status feed gets no session, the
    // group whose subject holds "temp" does, with its message.
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWACHATSESSION WHERE ZCONTACTJID = 'status@broadcast'"), 0);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION "
                      "WHERE c.ZCONTACTJID = '" + kTemperance + "' AND m.ZTEXT = 'temperance matters'"),
              1);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWACHATSESSION WHERE ZCONTACTJID = '0@status'"), 0);

    // One group information row per group session with participants, keyed as
    // its session names it; a group without participant rows names none.
    EXPECT_EQ(ios.Rows("SELECT c.ZCONTACTJID, g.ZCREATORJID FROM ZWACHATSESSION c JOIN ZWAGROUPINFO g ON "
                       "g.Z_PK = c.ZGROUPINFO AND g.ZCHATSESSION = c.Z_PK ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{kFamily, kAlice}, {kTemperance, kBob}}));
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAGROUPINFO"), 2);
    EXPECT_EQ(ios.Text("SELECT ifnull(ZGROUPINFO, 'NULL') FROM ZWACHATSESSION WHERE ZCONTACTJID = '" + kLonely + "'"),
              "NULL");
    // Members of the four-person group, the senders of its messages among them.
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION c ON c.Z_PK = g.ZCHATSESSION "
                      "WHERE c.ZCONTACTJID = '" + kFamily + "'"),
              4);
    EXPECT_EQ(ios.Rows("SELECT m.ZSTANZAID, g.ZMEMBERJID FROM ZWAMESSAGE m JOIN ZWAGROUPMEMBER g ON "
                       "g.Z_PK = m.ZGROUPMEMBER WHERE m.ZSTANZAID IN ('g1', 'g2', 'g4') ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"g1", kBob}, {"g2", kCarol}, {"g4", kDave}}));

    // Blobs as the real iOS 15 store holds them: the direct path with its
    // varint length, then field 13 = 0; a quote after the whole blob.
    const std::string directPathField = "\x22" + Varint(kDirectPath.size()) + kDirectPath + std::string("\x68\x00", 2);
    EXPECT_EQ(BytesToHex(MetadataOf(ios, "a3")), BytesToHex(directPathField));
    EXPECT_EQ(BytesToHex(MetadataOf(ios, "a5")),
              BytesToHex("\x22" + Varint(8) + "/v/short" + std::string("\x68\x00", 2) + "\x2A" + Varint(7) + "../evil"));
    EXPECT_EQ(BytesToHex(MetadataOf(ios, "a4")), BytesToHex("\x2A\x02" "a1" "\x32" + Varint(kAlice.size()) + kAlice));
    // A link preview of a 200-byte text keeps the whole text.
    EXPECT_EQ(BytesToHex(MetadataOf(ios, "../evil")),
              BytesToHex("\x0A" + Varint(200) + kLongText + "\x1A" + Varint(kTitle.size()) + kTitle));
    const auto key = Blobs(ios, "SELECT i.ZMEDIAKEY FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                                "WHERE m.ZSTANZAID = 'a3'");
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(BytesToHex(key[0].substr(0, 2)), "0a20");
    // The position as the store's doubles.
    EXPECT_EQ(ios.Rows("SELECT printf('%.9f', i.ZLATITUDE), printf('%.9f', i.ZLONGITUDE) FROM ZWAMESSAGE m JOIN "
                       "ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZSTANZAID = 'a6'"),
              (std::vector<std::vector<std::string>>{{"52.520008123", "13.404954321"}}));
    EXPECT_EQ(ios.Text("SELECT i.ZVCARDNAME FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                       "WHERE m.ZSTANZAID = 'b1'"),
              "Ann");
    EXPECT_EQ(ios.Rows("SELECT ZCHATJID, ZCONTENT1, ZSUMMARY FROM ZWAMESSAGEDATAITEM d JOIN ZWAMESSAGE m ON "
                       "m.Z_PK = d.ZMESSAGE WHERE m.ZSTANZAID = 'b2'"),
              (std::vector<std::vector<std::string>>{{"p1", "see http://example.org", "Example"}}));

    // The media list: every avatar from the source's avatar folder, as the
    // picture and its small form of the stem its row names, at the domain's
    // "Media/Profile/" (not below "Message/") where the app keeps them.
    const Json::Value list = c.Media();
    ExpectMediaListSound(list, c.out.path(), c.Avatars(), kWhatsappSharedDomain);
    std::map<std::string, std::string> localByDevice;
    for (const Json::Value& item : list)
        if (item.isMember("local_path")) localByDevice[item["ios_device_path"].asString()] = item["local_path"].asString();
    for (const std::string& jid : {kAlice, kFamily, kCarol}) {
        const std::string picture = ios.Text("SELECT ZPATH FROM ZWAPROFILEPICTUREITEM WHERE ZJID = '" + jid + "'");
        ASSERT_FALSE(picture.empty()) << jid;
        ASSERT_EQ(picture.rfind("Media/Profile/", 0), 0u) << picture;
        for (const std::string form : {".jpg", ".thumb"}) {
            ASSERT_TRUE(localByDevice.count(picture + form)) << picture << form;
            EXPECT_EQ(fs::path(localByDevice[picture + form]), c.Avatars() / (jid + ".j"));
            EXPECT_EQ(localByDevice.count("Message/" + picture + form), 0u) << picture << form;
        }
    }
    // Paths made from a climbing chat JID or Android path are left out, the
    // messages are not.
    for (const Json::Value& item : list) {
        EXPECT_EQ(item["ios_device_path"].asString().find("escape"), std::string::npos);
        EXPECT_EQ(item["local_path"].asString().find("escape"), std::string::npos);
        EXPECT_EQ(item["an_device_path"].asString().find("secret"), std::string::npos);
    }
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH LIKE '%..%'"), 0);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID IN ('e1', 'a7')"), 2);
    // The preview picture of the message whose key id would climb out of the
    // output folder: nowhere outside it, and not named after the key.
    EXPECT_FALSE(fs::exists(c.out.path().parent_path() / "evil.thumb"));
    for (const auto& entry : fs::directory_iterator(c.out.path()))
        EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
    EXPECT_TRUE(fs::exists(c.out / "b2.thumb"));
}

TEST(LegacyAn2ios, BusinessLabelsStoreNamesSessionsAndKeepsKeysAboveTheRows) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildMediaDetailStore(c.store, R"(
        INSERT INTO labels (_id, label_name, predefined_id, color_id) VALUES
            (3, 'New customer', 1, 0), (7, 'VIP', NULL, 5);
        INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (3, 1), (7, 1), (3, 2), (7, 8);
        INSERT INTO labeled_jids (label_id, jid) VALUES (3, '491700000001@s.whatsapp.net'),
            (7, '491700000001-1600000000@g.us');
        INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp,
                             received_timestamp, message_type, text_data, starred, origin) VALUES
            (30, 10, 0, 'p1', NULL, 0, 1612123207000, 1612123206000, 23, NULL, 0, 0);
        INSERT INTO message_product (message_row_id, business_owner_jid, product_id, title, description,
                                     currency_code, amount_1000, product_image_count)
            VALUES (30, 1, '12345678901234567890', 'Tea', 'Green tea', 'EUR', 4990, 2);
    )");
    const auto before = HashTree(c.src.path());
    ASSERT_EQ(c.Run(true), 0u);
    EXPECT_EQ(HashTree(c.src.path()), before);
    EXPECT_FALSE(fs::exists(c.Target(false)));
    ExpectStoreSound(c.Target(true), c.out / "metadata.plist");
    ExpectMediaListSound(c.Media(), c.out.path(), c.Avatars(), kBusinessSharedDomain);
    ExpectMediaListText(c.mediaList);
    ASSERT_EQ(c.RunClassBased(true), 0u);
    // The link previews as above; the product message the class-based
    // conversion writes with an empty key and without its product record.
    ExpectBothConversionsAgree(c.ClassTarget(true), c.Target(true), {"../evil", "b2", "p1"});

    const fs::path labels = c.out / kBusinessLabelsFileId;
    ExpectLabelsStoreSound(labels, c.Target(true));
    Db db(labels, true);
    Db ios(c.Target(true), true);
    EXPECT_EQ(db.Rows("SELECT Z_PK, ZNAME, ZPREDEFINEDID FROM ZWASMBLABEL ORDER BY Z_PK"),
              (std::vector<std::vector<std::string>>{{"3", "New customer", "1"}, {"7", "VIP", "0"}}));
    EXPECT_EQ(db.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WASMBLabel'"), 7);
    // Alice (twice, once through each table), Bob and the family group: the
    // repeated pair is one link, and every proxy names its chat's session.
    EXPECT_EQ(db.Int("SELECT count(*) FROM Z_1PROXIES"), 4);
    const std::string prefix = "x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p";
    for (const std::string& jid : {kAlice, kBob, kFamily}) {
        const std::string key = prefix + std::to_string(ios.Int("SELECT Z_PK FROM ZWACHATSESSION WHERE "
                                                                "ZCONTACTJID = '" + jid + "'"));
        EXPECT_EQ(db.Int("SELECT count(*) FROM ZWASMBLABELEDENTITYPROXY WHERE ZENTITYKEY = '" + key + "'"), 1) << jid;
    }
    // The product with its real lengths, a well-formed message.
    const std::string product = MetadataOf(ios, "p1");
    ASSERT_FALSE(product.empty());
    EXPECT_EQ(BytesToHex(product.substr(0, 2)), "d201");
    EXPECT_NE(BytesToHex(product).find(BytesToHex("\x12\x14" "12345678901234567890")), std::string::npos);
}

// Three pages, the middle one all status messages: the chats of the first page
// keep their sessions and messages, the last page adds its own.
TEST(LegacyAn2ios, AMiddlePageOfStatusMessagesCostsNoChat) {
    REQUIRE_REAL_STORES();
    Conversion c;
    StoreWithNewSchema(c.store, R"(
        INSERT INTO jid (_id, user, server, raw_string, type) VALUES
            (1, '491700000001', 's.whatsapp.net', '491700000001@s.whatsapp.net', 0),
            (2, '491700000002', 's.whatsapp.net', '491700000002@s.whatsapp.net', 0),
            (3, '491700000003', 's.whatsapp.net', '491700000003@s.whatsapp.net', 0),
            (9, 'status', 'broadcast', 'status@broadcast', 0);
        INSERT INTO chat (_id, jid_row_id, subject, archived, unseen_row_count, sort_timestamp) VALUES
            (10, 1, NULL, 0, 0, 1612200000000), (11, 2, NULL, 0, 0, 1612200000000),
            (12, 3, NULL, 0, 0, 1612200000000), (16, 9, NULL, 0, 0, 1612200000000);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000)
        INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp,
                             received_timestamp, message_type, text_data, starred)
        SELECT i, CASE WHEN i <= 10000 THEN 10 + i % 2 WHEN i <= 20000 THEN 16 ELSE 10 + 2 * (i % 2) END,
               i % 3 = 0, 'k' || i, NULL, 0, 1612100000000 + i * 1000, 1612100000000 + i * 1000, 0,
               'text ' || i, 0 FROM n;
    )");
    // Bob's chat is only on the first page; its avatar must still be listed.
    WriteFile(c.Avatars() / (kBob + ".j"), "JPEG");
    ASSERT_EQ(c.Run(), 0u);
    ExpectStoreSound(c.Target(), c.out / "metadata.plist");
    ASSERT_EQ(c.RunClassBased(), 0u);
    ExpectBothConversionsAgree(c.ClassTarget(), c.Target());

    Db ios(c.Target(), true);
    EXPECT_EQ(ios.Rows("SELECT c.ZCONTACTJID, count(*), min(m.ZSORT), max(m.ZSORT), c.ZMESSAGECOUNTER FROM "
                       "ZWACHATSESSION c JOIN ZWAMESSAGE m ON m.ZCHATSESSION = c.Z_PK GROUP BY c.Z_PK ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{kAlice, "7500", "1", "7500", "7501"},
                                                     {kBob, "5000", "1", "5000", "5001"},
                                                     {kCarol, "2500", "1", "2500", "2501"}}));
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWACHATSESSION"), 3);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION "
                      "WHERE c.ZCONTACTJID = '" + kAlice + "' AND m.ZSTANZAID = 'k25000'"),
              1);
    bool bobsAvatar = false;
    for (const Json::Value& item : c.Media())
        bobsAvatar = bobsAvatar || item["local_path"].asString() == (c.Avatars() / (kBob + ".j")).string();
    EXPECT_TRUE(bobsAvatar) << "the avatar of a chat of an earlier page is missing";
}

TEST(LegacyAn2ios, EmptyMissingAndUnreadableSources) {
    REQUIRE_REAL_STORES();
    // No message at all: a store the app opens, with the chats as they are, or
    // with the placeholder session when there is none.
    const struct {
        const char* rows;
        std::vector<std::vector<std::string>> sessions;
    } empty[] = {
        {"INSERT INTO jid (_id, user, server, raw_string) VALUES (1, '4917', 's.whatsapp.net', "
         "'4917@s.whatsapp.net'); INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (1, 1, 1600000000000);",
         {{"4917@s.whatsapp.net", "4917", "0", "NULL", std::to_string(1600000000 - 978307200)}}},
        {"", {{"0@status", "WhatsApp", "0", "NULL", "NULL"}}},
    };
    for (const auto& test : empty) {
        Conversion c;
        StoreFromSqlFile(c.store, RealFixture("android-msgstore-2021.schema.sql"));
        if (*test.rows) StoreFromSql(c.store, test.rows);
        ASSERT_EQ(c.Run(), 0u) << test.rows;
        ExpectStoreSound(c.Target(), c.out / "metadata.plist");
        Db ios(c.Target(), true);
        EXPECT_EQ(ios.Rows("SELECT ZCONTACTJID, ZPARTNERNAME, ZMESSAGECOUNTER, ifnull(ZLASTMESSAGE, 'NULL'), "
                           "ifnull(CAST(ZLASTMESSAGEDATE AS INTEGER), 'NULL') FROM ZWACHATSESSION"),
                  test.sessions);
        ExpectReports(c.progress, true);
    }
    struct Case {
        const char* name;
        std::function<void(Conversion&)> prepare;
        uint32_t code;
    } cases[] = {
        {"no store", [](Conversion&) {}, ResultCode::kNotFound},
        {"not an SQLite file", [](Conversion& c) { WriteFile(c.store, std::string(4096, 'x')); },
         ResultCode::kStoreOpenFailed},
        {"no participant table",
         [](Conversion& c) { StoreFromSql(c.store, "CREATE TABLE message (_id INTEGER PRIMARY KEY);"); },
         ResultCode::kPrepareFailed},
    };
    for (const Case& test : cases) {
        Conversion c;
        test.prepare(c);
        const auto before = HashTree(c.src.path());
        EXPECT_EQ(c.Run(), test.code) << test.name;
        EXPECT_TRUE(c.mediaList.empty()) << test.name;
        EXPECT_EQ(HashTree(c.src.path()), before) << test.name;
        ExpectReports(c.progress, false);
    }
}

// A store whose newest rows are still in its write-ahead log: they are read, and
// nothing appears in or changes in the source folder.
TEST(LegacyAn2ios, ASourceWithItsLogIsReadFromAPrivateCopy) {
    REQUIRE_REAL_STORES();
    Conversion c;
    BuildMediaDetailStore(c.store);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(c.store.c_str(), &writer), SQLITE_OK);
    sqlite3_exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(writer, "INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, "
                                   "received_timestamp, message_type, text_data, starred) VALUES (100, 10, 0, "
                                   "'wal1', 0, 1612123999000, 1612123999000, 0, 'only in the log', 0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(c.store.string() + "-wal"));
    const auto before = HashTree(c.src.path());
    const uint32_t code = c.Run();
    const auto after = HashTree(c.src.path());
    sqlite3_close(writer);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(after, before) << "the source folder was changed";
    Db ios(c.Target(), true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZTEXT = 'only in the log'"), 1);
}

// A stop asked for at any report ends the conversion with 1315, without the
// kind-2 report and without a media list, and leaves the output folder as it
// was: here holding an earlier conversion's store and thumbnails.
TEST(LegacyAn2ios, AStopAtAnyReportEndsWith1315) {
    REQUIRE_REAL_STORES();
    Conversion full;
    BuildMediaDetailStore(full.store);
    ASSERT_EQ(full.Run(), 0u);
    const size_t reports = full.progress.reports.size();
    ASSERT_GT(reports, 10u);
    for (size_t at = 0; at + 1 < reports; ++at) {
        Conversion c;
        fs::copy_file(full.store, c.store);
        fs::copy(full.out.path(), c.out.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const auto before = testsupport::TreeState(c.out.path());
        EXPECT_EQ(c.Run(false, static_cast<int>(at)), ResultCode::kStopped) << "stop after report " << at;
        EXPECT_TRUE(c.mediaList.empty()) << at;
        ExpectReports(c.progress, false);
        EXPECT_EQ(testsupport::TreeState(c.out.path()), before) << at;
    }
}

// The developer tool's android-to-ios, through its entry, killed at any moment
// (the process ended at once at a report): no store, thumbnail or labels store
// under its name until every one is whole, the source and a file of the
// host's own as they were; the next run clears what the killed one left and
// converts, the same files and list. (No profile picture: its name holds the
// time of the run.)
TEST(LegacyAn2ios, AKilledConversionLeavesNoPartFileAndTheNextOneConverts) {
    REQUIRE_REAL_STORES();
    TempDir root;
    const fs::path src = root / "src", out = root / "out";
    const fs::path store = src / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    const fs::path seed = root / "seed.db";
    // Two pages of texts beside the media rows: the messages are read in pages.
    BuildMediaDetailStore(seed, R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
        INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, received_timestamp, message_type,
                             text_data, starred)
        SELECT 1000 + i, 10 + i % 2, i % 2, 'many' || i, 0, 1612124000000 + i, 1612124000000 + i, 0, 'text ' || i, 0
        FROM n;)");
    KilledRequest request;
    request.root = root.path();
    request.writes = {out};
    request.setUp = [&] {
        fs::remove_all(src);
        fs::create_directories(store.parent_path());
        fs::copy_file(seed, store);
        WriteFile(out / "host-notes.txt", "the host's own file");
    };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        return RunLegacyEntry(false, src.string(), out.string(), progress, output);
    };
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        // The chats (to 5), the messages read (to 28) and written (to 70), the
        // group tables (to 74), the media list (75), the counters (90), the
        // indexes (to 99).
        EXPECT_EQ(finished.Values().back(), 99);
        return std::vector<KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"with the chats read", AtReportFrom(5), false},
            {"while the messages are read", AtReportFrom(15), false},
            {"while the messages are written", AtReportFrom(50), false},
            {"with the group tables written", AtReportFrom(74), false},
            {"with the media list made", AtReportFrom(75), false},
            {"with the counters written", AtReportFrom(90), false},
            {"at the last progress report", AtReportFrom(99), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
