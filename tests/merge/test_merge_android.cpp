// The merge into an Android store through MergeDatabase type 1: a backup store
// of the real 2021 schema (with a "-wal" holding rows its main file lacks)
// joins a transfer store that RestoreWhatsApp type 1 converted from the real
// iOS 15 store. The two share a chat, groups and some key ids. Afterwards every
// message of both is in its chat once, as SQL and an independent reader
// (python's sqlite3) see it; the store is sound; the chats name their newest
// message and order their messages by time; the backup is as it was.
#include <algorithm>
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <set>
#include <tuple>

#include "AndroidStoreChecks.h"
#include "IosBackupFixture.h"
#include "MergeTestSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "custom_src/AdbCommand.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

using Rows = std::vector<std::vector<std::string>>;

const char* const kAccount = "19990001111";


// The transfer store: the real iOS 15 store in a test-built backup, converted
// by RestoreWhatsApp type 1. Converted once; every test merges into a copy.
const fs::path& ConvertedRealStore() {
    static TempDir dir;
    static fs::path store;
    if (!store.empty()) return store;
    const fs::path backup = dir / "ios-backup";
    const fs::path stored = StoredPath(backup, kWhatsappChatStorageFileId, true);
    fs::create_directories(stored.parent_path());
    fs::copy_file(RealFixture("ios15-ChatStorage.sqlite"), stored);
    WriteManifest(backup, {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}});
    const fs::path resources = dir / "resources";
    for (const char* name : {"broadcast_info", "multcard_info", "system_message_info", "undownload_info",
                             "media_new_info"})
        WriteFile(resources / name, std::string(1000, '\x5a'));
    const fs::path out = dir / "converted";
    fs::create_directories(out);
    RestoreParam request{};
    request.type = 1;
    const std::string in = backup.string(), outFolder = out.string(), res = resources.string();
    request.in_folder = in.c_str();
    request.out_folder = outFolder.c_str();
    request.resource_folder = res.c_str();
    request.adb_folder = "adb";
    EXPECT_EQ(RestoreWhatsApp(&request), 0u);
    FreeRestoreData(&request);
    store = out / "msgstore.db";
    return store;
}

// An empty store of the real 2021 schema, made once (its 346 statements take a
// while); every backup store starts as a copy of it.
const fs::path& EmptyBackupStore() {
    static TempDir dir;
    static const fs::path store = [] {
        const fs::path path = dir / "msgstore-2021.db";
        StoreFromSqlFile(path, RealFixture("android-msgstore-2021.schema.sql"));
        return path;
    }();
    return store;
}

// Runs the rows' SQL on `store` inside a write-ahead log that is kept: the
// main file lacks them, and a reader sees them only through the "-wal".
void AddRowsInWal(const fs::path& store, const std::string& sql) {
    const fs::path keep = store.parent_path() / "keep.db";
    {
        Db db(store);
        db.Exec("PRAGMA journal_mode=WAL");
        db.Exec("PRAGMA wal_autocheckpoint=0");
        db.Exec(sql);
        // Copied while the connection still holds the log: closing it would
        // take the rows into the main file.
        fs::copy_file(store, keep);
        fs::copy_file(fs::path(store.string() + "-wal"), fs::path(keep.string() + "-wal"));
    }
    fs::rename(keep, store);
    fs::rename(fs::path(keep.string() + "-wal"), fs::path(store.string() + "-wal"));
    fs::remove(fs::path(store.string() + "-shm"));
}

// One merge request: a backup folder with apps/com.whatsapp/db/msgstore.db and
// an output folder holding a copy of the converted store.
struct Merge {
    TempDir backup;
    TempDir out;
    TempDir resources;
    fs::path outFolder = out.path();  // elsewhere for a disk of its own
    ProgressRecord progress;
    std::string output;

    fs::path BackupStore() const { return backup / "apps" / "com.whatsapp" / "db" / "msgstore.db"; }
    fs::path Transfer() const { return outFolder / "msgstore.db"; }

    // The backup store from the real 2021 schema dump and the rows given.
    void MakeBackup(const std::string& rows) {
        fs::create_directories(BackupStore().parent_path());
        fs::copy_file(EmptyBackupStore(), BackupStore());
        if (!rows.empty()) StoreFromSql(BackupStore(), "BEGIN;\n" + rows + "\nCOMMIT;");
    }
    void CopyTransfer() { fs::copy_file(ConvertedRealStore(), Transfer()); }

    uint32_t Run(const char* account = kAccount, bool withResource = true, int stopAt = -1) {
        RestoreParam request{};
        request.type = 1;
        const std::string backupFolder = backup.str(), outText = outFolder.string(), res = resources.str();
        request.backup_folder = backupFolder.c_str();
        request.out_folder = outText.c_str();
        request.resource_folder = withResource ? res.c_str() : nullptr;
        request.account = account;
        request.progress = &RecordProgress;
        progress.stopAt = stopAt;
        RecordingProgress recording(progress);
        const uint32_t code = MergeDatabase(&request);
        output.assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
        FreeRestoreData(&request);
        return code;
    }
};

// A message as the app finds it: chat JID, from_me, key_id and sender JID.
using MessageId = std::tuple<std::string, std::string, std::string, std::string>;

const char* const kMessageIds =
    "SELECT j.raw_string, m.from_me, m.key_id, ifnull(s.raw_string, '') FROM message m "
    "JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON j._id = c.jid_row_id "
    "LEFT JOIN jid s ON s._id = m.sender_jid_row_id";

std::multiset<MessageId> MessageIds(const fs::path& store, const std::string& where = std::string()) {
    // A private copy: the store's own folder must stay as the test checks it.
    TempDir copy;
    for (const char* suffix : {"", "-wal"})
        if (fs::exists(store.string() + suffix))
            fs::copy_file(store.string() + suffix, (copy / "store.db").string() + suffix);
    Db db(copy / "store.db", true);
    std::multiset<MessageId> ids;
    for (const auto& r : db.Rows(kMessageIds + where)) ids.emplace(r[0], r[1], r[2], r[3]);
    return ids;
}

// The merged store as python's sqlite3 reads it: per chat JID, its messages in
// sort_id order as [from_me, key_id, sender JID, timestamp].
Json::Value IndependentView(const fs::path& store) {
    const std::string script =
        "import sqlite3, sys, json\n"
        "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro&immutable=1', uri=True)\n"
        "out = {}\n"
        "for chat, fm, key, sender, ts in db.execute(\"SELECT j.raw_string, m.from_me, m.key_id, "
        "ifnull(s.raw_string, ''), m.timestamp FROM message m JOIN chat c ON c._id = m.chat_row_id "
        "JOIN jid j ON j._id = c.jid_row_id LEFT JOIN jid s ON s._id = m.sender_jid_row_id "
        "ORDER BY m.sort_id, m._id\"):\n"
        "    out.setdefault(chat, []).append([fm, key, sender, ts])\n"
        "print(json.dumps(out))\n";
    std::string output;
    EXPECT_EQ(AdbCommand("/usr/bin/python3", {"-c", script, store.string()}, output, true), 0);
    Json::Value view;
    EXPECT_TRUE(Json::Reader().parse(output, view)) << output;
    return view;
}

// The backup store of the main case. Shared with the transfer store: the 1:1
// chat of 19198887386 (one message of the same key), the group
// 120363023356659014 (with participants: one common, one new) and the group
// 120363044520422953 (no participant rows here). Only here: a 1:1 chat, a
// group, a chat of a hidden-number ("lid") user, a hidden chat, a status_me jid.
const char* const kBackupRows = R"(
INSERT INTO jid (_id, user, server, type, raw_string) VALUES
    (1, '19198887386', 's.whatsapp.net', 0, '19198887386@s.whatsapp.net'),
    (2, '120363023356659014', 'g.us', 1, '120363023356659014@g.us'),
    (3, '120363044520422953', 'g.us', 1, '120363044520422953@g.us'),
    (4, '19195794674', 's.whatsapp.net', 0, '19195794674@s.whatsapp.net'),
    (5, '4915100000001', 's.whatsapp.net', 0, '4915100000001@s.whatsapp.net'),
    (6, '4915100000001', 's.whatsapp.net', 17, '4915100000001.0:0@s.whatsapp.net'),
    (7, '205690463334999', 'lid', 18, '205690463334999@lid'),
    (8, '120363111111111111', 'g.us', 1, '120363111111111111@g.us'),
    (9, '4915100000002', 's.whatsapp.net', 0, '4915100000002@s.whatsapp.net'),
    (10, '', 'status_me', 11, 'status_me');
