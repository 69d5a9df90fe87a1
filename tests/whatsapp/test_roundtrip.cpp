// Round trips through the exported functions, read with plain SQL joins the way
// open readers read the stores. Android -> iOS -> Android: a store of the real
// 2021 Android schema converted to iOS (RestoreWhatsApp type 2), the result made
// an iOS backup and converted back (type 1); each kind a user sees in a chat
// comes back as the newer Android schema holds it: replies with their quote,
// missed calls with their log rows, locations, contact cards and media rows, one
// case table per kind. The real 2021 store's old-schema history the same way,
// and the real iOS 15 store iOS -> Android -> iOS: times to the millisecond,
// captions where iOS readers find them, live locations with both coordinates,
// plain texts without a media item and group events with their own text.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "AndroidStoreChecks.h"
#include "IosBackupFixture.h"
#include "IosStoreFixture.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Two one-to-one chats and a group, and in them each kind once or more: texts
// in both directions and in the group, replies (to an own and a received text,
// in the group to a member's text and to an image), missed voice and video
// calls, a location with and without a place, a live location, one and several
// contact cards, a media row of every file kind, and group events; some times
// with their milliseconds.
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
        (1, 10, 0, 't1', NULL, 0, 1612123200001, 1612123200001, 0, 'Hello'),
        (2, 10, 1, 't2', NULL, 13, 1612123201000, 1612123201000, 0, 'Hi there'),
        (3, 10, 1, 'r1', NULL, 13, 1612123202000, 1612123202000, 0, 'answering hello'),
        (4, 10, 0, 'r2', NULL, 0, 1612123203000, 1612123203000, 0, 'answering hi'),
        (5, 10, 0, 'c1', NULL, 0, 1612123204000, 1612123204000, 10, NULL),
        (6, 10, 0, 'c2', NULL, 0, 1612123205000, 1612123205000, 10, NULL),
        (7, 10, 0, 'l1', NULL, 0, 1612123206500, 1612123206500, 5, NULL),
        (8, 10, 1, 'l2', NULL, 13, 1612123207000, 1612123207000, 5, NULL),
        (9, 10, 0, 'v1', NULL, 0, 1612123208000, 1612123208000, 4, NULL),
        (10, 10, 0, 'v2', NULL, 0, 1612123209000, 1612123209000, 14, NULL),
        (11, 10, 0, 'i1', NULL, 0, 1612123210999, 1612123210999, 1, 'a caption'),
        (12, 10, 1, 'a1', NULL, 13, 1612123211000, 1612123211000, 2, NULL),
        (13, 10, 0, 'm1', NULL, 0, 1612123212000, 1612123212000, 3, NULL),
        (14, 10, 0, 'd1', NULL, 0, 1612123213000, 1612123213000, 9, NULL),
        (15, 10, 0, 'g1', NULL, 0, 1612123214000, 1612123214000, 13, NULL),
        (16, 10, 1, 's1', NULL, 13, 1612123215000, 1612123215000, 20, NULL),
        (17, 11, 0, 'b1', NULL, 0, 1612123300123, 1612123300123, 0, 'Moin'),
        (18, 12, 0, 'f1', 2, 0, 1612123400456, 1612123400456, 0, 'from bob'),
        (19, 12, 1, 'f2', NULL, 13, 1612123401000, 1612123401000, 0, 'answering bob'),
        (20, 12, 0, 'f3', 4, 0, 1612123402000, 1612123402000, 1, NULL),
        (21, 12, 0, 'f4', 2, 0, 1612123403000, 1612123403000, 0, 'about the photo'),
        (22, 12, 0, 'c3', 4, 0, 1612123404000, 1612123404000, 10, NULL),
        (23, 12, 1, 'e1', NULL, 6, 1612123405000, 1612123405000, 7, NULL),
        (24, 12, 0, 'e2', 2, 6, 1612123406789, 1612123406789, 7, 'New family'),
        (25, 12, 0, 'e3', 2, 6, 1612123407000, 1612123407000, 7, NULL),
        (26, 12, 0, 'e4', 4, 6, 1612123408000, 1612123408000, 7, NULL),
        (27, 12, 0, 'e5', 2, 6, 1612123409000, 1612123409000, 7, NULL),
        (28, 10, 0, 'll1', NULL, 0, 1612123216250, 1612123216250, 16, NULL);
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
                NULL, NULL), (28, 10, 48.858370, 2.294481, NULL, NULL);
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

