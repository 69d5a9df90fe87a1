// MergeDatabase type 2 end to end: the real iOS 15 store in a backup (nested,
// flat, under "Snapshot", with a log holding later rows) merged into a store
// that RestoreWhatsApp type 2 converted from an Android store sharing a chat,
// a group and message ids with it; then the merged store as SQL and an
// independent reader see it, the media list, the untouched backup, and the
// failures that must leave the transfer store as it was.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "IosStoreChecks.h"
#include "IosStoreFixture.h"
#include "MergeTestSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "common/Sha1.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

const std::string kDomain = kWhatsappSharedDomain;
const std::string kStoreId = kWhatsappChatStorageFileId;

std::string FileIdOf(const std::string& relativePath) { return GetSha1HexString(kDomain + "-" + relativePath); }

// An Android store (the real 2021 schema) whose history overlaps the real iOS
// store's: the one-to-one chat 19198887386 with two of its messages (and one
// id it has with the other direction), the group 120363023356659014 with one
// of its events, and chats and a group only this store has. Its times fall
// between and after the iOS store's (Core Data 704735807 is Unix 1683043007).
const char* const kAndroidRows = R"(
    INSERT INTO jid (_id, user, server, raw_string, type) VALUES
        (1, '19198887386', 's.whatsapp.net', '19198887386@s.whatsapp.net', 0),
        (2, '120363023356659014', 'g.us', '120363023356659014@g.us', 1),
        (3, '19195794674', 's.whatsapp.net', '19195794674@s.whatsapp.net', 0),
        (4, '491700000009', 's.whatsapp.net', '491700000009@s.whatsapp.net', 0),
        (5, '491700000009-1600000000', 'g.us', '491700000009-1600000000@g.us', 1);
    INSERT INTO chat (_id, jid_row_id, subject, archived, unseen_row_count, sort_timestamp) VALUES
        (10, 1, NULL, 0, 0, 1684334000000), (11, 2, 'Our Test Group', 0, 0, 1684334100000),
        (12, 4, NULL, 0, 0, 1684334200000), (13, 5, 'Only here', 0, 0, 1684334300000);
    INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES
        (2, 3, 0), (5, 4, 0), (5, 3, 1);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                         message_type, text_data, starred) VALUES
        (1, 10, 1, '3AD2D4F6C4FC636222C7', NULL, 13, 1683043007000, 1683043007000, 0, 'same message', 0),
        (2, 10, 0, '3A04DEF4811138F7C490', NULL, 0, 1683043050000, 1683043050000, 0, 'same too', 0),
        (3, 10, 0, 'AN00000000000000000001', NULL, 0, 1683043100000, 1683043100000, 0, 'between', 0),
        (4, 10, 1, '3A26649A0A496377CB01', NULL, 13, 1683043190000, 1683043190000, 0, 'same id, own', 0),
        (5, 10, 0, 'AN00000000000000000002', NULL, 0, 1684400000000, 1684400000000, 0, 'after all', 0),
        (6, 11, 0, 'AN00000000000000000003', 3, 0, 1670316700000, 1670316700000, 0, 'in the group', 0),
        (7, 12, 0, 'AN00000000000000000004', NULL, 0, 1684334200000, 1684334200000, 0, 'only here', 1),
        (8, 13, 0, 'AN00000000000000000005', 4, 0, 1684334300000, 1684334300000, 0, 'group only here', 0);
)";

std::set<std::vector<std::string>> MessageKeys(Db& db) {
    std::set<std::vector<std::string>> keys;
    for (auto& row : db.Rows("SELECT c.ZCONTACTJID, m.ZISFROMME, m.ZSTANZAID FROM ZWAMESSAGE m JOIN ZWACHATSESSION c "
                             "ON c.Z_PK = m.ZCHATSESSION"))
        keys.insert(row);
    return keys;
}

// One merge: the backup, the converted store, the request and what it returned.
struct Merge {
    TempDir dir;
    fs::path backup = dir / "backup";
    fs::path out = dir / "out";
    Layout layout = Layout::kNested;
    fs::path backupStore;  // our copy of the real store, changed as a test needs
    std::vector<ManifestRow> manifest;
    std::map<std::string, std::string> mediaCopies;  // device path -> stored copy
    uint32_t code = 0;
    std::string mediaList;
    std::vector<std::vector<std::string>> schemaBefore;  // of the converted store
    ProgressRecord progress;
    bool readSchema = true;  // not where a writing connection cannot open it (a full or read-only disk)

    Merge() {
        fs::create_directories(backup);
        fs::create_directories(out);
        backupStore = CopyFixture("real/ios15-ChatStorage.sqlite", dir);
    }

    fs::path Transfer() const { return out / kStoreId; }
    fs::path StoreFolderPath() const { return StoreFolder(backup, layout); }
    fs::path Stored(const std::string& fileId) const {
        return StoredPath(StoreFolderPath(), fileId, layout == Layout::kNested);
    }

    // The converted store: the Android rows through RestoreWhatsApp type 2.
    void Convert(const std::string& extra = std::string()) {
        TempDir android;
        const fs::path store = android / "apps" / "com.whatsapp" / "db" / "msgstore.db";
        fs::create_directories(store.parent_path());
        StoreFromSqlFile(store, RealFixture("android-msgstore-2021.schema.sql"));
        StoreFromSql(store, std::string(kAndroidRows) + extra);
        RestoreParam request{};
        request.type = 2;
        const std::string in = android.str();
        const std::string outFolder = out.string();
        request.in_folder = in.c_str();
        request.out_folder = outFolder.c_str();
        ASSERT_EQ(RunWhatsAppRequest(request, false), 0u);
        ASSERT_TRUE(fs::exists(Transfer()));
    }

    // The backup: the store under its file id, Manifest.db (in the backup
    // folder) with the store and every media and thumbnail file of it, and
    // those files' stored copies.
    void Place(const fs::path& log = fs::path()) {
        const fs::path stored = Stored(kStoreId);
        fs::create_directories(stored.parent_path());
        fs::copy_file(backupStore, stored);
        manifest.push_back({kStoreId, kDomain, "ChatStorage.sqlite"});
        if (!log.empty()) {
            const std::string logId = FileIdOf("ChatStorage.sqlite-wal");
            fs::create_directories(Stored(logId).parent_path());
            fs::copy_file(log, Stored(logId));
            manifest.push_back({logId, kDomain, "ChatStorage.sqlite-wal"});
        }
        Db db(backupStore, true);
        for (const auto& row :
             db.Rows("SELECT ZMEDIALOCALPATH FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH IS NOT NULL "
                     "UNION SELECT ZXMPPTHUMBPATH FROM ZWAMEDIAITEM WHERE ZXMPPTHUMBPATH IS NOT NULL")) {
            const std::string relative = "Message/" + row[0];
            const std::string id = FileIdOf(relative);
            manifest.push_back({id, kDomain, relative});
            mediaCopies[relative] =
                PutStoredFile(StoreFolderPath(), id, layout == Layout::kNested, "file " + relative).string();
        }
        WriteManifest(backup, manifest);
    }