INSERT INTO chat (_id, jid_row_id, hidden, subject, created_timestamp, sort_timestamp) VALUES
    (1, 1, 0, NULL, 1600000000000, 1690000000000),
    (2, 2, 0, 'Our Test Group', 1600000000000, 1648318000000),
    (3, 3, 0, 'Med Report Review', 1600000000000, 1654390000000),
    (4, 5, 0, NULL, 1500000000000, 1500000004000),
    (5, 8, 0, 'Backup Only Group', 1510000000000, 1510000001000),
    (6, 7, 0, NULL, 1520000000000, 1520000000000),
    (7, 9, 1, NULL, 1530000000000, 1530000000000);
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, message_type,
                     text_data, sort_id) VALUES
    (1, 1, 1, 'BK-OLD-1', 0, 13, 1683043000000, 0, 'before the first converted one', 1),
    (2, 1, 0, '3A04DEF4811138F7C490', 0, 0, 1683043050000, 0, 'the same message as converted', 2),
    (3, 1, 0, 'BK-LINK-3', 0, 0, 1683043200000, 0, 'a link http://example.com/x', 3),
    (4, 1, 1, 'BK-IMG-4', 0, 13, 1683043300000, 1, NULL, 4),
    (5, 1, 0, 'BK-LOC-5', 0, 0, 1690000000000, 5, NULL, 5),
    (6, 1, 0, 'BK-VCARD-6', 0, 0, 1683043400000, 4, NULL, 6),
    (7, 1, 0, 'BK-NOSYS-7', 0, 0, 1683043500000, 7, NULL, 7),
    (8, 1, 0, 'BK-ODD-8', 0, 0, 1683043600000, 99, NULL, 8),
    (9, 1, 1, 'BK-EPH-9', 0, 0, 1683043700000, 36, NULL, 9),
    (10, 2, 0, 'BK-G-10', 4, 0, 1648316000000, 0, 'from the common member', 10),
    (11, 2, 0, 'BK-G-11', 5, 0, 1648317000000, 0, 'from the new member', 11),
    (12, 2, 1, 'BK-G-12', 0, 0, 1648318000000, 7, NULL, 12),
    (13, 2, 0, 'BK-G-13', 777, 0, 1648319000000, 0, 'from a jid the store lacks', 13),
    (20, 3, 1, 'BK-M-20', 0, 13, 1654390000000, 0, 'a note', 20),
    (30, 4, 0, 'BK-N-30', 0, 0, 1500000001000, 0, 'hello', 30),
    (31, 4, 1, 'BK-N-31', 0, 13, 1500000002000, 9, NULL, 31),
    (33, 4, 0, 'BK-VO-33', 0, 0, 1500000004000, 42, NULL, 33),
    (40, 5, 0, 'BK-NG-40', 7, 0, 1510000000000, 0, 'a lid sender', 40),
    (41, 5, 0, 'BK-NG-41', 9, 0, 1510000001000, 0, 'another member', 41),
    (50, 6, 0, 'BK-L-50', 0, 0, 1520000000000, 0, 'a lid chat', 50),
    (60, 7, 0, 'BK-H-60', 0, 0, 1530000000000, 0, 'in a hidden chat', 60);
INSERT INTO message_system (message_row_id, action_type) VALUES (12, 12);
INSERT INTO message_system_chat_participant (message_row_id, user_jid_row_id) VALUES (12, 5), (12, 999);
INSERT INTO message_text (message_row_id, description, page_title, url, preview_type) VALUES
    (3, 'An example', 'Example', 'http://example.com/x', 0);
INSERT INTO message_thumbnail (message_row_id, thumbnail) VALUES (3, X'FFD8FF01'), (5, X'FFD8FF05');
INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_size, media_key, mime_type, width, height,
                           thumbnail_height_width_ratio, mute_video) VALUES
    (4, 1, 'Media/WhatsApp Images/IMG-20230502-WA0001.jpg', 4321, X'0A0B0C', 'image/jpeg', 640, 480, 0.75, NULL),
    (31, 4, 'Media/WhatsApp Documents/report.pdf', 99999, X'0D0E', 'application/pdf', NULL, NULL, NULL, 0),
    (33, 4, 'Media/WhatsApp Images/view-once.jpg', 1111, NULL, 'image/jpeg', 10, 10, NULL, 0);
INSERT INTO message_view_once_media (message_row_id, state) VALUES (33, 1);
INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude, place_name) VALUES
    (5, 1, 52.52, 13.405, 'Berlin');
INSERT INTO message_vcard (message_row_id, vcard) VALUES (6, 'BEGIN:VCARD A END:VCARD'), (6, 'BEGIN:VCARD B END:VCARD');
INSERT INTO message_ephemeral_setting (message_row_id, setting_duration, setting_reason, user_jid_row_id_csv) VALUES
    (9, 86400, 0, '4,5');
INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank, pending) VALUES
    (2, 4, 2, 0), (2, 5, 0, 0), (8, 5, 0, 0), (8, 7, 0, 0), (8, 9, 2, 0);
)";

// Rows only the backup's "-wal" holds: a message of a chat only the backup has,
// and a JID with its chat and message.
const char* const kWalRows = R"(
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, message_type,
                     text_data, sort_id) VALUES (32, 4, 0, 'BK-WAL-32', 0, 0, 1500000003000, 0, 'only in the log', 32);
INSERT INTO jid (_id, user, server, type, raw_string) VALUES
    (11, '4915100000003', 's.whatsapp.net', 0, '4915100000003@s.whatsapp.net');
INSERT INTO chat (_id, jid_row_id, hidden, created_timestamp, sort_timestamp) VALUES (8, 11, 0, 1540000000000, 1540000000000);
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, message_type,
                     text_data, sort_id) VALUES (70, 8, 1, 'BK-WAL-70', 0, 13, 1540000000000, 0, 'a chat of the log', 70);
)";

// The backed-up messages the merge leaves out: one the transfer store holds,
// a system message without its action, one of a kind not carried, one whose
// sender the backup store lacks, one of a hidden chat.
const std::set<std::string> kNotAdded = {"3A04DEF4811138F7C490", "BK-NOSYS-7", "BK-ODD-8", "BK-G-13", "BK-H-60"};

// The legacy tables older builds made empty beside the newer ones, with the
// indexes they built on "messages", in those builds' texts.
const char* const kOlderBuildLegacyTables = R"(
CREATE TABLE chat_list (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT UNIQUE, message_table_id INTEGER,
    subject TEXT, creation INTEGER, last_message_table_id INTEGER, archived INTEGER, unseen_message_count INTEGER,
    last_read_message_table_id INTEGER, ephemeral_setting_timestamp INTEGER, sort_timestamp INTEGER,
    last_read_receipt_sent_message_table_id INTEGER, unseen_earliest_message_received_time INTEGER,
    unseen_missed_calls_count INTEGER, unseen_row_count INTEGER, change_number_notified_message_id INTEGER,
    my_messages INTEGER);
CREATE TABLE messages(_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT NOT NULL, key_from_me INTEGER,
    key_id TEXT NOT NULL, status INTEGER, needs_push INTEGER, data TEXT, timestamp INTEGER, media_url TEXT,
    media_mime_type TEXT, media_wa_type TEXT, media_size INTEGER, media_name TEXT, media_hash TEXT,
    media_duration INTEGER, origin INTEGER, latitude REAL, longitude REAL, thumb_image TEXT, remote_resource TEXT,
    received_timestamp INTEGER, send_timestamp INTEGER, receipt_server_timestamp INTEGER,
    receipt_device_timestamp INTEGER, raw_data  BLOB, recipient_count INTEGER, media_caption TEXT,
    mentioned_jids TEXT, quoted_row_id INTEGER, starred INTEGER,forwarded INTEGER,read_device_timestamp INTEGER,
    played_device_timestamp INTEGER,participant_hash TEXT,multicast_id TEXT,edit_version INTEGER,
    media_enc_hash TEXT,payment_transaction_id TEXT, preview_type INTEGER,send_count INTEGER,lookup_tables INTEGER,
    future_message_type INTEGER,message_add_on_flags INTEGER);
