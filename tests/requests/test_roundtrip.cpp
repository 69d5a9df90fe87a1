// Android -> iOS -> Android through the exported functions: a store of the real
// 2021 Android schema converted to iOS (RestoreWhatsApp type 2), the result made
// an iOS backup and converted back (type 1). Each kind a user sees in a chat
// comes back as the newer Android schema holds it, read with plain SQL joins:
// replies with their quote, missed calls with their log rows, locations, contact
// cards and media rows, one case table per kind.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "AndroidStoreChecks.h"
#include "IosBackupFixture.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Two one-to-one chats and a group, and in them each kind once or more: texts
// in both directions and in the group, replies (to an own and a received text,
// in the group to a member's text and to an image), missed voice and video
// calls, a location with and without a place, one and several contact cards, a
// media row of every file kind, and group events.
const char* const kRows = R"(
    INSERT INTO jid (_id, user, server, raw_string, type) VALUES
        (1, '491700000001', 's.whatsapp.net', '491700000001@s.whatsapp.net', 0),
        (2, '491700000002', 's.whatsapp.net', '491700000002@s.whatsapp.net', 0),
        (3, '491700000001-1600000000', 'g.us', '491700000001-1600000000@g.us', 1),
        (4, '491700000003', 's.whatsapp.net', '491700000003@s.whatsapp.net', 0);
    INSERT INTO chat (_id, jid_row_id, subject, archived, unseen_row_count, sort_timestamp) VALUES
        (10, 1, NULL, 0, 0, 1612123299000), (11, 2, 'Bob', 0, 0, 1612123399000), (12, 3, 'Family', 0, 0, 1612123499000);
    INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES
        (3, 1, 2), (3, 2, 0), (3, 4, 1);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                         message_type, text_data) VALUES
        (1, 10, 0, 't1', NULL, 0, 1612123200000, 1612123200000, 0, 'Hello'),
        (2, 10, 1, 't2', NULL, 13, 1612123201000, 1612123201000, 0, 'Hi there'),
        (3, 10, 1, 'r1', NULL, 13, 1612123202000, 1612123202000, 0, 'answering hello'),
        (4, 10, 0, 'r2', NULL, 0, 1612123203000, 1612123203000, 0, 'answering hi'),
        (5, 10, 0, 'c1', NULL, 0, 1612123204000, 1612123204000, 10, NULL),
        (6, 10, 0, 'c2', NULL, 0, 1612123205000, 1612123205000, 10, NULL),
        (7, 10, 0, 'l1', NULL, 0, 1612123206000, 1612123206000, 5, NULL),
        (8, 10, 1, 'l2', NULL, 13, 1612123207000, 1612123207000, 5, NULL),
        (9, 10, 0, 'v1', NULL, 0, 1612123208000, 1612123208000, 4, NULL),
        (10, 10, 0, 'v2', NULL, 0, 1612123209000, 1612123209000, 14, NULL),
        (11, 10, 0, 'i1', NULL, 0, 1612123210000, 1612123210000, 1, 'a caption'),
        (12, 10, 1, 'a1', NULL, 13, 1612123211000, 1612123211000, 2, NULL),
        (13, 10, 0, 'm1', NULL, 0, 1612123212000, 1612123212000, 3, NULL),
        (14, 10, 0, 'd1', NULL, 0, 1612123213000, 1612123213000, 9, NULL),
        (15, 10, 0, 'g1', NULL, 0, 1612123214000, 1612123214000, 13, NULL),
        (16, 10, 1, 's1', NULL, 13, 1612123215000, 1612123215000, 20, NULL),
        (17, 11, 0, 'b1', NULL, 0, 1612123300000, 1612123300000, 0, 'Moin'),
        (18, 12, 0, 'f1', 2, 0, 1612123400000, 1612123400000, 0, 'from bob'),
        (19, 12, 1, 'f2', NULL, 13, 1612123401000, 1612123401000, 0, 'answering bob'),
        (20, 12, 0, 'f3', 4, 0, 1612123402000, 1612123402000, 1, NULL),
        (21, 12, 0, 'f4', 2, 0, 1612123403000, 1612123403000, 0, 'about the photo'),
        (22, 12, 0, 'c3', 4, 0, 1612123404000, 1612123404000, 10, NULL),
        (23, 12, 1, 'e1', NULL, 6, 1612123405000, 1612123405000, 7, NULL),
        (24, 12, 0, 'e2', 2, 6, 1612123406000, 1612123406000, 7, 'New family'),
        (25, 12, 0, 'e3', 2, 6, 1612123407000, 1612123407000, 7, NULL),
        (26, 12, 0, 'e4', 4, 6, 1612123408000, 1612123408000, 7, NULL),
        (27, 12, 0, 'e5', 2, 6, 1612123409000, 1612123409000, 7, NULL);
    INSERT INTO message_system (message_row_id, action_type) VALUES (23, 1), (24, 11), (25, 12), (26, 5), (27, 6);
    INSERT INTO message_system_chat_participant (message_row_id, user_jid_row_id) VALUES (25, 4);
    INSERT INTO message_quoted (message_row_id, chat_row_id, parent_message_chat_row_id, from_me, sender_jid_row_id,
                                key_id, timestamp, message_type, text_data) VALUES
        (3, 10, 10, 0, NULL, 't1', 1612123200000, 0, 'Hello'),
        (4, 10, 10, 1, NULL, 't2', 1612123201000, 0, 'Hi there'),
        (19, 12, 12, 0, 2, 'f1', 1612123400000, 0, 'from bob'),
        (21, 12, 12, 0, 4, 'f3', 1612123402000, 1, NULL);
    INSERT INTO missed_call_logs (message_row_id, timestamp, video_call) VALUES
        (5, 1612123204000, 0), (6, 1612123205000, 1), (22, 1612123404000, 1);
    INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude, place_name, place_address)
        VALUES (7, 10, 52.520008, 13.404954, 'Cafe Einstein', 'Unter den Linden 42'), (8, 10, -33.8688, 151.2093,
                NULL, NULL);
    INSERT INTO message_vcard (message_row_id, vcard) VALUES
        (9, 'BEGIN:VCARD
VERSION:3.0
FN:Ann
TEL:+491701111111
END:VCARD'),
        (10, 'BEGIN:VCARD
VERSION:3.0
FN:Ben
END:VCARD'),
        (10, 'BEGIN:VCARD
VERSION:3.0
FN:Cid
END:VCARD');
    INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_size, file_length, mime_type,
                               media_duration, width, height, media_key) VALUES
        (11, 10, 'Media/WhatsApp Images/IMG-20210131-WA0001.jpg', 1000, 1000, 'image/jpeg', 0, 640, 480,
         X'05DAAD287D666ADA33E507FC5F2A67EB8B408C3ECEA5DAE04D772C37DC8A7D0E'),
        (12, 10, 'Media/WhatsApp Voice Notes/202101/PTT-20210131-WA0001.opus', 2000, 2000, 'audio/ogg; codecs=opus',
         5, 0, 0, NULL),
        (13, 10, 'Media/WhatsApp Video/VID-20210131-WA0001.mp4', 4000, 4000, 'video/mp4', 9, 320, 240,
         X'7101A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F'),
        (14, 10, 'Media/WhatsApp Documents/report.pdf', 3000, 3000, 'application/pdf', 0, 0, 0, NULL),
        (15, 10, 'Media/WhatsApp Animated Gifs/GIF-20210131-WA0001.mp4', 5000, 5000, 'video/mp4', 2, 0, 0, NULL),
        (16, 10, 'Media/WhatsApp Stickers/STK-20210131-WA0001.webp', 6000, 6000, 'image/webp', 0, 0, 0, NULL),
        (20, 12, 'Media/WhatsApp Images/IMG-20210131-WA0002.jpg', 7000, 7000, 'image/jpeg', 0, 800, 600, NULL);
)";

// The two stores of one round trip, made once for all the tests below.
class RoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path schema = RealFixture("android-msgstore-2021.schema.sql");
        if (FixturesDir().empty() || !fs::exists(schema) || !fs::exists(ManifestSchemaFile())) return;
        dirs_ = new Dirs;
        const fs::path original = Original();
        fs::create_directories(original.parent_path());
        StoreFromSqlFile(original, schema);
        StoreFromSql(original, kRows);

        RestoreParam toIos{};
        toIos.type = 2;
        const std::string in = dirs_->android.str();
        const std::string backup = dirs_->backup.str();
        toIos.in_folder = in.c_str();
        toIos.out_folder = backup.c_str();
        there_ = RestoreWhatsApp(&toIos);
        FreeRestoreData(&toIos);
        if (there_ != 0) return;

        // The converted store lies flat under its file id: with a manifest the
        // folder is a backup of the flat layout.
        WriteManifest(dirs_->backup.path(),
                      {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}});
        const fs::path resources = dirs_->resources.path();
        for (const auto& [file, size] : std::map<std::string, size_t>{{"broadcast_info", 49}, {"multcard_info", 49},
                                                                      {"system_message_info", 16},
                                                                      {"undownload_info", 910},
                                                                      {"media_new_info", 999}})
            WriteFile(resources / file, std::string(size, '\x01'));
        RestoreParam back{};
        back.type = 1;
        const std::string out = dirs_->back.str();
        const std::string res = resources.string();
        back.in_folder = backup.c_str();
        back.out_folder = out.c_str();
        back.resource_folder = res.c_str();
        back.adb_folder = "adb";
        back_ = RestoreWhatsApp(&back);
        FreeRestoreData(&back);
    }
    static void TearDownTestSuite() {
        delete dirs_;
        dirs_ = nullptr;
    }
    void SetUp() override {
        if (!dirs_) GTEST_SKIP() << "the real store fixtures are not present";
        ASSERT_EQ(there_, 0u);
        ASSERT_EQ(back_, 0u);
    }

    static fs::path Original() { return dirs_->android / "apps" / "com.whatsapp" / "db" / "msgstore.db"; }
    static fs::path Back() { return dirs_->back / "msgstore.db"; }

    // A value the round trip is known to give in place of the original's: in
    // the row whose first column is `row`, at `column`.
    struct Known {
        const char* row;
        size_t column;
        const char* value;
    };

    // The same query on the original and on the store that came back.
    static void ExpectSame(const std::string& sql, const std::vector<Known>& known = {}) {
        Db first(Original(), true);
        Db second(Back(), true);
        Rows expected = first.Rows(sql);
        ASSERT_FALSE(expected.empty()) << sql;
        for (const Known& k : known) {
            bool found = false;
            for (auto& row : expected)
                if (row[0] == k.row && k.column < row.size()) {
                    row[k.column] = k.value;
                    found = true;
                }
            EXPECT_TRUE(found) << k.row;
        }
        EXPECT_EQ(second.Rows(sql), expected) << sql;
    }