// Android -> iOS (type 2): the Android backup folder `android` into `backup`,
// which then is an iOS backup of the flat layout (its manifest names the store).
uint32_t AndroidToIos(const fs::path& android, const fs::path& backup) {
    RestoreParam request{};
    request.type = 2;
    const std::string in = android.string();
    const std::string out = backup.string();
    request.in_folder = in.c_str();
    request.out_folder = out.c_str();
    const uint32_t code = RunWhatsAppRequest(request, false);
    if (code == 0)
        WriteManifest(backup, {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}});
    return code;
}

// iOS -> Android (type 1): the backup `backup` into `out`, templates in `resources`.
uint32_t IosToAndroid(const fs::path& backup, const fs::path& out, const fs::path& resources) {
    WriteTemplates(resources);
    return RunClassBased(backup, out, resources);
}

// One round trip's three stores, made once for the tests of a suite. `Trip`
// holds their folders, names the stores (Original, Middle, Back), says whether
// the fixtures it starts from are present, and makes both conversions, keeping
// their codes in `first` and `second`.
template <typename Trip>
class RoundTripSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (FixturesDir().empty() || !fs::exists(ManifestSchemaFile()) || !Trip::Present()) return;
        trip_ = new Trip;
        trip_->Make();
    }
    static void TearDownTestSuite() {
        delete trip_;
        trip_ = nullptr;
    }
    void SetUp() override {
        if (!trip_) GTEST_SKIP() << "the real store fixtures are not present";
        ASSERT_EQ(trip_->first, 0u);
        ASSERT_EQ(trip_->second, 0u);
    }

    static fs::path Original() { return trip_->Original(); }
    static fs::path Middle() { return trip_->Middle(); }
    static fs::path Back() { return trip_->Back(); }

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
    static Trip* trip_;
};

template <typename Trip>
Trip* RoundTripSuite<Trip>::trip_ = nullptr;

// Android (the rows above) -> iOS -> Android.
struct NewSchemaTrip {
    TempDir android, ios, resources, back;
    uint32_t first = 0, second = 0;

    static bool Present() { return fs::exists(RealFixture("android-msgstore-2021.schema.sql")); }
    fs::path Original() const { return android / "apps" / "com.whatsapp" / "db" / "msgstore.db"; }
    fs::path Middle() const { return ios / kWhatsappChatStorageFileId; }
    fs::path Back() const { return back / "msgstore.db"; }
    void Make() {
        fs::create_directories(Original().parent_path());
        StoreFromSqlFile(Original(), RealFixture("android-msgstore-2021.schema.sql"));
        StoreFromSql(Original(), kRows);
        first = AndroidToIos(android.path(), ios.path());
        if (first == 0) second = IosToAndroid(ios.path(), back.path(), resources.path());
    }
};

class RoundTrip : public RoundTripSuite<NewSchemaTrip> {
protected:
    static fs::path Ios() { return Middle(); }
};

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
    ASSERT_EQ(expected.size(), 28u);
    for (auto& message : expected)
        if (message.second.type == "7") message.second.fromMe = "1";  // every group event becomes the device's own
    expected.at("v1").text = "Ann";          // a contact card shows the card's name as its text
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

namespace {

// The nearest millisecond of a Core Data date column, as a reader of either
// store counts time.
const char* const kMsOfDate = "CAST(round((%s + 978307200) * 1000) AS INTEGER)";

std::string MsOf(const std::string& column) {
    char text[256];
    std::snprintf(text, sizeof text, kMsOfDate, column.c_str());
    return text;
}

// Key id -> the rest of the row, for the rows of `sql` (key id first).
std::map<std::string, std::vector<std::string>> ByKey(const fs::path& store, const std::string& sql) {
    Db db(store, true);
    std::map<std::string, std::vector<std::string>> rows;
    for (auto& row : db.Rows(sql)) {
        const std::string key = row[0];
        row.erase(row.begin());
        EXPECT_TRUE(rows.emplace(key, std::move(row)).second) << key << " twice in " << sql;
    }
    return rows;
}

}  // namespace