CREATE TABLE messages_quotes (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT NOT NULL,
    key_from_me INTEGER, key_id TEXT NOT NULL, status INTEGER, needs_push INTEGER, data TEXT, timestamp INTEGER,
    media_url TEXT, media_mime_type TEXT, media_wa_type TEXT, media_size INTEGER, media_name TEXT,
    media_caption TEXT, media_hash TEXT, media_duration INTEGER, origin INTEGER, latitude REAL, longitude REAL,
    thumb_image TEXT, remote_resource TEXT, received_timestamp INTEGER, send_timestamp INTEGER,
    receipt_server_timestamp INTEGER, receipt_device_timestamp INTEGER, read_device_timestamp INTEGER,
    played_device_timestamp INTEGER, raw_data BLOB, recipient_count INTEGER, participant_hash TEXT, starred INTEGER,
    quoted_row_id INTEGER, mentioned_jids TEXT, multicast_id TEXT, edit_version INTEGER, media_enc_hash TEXT,
    payment_transaction_id TEXT, forwarded INTEGER, preview_type INTEGER, send_count INTEGER);
CREATE UNIQUE INDEX messages_key_index on messages (key_remote_jid, key_from_me, key_id);
CREATE INDEX media_hash_index on messages (media_hash);
CREATE INDEX media_type_index on messages (media_wa_type);
CREATE INDEX media_type_jid_index on messages (key_remote_jid, media_wa_type);
CREATE INDEX messages_jid_id_index on messages (key_remote_jid, _id);
CREATE INDEX starred_index on messages (starred);
)";

// The converted store as an older build wrote it: the legacy tables empty
// beside the newer ones, none of the side tables readers join; then `extra`.
void AsAnOlderBuildWroteIt(const fs::path& store, const std::string& extra = std::string()) {
    std::string sql = kOlderBuildLegacyTables;
    for (const std::string& table : ReaderSideTables()) sql += "DROP TABLE " + table + ";\n";
    Db(store).Exec(sql + extra);
}

}  // namespace