    // Read through a connection that may write: closing it takes the log it
    // opened away again (a read-only one would leave "-wal" and "-shm").
    static std::vector<std::vector<std::string>> Schema(const fs::path& store) {
        Db db(store);
        return db.Rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    }

    uint32_t Run(int stopAt = -1) {
        if (readSchema && fs::exists(Transfer()) && ReadFile(Transfer()).rfind("SQLite format 3", 0) == 0)
            schemaBefore = Schema(Transfer());
        RestoreParam request{};
        request.type = 2;
        const std::string backupFolder = backup.string();
        const std::string outFolder = out.string();
        request.backup_folder = backupFolder.c_str();
        request.out_folder = outFolder.c_str();
        request.progress = &RecordProgress;
        progress.stopAt = stopAt;
        RecordingProgress recording(progress);
        code = MergeDatabase(&request);
        mediaList.assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
        FreeRestoreData(&request);
        return code;
    }
};

std::set<std::string> ChatsOf(const std::set<std::vector<std::string>>& keys) {
    std::set<std::string> chats;
    for (const auto& key : keys) chats.insert(key[0]);
    return chats;
}

// Every check the merged store must pass, against the keys both stores held
// and the chats that took in messages of the backup.
void ExpectMerged(Merge& m, const std::set<std::vector<std::string>>& expected,
                  const std::set<std::string>& mergedChats) {
    ASSERT_EQ(m.code, 0u);
    EXPECT_FALSE(fs::exists(m.Transfer().string() + "-wal")) << "the merged store is not whole in its own file";
    for (const auto& entry : fs::directory_iterator(m.out))
        EXPECT_TRUE(entry.path().filename() == kStoreId || entry.path().extension() == ".thumb")
            << entry.path() << " is left in the output folder";
    // Every table and index as it was (indexes a large merge builds anew too).
    EXPECT_EQ(Merge::Schema(m.Transfer()), m.schemaBefore);
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");

    // Every message of both stores in its chat, exactly once.
    EXPECT_EQ(MessageKeys(db), expected);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE"), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(db.Int("SELECT count(*) FROM (SELECT 1 FROM ZWAMESSAGE GROUP BY ZCHATSESSION, ZISFROMME, ZSTANZAID "
                     "HAVING count(*) > 1)"),
              0);
    // The same as a reader of its own sees it.
    std::string output;
    const char* script =
        "import sqlite3, sys\n"
        "c = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
        "rows = c.execute('SELECT s.ZCONTACTJID, m.ZISFROMME, m.ZSTANZAID FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON "
        "s.Z_PK = m.ZCHATSESSION').fetchall()\n"
        "print(len(rows), len(set(rows)))\n";
    ASSERT_EQ(plisttest::RunProgram({"python3", "-c", script, m.Transfer().string()}, &output), 0);
    EXPECT_EQ(output, std::to_string(expected.size()) + " " + std::to_string(expected.size()) + "\n");

    // Keys: Z_MAX at least every key in use; relations name a row or nothing.
    for (const iosstore::Entity& entity : iosstore::Entities())
        EXPECT_GE(db.Int(std::string("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = '") + entity.name + "'"),
                  db.Int(std::string("SELECT ifnull(max(Z_PK), 0) FROM ") + entity.table))
            << entity.name;
    for (const iosstore::Relation& r : iosstore::Relations())
        EXPECT_EQ(
            db.Int(std::string("SELECT count(*) FROM ") + r.table + " a WHERE a." + r.column +
                   " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + r.target + " b WHERE b.Z_PK = a." + r.column + ")"),
            0)
            << r.table << "." << r.column;
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE m JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER "
                     "WHERE g.ZCHATSESSION IS NOT m.ZCHATSESSION"),
              0);

    // Each merged chat ordered by date; its newest message is its last one.
    for (const auto& chat : db.Rows("SELECT Z_PK, ifnull(ZLASTMESSAGE, 0), ifnull(ZLASTMESSAGEDATE, 0), ZCONTACTJID "
                                    "FROM ZWACHATSESSION WHERE Z_PK IN (SELECT ZCHATSESSION FROM ZWAMESSAGE)")) {
        if (!mergedChats.count(chat[3])) continue;
        const auto rows = db.Rows("SELECT Z_PK, ZMESSAGEDATE FROM ZWAMESSAGE WHERE ZCHATSESSION = " + chat[0] +
                                  " ORDER BY ZSORT, Z_PK");
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_LE(std::stod(rows[i - 1][1]), std::stod(rows[i][1])) << "chat " << chat[0] << " row " << i;
        EXPECT_EQ(db.Int("SELECT count(*) - count(DISTINCT ZSORT) FROM ZWAMESSAGE WHERE ZCHATSESSION = " + chat[0]), 0);
        EXPECT_EQ(chat[1], rows.back()[0]) << "chat " << chat[0];
        EXPECT_DOUBLE_EQ(std::stod(chat[2]), std::stod(rows.back()[1])) << "chat " << chat[0];
        EXPECT_EQ(db.Text("SELECT group_concat(Z_PK) FROM ZWAMESSAGE WHERE ZLASTSESSION = " + chat[0]), rows.back()[0]);
    }

    // The media list: the conversion's form, every merged file with its copy.
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(m.mediaList, list)) << m.mediaList;
    ASSERT_TRUE(list.isArray());
    std::map<std::string, std::string> listed;
    for (const Json::Value& item : list) {
        EXPECT_EQ(item["ios_domain"].asString(), kDomain);
        if (item["ios_type"].asInt() == 0) listed[item["ios_device_path"].asString()] = item["local_path"].asString();
    }
    std::set<std::string> merged;
    for (const auto& row :
         db.Rows("SELECT 'Message/' || ZMEDIALOCALPATH FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH IS NOT "
                 "NULL UNION SELECT 'Message/' || ZXMPPTHUMBPATH FROM ZWAMEDIAITEM WHERE "
                 "ZXMPPTHUMBPATH IS NOT NULL"))
        if (m.mediaCopies.count(row[0])) merged.insert(row[0]);
    EXPECT_FALSE(merged.empty());
    for (const std::string& path : merged) {
        ASSERT_TRUE(listed.count(path)) << path;
        EXPECT_EQ(listed[path], m.mediaCopies[path]);
        EXPECT_EQ(ReadFile(listed[path]), "file " + path);
    }
    for (const auto& entry : listed) EXPECT_TRUE(m.mediaCopies.count(entry.first)) << entry.first;
}