TEST_F(RoundTrip, TimesKeepTheirMillisecondsBothWays) {
    // The iOS dates hold the milliseconds (a Core Data date of 0.001 s is no
    // exact binary number: each is the nearest one), and every message that
    // comes back has its time to the millisecond.
    const auto source = ByKey(Original(), "SELECT key_id, timestamp FROM message");
    const auto ios = ByKey(Ios(), "SELECT ZSTANZAID, " + MsOf("ZMESSAGEDATE") + ", " + MsOf("ZSENTDATE") +
                                      ", ZMESSAGEDATE = (" + MsOf("ZMESSAGEDATE") + " - 978307200000) / 1000.0 "
                                      "FROM ZWAMESSAGE");
    ASSERT_EQ(ios.size(), source.size());
    for (const auto& [key, row] : source) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(ios.count(key));
        const auto& date = ios.at(key);
        EXPECT_EQ(date[0], row[0]);
        if (date[1] != "NULL") EXPECT_EQ(date[1], row[0]);
        EXPECT_EQ(date[2], "1");
    }
    EXPECT_EQ(Db(Ios(), true).Text("SELECT ZMESSAGEDATE FROM ZWAMESSAGE WHERE ZSTANZAID = 'b1'"), "633816100.123");
    const auto back = ByKey(Back(), "SELECT key_id, timestamp FROM message");
    EXPECT_EQ(back.size(), source.size() - 2);  // the two events that have no row on the way back
    for (const auto& [key, row] : back) EXPECT_EQ(row, source.at(key)) << key;
}

TEST_F(RoundTrip, TheIosStoreHasCaptionsLiveLocationsAndNoItemsForPlainTexts) {
    Db ios(Ios(), true);
    // Per message: type, text, and of its media item the caption, the
    // coordinates and the origin that makes a location live.
    const Rows expected = {
        {"i1", "1", "NULL", "a caption", "0.0", "0.0", "0"},
        {"l1", "5", "NULL", "NULL", "52.520008", "13.404954", "0"},
        {"l2", "5", "NULL", "NULL", "-33.8688", "151.2093", "0"},
        {"ll1", "5", "NULL", "NULL", "48.85837", "2.294481", "1"},
    };
    EXPECT_EQ(ios.Rows("SELECT m.ZSTANZAID, m.ZMESSAGETYPE, ifnull(m.ZTEXT, 'NULL'), ifnull(i.ZTITLE, 'NULL'), "
                       "i.ZLATITUDE, i.ZLONGITUDE, i.ZMEDIAORIGIN FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON "
                       "i.Z_PK = m.ZMEDIAITEM WHERE m.ZSTANZAID IN ('i1', 'l1', 'l2', 'll1') ORDER BY 1"),
              expected);
    // A text has a media item only as a reply (the item holds the quote).
    EXPECT_EQ(ios.Rows("SELECT m.ZSTANZAID, m.ZMEDIAITEM IS NOT NULL FROM ZWAMESSAGE m WHERE m.ZMESSAGETYPE = 0 "
                       "ORDER BY 1"),
              (Rows{{"b1", "0"}, {"f1", "0"}, {"f2", "1"}, {"f4", "1"}, {"r1", "1"}, {"r2", "1"}, {"t1", "0"},
                    {"t2", "0"}}));
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE m ON m.Z_PK = i.ZMESSAGE WHERE "
                      "m.ZMESSAGETYPE = 0 AND i.ZMETADATA IS NULL"),
              0);
}