TEST(MergeAndroid, BackupJoinsTheConvertedStoreEveryMessageOnceInItsChat) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(kBackupRows);
    AddRowsInWal(m.BackupStore(), kWalRows);
    ASSERT_TRUE(fs::exists(m.BackupStore().string() + "-wal"));
    m.CopyTransfer();
    // A store converted before it carried every index of the app's: the merged
    // store has them all, those it had kept up as the rows went in.
    Db(m.Transfer()).Exec("DROP INDEX message_chat_id_index; DROP INDEX message_media_chat_index");

    const auto before = TreeState(m.backup.path());
    const std::multiset<MessageId> converted = MessageIds(m.Transfer());
    std::multiset<MessageId> backedUp;
    for (const MessageId& id : MessageIds(m.BackupStore()))
        if (!kNotAdded.count(std::get<2>(id))) backedUp.insert(id);
    ASSERT_EQ(backedUp.size(), 18u);
    ASSERT_EQ(converted.size(), 32u);

    const std::string members =
        "SELECT u.raw_string, p.rank FROM group_participant_user p JOIN jid g ON g._id = p.group_jid_row_id "
        "JOIN jid u ON u._id = p.user_jid_row_id WHERE g.raw_string = ";
    const Rows keptMembers = Db(m.Transfer(), true).Rows(members + "'120363044520422953@g.us'");
    ASSERT_EQ(keptMembers.size(), 1u);

    const size_t logStart = LogSize();
    ASSERT_EQ(m.Run(), 0u) << LogSince(logStart);
    const std::string log = LogSince(logStart);

    // The backup folder is byte for byte as before, nothing left beside the merged store.
    EXPECT_EQ(TreeState(m.backup.path()), before);
    EXPECT_FALSE(fs::exists(m.Transfer().string() + "-wal"));
    EXPECT_FALSE(fs::exists(m.Transfer().string() + "-shm"));
    ExpectSoundAndroidStore(m.Transfer());
    EXPECT_EQ(ExpectAppIndexesAndViews(m.Transfer()), 28u);

    // Every message of both stores is in its chat exactly once.
    std::multiset<MessageId> expected = converted;
    expected.insert(backedUp.begin(), backedUp.end());
    // And a reader that picks the schema by the legacy "messages" table reads
    // the newer one and finds every one of them.
    ExpectOpenReadersReadEvery(m.Transfer(), false, expected.size());
    const std::multiset<MessageId> merged = MessageIds(m.Transfer());
    EXPECT_EQ(merged, expected);
    for (const MessageId& id : merged) EXPECT_EQ(merged.count(id), 1u) << std::get<2>(id) << " is there twice";

    // The same as an independent reader sees it, in every chat in the order of time.
    const Json::Value view = IndependentView(m.Transfer());
    std::multiset<MessageId> seen;
    for (const std::string& chat : view.getMemberNames()) {
        int64_t last = 0;
        for (const Json::Value& message : view[chat]) {
            seen.emplace(chat, message[0].asString(), message[1].asString(), message[2].asString());
            const int64_t time = message[3].asInt64();
            EXPECT_GE(time, last) << chat << ": " << message[1].asString() << " is placed before an older message";
            last = time;
        }
    }
    EXPECT_EQ(seen, expected);

    Db db(m.Transfer(), true);
    // Each chat the backup store has names its newest message, of both stores, as its last.
    std::set<std::string> mergedChats;
    for (const MessageId& id : backedUp) mergedChats.insert(std::get<0>(id));
    ASSERT_EQ(mergedChats.size(), 7u);
    for (const auto& chat : db.Rows("SELECT c._id, c.last_message_row_id, c.display_message_row_id, c.sort_timestamp, "
                                    "j.raw_string FROM chat c JOIN jid j ON j._id = c.jid_row_id")) {
        if (!mergedChats.count(chat[4])) continue;
        const Rows newest = db.Rows("SELECT _id, timestamp FROM message WHERE chat_row_id = " + chat[0] +
                                    " ORDER BY sort_id DESC, _id DESC LIMIT 1");
        ASSERT_EQ(newest.size(), 1u) << chat[4];
        EXPECT_EQ(chat[1], newest[0][0]) << chat[4];
        EXPECT_EQ(chat[2], newest[0][0]) << chat[4];
        EXPECT_EQ(chat[3], newest[0][1]) << chat[4];
        EXPECT_EQ(db.Int("SELECT max(timestamp) FROM message WHERE chat_row_id = " + chat[0]),
                  std::stoll(newest[0][1]))
            << chat[4];
    }
    // The shared 1:1 chat: the newer backed-up location is its last message.
    EXPECT_EQ(db.Text("SELECT m.key_id FROM chat c JOIN jid j ON j._id = c.jid_row_id JOIN message m ON "
                      "m._id = c.last_message_row_id WHERE j.raw_string = '19198887386@s.whatsapp.net'"),
              "BK-LOC-5");
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id WHERE "
                     "j.raw_string = '19198887386@s.whatsapp.net'"),
              1);
    // A hidden chat of the backup is not merged; its JID still is.
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id WHERE "
                     "j.raw_string = '4915100000002@s.whatsapp.net'"),
              0);

    // JIDs: every type; the device JID and status_me split as the app keeps them.
    EXPECT_EQ(db.Rows("SELECT type, user, server, agent, device FROM jid WHERE raw_string = "
                      "'4915100000001.0:0@s.whatsapp.net'"),
              (Rows{{"17", "4915100000001", "s.whatsapp.net", "0", "0"}}));
    EXPECT_EQ(db.Rows("SELECT user, server FROM jid WHERE raw_string = 'status_me'"), (Rows{{"", "status_me"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM jid WHERE raw_string = '205690463334999@lid' AND type = 18"), 1);
    EXPECT_EQ(db.Int("SELECT count(*) FROM jid"), db.Int("SELECT count(DISTINCT raw_string) FROM jid"));

    // Side tables follow their messages' new keys, values as backed up.
    auto byKey = [&](const std::string& sql, const std::string& key) {
        return db.Rows(sql + " WHERE x.message_row_id = (SELECT _id FROM message WHERE key_id = '" + key + "')");
    };
    EXPECT_EQ(byKey("SELECT x.file_path, x.file_size, hex(x.media_key), x.mime_type, x.width, x.height, "
                    "x.thumbnail_height_width_ratio, ifnull(x.mute_video, 'null'), "
                    "x.chat_row_id = (SELECT chat_row_id FROM message WHERE _id = x.message_row_id) "
                    "FROM message_media x",
                    "BK-IMG-4"),
              (Rows{{"Media/WhatsApp Images/IMG-20230502-WA0001.jpg", "4321", "0A0B0C", "image/jpeg", "640", "480",
                     "0.75", "null", "1"}}));
    EXPECT_EQ(byKey("SELECT x.file_path FROM message_media x", "BK-N-31"),
              (Rows{{"Media/WhatsApp Documents/report.pdf"}}));
    EXPECT_EQ(byKey("SELECT x.state FROM message_view_once_media x", "BK-VO-33"), (Rows{{"1"}}));
    EXPECT_EQ(byKey("SELECT x.description, x.url, x.invite_link_group_type FROM message_text x", "BK-LINK-3"),
              (Rows{{"An example", "http://example.com/x", "0"}}));
    EXPECT_EQ(byKey("SELECT hex(x.thumbnail) FROM message_thumbnail x", "BK-LINK-3"), (Rows{{"FFD8FF01"}}));
    EXPECT_EQ(byKey("SELECT hex(x.thumbnail) FROM message_thumbnail x", "BK-LOC-5"), (Rows{{"FFD8FF05"}}));
    EXPECT_EQ(byKey("SELECT x.latitude, x.longitude, x.place_name FROM message_location x", "BK-LOC-5"),
              (Rows{{"52.52", "13.405", "Berlin"}}));
    EXPECT_EQ(byKey("SELECT x.vcard FROM message_vcard x", "BK-VCARD-6"),
              (Rows{{"BEGIN:VCARD A END:VCARD"}, {"BEGIN:VCARD B END:VCARD"}}));
    EXPECT_EQ(byKey("SELECT x.setting_duration, x.setting_reason, ifnull(x.user_jid_row_id_csv, 'null') FROM "
                    "message_ephemeral_setting x",
                    "BK-EPH-9"),
              (Rows{{"86400", "0", "null"}}));
    EXPECT_EQ(byKey("SELECT x.action_type FROM message_system x", "BK-G-12"), (Rows{{"12"}}));
    EXPECT_EQ(byKey("SELECT j.raw_string FROM message_system_chat_participant x JOIN jid j ON j._id = "
                    "x.user_jid_row_id",
                    "BK-G-12"),
              (Rows{{"4915100000001@s.whatsapp.net"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM message_system_chat_participant"), 1);

    // Participants: the group only the backup has arrives whole; the shared
    // group follows the backup; the shared group without backed-up rows stays.
    EXPECT_EQ(db.Rows(members + "'120363111111111111@g.us' ORDER BY u.raw_string"),
              (Rows{{"205690463334999@lid", "0"}, {"4915100000001@s.whatsapp.net", "0"},
                    {"4915100000002@s.whatsapp.net", "2"}}));
    EXPECT_EQ(db.Rows(members + "'120363023356659014@g.us' ORDER BY u.raw_string"),
              (Rows{{"19195794674@s.whatsapp.net", "2"}, {"4915100000001@s.whatsapp.net", "0"}}));
    EXPECT_EQ(db.Rows(members + "'120363044520422953@g.us'"), keptMembers);
    // A new participant's primary device; none for the hidden-number user.
    EXPECT_EQ(db.Rows("SELECT u.raw_string, d.raw_string FROM group_participant_device x JOIN "
                      "group_participant_user p ON p._id = x.group_participant_row_id JOIN jid u ON u._id = "
                      "p.user_jid_row_id JOIN jid d ON d._id = x.device_jid_row_id JOIN jid g ON g._id = "
                      "p.group_jid_row_id WHERE g.raw_string = '120363111111111111@g.us'"),
              (Rows{{"4915100000001@s.whatsapp.net", "4915100000001.0:0@s.whatsapp.net"}}));

    // Every message left out is logged with its key and counted.
    for (const char* key : {"BK-NOSYS-7", "BK-ODD-8", "BK-G-13"})
        EXPECT_NE(log.find(std::string("Message {") + key + "}"), std::string::npos) << key;
    EXPECT_NE(log.find("merged 18 messages (1 already in the store, 2 left out for their kind, 1 for a sender not "
                       "in the backup store)"),
              std::string::npos)
        << log;

    // The media list, and progress from the first step to the last.
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(m.output, list)) << m.output;
    EXPECT_TRUE(list.isMember("media_restore"));
    EXPECT_TRUE(list["media_restore"].isNull());
    EXPECT_EQ(m.output, "{\n\t\"media_restore\" : null\n}");
    const std::vector<double> values = m.progress.Values();
    ASSERT_GE(values.size(), 9u);
    EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 3), (std::vector<double>{5, 20, 24}));
    // The steps that end the merge, in order, with the index build between
    // the calls (81) and the commit (85).
    std::vector<double> closing;
    for (double value : values)
        if (value >= 63) closing.push_back(value);
    ASSERT_GE(closing.size(), 6u);
    EXPECT_EQ(std::vector<double>(closing.begin(), closing.begin() + 4), (std::vector<double>{63, 73, 80, 81}));
    EXPECT_EQ(std::vector<double>(closing.end() - 2, closing.end()), (std::vector<double>{85, 100}));
    ExpectRequestProgressShape(m.progress);
}

// What the app itself would have ended with, case by case: a backup of the
// real 2021 store, whose history is still in the old "messages" table (with and
// without the newer, empty "message" beside it); a message both stores hold
// whose media row only the backup has; a transfer store whose highest chat row
// is gone while its messages remain.
TEST(MergeAndroid, WhatTheAppWouldHaveWritten) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    struct Case {
        const char* name;
        std::function<void(Merge&)> arrange;
        std::function<void(Merge&, const std::string& log)> check;
    };
    auto real2021 = [](bool legacyOnly) {
        return [legacyOnly](Merge& m) {
            fs::create_directories(m.BackupStore().parent_path());
            BuildReal2021Store(m.BackupStore(), legacyOnly);
        };
    };
    // Every old row of a chat, but the four calls (the newer store keeps
    // calls in its call history, not among the messages), in the newer form.
    auto checkReal2021 = [](Merge& m, const std::string& log) {
        ExpectSoundAndroidStore(m.Transfer());
        EXPECT_NE(log.find("merged 38 messages (0 already in the store, 4 left out for their kind, 0 for a sender"),
                  std::string::npos)
            << log;
        Db db(m.Transfer(), true);
        const std::string byKey = " WHERE x.message_row_id = (SELECT _id FROM message WHERE key_id = ";
        EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE key_id LIKE 'keyId-%'"), 38);
        EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE key_id LIKE 'call:%'"), 0);
        EXPECT_EQ(db.Rows("SELECT j.raw_string, m.from_me, m.text_data, m.message_type, m.timestamp FROM message m "
                          "JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON j._id = c.jid_row_id WHERE "
                          "m.key_id IN ('keyId-0002-002', 'keyId-0101-002') ORDER BY m.key_id"),
                  (Rows{{"0-Text@s.whatsapp.net", "1", "Disdas diggi", "0", "1420034500000"},
                        {"1-Image-ThumbnailTable@s.whatsapp.net", "0", "Image with Caption", "1", "1417269700000"}}));
        // The media file and its key from the row's media object; the rest from its columns.
        EXPECT_EQ(db.Rows("SELECT x.file_path, length(x.media_key), x.file_size, x.mime_type, x.file_hash, "
                          "x.chat_row_id = (SELECT chat_row_id FROM message WHERE _id = x.message_row_id) "
                          "FROM message_media x" + byKey + "'keyId-0101-001')"),
                  (Rows{{"Media/WhatsApp Images/IMG-20170630-WA0003.jpg", "32", "95495", "image/jpeg",
                         "zO8CZedJ/Af6hfahMGFoGULu7/6cO1D2T031rRojJ5g=", "1"}}));
        EXPECT_EQ(db.Rows("SELECT x.file_path, x.media_duration, x.enc_file_hash FROM message_media x" + byKey +
                          "'keyId-0200-003')"),
                  (Rows{{"Media/WhatsApp Voice Notes/201735/PTT-20170831-WA0000.opus", "18",
                         "pbsBr/SolmEz/RRbjlSVZDvZp1APnMrToAW4sHIZI40="}}));
        EXPECT_EQ(db.Int("SELECT count(*) FROM message_media x JOIN message m ON m._id = x.message_row_id WHERE "
                         "m.key_id LIKE 'keyId-%' AND x.file_path LIKE 'Media/WhatsApp %'"),
                  8);
        EXPECT_EQ(db.Rows("SELECT x.latitude, x.longitude, length(t.thumbnail) FROM message_location x JOIN "
                          "message_thumbnail t ON t.message_row_id = x.message_row_id" + byKey + "'keyId-0500-001')"),
                  (Rows{{"53.5704", "9.95674", "2825"}}));
        EXPECT_EQ(db.Rows("SELECT x.live_location_share_duration, length(t.thumbnail) FROM message_location x JOIN "
                          "message_thumbnail t ON t.message_row_id = x.message_row_id" + byKey + "'keyId-1600-002')"),
                  (Rows{{"606", "4295"}}));
        EXPECT_EQ(db.Text("SELECT substr(x.vcard, 1, 11) FROM message_vcard x" + byKey + "'keyId-0400-001')"),
                  "BEGIN:VCARD");
        EXPECT_EQ(db.Rows("SELECT x.page_title, hex(substr(t.thumbnail, 1, 3)), length(t.thumbnail) FROM message_text "
                          "x JOIN message_thumbnail t ON t.message_row_id = x.message_row_id WHERE x.message_row_id = "
                          "(SELECT m._id FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON j._id = "
                          "c.jid_row_id WHERE j.raw_string = '0-Link@s.whatsapp.net')"),
                  (Rows{{"JSFuck - Wikipedia", "FFD8FF", "1718"}}));
        // The chats of the 2021 store, each with its newest message as its last.
        EXPECT_EQ(db.Int("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id WHERE j.raw_string IN "
                         "('0-Text@s.whatsapp.net', '9-File@s.whatsapp.net', '4917612345000-1234567890@g.us')"),
                  3);
        EXPECT_EQ(db.Text("SELECT m.key_id FROM chat c JOIN jid j ON j._id = c.jid_row_id JOIN message m ON m._id = "
                          "c.last_message_row_id WHERE j.raw_string = '0-Text@s.whatsapp.net'"),
                  "keyId-0002-006");
    };
    const std::vector<Case> cases = {
        {"real 2021 store, the newer message table empty beside the old one", real2021(false), checkReal2021},
        {"real 2021 store, the old message table alone", real2021(true), checkReal2021},
        {"a held message whose media row only the backup has",
         [](Merge& m) {
             m.MakeBackup(std::string(kBackupRows) + R"(
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, message_type, sort_id)
    VALUES (90, 1, 1, '3A122E2C181DAD156707', 0, 13, 1683043300000, 1, 90),
           (91, 1, 0, '3AC10519F2AFF5B61D26', 0, 0, 1683043400000, 1, 91);
INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_size, mime_type) VALUES
    (90, 1, 'Media/WhatsApp Images/only-in-the-backup.jpg', 77, 'image/jpeg'),
    (91, 1, 'Media/WhatsApp Images/both-have-one.jpg', 88, 'image/jpeg');
)");
             Db(m.Transfer()).Exec("DELETE FROM message_media WHERE message_row_id = (SELECT _id FROM message WHERE "
                                   "key_id = '3A122E2C181DAD156707')");
         },
         [](Merge& m, const std::string& log) {
             ExpectSoundAndroidStore(m.Transfer());
             Db db(m.Transfer(), true);
             auto media = [&](const char* key) {
                 return db.Rows("SELECT x.file_path, x.file_size, c.jid_row_id = j._id FROM message_media x JOIN "
                                "message m ON m._id = x.message_row_id JOIN chat c ON c._id = x.chat_row_id JOIN jid j "
                                "ON j.raw_string = '19198887386@s.whatsapp.net' WHERE m.key_id = '" +
                                std::string(key) + "'");
             };
             EXPECT_EQ(media("3A122E2C181DAD156707"),
                       (Rows{{"Media/WhatsApp Images/only-in-the-backup.jpg", "77", "1"}}));
             const Rows own = media("3AC10519F2AFF5B61D26");
             ASSERT_EQ(own.size(), 1u);
             EXPECT_NE(own[0][0], "Media/WhatsApp Images/both-have-one.jpg");
             EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE key_id IN ('3A122E2C181DAD156707', "
                              "'3AC10519F2AFF5B61D26')"),
                       2);
             EXPECT_NE(log.find("1 held messages given the backup's media row"), std::string::npos) << log;
         }},
        // The merge leaves a store of the form a store converted today has.
        {"the transfer store as an older build wrote it",
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             AsAnOlderBuildWroteIt(m.Transfer());
         },
         [](Merge& m, const std::string& log) {
             ExpectSoundAndroidStore(m.Transfer());
             EXPECT_EQ(ExpectAppIndexesAndViews(m.Transfer()), 28u);
             // The 32 converted messages and the 16 the backup adds.
             ExpectOpenReadersReadEvery(m.Transfer(), false, 48);
             EXPECT_NE(log.find("The store brought to the current form: dropped {chat_list, messages, "
                                "messages_quotes}, made {receipt_user, receipt_device, message_mentions, "
                                "deleted_chat_job, media_hash_thumbnail"),
                       std::string::npos)
                 << log;
         }},
        // A legacy table with a row is no table of ours to drop: the three stay
        // (the side tables are made all the same).
        {"a row in the transfer store's legacy messages table",
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             AsAnOlderBuildWroteIt(m.Transfer(), "INSERT INTO messages (key_remote_jid, key_from_me, key_id, data) "
                                                 "VALUES ('19198887386@s.whatsapp.net', 0, 'OLD-1', 'kept');");
         },
         [](Merge& m, const std::string& log) {
             ExpectSoundAndroidStore(m.Transfer());
             Db db(m.Transfer(), true);
             EXPECT_EQ(db.Rows("SELECT key_id, data FROM messages"), (Rows{{"OLD-1", "kept"}}));
             EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE name IN ('chat_list', 'messages_quotes', "
                              "'messages_key_index')"),
                       3);
             EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 48);
             for (const std::string& table : ReaderSideTables())
                 EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + table +
                                  "'"),
                           1)
                     << table;
             EXPECT_NE(log.find("The store's legacy message tables hold rows: kept as they are"), std::string::npos)
                 << log;
         }},
        // A store with a view over its legacy tables is none of ours: left in its own form.
        {"a view over the transfer store's legacy messages table",
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             AsAnOlderBuildWroteIt(m.Transfer(), "CREATE VIEW old_messages AS SELECT _id, key_id FROM messages;");
         },
         [](Merge& m, const std::string& log) {
             ExpectSoundAndroidStore(m.Transfer());
             Db db(m.Transfer(), true);
             EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE name IN ('chat_list', 'messages', "
                              "'messages_quotes', 'old_messages')"),
                       4);
             EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE name = 'jid_map'"), 0);
             EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 48);
             EXPECT_EQ(log.find("brought to the current form"), std::string::npos) << log;
         }},
        {"the transfer store's highest chat row removed, its messages left",
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             Db(m.Transfer()).Exec("DELETE FROM chat WHERE _id = (SELECT max(_id) FROM chat)");
         },
         [](Merge& m, const std::string& log) {
             Db db(m.Transfer(), true);
             // The removed chat's 22 messages still name its key, which no chat
             // the merge added took.
             EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE chat_row_id = 5"), 22);
             EXPECT_EQ(db.Int("SELECT count(*) FROM chat WHERE _id = 5"), 0);
             EXPECT_GT(db.Int("SELECT min(_id) FROM chat WHERE _id > 4"), 5);
             EXPECT_EQ(db.Int("SELECT count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON j._id "
                              "= c.jid_row_id WHERE j.raw_string = '19198887386@s.whatsapp.net'"),
                       7);  // the backup's own messages of that chat, none of the transfer store's
             EXPECT_NE(log.find("22 messages of the transfer store whose chat it lacks left as they are"),
                       std::string::npos)
                 << log;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merge m;
        m.CopyTransfer();
        c.arrange(m);
        const auto backupBefore = TreeState(m.backup.path());
        const size_t logStart = LogSize();
        ASSERT_EQ(m.Run(), 0u) << LogSince(logStart);
        EXPECT_EQ(TreeState(m.backup.path()), backupBefore);
        c.check(m, LogSince(logStart));
    }
}