// The keys of both stores; *backupChats: the chats of the backup's messages.
std::set<std::vector<std::string>> ExpectedKeys(const fs::path& backupStore, Merge& m,
                                                std::set<std::string>* backupChats) {
    std::set<std::vector<std::string>> keys;
    {
        Db backup(backupStore, true);
        keys = MessageKeys(backup);
    }
    *backupChats = ChatsOf(keys);
    Db transfer(m.Transfer(), true);
    for (auto& key : MessageKeys(transfer)) keys.insert(key);
    return keys;
}

TEST(MergeIos, RealStoreJoinsTheConvertedStoreInEveryBackupLayout) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    for (Layout layout : {Layout::kNested, Layout::kFlat, Layout::kSnapshot}) {
        SCOPED_TRACE(static_cast<int>(layout));
        Merge m;
        m.layout = layout;
        m.Convert();
        m.Place();
        std::set<std::string> backupChats;
        const auto expected = ExpectedKeys(m.backupStore, m, &backupChats);
        const auto before = TreeState(m.backup);
        m.Run();
        ExpectMerged(m, expected, backupChats);
        EXPECT_EQ(TreeState(m.backup), before) << "the backup folder changed";
        // 32 backup messages, 8 converted ones, two of them the same.
        EXPECT_EQ(expected.size(), 38u);
    }
}

TEST(MergeIos, SharedChatsGroupsMembersAndKeys) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.Convert();
    m.Place();
    std::map<std::string, int64_t> keysBefore;
    int64_t ownGroupActive = 0;
    {
        Db transfer(m.Transfer(), true);
        for (const auto& row : transfer.Rows("SELECT ZCONTACTJID, Z_PK FROM ZWACHATSESSION"))
            keysBefore[row[0]] = std::stoll(row[1]);
        ownGroupActive = transfer.Int(
            "SELECT count(*) FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION c ON c.Z_PK = "
            "g.ZCHATSESSION WHERE c.ZCONTACTJID = '491700000009-1600000000@g.us' AND "
            "g.ZISACTIVE = 1");
    }
    ASSERT_GT(ownGroupActive, 0);
    ASSERT_EQ(m.Run(), 0u);
    Db db(m.Transfer(), true);
    Db backup(m.backupStore, true);

    // Chats both stores have keep their key; the backup's others are added once.
    for (const auto& entry : keysBefore)
        EXPECT_EQ(db.Int("SELECT Z_PK FROM ZWACHATSESSION WHERE ZCONTACTJID = " + Lit(entry.first)), entry.second);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWACHATSESSION"), static_cast<int64_t>(keysBefore.size()) + 3);
    EXPECT_EQ(db.Int("SELECT count(DISTINCT ZCONTACTJID) FROM ZWACHATSESSION"),
              db.Int("SELECT count(*) FROM ZWACHATSESSION"));
    // The added groups bring their group information and members.
    for (const char* jid : {"120363044520422953@g.us", "120363043672417929@g.us", "120363024323946819@g.us"}) {
        SCOPED_TRACE(jid);
        EXPECT_EQ(db.Text("SELECT i.ZCREATORJID FROM ZWACHATSESSION c JOIN ZWAGROUPINFO i ON i.Z_PK = c.ZGROUPINFO AND "
                          "i.ZCHATSESSION = c.Z_PK WHERE c.ZCONTACTJID = " +
                          Lit(jid)),
                  backup.Text("SELECT i.ZCREATORJID FROM ZWACHATSESSION c JOIN ZWAGROUPINFO i ON i.ZCHATSESSION = "
                              "c.Z_PK WHERE c.ZCONTACTJID = " +
                              Lit(jid)));
        EXPECT_EQ(db.Rows("SELECT g.ZMEMBERJID, g.ZISACTIVE, g.ZISADMIN FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION c ON "
                          "c.Z_PK = g.ZCHATSESSION WHERE c.ZCONTACTJID = " +
                          Lit(jid) + " ORDER BY 1"),
                  backup.Rows("SELECT g.ZMEMBERJID, g.ZISACTIVE, g.ZISADMIN FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION "
                              "c ON c.Z_PK = g.ZCHATSESSION WHERE c.ZCONTACTJID = " +
                              Lit(jid) + " ORDER BY 1"));
    }
    // The group both have: its members follow the backup's flags, those it
    // lacks are added.
    const std::string shared = "'120363023356659014@g.us'";
    for (const auto& member :
         backup.Rows("SELECT g.ZMEMBERJID, g.ZISACTIVE FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION c "
                     "ON c.Z_PK = g.ZCHATSESSION WHERE c.ZCONTACTJID = " +
                     shared))
        EXPECT_EQ(db.Text("SELECT group_concat(g.ZISACTIVE) FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION c ON c.Z_PK = "
                          "g.ZCHATSESSION WHERE c.ZCONTACTJID = " +
                          shared + " AND g.ZMEMBERJID = " + Lit(member[0])),
                  member[1])
            << member[0];
    // A group only the transfer store has keeps its members as they were.
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAGROUPMEMBER g JOIN ZWACHATSESSION c ON c.Z_PK = g.ZCHATSESSION WHERE "
                     "c.ZCONTACTJID = '491700000009-1600000000@g.us' AND g.ZISACTIVE = 1"),
              ownGroupActive);

    // The shared chat: both stores' messages, ordered by date, counter raised.
    const std::string chat = "(SELECT Z_PK FROM ZWACHATSESSION WHERE ZCONTACTJID = '19198887386@s.whatsapp.net')";
    EXPECT_EQ(
        db.Text("SELECT group_concat(ZSTANZAID, ' ') FROM (SELECT ZSTANZAID FROM ZWAMESSAGE WHERE ZCHATSESSION = " +
                chat + " ORDER BY ZSORT LIMIT 6)"),
        "3AD2D4F6C4FC636222C7 3AC44D3477F10FE290BC 3A04DEF4811138F7C490 AN00000000000000000001 "
        "3AF20242535EF87BB854 3A26649A0A496377CB01")
        << "the kept copy of 3AD2... has the converted store's whole-second date";
    EXPECT_EQ(
        db.Text("SELECT ZSTANZAID FROM ZWAMESSAGE WHERE Z_PK = (SELECT ZLASTMESSAGE FROM ZWACHATSESSION WHERE Z_PK "
                "= " +
                chat + ")"),
        "AN00000000000000000002");
    EXPECT_EQ(
        db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID = '3A26649A0A496377CB01' AND ZCHATSESSION = " + chat),
        2)
        << "one id in both directions is two messages";
    // Profile pictures: the backup's JIDs the transfer store lacks, once each.
    EXPECT_EQ(db.Int("SELECT count(*) - count(DISTINCT ZJID) FROM ZWAPROFILEPICTUREITEM"), 0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAPROFILEPICTUREITEM WHERE ZJID IN ('a_12133149804@s.whatsapp.net', "
                     "'19198887386@s.whatsapp.net', '120363024323946819@g.us')"),
              3);
    // Progress: rising to 100 through every chat.
    ASSERT_FALSE(m.progress.Values().empty());
    EXPECT_EQ(m.progress.Values().back(), 100);
    ExpectRequestProgressShape(m.progress);
}