TEST_F(RoundTrip, GroupEventsKeepTheirTextBothWays) {
    // The subject a group was created with stays its text; an event whose
    // source row has none gets none, in the iOS store and back: the JID of the
    // member who added someone is no text.
    const Rows ios = Db(Ios(), true).Rows(
        "SELECT ZSTANZAID, ZGROUPEVENTTYPE, ifnull(ZTEXT, 'NULL') FROM ZWAMESSAGE WHERE ZMESSAGETYPE = 6 ORDER BY 1");
    EXPECT_EQ(ios, (Rows{{"e1", "1", "NULL"}, {"e2", "12", "New family"}, {"e3", "2", "NULL"}, {"e4", "3", "NULL"},
                         {"e5", "4", "NULL"}}));
    ExpectSame("SELECT key_id, ifnull(text_data, 'NULL') FROM message WHERE message_type = 7 AND key_id IN ('e1', "
               "'e2', 'e4') ORDER BY 1");
}

namespace {

// The real iOS 15 store iOS -> Android -> iOS. One image of it carries a
// caption, as the app keeps one (the item's title), and one group's first
// event the subject the group was created with.
const char* const kCaptioned = "3A122E2C181DAD156707";
const char* const kCreated = "3AAC3C01DD7D96E9D45E";

struct RealIosTrip {
    TempDir ios, resources, android, androidBackup, back;
    uint32_t first = 0, second = 0;

    static bool Present() { return HasRealFixtures({"ios15-ChatStorage.sqlite"}); }
    fs::path Original() const { return ios / kWhatsappChatStorageFileId; }
    fs::path Middle() const { return android / "msgstore.db"; }
    fs::path Back() const { return back / kWhatsappChatStorageFileId; }
    void Make() {
        fs::copy_file(RealFixture("ios15-ChatStorage.sqlite"), Original());
        fs::permissions(Original(), fs::perms::owner_read | fs::perms::owner_write);
        {
            Db db(Original());
            db.Exec(std::string("UPDATE ZWAMEDIAITEM SET ZTITLE = 'The new office' WHERE Z_PK = (SELECT ZMEDIAITEM "
                                "FROM ZWAMESSAGE WHERE ZSTANZAID = '") + kCaptioned + "')");
            db.Exec(std::string("UPDATE ZWAMESSAGE SET ZTEXT = 'Test Group' WHERE ZSTANZAID = '") + kCreated + "'");
        }
        WriteManifest(ios.path(), {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}});
        first = IosToAndroid(ios.path(), android.path(), resources.path());
        if (first != 0) return;
        const fs::path store = androidBackup / "apps" / "com.whatsapp" / "db" / "msgstore.db";
        fs::create_directories(store.parent_path());
        fs::copy_file(Middle(), store);
        second = AndroidToIos(androidBackup.path(), back.path());
    }
};

class RealIosRoundTrip : public RoundTripSuite<RealIosTrip> {
protected:
    static fs::path Android() { return Middle(); }
};

}  // namespace

TEST_F(RealIosRoundTrip, TimesKeepTheirMilliseconds) {
    // The phone keeps fractions of a second: the Android store holds the
    // nearest millisecond of every message's date, and the store that comes
    // back that millisecond, exactly.
    const auto original = ByKey(Original(), "SELECT ZSTANZAID, " + MsOf("ZMESSAGEDATE") + " FROM ZWAMESSAGE");
    ASSERT_EQ(original.size(), 32u);
    EXPECT_EQ(ByKey(Android(), "SELECT key_id, timestamp FROM message"), original);
    const auto back = ByKey(Back(), "SELECT ZSTANZAID, " + MsOf("ZMESSAGEDATE") + ", " + MsOf("ZSENTDATE") +
                                        ", ZMESSAGEDATE = (" + MsOf("ZMESSAGEDATE") +
                                        " - 978307200000) / 1000.0 FROM ZWAMESSAGE");
    ASSERT_EQ(back.size(), original.size());
    for (const auto& [key, ms] : original) {
        SCOPED_TRACE(key);
        const auto& row = back.at(key);
        EXPECT_EQ(row[0], ms[0]);
        if (row[1] != "NULL") EXPECT_EQ(row[1], ms[0]);
        EXPECT_EQ(row[2], "1");
    }
}