// A stop asked for at any progress report before the merge commits ends it
// with 1315: the transfer store exactly as it was, no list handed out. One
// chat of 45,000 messages keeps the writer's loops busy past a report.
TEST(MergeAndroid, AStopAtAnyReportEndsWith1315AndLeavesTheStoreAsItWas) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    std::string rows = std::string(kBackupRows) +
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45000) "
                       "INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp, message_type, text_data, "
                       "sort_id) SELECT 1000 + i, 4, i % 2, 'MANY' || i, 1500000010000 + i, 0, 'm', 1000 + i FROM n;";
    Merge full;
    full.MakeBackup(rows);
    full.CopyTransfer();
    ASSERT_EQ(full.Run(), 0u);
    const size_t reports = full.progress.Values().size();
    ASSERT_GE(reports, 10u);
    int stopped = 0;
    for (size_t at = 1; at <= reports; ++at) {
        SCOPED_TRACE(at);
        Merge m;
        fs::create_directories(m.BackupStore().parent_path());
        fs::copy_file(full.BackupStore(), m.BackupStore());
        m.CopyTransfer();
        const auto before = TreeState(m.out.path());
        const uint32_t code = m.Run(kAccount, true, static_cast<int>(at));
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        if (code == ResultCode::kStopped) {
            ++stopped;
            EXPECT_EQ(TreeState(m.out.path()), before);
            EXPECT_TRUE(m.output.empty());
        } else {
            // Only a stop after the merge is whole comes too late.
            EXPECT_EQ(code, 0u);
            EXPECT_GE(at, reports - 1);
        }
    }
    EXPECT_EQ(stopped, static_cast<int>(reports) - 2);
}