TEST(MergeIos, ParentsAreRekeyedAndDuplicatesLeaveTheirMediaOut) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    {
        Db db(m.backupStore);
        // 33 names 31 (both merged), 14 names 13 (13 is the transfer store's
        // own copy), 11 names 33 (merged after it), 15 names a key no row has;
        // 12 (a duplicate) carries a media item that must not come along: the
        // transfer store's copy has one of its own.
        db.Exec(
            "UPDATE ZWAMESSAGE SET ZPARENTMESSAGE = 31 WHERE Z_PK = 33;"
            "UPDATE ZWAMESSAGE SET ZPARENTMESSAGE = 13 WHERE Z_PK = 14;"
            "UPDATE ZWAMESSAGE SET ZPARENTMESSAGE = 33 WHERE Z_PK = 11;"
            "UPDATE ZWAMESSAGE SET ZPARENTMESSAGE = 28 WHERE Z_PK = 15;"
            "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZMEDIALOCALPATH) VALUES (40, 8, 1, 12, "
            "'Media/dup.jpg');"
            "UPDATE ZWAMESSAGE SET ZMEDIAITEM = 40 WHERE Z_PK = 12;");
    }
    m.Convert();
    {
        // The transfer store's copy of 12, a text, gets an item of its own (a
        // plain text is converted without one).
        const std::string stanza = Db(m.backupStore, true).Text("SELECT ZSTANZAID FROM ZWAMESSAGE WHERE Z_PK = 12");
        Db transfer(m.Transfer());
        transfer.Exec("INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZTITLE) SELECT (SELECT ifnull(max(Z_PK), "
                      "0) + 1 FROM ZWAMEDIAITEM), 8, 1, Z_PK, 'own' FROM ZWAMESSAGE WHERE ZSTANZAID = '" + stanza +
                      "'; UPDATE ZWAMESSAGE SET ZMEDIAITEM = (SELECT Z_PK FROM ZWAMEDIAITEM WHERE ZTITLE = 'own') "
                      "WHERE ZSTANZAID = '" + stanza + "'");
        ASSERT_EQ(transfer.Int("SELECT count(*) FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                               "WHERE i.ZTITLE = 'own'"),
                  1);
    }
    m.Place();
    ASSERT_EQ(m.Run(), 0u);
    Db db(m.Transfer(), true);
    auto parentOf = [&](const char* stanza) {
        return db.Text(
            "SELECT ifnull(p.ZSTANZAID, 'none') FROM ZWAMESSAGE m LEFT JOIN ZWAMESSAGE p ON p.Z_PK = "
            "m.ZPARENTMESSAGE WHERE m.ZSTANZAID = '" +
            std::string(stanza) + "'");
    };
    EXPECT_EQ(parentOf("3AF4D1015CAD89E4E7A1"), "3A1A5A6FE68682AC7045");
    EXPECT_EQ(parentOf("3AF20242535EF87BB854"), "3A04DEF4811138F7C490");
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID = '3A04DEF4811138F7C490'"), 1);
    EXPECT_EQ(parentOf("3AC44D3477F10FE290BC"), "3AF4D1015CAD89E4E7A1");
    EXPECT_EQ(parentOf("3A26649A0A496377CB01' AND m.ZISFROMME = '0"), "none");
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH = 'Media/dup.jpg'"), 0);
}

// Adds 30,000 messages to the backup's chat 5: enough for the merge to set the
// message indexes aside and build them anew.
void AddManyMessagesTo(const fs::path& store) {
    Db backup(store);
    backup.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, ZSORT, ZMESSAGEDATE) "
        "SELECT 1000 + i, 9, 1, 5, i % 2, 'LARGE' || i, 100 + i, 706100000 + i FROM n");
}
void AddManyBackupMessages(Merge& m) { AddManyMessagesTo(m.backupStore); }

