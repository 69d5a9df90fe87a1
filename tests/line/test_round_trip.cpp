// A LINE history that goes from Android to iOS (RestoreLine type 2), is placed in
// an iTunes-style backup as the host would, and comes back (type 1) keeps every
// message with its chat, sender, text and time, every group with its name,
// creator, creation time and members, every contact's name, and every chat's
// kind (a room stays a room) and notification setting.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "IosLineBackupFixture.h"
#include "LineRequestSupport.h"
#include "common/ResultCodes.h"
#include "lib_ferrywell.h"

using namespace testsupport;
using namespace linetest;

namespace {

// Milliseconds. Message n is stamped T + n * 1000, so each message has its own second and a
// swapped time would show.
constexpr int64_t T = 1700000000000;

// The tables real stores carry besides the four of LINE's chat backup, with the
// newer columns those stores have.
constexpr const char* kAndroidExtraTables = R"SQL(
CREATE TABLE contacts (m_id TEXT PRIMARY KEY, contact_id TEXT, contact_key TEXT, name TEXT, phonetic_name TEXT, server_name TEXT, addressbook_name TEXT, custom_name TEXT, status_msg TEXT, is_unread_status_msg INTEGER, picture_status TEXT, picture_path TEXT, relation INTEGER, status INTEGER, is_first INTEGER, capable_flags INTEGER, contact_kind INTEGER, contact_type INTEGER, buddy_category INTEGER, buddy_icon_type INTEGER, is_on_air INTEGER, hidden INTEGER, favorite INTEGER, updated_time INTEGER, created_time INTEGER NOT NULL, recommend_params TEXT, profile_music TEXT, profile_update_highlight_time INTEGER DEFAULT 0, contact_sync_request_time INTEGER DEFAULT 0, on_air_label INTEGER DEFAULT 0, video_profile TEXT, schema_ver INTEGER DEFAULT 0, status_msg_meta_data TEXT, avatar_profile_info TEXT, friend_ringtone TEXT, friend_ringbacktone TEXT, nft_profile INTEGER, picture_source TEXT);
CREATE TABLE groups (id TEXT PRIMARY KEY, name TEXT, picture_status TEXT, creator TEXT, status INTEGER, is_first INTEGER, display_type INTEGER, accepted_invitation_time INTEGER, updated_time INTEGER, created_time INTEGER NOT NULL, prevented_joinby_ticket INTEGER DEFAULT 0, invitation_ticket TEXT, favorite_timestamp INTEGER DEFAULT 0, invitation_enabled INTEGER NOT NULL, can_add_member_as_friend INTEGER NOT NULL, can_invite_by_ticket INTEGER NOT NULL, is_auto_name INTEGER);
CREATE TABLE membership (id TEXT NOT NULL, m_id TEXT NOT NULL, is_accepted INTEGER NOT NULL, updated_time INTEGER NOT NULL, created_time INTEGER NOT NULL, PRIMARY KEY(id, m_id));
)SQL";

// Opening and closing a store folds its write-ahead log in, as the host does
// before it copies a store into a backup.
void FoldLog(const fs::path& store) {
    {
        // TRUNCATE copies the log into the store and cuts the log to zero bytes. The block closes
        // the connection before the size is looked at; a log that is gone and one that is empty
        // both pass.
        Db db(store);
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    EXPECT_FALSE(fs::exists(store.string() + "-wal") && fs::file_size(store.string() + "-wal") > 0) << store;
}

using Row = std::vector<std::string>;

}  // namespace