// Merging twice adds nothing the second time: every backed-up message is then
// one the store holds, and the request hands out what the first one did.
TEST(MergeAndroid, ASecondMergeOfTheSameBackupAddsNothing) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(kBackupRows);
    m.CopyTransfer();
    ASSERT_EQ(m.Run(), 0u);
    const std::string firstOutput = m.output;
    const std::multiset<MessageId> once = MessageIds(m.Transfer());
    const auto firstRows = mergetest::AllRows(m.Transfer());
    const size_t logStart = LogSize();
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.output, firstOutput);
    EXPECT_EQ(MessageIds(m.Transfer()), once);
    EXPECT_EQ(mergetest::AllRows(m.Transfer()), firstRows);
    EXPECT_NE(LogSince(logStart).find("merged 0 messages (17 already in the store"), std::string::npos);
}

// What a host meets when the output folder's disk is full or read-only, or
// another app's store lies in place of the backup's: a code and a log line
// that name the cause, and the converted store byte for byte as it was.
TEST(MergeAndroid, FullOrReadOnlyDisksAndForeignStores) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    const std::string manyRows =
        std::string(kBackupRows) +
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45000) "
        "INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp, message_type, text_data, sort_id) "
        "SELECT 1000 + i, 4, i % 2, 'MANY' || i, 1500000010000 + i, 0, 'a longer text to fill pages', 1000 + i FROM n;";
    struct Case {
        const char* name;
        std::function<bool(Merge&, SmallDisk&)> arrange;  // false: cannot be arranged
        mergetest::Refused refused;
    };
    auto foreign = [](const char* dump) {
        return [dump](Merge& m, SmallDisk&) {
            fs::create_directories(m.BackupStore().parent_path());
            StoreFromSqlFile(m.BackupStore(), RealFixture(dump));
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
             m.MakeBackup(kBackupRows);
             disk.Fill(storeKib(m) / 2);
             return true;
         },
         {ResultCode::kInsertFailed, "for the merge's copy of the transfer store"}},
        // The rows do not fit: a write fails.
        {"the output folder's disk is full",
         [&manyRows, &storeKib](Merge& m, SmallDisk& disk) {
             m.MakeBackup(manyRows);
             disk.Fill(storeKib(m) + 200);
             return true;
         },
         {ResultCode::kInsertFailed, "No room left on the disk of the transfer store"}},
        // The rows fit, but the store could not take them in from its log.
        {"the output folder's disk has no room to take the merge in",
         [&storeKib](Merge& m, SmallDisk& disk) {
             m.MakeBackup(kBackupRows);
             disk.Fill(storeKib(m) + 200);
             return true;
         },
         {ResultCode::kInsertFailed, "to take the merge into the store"}},
        {"the output folder's disk is full to the last byte",
         [](Merge& m, SmallDisk& disk) {
             m.MakeBackup(kBackupRows);
             disk.Fill(0);
             return true;
         },
         {ResultCode::kInsertFailed, "No room left on the disk of"}},
        {"the output folder is read-only",
         [](Merge& m, SmallDisk& disk) {
             m.MakeBackup(kBackupRows);
             return disk.MakeReadOnly();
         },
         {ResultCode::kInsertFailed, "cannot be written: its folder is read-only"}},
        {"an SMS store in place of the backup's", foreign("ios11-sms.schema.sql"),
         {ResultCode::kQueryFailed, "is no WhatsApp store: it has no jid table"}},
        {"a LINE store in place of the backup's", foreign("line-android-gdrive-backup.schema.sql"),
         {ResultCode::kQueryFailed, "is no WhatsApp store: it has no message table"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(16 * 1024);
        if (!disk.ok()) GTEST_SKIP() << SmallDisk::SkipReason();
        Merge m;
        m.outFolder = disk.path();
        m.CopyTransfer();
        if (!c.arrange(m, disk)) {
            ADD_FAILURE() << "cannot arrange the case";
            continue;
        }
        const auto outBefore = TreeState(m.outFolder);
        const auto backupBefore = TreeState(m.backup.path());
        const size_t logStart = LogSize();
        const uint32_t code = m.Run();
        mergetest::ExpectRefused(c.refused, code, LogSince(logStart), m.output, outBefore, TreeState(m.outFolder), backupBefore,
                                 TreeState(m.backup.path()));
    }
}

// Many chats: the progress moves on with every chat, however many there are.
TEST(MergeAndroid, ProgressMovesWithEveryChat) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    std::string rows;
    for (int i = 1; i <= 40; ++i) {
        const std::string n = std::to_string(i);
        rows += "INSERT INTO jid (_id, user, server, type, raw_string) VALUES (" + n + ", '49160000" + n +
                "', 's.whatsapp.net', 0, '49160000" + n + "@s.whatsapp.net');\n";
        rows += "INSERT INTO chat (_id, jid_row_id, hidden) VALUES (" + n + ", " + n + ", 0);\n";
        rows += "INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp, message_type, text_data, sort_id) "
                "VALUES (" + n + ", " + n + ", 1, 'P" + n + "', 1600000000000, 0, 'hi', " + n + ");\n";
    }
    m.MakeBackup(rows);
    m.CopyTransfer();
    ASSERT_EQ(m.Run(), 0u);
    // 5, 20, 24, two values per chat (the 40 backed-up and the 5 converted ones)
    // up to 59, 63, ...: with 90 steps over the 35 percent of the chats, the host
    // sees every whole percent between 24 and 59 pass, once each.
    ExpectRequestProgressShape(m.progress);
    const std::vector<double> values = m.progress.Values();
    const auto chats = std::count_if(values.begin(), values.end(), [](double v) { return v > 24 && v <= 59; });
    EXPECT_GE(chats, 34);
    EXPECT_LE(chats, 35);
    EXPECT_EQ(MessageIds(m.Transfer()).size(), 32u + 40u);
}