// What the app itself would have ended with, case by case: the counters of
// the chats the merge creates; the list of a merge without media; a message
// both stores hold whose media item only the backup has; an index whose text in the converted store carries a second
// statement; a converted store whose highest chat row is gone while its
// messages remain.
TEST(MergeIos, WhatTheAppWouldHaveWritten) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    struct Case {
        const char* name;
        std::function<void(Merge&)> beforePlace;  // on the backup store
        std::function<void(Merge&)> arrange;      // on the converted store
        std::function<void(Merge&, const std::string& log)> check;
    };
    struct {
        int64_t key = 0;
        int64_t messages = 0;
    } removed;
    const std::vector<Case> cases = {
        {"chats created from the backup count on from their largest ZSORT", nullptr, nullptr,
         [](Merge& m, const std::string&) {
             Db db(m.Transfer(), true);
             const auto chats = db.Rows(
                 "SELECT c.ZCONTACTJID, c.ZMESSAGECOUNTER, (SELECT max(ZSORT) + 1 FROM ZWAMESSAGE WHERE ZCHATSESSION "
                 "= c.Z_PK) FROM ZWACHATSESSION c WHERE c.ZCONTACTJID IN ('120363044520422953@g.us', "
                 "'120363043672417929@g.us', '120363024323946819@g.us', '19198887386@s.whatsapp.net')");
             ASSERT_EQ(chats.size(), 4u);
             for (const auto& chat : chats) EXPECT_EQ(chat[1], chat[2]) << chat[0];
         }},
        {"a backup without media items lists no file",
         [](Merge& m) { Db(m.backupStore).Exec("UPDATE ZWAMESSAGE SET ZMEDIAITEM = NULL; DELETE FROM ZWAMEDIAITEM;"); },
         nullptr, [](Merge& m, const std::string&) { EXPECT_EQ(m.mediaList, "null"); }},
        {"a held message whose media item only the backup has",
         [](Merge& m) {
             Db(m.backupStore)
                 .Exec("INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZMEDIALOCALPATH, ZFILESIZE) VALUES "
                       "(40, 8, 1, 12, 'Media/only-in-the-backup.jpg', 123);"
                       "UPDATE ZWAMESSAGE SET ZMEDIAITEM = 40 WHERE Z_PK = 12;");
         },
         [](Merge& m) {
             Db(m.Transfer())
                 .Exec("DELETE FROM ZWAMEDIAITEM WHERE ZMESSAGE = (SELECT Z_PK FROM ZWAMESSAGE WHERE ZSTANZAID = "
                       "'3AD2D4F6C4FC636222C7');"
                       "UPDATE ZWAMESSAGE SET ZMEDIAITEM = NULL WHERE ZSTANZAID = '3AD2D4F6C4FC636222C7';");
         },
         [](Merge& m, const std::string& log) {
             Db db(m.Transfer(), true);
             EXPECT_EQ(db.Rows("SELECT i.ZMEDIALOCALPATH, i.ZFILESIZE, i.ZMESSAGE = m.Z_PK FROM ZWAMESSAGE m JOIN "
                               "ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZSTANZAID = '3AD2D4F6C4FC636222C7'"),
                       (std::vector<std::vector<std::string>>{{"Media/only-in-the-backup.jpg", "123", "1"}}));
             EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID = '3AD2D4F6C4FC636222C7'"), 1);
             EXPECT_NE(m.mediaList.find("\"Message/Media/only-in-the-backup.jpg\""), std::string::npos);
             EXPECT_NE(log.find("1 held messages given the backup's media item"), std::string::npos);
         }},
        {"an index whose text carries a second statement", AddManyBackupMessages,
         [](Merge& m) {
             Db db(m.Transfer());
             db.Exec("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = sql || '; ATTACH DATABASE ''" +
                     (m.dir / "elsewhere.db").string() +
                     "'' AS elsewhere' WHERE name = 'ZWAMESSAGE_ZCHATSESSION_INDEX'; PRAGMA writable_schema=OFF;");
         },
         [](Merge& m, const std::string& log) {
             EXPECT_FALSE(fs::exists(m.dir / "elsewhere.db")) << "the store's text of an index was run";
             EXPECT_NE(log.find("Index {ZWAMESSAGE_ZCHATSESSION_INDEX} is not one of the app's own: kept in place"),
                       std::string::npos);
             // That index stayed, the app's own were built anew.
             EXPECT_EQ(Merge::Schema(m.Transfer()), m.schemaBefore);
             Db db(m.Transfer(), true);
             EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID LIKE 'LARGE%'"), 30000);
             EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE INDEXED BY ZWAMESSAGE_ZCHATSESSION_INDEX WHERE "
                              "ZCHATSESSION = (SELECT ZCHATSESSION FROM ZWAMESSAGE WHERE ZSTANZAID = 'LARGE1')"),
                       db.Int("SELECT count(*) FROM ZWAMESSAGE NOT INDEXED WHERE ZCHATSESSION = (SELECT ZCHATSESSION "
                              "FROM ZWAMESSAGE WHERE ZSTANZAID = 'LARGE1')"));
         }},
        {"the converted store's highest chat row removed, its messages left", nullptr,
         [&removed](Merge& m) {
             Db db(m.Transfer());
             removed.key = db.Int("SELECT max(Z_PK) FROM ZWACHATSESSION");
             removed.messages = db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZCHATSESSION = " +
                                       std::to_string(removed.key));
             db.Exec("DELETE FROM ZWACHATSESSION WHERE Z_PK = " + std::to_string(removed.key));
         },
         [&removed](Merge& m, const std::string& log) {
             ASSERT_GT(removed.messages, 0);
             Db db(m.Transfer(), true);
             const std::string key = std::to_string(removed.key);
             // The removed chat's messages still name its key, which no chat
             // the merge added took.
             EXPECT_EQ(db.Int("SELECT count(*) FROM ZWACHATSESSION WHERE Z_PK = " + key), 0);
             EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZCHATSESSION = " + key), removed.messages);
             EXPECT_EQ(db.Int("SELECT count(*) FROM ZWACHATSESSION WHERE Z_PK > " + key), 3);  // the backup's new ones
             EXPECT_NE(log.find(std::to_string(removed.messages) +
                                " messages of the transfer store whose chat it lacks left as they are"),
                       std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merge m;
        if (c.beforePlace) c.beforePlace(m);
        m.Convert();
        if (c.arrange) c.arrange(m);
        m.Place();
        const auto before = TreeState(m.backup);
        const size_t logStart = LogSize();
        ASSERT_EQ(m.Run(), 0u) << LogSince(logStart);
        EXPECT_EQ(TreeState(m.backup), before);
        c.check(m, LogSince(logStart));
    }
}

// A stop asked for at any progress report before the merge commits ends it
// with 1315: the converted store exactly as it was, no list handed out. The
// backup holds three batches of messages.
TEST(MergeIos, AStopAtAnyReportEndsWith1315AndLeavesTheStoreAsItWas) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge full;
    {
        Db db(full.backupStore);
        db.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45000) "
            "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, ZSORT, ZMESSAGEDATE) "
            "SELECT 1000 + i, 9, 1, 5, i % 2, 'MANY' || i, 100 + i, 706100000 + i FROM n");
    }
    full.Convert();
    const fs::path converted = full.dir / "converted.sqlite";
    fs::copy_file(full.Transfer(), converted);
    full.Place();
    ASSERT_EQ(full.Run(), 0u);
    const size_t reports = full.progress.Values().size();
    ASSERT_GE(reports, 15u);
    int stopped = 0;
    for (size_t at = 1; at <= reports; ++at) {
        SCOPED_TRACE(at);
        fs::copy_file(converted, full.Transfer(), fs::copy_options::overwrite_existing);
        const auto before = TreeState(full.out);
        const auto backupBefore = TreeState(full.backup);
        const uint32_t code = full.Run(static_cast<int>(at));
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        EXPECT_EQ(TreeState(full.backup), backupBefore);
        if (code == ResultCode::kStopped) {
            ++stopped;
            EXPECT_EQ(TreeState(full.out), before);
            EXPECT_TRUE(full.mediaList.empty());
        } else {
            // Only a stop after the merge is whole comes too late: after the
            // commit, and at the end.
            EXPECT_EQ(code, 0u);
            EXPECT_GE(at, reports - 1);
        }
    }
    EXPECT_EQ(stopped, static_cast<int>(reports) - 2);
}