TEST_F(RealIosRoundTrip, CaptionsAndLiveLocationsComeBackInTheirItems) {
    // Every media item's caption and origin, and a location's coordinates, as
    // an iOS reader takes them: from the item's title, origin and coordinates.
    ExpectSame("SELECT m.ZSTANZAID, m.ZMESSAGETYPE, ifnull(i.ZTITLE, ''), i.ZMEDIAORIGIN, CASE WHEN "
               "m.ZMESSAGETYPE = 5 THEN printf('%.10f %.10f', i.ZLATITUDE, i.ZLONGITUDE) END FROM ZWAMESSAGE m "
               "JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZMESSAGETYPE IN (1, 5) ORDER BY 1");
    Db back(Back(), true);
    EXPECT_EQ(back.Int("SELECT count(*) FROM ZWAMESSAGE m JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE "
                       "m.ZMESSAGETYPE = 5 AND i.ZMEDIAORIGIN = 1 AND i.ZLATITUDE != 0 AND i.ZLONGITUDE != 0"),
              2);
    EXPECT_EQ(back.Text(std::string("SELECT ifnull(ZTEXT, 'NULL') FROM ZWAMESSAGE WHERE ZSTANZAID = '") +
                        kCaptioned + "'"),
              "NULL");
    // On the way, the caption is the Android message's text.
    EXPECT_EQ(Db(Android(), true).Text(std::string("SELECT text_data FROM message WHERE key_id = '") + kCaptioned +
                                        "'"),
              "The new office");
}

TEST_F(RealIosRoundTrip, PlainTextsHaveNoMediaItem) {
    ExpectSame("SELECT ZSTANZAID, ZMEDIAITEM IS NOT NULL FROM ZWAMESSAGE WHERE ZMESSAGETYPE = 0 ORDER BY 1");
}

TEST_F(RealIosRoundTrip, GroupEventsKeepTheirText) {
    // No text where the phone wrote none, the subject where it wrote one; the
    // Android store in between has the same texts.
    const std::string events =
        "SELECT ZSTANZAID, ZMESSAGETYPE, ZGROUPEVENTTYPE, ifnull(ZTEXT, 'NULL') FROM ZWAMESSAGE WHERE "
        "ZMESSAGETYPE IN (6, 10) ORDER BY 1";
    ExpectSame(events);
    const Rows original = Db(Original(), true).Rows(events);
    ASSERT_EQ(original.size(), 11u);
    Db android(Android(), true);
    for (const auto& event : original)
        EXPECT_EQ(android.Text("SELECT ifnull(text_data, 'NULL') FROM message WHERE key_id = '" + event[0] + "'"),
                  event[3])
            << event[0];
}

namespace {

// The real 2021 Android store's old-schema history Android -> iOS -> Android,
// its times moved by a few milliseconds each.
struct RealAndroidTrip {
    TempDir android, ios, resources, back;
    uint32_t first = 0, second = 0;

    static bool Present() {
        return HasRealFixtures({"android-msgstore-2021.schema.sql", "android-msgstore-2021.data.sql"});
    }
    fs::path Original() const { return android / "apps" / "com.whatsapp" / "db" / "msgstore.db"; }
    fs::path Middle() const { return ios / kWhatsappChatStorageFileId; }
    fs::path Back() const { return back / "msgstore.db"; }
    void Make() {
        fs::create_directories(Original().parent_path());
        BuildReal2021Store(Original(), true);
        Db(Original()).Exec("UPDATE messages SET timestamp = timestamp + _id % 997 WHERE timestamp > 0");
        first = AndroidToIos(android.path(), ios.path());
        if (first == 0) second = IosToAndroid(ios.path(), back.path(), resources.path());
    }
};

class RealAndroidRoundTrip : public RoundTripSuite<RealAndroidTrip> {
protected:
    static fs::path Ios() { return Middle(); }