// Calls travel with their messages once the backup links them (a later app's
// "message_call_log"): re-keyed, one the transfer store holds is not added
// again, one whose peer the backup lacks is left out with its links, and no
// row names a call that is not there.
TEST(MergeAndroid, CallsOfMergedMessagesAreCopiedOnceAndNothingNamesAMissingCall) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(R"(
CREATE TABLE message_call_log (message_row_id INTEGER PRIMARY KEY, call_log_row_id INTEGER);
INSERT INTO jid (_id, user, server, type, raw_string) VALUES
    (1, '19198887386', 's.whatsapp.net', 0, '19198887386@s.whatsapp.net'),
    (4, '19195794674', 's.whatsapp.net', 0, '19195794674@s.whatsapp.net');
INSERT INTO chat (_id, jid_row_id, hidden) VALUES (1, 1, 0);
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, timestamp, message_type, sort_id) VALUES
    (80, 1, 0, 'BK-CALL-80', 0, 1683043010000, 90, 80), (81, 1, 1, 'BK-CALL-81', 0, 1683043020000, 90, 81),
    (82, 1, 0, 'BK-CALL-82', 0, 1683043030000, 90, 82), (83, 1, 0, 'BK-CALL-83', 0, 1683043040000, 90, 83),
    (84, 1, 0, 'BK-CALL-84', 0, 1683043045000, 90, 84);
INSERT INTO message_call_log (message_row_id, call_log_row_id) VALUES (80, 500), (81, 501), (82, 502), (83, 503),
    (84, 500);
INSERT INTO call_log (_id, jid_row_id, from_me, call_id, transaction_id, timestamp, video_call, duration,
                      call_result, bytes_transferred, group_jid_row_id, is_joinable_group_call,
                      call_creator_device_jid_row_id, call_random_id) VALUES
    (500, 1, 0, 'CALL-A', 1, 1683043010000, 0, 65, 5, 1000, 0, 0, 0, 'R-A'),
    (501, 1, 1, 'CALL-B', 2, 1683043020000, 1, 10, 5, 100, 0, 0, 0, 'R-B'),
    (502, 999, 0, 'CALL-C', 3, 1683043030000, 0, 0, 2, 0, 0, 0, 0, 'R-C');
INSERT INTO call_log_participant_v2 (call_log_row_id, jid_row_id, call_result) VALUES
    (500, 4, 5), (500, 0, 5), (501, 4, 5), (502, 4, 2);
)");
    m.CopyTransfer();
    {
        // The converted store holds call B already (a call of the iOS call history).
        Db transfer(m.Transfer());
        transfer.Exec("INSERT INTO call_log (_id, jid_row_id, from_me, call_id, transaction_id, timestamp) "
                      "SELECT 7, _id, 1, 'CALL-B', 2, 1683043020000 FROM jid "
                      "WHERE raw_string = '19198887386@s.whatsapp.net'");
    }
    ASSERT_EQ(m.Run(), 0u);
    ExpectSoundAndroidStore(m.Transfer());
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Rows("SELECT c._id, j.raw_string, c.from_me, c.call_id, c.duration, c.call_result, c.call_random_id, "
                      "c.group_jid_row_id, c.call_creator_device_jid_row_id, c.call_link_row_id, "
                      "ifnull(c.call_type, 'null') FROM call_log c JOIN jid j ON j._id = c.jid_row_id ORDER BY c._id"),
              (Rows{{"7", "19198887386@s.whatsapp.net", "1", "CALL-B", "NULL", "NULL", "NULL", "0", "0", "0", "null"},
                    {"8", "19198887386@s.whatsapp.net", "0", "CALL-A", "65", "5", "R-A", "0", "0", "0", "null"}}));
    EXPECT_EQ(db.Rows("SELECT m.key_id, l.call_log_row_id FROM message_call_log l JOIN message m ON "
                      "m._id = l.message_row_id ORDER BY m.key_id"),
              (Rows{{"BK-CALL-80", "8"}, {"BK-CALL-81", "7"}, {"BK-CALL-84", "8"}}));
    EXPECT_EQ(db.Rows("SELECT p.call_log_row_id, j.raw_string, p.call_result FROM call_log_participant_v2 p JOIN jid j "
                      "ON j._id = p.jid_row_id"),
              (Rows{{"8", "19195794674@s.whatsapp.net", "5"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE key_id LIKE 'BK-CALL-%'"), 5);
}

// What fails, fails with its code and leaves the converted store as it was.
TEST(MergeAndroid, FailuresReturnTheirCodeAndLeaveTheConvertedStoreAsItWas) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    struct Case {
        const char* name;
        uint32_t code;
        std::function<void(Merge&)> setup;
        bool unchanged;
        const char* logged = "";
    };
    const std::vector<Case> cases = {
        {"no backup store", ResultCode::kNotFound, [](Merge&) {}, true},
        {"backup store is not SQLite", ResultCode::kStoreOpenFailed,
         [](Merge& m) { WriteFile(m.BackupStore(), std::string(8192, 'x')); }, true},
        {"backup store cut short", ResultCode::kStoreOpenFailed,
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             fs::resize_file(m.BackupStore(), fs::file_size(m.BackupStore()) / 2);
         },
         true},
        {"backup store without either message table", ResultCode::kQueryFailed,
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             Db(m.BackupStore()).Exec("DROP VIEW IF EXISTS message_view; DROP TABLE message; DROP TABLE messages");
         },
         true},
        // Whole in its schema and length, broken in a page of its messages:
        // the walk over them fails, it does not end as if the chat had no more.
        {"backup store damaged in a page of its messages", ResultCode::kQueryFailed,
         [](Merge& m) {
             m.MakeBackup(std::string(kBackupRows) +
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                          "INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp, message_type, "
                          "text_data, sort_id) SELECT 1000 + i, 4, i % 2, 'MANY' || i, 1500000010000 + i, 0, "
                          "printf('%.200c', 'a'), 1000 + i FROM n;");
             mergetest::DamagePagesOfMessages(m.BackupStore());
         },
         true, "Sqlite error message:{database disk image is malformed} !!! Query Failed"},
        {"no converted store", ResultCode::kNotFound,
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             fs::remove(m.Transfer());
         },
         true},
        {"converted store without a table the merge writes", ResultCode::kPrepareFailed,
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             Db(m.Transfer()).Exec("DROP TABLE message_vcard");
         },
         true},
        // Side tables the backup lacks have no rows: the merge goes on without them.
        {"backup store without side tables", ResultCode::kSuccess,
         [](Merge& m) {
             m.MakeBackup(kBackupRows);
             Db(m.BackupStore())
                 .Exec("DROP TABLE message_media; DROP TABLE message_text; DROP TABLE message_vcard; "
                       "DROP TABLE message_system_chat_participant; DROP TABLE group_participant_user");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merge m;
        m.CopyTransfer();
        c.setup(m);
        const std::map<std::string, std::string> before = TreeState(m.out.path());
        const auto backupBefore = TreeState(m.backup.path());
        const size_t logStart = LogSize();
        EXPECT_EQ(m.Run(), c.code);
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(TreeState(m.backup.path()), backupBefore);
        if (c.unchanged) {
            EXPECT_EQ(TreeState(m.out.path()), before);
            EXPECT_TRUE(m.output.empty());
        } else {
            ExpectSoundAndroidStore(m.Transfer());
            EXPECT_EQ(MessageIds(m.Transfer(), " WHERE m.key_id LIKE 'BK-%'").size(), 16u);
        }
    }
}

// A converted store another connection is writing cannot take the merge: the
// merge fails with its code and the store keeps what it held.
TEST(MergeAndroid, AConvertedStoreThatCannotBeWrittenIsLeftAsItWas) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(kBackupRows);
    m.CopyTransfer();
    const std::string before = ReadFile(m.Transfer());
    {
        Db locker(m.Transfer());
        locker.Exec("BEGIN IMMEDIATE");
        const size_t logStart = LogSize();
        EXPECT_EQ(m.Run(), ResultCode::kInsertFailed);
        // Known before anything is done: no copy of the store is made.
        EXPECT_NE(LogSince(logStart).find("another connection is writing it"), std::string::npos);
        EXPECT_EQ(m.progress.Values(), std::vector<double>{});
        EXPECT_FALSE(fs::exists(m.Transfer().string() + ".partial"));
        EXPECT_TRUE(m.output.empty());
        locker.Exec("ROLLBACK");
    }
    EXPECT_EQ(ReadFile(m.Transfer()), before);
    EXPECT_EQ(MessageIds(m.Transfer()).size(), 32u);
}