// A merge killed at any moment (the process ended at once, at a progress
// report or between the fold of the merged copy's log and its rename) leaves
// the converted store file, read alone, whole: as it was (byte for byte)
// until the merged copy takes its name, the whole merge from then on. The next
// merge clears the copy a killed one left and ends as a merge does.
TEST(MergeIos, AKilledMergeLeavesTheStoreWholeAndTheNextOneMerges) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.Convert();
    const fs::path converted = m.dir / "converted.sqlite";
    fs::copy_file(m.Transfer(), converted);
    m.Place();
    std::set<std::string> backupChats;
    const auto expected = ExpectedKeys(m.backupStore, m, &backupChats);
    ASSERT_EQ(m.Run(), 0u);
    const std::string list = m.mediaList;
    const mergetest::StoreStates states({"ZWAMESSAGE", "ZWACHATSESSION", "ZWAMEDIAITEM", "Z_PRIMARYKEY"}, converted,
                                        m.Transfer());
    for (const KillPoint& point : mergetest::MergeKillPoints({
             {"with the store's copy made", AtReportFrom(3), false},
             {"reading the chats", AtReportFrom(13), false},
             {"writing the messages", AtReportFrom(46), false},
             {"with the media list made", AtReportFrom(91), false},
             {"committed in the copy's log", AtReportFrom(97), false},
         })) {
        SCOPED_TRACE(point.when);
        fs::copy_file(converted, m.Transfer(), fs::copy_options::overwrite_existing);
        const int status = RunEndedAt(point, m.progress, [&m] { return m.Run(); }, mergetest::EndBeforeTheRename);
        ASSERT_EQ(status, kEndedByTest);
        states.ExpectLeftByAKill(point, m.Transfer());

        m.Run();
        ExpectMerged(m, expected, backupChats);
        EXPECT_EQ(m.mediaList, list);
        EXPECT_EQ(ReadAlone(m.Transfer(), states.tables), states.merged);
    }
}

// The merge writes through no link: a link in the converted store's place
// (to a store elsewhere, or to nothing) or at its log is refused with 1300
// before anything is written, the files they point at unchanged.
TEST(MergeIos, ALinkAtTheConvertedStoreOrItsLogIsRefused) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    const struct Case {
        const char* suffix;
        bool dangling;
    } cases[] = {{"", false}, {"", true}, {"-wal", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a link at the store") + c.suffix + (c.dangling ? " to nothing" : ""));
        Merge m;
        m.readSchema = false;  // through the link, as the merge would not
        m.Convert();
        m.Place();
        mergetest::ExpectLinkRefused(c.suffix, c.dangling, m.Transfer(), m.out, [&m](std::string* output) {
            const uint32_t code = m.Run();
            *output = m.mediaList;
            return code;
        });
    }
}

TEST(MergeIos, RowsOnlyTheBackupsLogHoldsAreMerged) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.Convert();
    // The store as the device left it: its last rows only in its log.
    const fs::path live = m.dir / "live" / "ChatStorage.sqlite";
    fs::create_directories(live.parent_path());
    fs::copy_file(m.backupStore, live);
    {
        Db db(live);
        db.Exec(
            "PRAGMA wal_autocheckpoint=0;"
            "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, ZPARTNERNAME, ZSESSIONTYPE) VALUES "
            "(6, 4, 1, '19190000001@s.whatsapp.net', 'Late', 0);"
            "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, ZTEXT, ZSORT, "
            "ZMESSAGEDATE) VALUES (34, 9, 1, 6, 0, 'LATE0001', 'only in the log', 1, 706100000), "
            "(35, 9, 1, 5, 1, 'LATE0002', 'late in an old chat', 24, 706100001);");
        fs::copy_file(live, m.backupStore, fs::copy_options::overwrite_existing);
        fs::copy_file(live.string() + "-wal", m.dir / "log");
    }
    {
        Db stored(m.backupStore, true);
        ASSERT_EQ(stored.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID LIKE 'LATE%'"), 0)
            << "the rows must be in the log only";
    }
    m.Place(m.dir / "log");
    std::set<std::string> backupChats;
    const auto expected = ExpectedKeys(live, m, &backupChats);
    const auto before = TreeState(m.backup);
    m.Run();
    ExpectMerged(m, expected, backupChats);
    EXPECT_EQ(TreeState(m.backup), before);
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Text("SELECT m.ZTEXT FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION WHERE "
                      "c.ZCONTACTJID = '19190000001@s.whatsapp.net'"),
              "only in the log");
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID = 'LATE0002'"), 1);
}

TEST(MergeIos, UnsafeAndForeignMediaPathsStayOffTheList) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    {
        Db db(m.backupStore);
        db.Exec(
            "UPDATE ZWAMEDIAITEM SET ZMEDIALOCALPATH = '../../escape.jpg' WHERE Z_PK = 2;"
            "UPDATE ZWAMEDIAITEM SET ZMEDIALOCALPATH = '/abs/olute.jpg' WHERE Z_PK = 4;");
    }
    m.Convert();
    // The manifest lists those paths too (Place adds them), and one file under
    // another app's domain and under a name that is no file id.
    m.manifest.push_back({std::string(40, 'b'), "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared",
                          "Message/Media/19198887386@s.whatsapp.net/0/7/074dc9c5-d1e2-418b-8bcc-8c4ed1f67f7e.jpg"});
    m.manifest.push_back({"not-a-file-id", kDomain,
                          "Message/Media/19198887386@s.whatsapp.net/f/f/"
                          "ffb61db7-80c3-4877-958d-43d3f2fe6ac5.thumb"});
    const size_t logStart = LogSize();
    m.Place();
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.mediaList.find("escape"), std::string::npos);
    EXPECT_EQ(m.mediaList.find("olute"), std::string::npos);
    EXPECT_EQ(m.mediaList.find(std::string(40, 'b')), std::string::npos);
    EXPECT_EQ(m.mediaList.find("not-a-file-id"), std::string::npos);
    const std::string log = LogSince(logStart);
    EXPECT_NE(log.find("Skip unsafe media path {../../escape.jpg}"), std::string::npos);
    EXPECT_NE(log.find("Skip unsafe media path {/abs/olute.jpg}"), std::string::npos);
    // The media rows themselves are merged as the backup holds them.
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH = '../../escape.jpg'"), 1);
}