private:
    struct Dirs {
        TempDir android, backup, resources, back;
    };
    static Dirs* dirs_;
    static uint32_t there_;
    static uint32_t back_;
};

RoundTrip::Dirs* RoundTrip::dirs_ = nullptr;
uint32_t RoundTrip::there_ = 0;
uint32_t RoundTrip::back_ = 0;

// A message's chat JID and key, the coordinates both stores share.
const char* const kMessageOf =
    "(SELECT j.raw_string || ' ' || x.key_id FROM message x JOIN chat c ON c._id = x.chat_row_id JOIN jid j ON "
    "j._id = c.jid_row_id WHERE x._id = %s)";

std::string MessageOf(const std::string& rowColumn) {
    char text[512];
    std::snprintf(text, sizeof text, kMessageOf, rowColumn.c_str());
    return text;
}

}  // namespace

// One message as a user sees it: chat, text, sender, direction, time in
// seconds, type and (for an event) its action.
struct Seen {
    std::string chat, text, sender, fromMe, second, type, action;
    bool operator==(const Seen& o) const {
        return std::tie(chat, text, sender, fromMe, second, type, action) ==
               std::tie(o.chat, o.text, o.sender, o.fromMe, o.second, o.type, o.action);
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.chat << "|" << s.text << "|" << s.sender << "|" << s.fromMe << "|" << s.second << "|" << s.type
               << "|" << s.action;
}

std::map<std::string, Seen> MessagesOf(const fs::path& msgstore) {
    Db db(msgstore, true);
    std::map<std::string, Seen> seen;
    for (const auto& r : db.Rows(
             "SELECT m.key_id, j.raw_string, ifnull(m.text_data, ''), ifnull(s.raw_string, ''), m.from_me, "
             "m.timestamp / 1000, m.message_type, ifnull(y.action_type, '') FROM message m JOIN chat c ON c._id = "
             "m.chat_row_id JOIN jid j ON j._id = c.jid_row_id LEFT JOIN jid s ON s._id = m.sender_jid_row_id "
             "LEFT JOIN message_system y ON y.message_row_id = m._id"))
        seen[r[0]] = Seen{r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
    return seen;
}

TEST_F(RoundTrip, EveryMessageComesBackInItsChat) {
    // Every message comes back in its chat with its text, sender, direction,
    // time to the second and type, except where the two directions lose or
    // change something by design:
    std::map<std::string, Seen> expected = MessagesOf(Original());
    ASSERT_EQ(expected.size(), 27u);
    for (auto& message : expected)
        if (message.second.type == "7") message.second.fromMe = "1";  // every group event becomes the device's own
    expected.at("v1").text = "Ann";          // a contact card shows the card's name as its text
    expected.at("e2").text = "";             // a new group subject is not carried as the event's text
    expected.erase("e3");                    // "participant added": the iOS store names no target for it
    expected.at("e4").action = "13";         // "participant left" comes back as a removal of nobody in particular
    expected.at("e4").sender = "";
    expected.erase("e5");                    // a description change has no row on the way back
    EXPECT_EQ(MessagesOf(Back()), expected);
    // A reader that picks the schema by the legacy "messages" table and joins
    // the app's side tables reads the newer one and finds every message.
    ExpectOpenReadersReadEvery(Back(), false, expected.size());

    // The same chats with their subjects and the same group members and ranks; a
    // one-to-one chat without a name comes back named by its number, and the
    // archived flag is not written on the way back.
    ExpectSame("SELECT j.raw_string, ifnull(c.subject, j.user) FROM chat c JOIN jid j ON j._id = c.jid_row_id "
               "ORDER BY 1");
    ExpectSame("SELECT g.raw_string, u.raw_string, p.rank FROM group_participant_user p JOIN jid g ON g._id = "
               "p.group_jid_row_id JOIN jid u ON u._id = p.user_jid_row_id ORDER BY 1, 2");
    EXPECT_EQ(Db(Back(), true).Int("SELECT count(*) FROM chat WHERE archived IS NOT NULL"), 0);
}

TEST_F(RoundTrip, RepliesKeepTheirQuote) {
    // As an independent reader of the newer schema finds a quote: the reply,
    // and the quoted message's key, chat, direction, sender, type and text.
    ExpectSame("SELECT " + MessageOf("q.message_row_id") +
               ", q.key_id, qj.raw_string, q.from_me, ifnull(s.raw_string, ''), q.message_type, "
               "ifnull(q.text_data, ''), q.timestamp / 1000 FROM message_quoted q JOIN chat qc ON qc._id = "
               "q.chat_row_id JOIN jid qj ON qj._id = qc.jid_row_id LEFT JOIN jid s ON s._id = q.sender_jid_row_id "
               "ORDER BY 1");
}

TEST_F(RoundTrip, MissedCallsKeepTheirLogRows) {
    ExpectSame("SELECT " + MessageOf("l.message_row_id") +
                   ", m.message_type, l.video_call, l.timestamp / 1000, m.from_me, ifnull(s.raw_string, '') FROM "
                   "missed_call_logs l JOIN message m ON m._id = l.message_row_id LEFT JOIN jid s ON s._id = "
                   "m.sender_jid_row_id ORDER BY 1");
}

TEST_F(RoundTrip, LocationsKeepTheirPlace) {
    ExpectSame("SELECT " + MessageOf("l.message_row_id") +
               ", m.message_type, round(l.latitude, 6), round(l.longitude, 6), ifnull(l.place_name, ''), "
               "ifnull(l.place_address, '') FROM message_location l JOIN message m ON m._id = l.message_row_id "
               "ORDER BY 1");
}

TEST_F(RoundTrip, ContactCardsKeepTheirCards) {
    ExpectSame("SELECT " + MessageOf("v.message_row_id") +
               ", m.message_type, v.vcard FROM message_vcard v JOIN message m ON m._id = v.message_row_id "
               "ORDER BY 1, 3");
}

TEST_F(RoundTrip, MediaRowsKeepTheirFileKindAndSize) {
    // The file comes back under the name the conversion gives it, in the
    // folder of its kind.
    ExpectSame("SELECT " + MessageOf("d.message_row_id") +
                   ", m.message_type, d.mime_type, d.file_length, d.media_duration, ifnull(hex(d.media_key), ''), "
                   "substr(d.file_path, 1, 5 + instr(substr(d.file_path, 7), '/')) FROM message_media d JOIN "
                   "message m ON m._id = d.message_row_id ORDER BY 1");
}