    // The converted messages of the source (its calls kept as message rows
    // are none in the iOS store), by chat and key id.
    static std::string Converted() {
        return "SELECT key_remote_jid || ' ' || key_id, %s FROM messages WHERE _id > 1 AND media_wa_type != '8'";
    }
};

// A chat JID and key id of the iOS store, in the form of Converted().
const char* const kIosKey = "(SELECT c.ZCONTACTJID FROM ZWACHATSESSION c WHERE c.Z_PK = m.ZCHATSESSION) || ' ' || "
                            "m.ZSTANZAID";
// The same of the newer Android table.
const char* const kAndroidKey = "(SELECT j.raw_string FROM chat c JOIN jid j ON j._id = c.jid_row_id WHERE c._id = "
                                "m.chat_row_id) || ' ' || m.key_id";

std::string With(const std::string& pattern, const std::string& value) {
    const size_t at = pattern.find("%s");
    return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

}  // namespace

TEST_F(RealAndroidRoundTrip, TimesKeepTheirMilliseconds) {
    const auto source = ByKey(Original(), With(Converted(), "timestamp"));
    ASSERT_EQ(source.size(), 38u);
    EXPECT_EQ(ByKey(Ios(), std::string("SELECT ") + kIosKey + ", " + MsOf("ZMESSAGEDATE") + " FROM ZWAMESSAGE m"),
              source);
    EXPECT_EQ(ByKey(Ios(), std::string("SELECT ") + kIosKey + ", " + MsOf("ZSENTDATE") + " FROM ZWAMESSAGE m"),
              source);
    EXPECT_EQ(ByKey(Back(), std::string("SELECT ") + kAndroidKey + ", timestamp FROM message m"), source);
}

TEST_F(RealAndroidRoundTrip, CaptionsLiveLocationsAndPlainTexts) {
    // As iOS readers find them: an image's caption in its item's title (not
    // the message's text), a location's coordinates in its item, live when its
    // origin is 1; a text without a link or a quote has no item. Back in the
    // newer Android schema, the caption is the message's text and each
    // location keeps its kind and place.
    Db source(Original(), true);
    Db ios(Ios(), true);
    const Rows captions = source.Rows("SELECT key_id, media_caption FROM messages WHERE media_wa_type = '1' AND "
                                      "media_caption != '' ORDER BY 1");
    ASSERT_EQ(captions.size(), 2u);
    Rows images;
    for (const auto& row : source.Rows("SELECT key_id FROM messages WHERE media_wa_type = '1' ORDER BY 1")) {
        std::string caption = "NULL";
        for (const auto& captioned : captions)
            if (captioned[0] == row[0]) caption = captioned[1];
        images.push_back({row[0], "NULL", caption});
    }
    EXPECT_EQ(ios.Rows("SELECT m.ZSTANZAID, ifnull(m.ZTEXT, 'NULL'), ifnull(i.ZTITLE, 'NULL') FROM ZWAMESSAGE m "
                       "JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZMESSAGETYPE = 1 ORDER BY 1"),
              images);
    const Rows locations = {{"keyId-0500-001", "53.5704", "9.95674", "0"},
                            {"keyId-0500-002", "53.5704", "9.95674", "0"},
                            {"keyId-1600-001", "52.5185522", "13.3673292", "1"},
                            {"keyId-1600-002", "38.8976502", "-77.0452728", "1"}};
    EXPECT_EQ(ios.Rows("SELECT m.ZSTANZAID, i.ZLATITUDE, i.ZLONGITUDE, i.ZMEDIAORIGIN FROM ZWAMESSAGE m JOIN "
                       "ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZMESSAGETYPE = 5 ORDER BY 1"),
              locations);
    // Of the source's texts only the reply and the link have an item.
    EXPECT_EQ(ios.Rows("SELECT m.ZSTANZAID FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE m ON m.Z_PK = i.ZMESSAGE WHERE "
                       "m.ZMESSAGETYPE IN (0, 7) ORDER BY 1"),
              (Rows{{"keyId-0006-001"}, {"keyId-0006-002"}}));
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZMESSAGETYPE IN (0, 7)"),
              source.Int("SELECT count(*) FROM messages WHERE _id > 1 AND media_wa_type = '0'"));

    Db back(Back(), true);
    EXPECT_EQ(back.Rows("SELECT key_id, text_data FROM message WHERE message_type = 1 AND text_data IS NOT NULL "
                        "ORDER BY 1"),
              captions);
    EXPECT_EQ(back.Rows("SELECT m.key_id, l.latitude, l.longitude, m.message_type = 16 FROM message_location l "
                        "JOIN message m ON m._id = l.message_row_id ORDER BY 1"),
              locations);
}