TEST(MergeIos, ProgressFollowsTheMessages) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    {
        // A chat of 50,000 messages: three batches.
        Db db(m.backupStore);
        db.Exec(
            "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, ZSESSIONTYPE) VALUES (100, 4, 1, "
            "'19190001000@s.whatsapp.net', 0);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
            "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, ZSORT, ZMESSAGEDATE) "
            "SELECT 1000 + i, 9, 1, 100, i % 2, 'MANY' || i, i, 706100000 + i FROM n");
    }
    m.Convert();
    m.Place();
    ASSERT_EQ(m.Run(), 0u);
    ExpectRequestProgressShape(m.progress);
    // From the first batch to the commit the bar moves in small steps: two
    // for every batch, one for every index built anew, none of them a leap
    // over a long phase.
    std::vector<double> steps;
    for (double value : m.progress.Values())
        if (value >= 45 && value <= 91) steps.push_back(value);
    EXPECT_GE(steps.size(), 25u);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_LE(steps[i] - steps[i - 1], 5) << "after " << steps[i - 1];
    EXPECT_EQ(steps.back(), 91);
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID LIKE 'MANY%'"), 50000);
    EXPECT_EQ(db.Int("SELECT count(DISTINCT ZSORT) FROM ZWAMESSAGE WHERE ZSTANZAID LIKE 'MANY%'"), 50000);
    // A merge this large sets the message indexes aside and builds them anew.
    EXPECT_EQ(Merge::Schema(m.Transfer()), m.schemaBefore);
    EXPECT_GT(db.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ZWAMESSAGE'"), 10);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

// `count` messages of chat 5 added to the backup store, their stanza ids
// `prefix` 1 .. `count`, their text the SQL expression `text`.
void AddBackupMessages(Merge& m, int count, const char* prefix, const char* text) {
    Db backup(m.Stored(kStoreId));
    backup.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                ") INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, ZSORT, "
                "ZMESSAGEDATE, ZTEXT) SELECT 1000 + i, 9, 1, 5, i % 2, '" +
                prefix + "' || i, 100 + i, 706100000 + i, " + text + " FROM n");
}

// Failures: a clear code, the transfer store as it was, nothing new in the backup.
TEST(MergeIos, FailuresLeaveBothStoresAsTheyWere) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    struct Case {
        const char* name;
        std::function<void(Merge&)> arrange;
        uint32_t code;
        const char* logged = "";
    };
    const std::vector<Case> cases = {
        {"backup store missing", [](Merge& m) { fs::remove(m.Stored(kStoreId)); }, ResultCode::kNotFound},
        {"backup store cut short",
         [](Merge& m) { fs::resize_file(m.Stored(kStoreId), fs::file_size(m.Stored(kStoreId)) / 2); },
         ResultCode::kStoreOpenFailed},
        {"backup store not SQLite", [](Merge& m) { WriteFile(m.Stored(kStoreId), std::string(8192, 'x')); },
         ResultCode::kStoreOpenFailed},
        // Whole in its schema and length, broken in a page of its messages:
        // the walk over them fails, it does not end as if they were all read.
        {"backup store damaged in a page of its messages",
         [](Merge& m) {
             AddBackupMessages(m, 3000, "MANY", "printf('%.200c', 'a')");
             mergetest::DamagePagesOfMessages(m.Stored(kStoreId));
         },
         ResultCode::kQueryFailed, "Sqlite error message:{database disk image is malformed} !!! Query Failed"},
        {"Manifest.db missing", [](Merge& m) { fs::remove(m.backup / "Manifest.db"); }, ResultCode::kNotFound},
        {"a folder in place of the backup store",
         [](Merge& m) {
             fs::remove(m.Stored(kStoreId));
             fs::create_directories(m.Stored(kStoreId));
         },
         ResultCode::kStoreOpenFailed},
        // With its log listed, the two are to be copied to be read together,
        // and a folder cannot be.
        {"a folder in place of the backup store, its log listed",
         [](Merge& m) {
             const std::string logId = FileIdOf("ChatStorage.sqlite-wal");
             WriteFile(m.Stored(logId), std::string(4096, 'w'));
             m.manifest.push_back({logId, kDomain, "ChatStorage.sqlite-wal"});
             fs::remove(m.backup / "Manifest.db");
             WriteManifest(m.backup, m.manifest);
             fs::remove(m.Stored(kStoreId));
             fs::create_directories(m.Stored(kStoreId));
         },
         ResultCode::kFileOpenFailed},
        {"transfer store missing", [](Merge& m) { fs::remove(m.Transfer()); }, ResultCode::kNotFound},
        {"transfer store not SQLite", [](Merge& m) { WriteFile(m.Transfer(), "not a store"); },
         ResultCode::kStoreOpenFailed},
        // A store that refuses writes partway: groups, members and pictures
        // are in, the messages fail.
        {"transfer store refuses messages",
         [](Merge& m) {
             Db db(m.Transfer());
             db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON ZWAMESSAGE BEGIN SELECT RAISE(ABORT, 'read-only'); END");
         },
         ResultCode::kInsertFailed},
        // ... and at the very last write.
        {"transfer store refuses its keys",
         [](Merge& m) {
             Db db(m.Transfer());
             db.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON Z_PRIMARYKEY BEGIN SELECT RAISE(ABORT, 'read-only'); END");
         },
         ResultCode::kQueryFailed},
        // A merge large enough to set the message indexes aside: they come
        // back with everything else.
        {"large merge refused at its keys",
         [](Merge& m) {
             AddBackupMessages(m, 30000, "LARGE", "NULL");
             Db db(m.Transfer());
             db.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON Z_PRIMARYKEY BEGIN SELECT RAISE(ABORT, 'read-only'); END");
         },
         ResultCode::kQueryFailed},
        {"transfer store without its media table",
         [](Merge& m) {
             Db db(m.Transfer());
             db.Exec("DROP TABLE ZWAMEDIAITEM");
         },
         ResultCode::kPrepareFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merge m;
        m.Convert();
        m.Place();
        c.arrange(m);
        const auto backupBefore = TreeState(m.backup);
        const auto outBefore = TreeState(m.out);
        const size_t logStart = LogSize();
        EXPECT_EQ(m.Run(), c.code);
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(TreeState(m.backup), backupBefore);
        EXPECT_EQ(TreeState(m.out), outBefore) << "the transfer store or its folder changed";
        EXPECT_TRUE(m.mediaList.empty());
    }
}