TEST(LineRoundTrip, AndroidToIosAndBackKeepsTheHistory) {
    REQUIRE_MANIFEST_SCHEMA();
    const fs::path fixture = RealFixture("line-android-gdrive-backup.schema.sql");
    if (!fs::exists(fixture)) GTEST_SKIP() << "shared fixture line-android-gdrive-backup.schema.sql is not present";
    TempDir dir;
    const std::string account = Mid('a'), alice = Mid('1'), bob = Mid('2'), carol = Mid('3');
    // The leading letter differs by kind: "c" for the group, "r" for the room. Their chat rows
    // carry types 3 and 2, and one-to-one chats type 1.
    const std::string family = "c" + std::string(32, '9');
    const std::string room = "r" + std::string(32, '8');
    // 4993 characters but 4997 bytes, since each of the two closing signs takes three bytes in
    // UTF-8. A cut anywhere, or a length counted in the wrong unit, would lose the end of the
    // text.
    const std::string longText = std::string(4990, 'y') + " ✨✨";

    // The Android history.
    const fs::path android = dir / "android";
    fs::create_directories(android);
    const fs::path source = android / "naver_line";
    StoreFromSqlFile(source, fixture);
    // Added to the same store after the fixture's tables, since contacts, groups and membership
    // are filled below.
    StoreFromSql(source, kAndroidExtraTables);
    {
        Db db(source);
        auto chat = [&](const std::string& id, int type, int notification) {
            db.Exec("INSERT INTO chat (chat_id, owner_mid, last_created_time, message_count, read_message_count, "
                    "type, is_notification, is_archived) VALUES (" +
                    SqlText(id) + ", " + SqlText(account) + ", '" + std::to_string(T) + "', 0, 0, " + std::to_string(type) +
                    ", " + std::to_string(notification) + ", 0)");
        };
        // Alerts are on for two chats and off for two, so a converter that wrote one fixed value
        // would fail. The third chat is the account's chat with itself.
        chat(alice, 1, 1);
        chat(family, 3, 0);
        chat(account, 1, 1);
        chat(room, 2, 0);
        auto contact = [&](const std::string& mid, const std::string& name) {
            db.Exec("INSERT INTO contacts (m_id, name, relation, status, updated_time, created_time, "
                    "friend_ringtone, nft_profile) VALUES (" +
                    SqlText(mid) + ", " + SqlText(name) + ", 0, 0, " + std::to_string(T) + ", " + std::to_string(T) +
                    ", 'ring', 0)");
        };
        contact(alice, "Alice 🌸");
        contact(bob, "בוב");
        // Both kinds of quote are in the name; SqlText has to escape the single one for the INSERT
        // to parse, and the name must return unchanged.
        contact(carol, "Carol \"C\" O'Neil");
        // The time ends in 123 milliseconds, so rounding to whole seconds on the way would be
        // seen. updated_time and created_time get the same value, which the comparison of groups
        // at the end relies on.
        db.Exec("INSERT INTO groups (id, name, creator, status, updated_time, created_time, invitation_enabled, "
                "can_add_member_as_friend, can_invite_by_ticket, is_auto_name) VALUES (" +
                SqlText(family) + ", 'Family 👨‍👩‍👧', " + SqlText(bob) + ", 0, 1690000000123, 1690000000123, 1, 1, 1, 0)");
        for (const std::string& mid : {alice, bob, carol})
            db.Exec("INSERT INTO membership VALUES (" + SqlText(family) + ", " + SqlText(mid) + ", 1, 1690000000123, 1690000000123)");
        // Empty or zero stands for absent: an empty sender or content, a zero coordinate and a
        // null parameter are all written as NULL. A message without a sender is one the account
        // itself wrote.
        struct Message {
            int id;
            std::string chat, from, content;
            int type, status, attach;
            const char* parameter;
            int64_t latitude, longitude;
        };
        // Each row covers a case of its own: quotes and emoji, long text, a sticker (attachment
        // 7), a call (6), a location (15), a message with status 4, right-to-left text, then the
        // group, self and room chats with and without a sender.
        const std::vector<Message> messages = {
            {1, alice, alice, "Hello 🌸 \"quoted\" 'single'", 1, 3, 0, nullptr, 0, 0},
            {2, alice, "", longText, 1, 3, 0, nullptr, 0, 0},
            {3, alice, alice, "", 5, 3, 7, "STKID\t52002734\tSTKPKGID\t11537\tSTKVER\t1\tSTKTXT\t[Sticker]\t", 0, 0},
            {4, alice, "", "", 4, 3, 6, "DURATION\t65000\tRESULT\tNORMAL\tTYPE\tV\tCAUSE\t16\t", 0, 0},
            {5, alice, alice, "Tokyo Station", 1, 3, 15, nullptr, 35681236, 139767125},
            {6, alice, "", "did not go out", 1, 4, 0, nullptr, 0, 0},
            {7, family, bob, "שלום עולם", 1, 3, 0, nullptr, 0, 0},
            {8, family, carol, "hi all", 1, 3, 0, nullptr, 0, 0},
            {9, family, "", "me too", 1, 3, 0, nullptr, 0, 0},
            {10, account, "", "note to self", 1, 3, 0, nullptr, 0, 0},
            {11, room, bob, "in the room", 1, 3, 0, nullptr, 0, 0},
            {12, room, "", "me as well", 1, 3, 0, nullptr, 0, 0},
        };
        for (const Message& m : messages) {
            const std::string location = m.attach == 15 ? "'Tokyo Station', '1 Chome Marunouchi'" : "NULL, NULL";
            // The times go in as quoted text, so the comparison query casts them. Message 7 gets
            // server_id '7007' and created_time '1700000007000'.
            db.Exec("INSERT INTO chat_history (id, server_id, type, chat_id, from_mid, content, created_time, "
                    "delivered_time, status, read_count, location_name, location_address, location_latitude, "
                    "location_longitude, attachement_image, attachement_type, parameter) VALUES (" +
                    std::to_string(m.id) + ", '" + std::to_string(7000 + m.id) + "', " + std::to_string(m.type) +
                    ", " + SqlText(m.chat) + ", " + (m.from.empty() ? "NULL" : SqlText(m.from)) + ", " +
                    (m.content.empty() ? "NULL" : SqlText(m.content)) + ", '" + std::to_string(T + m.id * 1000) + "', '" +
                    std::to_string(T + m.id * 1000) + "', " + std::to_string(m.status) + ", 0, " + location + ", " +
                    (m.latitude ? std::to_string(m.latitude) : "NULL") + ", " +
                    (m.longitude ? std::to_string(m.longitude) : "NULL") + ", 0, " + std::to_string(m.attach) + ", " +
                    (m.parameter ? SqlText(m.parameter) : "NULL") + ")");
        }
    }

    // Android to iOS.
    const fs::path iosOut = dir / "ios";
    ASSERT_EQ(RunLine(2, android, iosOut, dir / "temp2"), ResultCode::kSuccess);
    ASSERT_TRUE(fs::exists(iosOut / "Line.sqlite"));
    ASSERT_TRUE(fs::exists(iosOut / "UnifiedGroup.sqlite"));
    // Only the main file of each store is read into the backup below. Rows still sitting in a
    // write-ahead log would be left behind, so both logs are folded first.
    FoldLog(iosOut / "Line.sqlite");
    FoldLog(iosOut / "UnifiedGroup.sqlite");
    {
        // ZALERT 1: alerts on, as Android's is_notification 1.
        Db ios(iosOut / "Line.sqlite", true);
        Db android(source, true);
        // Both sides are sorted by chat id, so the lists match row by row and a chat lost or added
        // fails as well.
        EXPECT_EQ(ios.Rows("SELECT ZMID, ZALERT FROM ZCHAT ORDER BY ZMID"),
                  android.Rows("SELECT chat_id, is_notification FROM chat ORDER BY chat_id"));
    }

    // The host puts the stores into the backup, where the app finds them.
    BackupBuilder backup(dir / "backup");
    backup.AddFile(kGroupDomain, "Library/Preferences/group.com.linecorp.line.plist", PreferencesList(account));
    backup.AddFile(kGroupDomain, StoreRelative(account, "Line.sqlite"), ReadFile(iosOut / "Line.sqlite"));
    backup.AddFile(kGroupDomain, StoreRelative(account, "UnifiedGroup.sqlite"),
                   ReadFile(iosOut / "UnifiedGroup.sqlite"));
    // Comes after the last AddFile, so that the manifest covers all three files.
    backup.WriteManifest();

    // And back.
    const fs::path back = dir / "back";
    ASSERT_EQ(RunLine(1, backup.folder(), back, dir / "temp1"), ResultCode::kSuccess);
    // The comparison is against the Android store the history started from, not against the iOS
    // stores in between.
    Db before(source, true);
    Db after(back / "naver_line", true);
    EXPECT_EQ(after.Text("PRAGMA integrity_check"), "ok");

    // NULL is turned into the word 'NULL' so that an absent sender or text differs from an empty
    // one. A location is compared by its place instead of its content: message 5 gives "Tokyo
    // Station|1 Chome Marunouchi|35681236,139767125", where a coordinate off by one digit fails.
    // Ids are selected too, so they must survive both conversions.
    const std::string messages =
        "SELECT chat_id, id, COALESCE(from_mid, 'NULL'), CAST(created_time AS INTEGER), "
        "CASE WHEN attachement_type = 15 THEN location_name || '|' || location_address || '|' || location_latitude "
        "|| ',' || location_longitude ELSE COALESCE(content, 'NULL') END FROM chat_history ORDER BY chat_id, id";
    const std::vector<Row> original = before.Rows(messages);
    // Guards the next check: two empty results would be equal too.
    EXPECT_EQ(original.size(), 12u);
    EXPECT_EQ(after.Rows(messages), original);
    // Stickers and calls keep their parameters; calls stay calls.
    EXPECT_NE(after.Text("SELECT parameter FROM chat_history WHERE id = 3").find("STKID\t52002734\t"),
              std::string::npos);
    EXPECT_NE(after.Text("SELECT parameter FROM chat_history WHERE id = 3").find("STKPKGID\t11537\t"),
              std::string::npos);
    const std::string call = after.Text("SELECT parameter FROM chat_history WHERE id = 4");
    // Single pairs are looked for, not the whole text, so other pairs and their order may differ.
    // The closing tab makes the value exact: 650001 would not match.
    EXPECT_NE(call.find("DURATION\t65000\t"), std::string::npos) << call;
    EXPECT_NE(call.find("RESULT\tNORMAL\t"), std::string::npos) << call;
    EXPECT_EQ(after.Text("SELECT attachement_type FROM chat_history WHERE id = 4"), "6");
    EXPECT_EQ(after.Text("SELECT status FROM chat_history WHERE id = 6"), "4");

    EXPECT_EQ(after.Rows("SELECT m_id, name FROM contacts ORDER BY m_id"),
              before.Rows("SELECT m_id, name FROM contacts ORDER BY m_id"));
    // The room is kept as a group of the iOS group store, and so comes back
    // among the groups too.
    EXPECT_EQ(after.Rows("SELECT id, name, creator, created_time FROM groups WHERE id != " + SqlText(room) +
                         " ORDER BY id"),
              before.Rows("SELECT id, name, creator, updated_time FROM groups ORDER BY id"));
    // No filter for the room here, unlike the groups above: the room had no membership rows at the
    // start and must come back without any.
    EXPECT_EQ(after.Rows("SELECT id, m_id FROM membership ORDER BY id, m_id"),
              before.Rows("SELECT id, m_id FROM membership ORDER BY id, m_id"));
    const std::string chats = "SELECT chat_id, type, is_notification FROM chat ORDER BY chat_id";
    // The type column is what proves that the room is still type 2, although it is also listed
    // among the groups.
    EXPECT_EQ(after.Rows(chats), before.Rows(chats));
}