// A reader that holds the converted store open (within a read transaction
// and after it) keeps reading the store as it was: the merged one takes the
// name as a new file, and the merge is made.
TEST(MergeAndroid, AReaderHoldingTheStoreOpenKeepsItsOldFile) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(kBackupRows);
    m.CopyTransfer();
    Db reader(m.Transfer(), true);
    reader.Exec("BEGIN");
    ASSERT_EQ(reader.Int("SELECT count(*) FROM message"), 32);
    EXPECT_EQ(m.Run(), 0u);
    EXPECT_EQ(reader.Int("SELECT count(*) FROM message"), 32);
    reader.Exec("COMMIT");
    EXPECT_EQ(reader.Int("SELECT count(*) FROM message"), 32);
    EXPECT_EQ(MessageIds(m.Transfer()).size(), 32u + 16u);
    ExpectSoundAndroidStore(m.Transfer());
}

// The merge writes through no link: a link in the converted store's place
// (to a store elsewhere, or to nothing) or at one of its logs is refused with
// 1300 before anything is written, the files they point at unchanged.
TEST(MergeAndroid, ALinkAtTheConvertedStoreOrItsLogsIsRefused) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    const struct Case {
        const char* suffix;  // where the link is planted, beside the store's name
        bool dangling;
    } cases[] = {{"", false}, {"", true}, {"-wal", false}, {"-shm", false}, {"-journal", false}, {"-journal", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a link at msgstore.db") + c.suffix + (c.dangling ? " to nothing" : ""));
        Merge m;
        m.MakeBackup(kBackupRows);
        m.CopyTransfer();
        mergetest::ExpectLinkRefused(c.suffix, c.dangling, m.Transfer(), m.out.path(), [&m](std::string* output) {
            const uint32_t code = m.Run();
            *output = m.output;
            return code;
        });
    }
}

// A merge killed at any moment (the process ended at once, at a progress
// report or between the fold of the merged copy's log and its rename) leaves
// the store file, read alone, whole: the store as it was (byte for byte)
// until the merged copy takes its name, the whole merge from then on. The next
// merge clears the copy a killed one left and ends as a merge does.
TEST(MergeAndroid, AKilledMergeLeavesTheStoreWholeAndTheNextOneMerges) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge full;
    full.MakeBackup(kBackupRows);
    full.CopyTransfer();
    ASSERT_EQ(full.Run(), 0u);
    const std::multiset<MessageId> merged = MessageIds(full.Transfer());
    const mergetest::StoreStates states({"message", "chat", "jid", "message_media"}, ConvertedRealStore(),
                                        full.Transfer());
    for (const KillPoint& point : mergetest::MergeKillPoints({
             {"with the store's copy made", AtReportFrom(5), false},
             {"reading the messages", AtReportFrom(24), false},
             {"writing the chats", AtReportFrom(63), false},
             {"committed in the copy's log", AtReportFrom(85), false},
         })) {
        SCOPED_TRACE(point.when);
        Merge m;
        fs::create_directories(m.BackupStore().parent_path());
        fs::copy_file(full.BackupStore(), m.BackupStore());
        m.CopyTransfer();
        const int status = RunEndedAt(point, m.progress, [&m] { return m.Run(); }, mergetest::EndBeforeTheRename);
        ASSERT_EQ(status, kEndedByTest);
        states.ExpectLeftByAKill(point, m.Transfer());

        ASSERT_EQ(m.Run(), 0u);
        EXPECT_EQ(m.output, full.output);
        EXPECT_EQ(MessageIds(m.Transfer()), merged);
        EXPECT_EQ(ReadAlone(m.Transfer(), states.tables), states.merged);
        for (const auto& entry : fs::directory_iterator(m.out.path()))
            EXPECT_EQ(entry.path().filename(), "msgstore.db") << entry.path() << " is left in the output folder";
    }
}

// The request's own checks, and the host's route to the merge.
TEST(MergeAndroid, RequestChecksAndTheHostRoute) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(kBackupRows);
    m.CopyTransfer();
    const std::string before = ReadFile(m.Transfer());
    EXPECT_EQ(m.Run(nullptr), ResultCode::kAccountMismatch);
    EXPECT_EQ(m.Run(""), ResultCode::kAccountMismatch);
    EXPECT_EQ(m.Run("", false), ResultCode::kAccountMismatch);
    EXPECT_EQ(m.Run(kAccount, false), ResultCode::kSuccess);
    EXPECT_TRUE(m.output.empty());
    EXPECT_EQ(ReadFile(m.Transfer()), before);

    TempDir log;
    std::string output;
    ASSERT_EQ(AdbCommand(FERRYWELL_HOST_PATH,
                         {"--lib", FERRYWELL_LIBRARY_PATH, "--log", log.str(), "--request", "merge", "--type", "1",
                          "--backup", m.backup.str(), "--out", m.out.str(), "--account", kAccount, "--resource",
                          m.resources.str()},
                         output, true),
              0);
    EXPECT_NE(output.find("\"media_restore\" : null"), std::string::npos) << output;
    EXPECT_NE(output.find("result: 0 (success)\n"), std::string::npos) << output;
    EXPECT_EQ(MessageIds(m.Transfer()).size(), 32u + 16u);  // no "-wal" rows in this backup
}

// A merge of as many messages as the store holds sets the app's ordinary
// message and media indexes aside while its rows go in: the merged store ends
// with every one of them, built over all its rows.
TEST(MergeAndroid, ALargeMergeEndsWithTheIndexesItSetAside) {
    REQUIRE_REAL_STORES_AND_MANIFEST();
    Merge m;
    m.MakeBackup(R"(
INSERT INTO jid (_id, user, server, type, raw_string) VALUES
    (1, '4915100000001', 's.whatsapp.net', 0, '4915100000001@s.whatsapp.net');
INSERT INTO chat (_id, jid_row_id, hidden, created_timestamp, sort_timestamp) VALUES (1, 1, 0, 1500000000000, 1500020000000);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, message_type, text_data,
                     sort_id)
SELECT i, 1, i % 2, 'BK-' || i, 0, 0, 1500000000000 + i, CASE WHEN i % 10 = 0 THEN 1 ELSE 0 END,
       CASE WHEN i % 10 = 0 THEN NULL ELSE 'message ' || i END, i FROM n;
INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_size, mime_type, file_hash)
SELECT _id, 1, 'Media/WhatsApp Images/IMG-' || _id || '.jpg', 1000, 'image/jpeg', 'hash' || _id FROM message
WHERE message_type = 1;
)");
    m.CopyTransfer();
    const size_t logStart = LogSize();
    ASSERT_EQ(m.Run(), 0u) << LogSince(logStart);
    EXPECT_NE(LogSince(logStart).find("indexes set aside for 20000 backed-up messages"), std::string::npos);
    ExpectSoundAndroidStore(m.Transfer());
    EXPECT_EQ(ExpectAppIndexesAndViews(m.Transfer()), 28u);
    Db db(m.Transfer(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 32 + 20000);
    EXPECT_EQ(db.Int("SELECT count(*) FROM message_media WHERE file_path LIKE '%IMG-%'"), 2000);

    // The index build and the commit, a large merge's last half of the time,
    // get their share of the bar: the indexes from 61 (the calls) up to 88,
    // the commit 99, not the three percent of a merge that keeps its indexes.
    const std::vector<double> values = m.progress.Values();
    ASSERT_GE(values.size(), 4u);
    EXPECT_EQ(std::vector<double>(values.end() - 2, values.end()), (std::vector<double>{99, 100}));
    const auto calls = std::find(values.begin(), values.end(), 61.0);
    ASSERT_NE(calls, values.end());
    ASSERT_GE(values.end() - calls, 4);
    EXPECT_GT(*(calls + 1), 61);
    EXPECT_DOUBLE_EQ(*(values.end() - 3), 88);
    for (auto value = values.begin(); value != calls; ++value) EXPECT_LE(*value, 60) << value - values.begin();
    ExpectRequestProgressShape(m.progress);
}