// What a host meets when the output folder's disk is full or read-only, when
// another app's store lies in place of the backup's, and when it runs the same
// merge twice: a code and a log line that name the cause, and the converted
// store byte for byte as it was (or, for the second run, the first run's
// result again, the media list included).
TEST(MergeIos, FullOrReadOnlyDisksForeignStoresAndASecondRun) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    struct Case {
        const char* name;
        std::function<bool(Merge&, SmallDisk&)> arrange;  // false: cannot be arranged
        mergetest::Refused refused;
    };
    auto foreign = [](const char* dump) {
        return [dump](Merge& m, SmallDisk&) {
            const fs::path store = m.Stored(kStoreId);
            fs::remove(store);
            StoreFromSqlFile(store, RealFixture(dump));
            return true;
        };
    };
    // The merge works on a copy of the store beside it: the room left is
    // counted beyond what the copy takes.
    auto storeKib = [](Merge& m) { return static_cast<size_t>(fs::file_size(m.Transfer()) / 1024 + 1); };
    const std::vector<Case> cases = {
        // The store's copy does not fit: nothing is written.
        {"the output folder's disk has no room for the store's copy",
         [&storeKib](Merge& m, SmallDisk& disk) {
             disk.Fill(storeKib(m) / 2);
             return true;
         },
         {ResultCode::kInsertFailed, "for the merge's copy of the transfer store"}},
        // The rows do not fit: a write fails.
        {"the output folder's disk is full",
         [&storeKib](Merge& m, SmallDisk& disk) {
             AddManyMessagesTo(m.Stored(kStoreId));
             disk.Fill(storeKib(m) + 200);
             return true;
         },
         {ResultCode::kInsertFailed, "No room left on the disk of the transfer store"}},
        // The rows fit, but the store could not take them in from its log.
        {"the output folder's disk has no room to take the merge in",
         [&storeKib](Merge& m, SmallDisk& disk) {
             disk.Fill(storeKib(m) + 200);
             return true;
         },
         {ResultCode::kInsertFailed, "to take the merge into the store"}},
        {"the output folder's disk is full to the last byte",
         [](Merge&, SmallDisk& disk) {
             disk.Fill(0);
             return true;
         },
         {ResultCode::kInsertFailed, "No room left on the disk of"}},
        {"the output folder is read-only", [](Merge&, SmallDisk& disk) { return disk.MakeReadOnly(); },
         {ResultCode::kInsertFailed, "cannot be written: its folder is read-only"}},
        {"an SMS store in place of the backup's", foreign("ios11-sms.schema.sql"),
         {ResultCode::kQueryFailed, "is no WhatsApp store: it has no ZWACHATSESSION table"}},
        {"a LINE store in place of the backup's", foreign("line-android-gdrive-backup.schema.sql"),
         {ResultCode::kQueryFailed, "is no WhatsApp store: it has no ZWACHATSESSION table"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(16 * 1024);
        if (!disk.ok()) GTEST_SKIP() << SmallDisk::SkipReason();
        Merge m;
        m.out = disk.path();
        m.readSchema = false;
        m.Convert();
        m.Place();
        if (!c.arrange(m, disk)) {
            ADD_FAILURE() << "cannot arrange the case";
            continue;
        }
        const auto outBefore = TreeState(m.out);
        const auto backupBefore = TreeState(m.backup);
        const size_t logStart = LogSize();
        const uint32_t code = m.Run();
        mergetest::ExpectRefused(c.refused, code, LogSince(logStart), m.mediaList, outBefore, TreeState(m.out), backupBefore,
                                 TreeState(m.backup));
    }

    // The same merge again: every backup message is then one the store holds,
    // and the host gets the same list (it needs the files of every merged
    // message, whichever run merged it).
    Merge m;
    {
        // A held message that takes the backup's media item.
        Db(m.backupStore)
            .Exec("INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZMEDIALOCALPATH) VALUES (40, 8, 1, 12, "
                  "'Media/held.jpg'); UPDATE ZWAMESSAGE SET ZMEDIAITEM = 40 WHERE Z_PK = 12;");
    }
    m.Convert();
    Db(m.Transfer())
        .Exec("DELETE FROM ZWAMEDIAITEM WHERE ZMESSAGE = (SELECT Z_PK FROM ZWAMESSAGE WHERE ZSTANZAID = "
              "'3AD2D4F6C4FC636222C7'); UPDATE ZWAMESSAGE SET ZMEDIAITEM = NULL WHERE ZSTANZAID = "
              "'3AD2D4F6C4FC636222C7';");
    m.Place();
    ASSERT_EQ(m.Run(), 0u);
    const std::string firstList = m.mediaList;
    const auto firstRows = mergetest::AllRows(m.Transfer());
    ASSERT_NE(firstList.find("Message/Media/held.jpg"), std::string::npos);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.mediaList, firstList);
    EXPECT_EQ(mergetest::AllRows(m.Transfer()), firstRows);
}

TEST(MergeIos, RequestChecksAndTheHostRoute) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    RestoreParam request{};
    request.type = 2;
    EXPECT_EQ(MergeDatabase(&request), ResultCode::kArgumentMissing);
    request.backup_folder = "/nonexistent/backup";
    request.out_folder = "/nonexistent/out";
    EXPECT_EQ(MergeDatabase(&request), ResultCode::kNotFound);

    Merge m;
    m.Convert();
    m.Place();
    std::string output;
    const int status = plisttest::RunProgram({FERRYWELL_HOST_PATH, "--request", "merge", "--type", "2", "--backup",
                                              m.backup.string(), "--out", m.out.string(), "--log", m.dir.str()},
                                             &output);
    EXPECT_EQ(status, 0) << output;
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(output, list)) << output;
    EXPECT_TRUE(list.isArray());
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE"), 38);
}

}  // namespace

// A disk that fills up during the merge, without a disk of its own (the store
// may grow to a number of pages only): while the backup's rows go in, and,
// with the rows in, while the indexes the merge set aside are built again.
// The merge gives 1306, its last failure line (the reason a host shows) says
// the disk had no room, and the converted store is as it was.
TEST(MergeIos, AFullDiskIsNamedAsTheReason) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    // How far the merged store grows, from a merge that has the room.
    int64_t before = 0, after = 0;
    {
        Merge sized;
        AddManyBackupMessages(sized);
        sized.Convert();
        sized.Place();
        before = Db(sized.Transfer(), true).Int("PRAGMA page_count");
        ASSERT_EQ(sized.Run(), 0u);
        after = Db(sized.Transfer(), true).Int("PRAGMA page_count");
    }
    ASSERT_GT(after, before + 20);
    for (int64_t pages : {before + 5, after - 1}) {
        SCOPED_TRACE("room for " + std::to_string(pages) + " pages of " + std::to_string(after));
        Merge m;
        AddManyBackupMessages(m);
        m.Convert();
        m.Place();
        const auto outBefore = TreeState(m.out);
        const auto backupBefore = TreeState(m.backup);
        const size_t logStart = LogSize();
        uint32_t code = 0;
        {
            PageLimit full(kStoreId, pages);
            code = m.Run();
        }
        const std::string log = LogSince(logStart);
        const std::vector<std::string> failures = FailureLines(log);
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back().rfind("No room left on the disk of the transfer store {", 0), 0u) << log;
        mergetest::ExpectRefused({ResultCode::kInsertFailed, "database or disk is full"}, code, log, m.mediaList,
                                 outBefore, TreeState(m.out), backupBefore, TreeState(m.backup));
    }
}
