// Reading the older Android `messages` table into message records, and the
// decoding of the media and link-preview blobs those rows carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "TestSupport.h"
#include "common/ByteUtils.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"
#include "custom_src/whatsapp/paths/AnMessageReader.h"
#include "custom_src/whatsapp/paths/AnToIosContext.h"

using namespace testsupport;

namespace {

std::string Bytes(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<char> Vec(const std::string& bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

// The result is an SQL blob literal: bytes 01 AB give X'01AB'. The serialized objects hold zero
// bytes, which a quoted text literal could not carry into the statement.
std::string HexLiteral(const std::string& bytes) { return "X'" + BytesToHex(Vec(bytes)) + "'"; }

// A quote inside the text is doubled, as SQL wants it: it's becomes 'it''s'. Only the text passes
// through here; Row fields that are already SQL literals must not be quoted a second time.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The 32 bytes match the array length 00 00 00 20 that MediaBlob writes before the key, and the
// length byte 20 in the expected key records. A key of another length needs all of those changed
// with it.
const std::string kKey(32, 'K');

// A serialized media object in the shape the Android store keeps: the media
// key and, after it, a reference key of the same length as fields of the
// object, the download path as a string field with its 16-bit length before
// it, then the file path ending in 77 02 00 (the block data of java.io.File).
std::string MediaBlob(const std::string& path) {
    const std::string uid(8, '\x01');
    // The explicit lengths from here on are needed because the literals contain zero bytes, which
    // would otherwise end the string early. Here it is 8 header bytes plus the 22 (hex 16) of the
    // class name. Literals are split after an escape so that a following hex digit, such as the c
    // of "com", is not read as part of it.
    std::string blob("\xAC\xED\x00\x05\x73\x72\x00\x16" "com.whatsapp.MediaData", 30);
    // The last two bytes, 00 03, are the field count of the class description, so they must agree
    // with the three field entries that follow: mediaKey, refKey and directPath.
    blob += uid + std::string("\x02\x00\x03", 3);
    blob += std::string("\x5B\x00\x08" "mediaKey" "\x74\x00\x02" "[B", 16);
    blob += std::string("\x5B\x00\x06" "refKey" "\x71\x00\x7E\x00\x01", 14);
    blob += std::string("\x4C\x00\x0A" "directPath" "\x74\x00\x12" "Ljava/lang/String;", 34);
    blob += std::string("\x78\x70", 2);
    blob += std::string("\x75\x72\x00\x02" "[B", 6) + uid + std::string("\x02\x00\x00\x78\x70\x00\x00\x00\x20", 9) + kKey;
    // The second array names its class by a back reference (71) instead of describing it again,
    // and is filled with R instead of K. A decoder that picked the wrong one of the two 32-byte
    // arrays would therefore show up in the key comparison.
    blob += std::string("\x75\x71\x00\x7E\x00\x04\x00\x00\x00\x20", 10) + std::string(32, 'R');
    blob += std::string("\x74\x00\x0C", 3) + "/v/t62/abcde";
    // The path length is written as a zero byte and one low byte, so a test path must stay under
    // 256 bytes. The closing bytes are a block of two data bytes, 00 2F (the separator "/"), and
    // the end mark 78.
    blob += std::string("t\x00", 2) + static_cast<char>(path.size()) + path + std::string("\x77\x02\x00\x2F\x78", 5);
    return blob;
}

// The columns the reader uses, with media_wa_type declared as an integer.
const char* kIntegerTypedMessages =
    "CREATE TABLE messages(_id INTEGER PRIMARY KEY, key_remote_jid TEXT NOT NULL, key_from_me INTEGER, key_id TEXT,"
    " status INTEGER, data TEXT, timestamp INTEGER, media_url TEXT, media_mime_type TEXT, media_wa_type INTEGER,"
    " media_size INTEGER, media_name TEXT, media_caption TEXT, media_hash TEXT, media_duration INTEGER,"
    " origin INTEGER, latitude REAL, longitude REAL, thumb_image TEXT, remote_resource TEXT,"
    " received_timestamp INTEGER, raw_data BLOB, recipient_count INTEGER, participant_hash TEXT, starred INTEGER,"
    " quoted_row_id INTEGER);";

// One row of `messages`; the columns not named keep the table's defaults.
struct Row {
    int64_t id;
    std::string jid;
    std::string mediaType = "'0'";  // SQL literal: text by default, as the store keeps it
    int64_t action = 0;             // media_size
    // This and the other text members defaulting to NULL are pasted into the statement unchanged,
    // so a caller supplies the quotes itself, as in "'hello'", or a blob literal from HexLiteral.
    std::string data = "NULL";
    std::string remoteResource = "NULL";
    std::string participantHash = "NULL";
    std::string thumb = "NULL";
    int fromMe = 0;
    // Milliseconds, as in the stored column, while the records read back carry seconds. A value of
    // 0 makes the reader drop the row.
    int64_t timestamp = 1600000000000;
    std::string mediaName = "NULL";

    // Only the JID is quoted here. The key id is derived from the row id, so row 31 is "key-31" in
    // the log lines, and the received time is the same for every row.
    std::string Sql() const {
        return "INSERT INTO messages(_id, key_remote_jid, key_from_me, key_id, timestamp, media_wa_type, media_size,"
               " data, remote_resource, participant_hash, thumb_image, media_name, received_timestamp) VALUES(" +
               std::to_string(id) + ", " + Quote(jid) + ", " + std::to_string(fromMe) + ", 'key-" +
               std::to_string(id) + "', " + std::to_string(timestamp) + ", " + mediaType + ", " +
               std::to_string(action) + ", " + data + ", " + remoteResource + ", " + participantHash + ", " + thumb +
               ", " + mediaName + ", 1600000001999);";
    }
};

// The reader works with a process-wide context that holds the owner, the users met, group members
// and thumbnails. The fixture clears it before and after each test so that none sees what another
// left; within one test, a second read still sees the state of the first unless the test resets
// it.
class AnMessageReading : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAnToIosContext();
        // A skip in SetUp keeps the test body from running, so this covers every test of the
        // fixture, including those that bring their own schema and need no fixture file.
        if (FixturesDir().empty()) GTEST_SKIP() << "shared fixtures not present";
    }
    void TearDown() override { ResetAnToIosContext(); }

    // A store with the real 2021 schema (old `messages` table and its side tables).
    fs::path Store(const std::vector<Row>& rows, const std::string& extraSql = "", const char* schema = nullptr) {
        fs::path path = dir_ / "msgstore.db";
        if (schema) {
            StoreFromSql(path, schema);
        } else {
            StoreFromSqlFile(path, FixturesDir() / "real/android-msgstore-2021.schema.sql");
        }
        std::string sql;
        for (const Row& row : rows) sql += row.Sql();
        // The rows go in by a second call on the same file, after the tables exist. The extra SQL
        // comes last, so its side-table rows can refer to the message ids just inserted.
        StoreFromSql(path, sql + extraSql);
        return path;
    }

    uint32_t Read(const fs::path& path, AnChatMessages& chats) {
        sqlite3* db = nullptr;
        // The store is opened read-only, so the reader cannot change it. EXPECT is used because
        // ASSERT returns without a value and does not compile in a function that returns one.
        EXPECT_EQ(sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        uint32_t result = GetAnMessages(db, chats);
        sqlite3_close(db);
        return result;
    }

    TempDir dir_;
};

}  // namespace

TEST(AnMessageKinds, KindTables) {
    struct Case {
        int32_t type;
        int64_t action;
        bool broadcast;
        int32_t kind;
    };
    // Type 0 rows are decided by the action and the broadcast flag together: action 7 gives 5 in a
    // broadcast and 1 elsewhere. For type 1 the same column holds a file size, so a value of 7
    // must not be taken for an event and the kind stays 1.
    const Case cases[] = {
        {0, 0, false, 0},   {0, 67, false, 2},  {0, 19, true, 2},   {0, 7, true, 5},    {0, 7, false, 1},
        {0, 9, true, 3},    {0, 9, false, 1},   {7, 4, true, 4},    {7, 4, false, 9},   {27, 14, false, 10},
        {0, 12, true, 5},   {0, 12, false, 9},  {0, 13, false, 11}, {0, 8, false, 23},  {0, 70, true, 33},
        {0, 999, false, 1}, {1, 7, true, 1},    {1, 12345, false, 1}, {11, 0, false, 17}, {11, 1, false, 1},
        {36, 5, false, 29}, {2, 0, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapAnMessageKind(c.type, c.action, c.broadcast), c.kind)
            << "type " << c.type << " action " << c.action << " broadcast " << c.broadcast;
    }
    // Pairs of stored media type and resulting media kind. Several types share a kind, such as 1
    // and 25 for 0, and the types 0 and 8 give 14.
    const std::pair<int32_t, int32_t> media[] = {{1, 0},  {25, 0}, {2, 1},   {3, 2},   {4, 3},  {14, 4},
                                                 {5, 5},  {16, 6}, {9, 7},   {26, 7},  {13, 8}, {20, 9},
                                                 {15, 10}, {64, 10}, {23, 11}, {42, 12}, {43, 13}, {0, 14},
                                                 {8, 14}};
    for (const auto& m : media) EXPECT_EQ(AnMediaTypeToKind(m.first), m.second) << m.first;
}

TEST(AnMessageKinds, MediaTypeIsReadAsStored) {
    DbOneFieldData cell;
    cell.valueType = DbValueKind::kText;
    // Text is read as a leading number: blanks before it are skipped and reading ends at the first
    // character that is no digit, so " 13abc" gives 13. Text with no number in front gives 0, and
    // one too large is held at the 32-bit maximum.
    cell.text = " 13abc";
    EXPECT_EQ(ReadAnMediaType(cell), 13);
    cell.text = "x1";
    EXPECT_EQ(ReadAnMediaType(cell), 0);
    cell.text = "99999999999999";
    EXPECT_EQ(ReadAnMediaType(cell), 2147483647);
    // The cell is started afresh so that the text of the previous case cannot supply the answer
    // for the integer case.
    cell = DbOneFieldData();
    cell.valueType = DbValueKind::kInteger;
    cell.intValue = 9;
    EXPECT_EQ(ReadAnMediaType(cell), 9);
}

TEST_F(AnMessageReading, RealStoreYieldsItsMediaMessages) {
    fs::path path = dir_ / "real.db";
    StoreFromSqlFile(path, FixturesDir() / "real/android-msgstore-2021.schema.sql");
    StoreFromSqlFile(path, FixturesDir() / "real/android-msgstore-2021.data.sql");
    AnChatMessages chats;
    ASSERT_EQ(Read(path, chats), 0u);

    // The row of chat "-1" is too short a JID to be a chat.
    EXPECT_EQ(chats.count("-1"), 0u);
    ASSERT_EQ(chats.count("1-Image-ThumbnailTable@s.whatsapp.net"), 1u);
    const auto& images = chats["1-Image-ThumbnailTable@s.whatsapp.net"];
    // The size is asserted, not just expected, because the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].kind, 1);
    EXPECT_EQ(images[0].mediaKind, 0);
    EXPECT_EQ(images[0].mediaPath, "Media/WhatsApp Images/IMG-20170630-WA0003.jpg");
    EXPECT_EQ(images[1].mediaCaption, "Image with Caption");
    EXPECT_EQ(images[0].timestamp, 1417269600);

    // The paths are gathered chat by chat and compared as an ordered list, so the order of the
    // chats in the map and of the messages within each chat is checked too.
    std::vector<std::string> media;
    for (const auto& chat : chats)
        for (const auto& message : chat.second)
            if (message.kind == 1 && !message.mediaPath.empty()) media.push_back(message.mediaPath);
    EXPECT_EQ(media, (std::vector<std::string>{
                         "Media/WhatsApp Images/IMG-20170630-WA0003.jpg",
                         "Media/WhatsApp Images/IMG-20170630-WA0003.jpg",
                         "Media/WhatsApp Images/IMG-20170630-WA0003.jpg",
                         "Media/WhatsApp Animated Gifs/VID-20171013-WA0004.mp4",
                         "Media/WhatsApp Voice Notes/201735/PTT-20170831-WA0000.opus",
                         "Media/WhatsApp Video/VID-20171012-WA0005.mp4",
                         "Media/WhatsApp Documents/20171011_143447.gpx.enc",
                         "Media/WhatsApp Documents/DOC-20161011-WA0001.pdf",
                     }));
    // Senders met while reading are kept in the context.
    EXPECT_EQ(GetAnToIosContext().userMap.count("2-Audio@s.whatsapp.net"), 1u);
}

TEST_F(AnMessageReading, RowFilterDropsStatusShortJidsAndZeroTimes) {
    Row status{1, "status@broadcast"};
    Row shortJid{2, "a@b."};
    Row noTime{3, "111@s.whatsapp.net"};
    noTime.timestamp = 0;
    Row kept{4, "222@s.whatsapp.net"};
    kept.data = "'hello'";
    fs::path path = Store({status, shortJid, noTime, kept});
    // The log is marked before the read so that LogSince returns only what this read wrote. The
    // three rows dropped by the filter must leave no "Unprocess msg" line, unlike a row that
    // passes the filter and is rejected later for its kind.
    size_t before = LogSize();
    AnChatMessages chats;
    ASSERT_EQ(Read(path, chats), 0u);
    // The number of chats is checked before any lookup, since indexing the map with a missing JID
    // would add an empty chat.
    ASSERT_EQ(chats.size(), 1u);
    ASSERT_EQ(chats["222@s.whatsapp.net"].size(), 1u);
    EXPECT_EQ(chats["222@s.whatsapp.net"][0].data, "hello");
    // The stored 1600000001999 ms becomes 1600000001: the division cuts the fraction off and does
    // not round up.
    EXPECT_EQ(chats["222@s.whatsapp.net"][0].receivedTimestamp, 1600000001);
    EXPECT_EQ(LogSince(before).find("Unprocess msg"), std::string::npos);
}

TEST_F(AnMessageReading, KindsFromCallsTemplatesAndBroadcasts) {
    Row imageInBroadcast{10, "123@broadcast"};
    imageInBroadcast.mediaType = "'1'";
    // For an image this is the file size. The row must keep kind 1 even in a broadcast, where a
    // system row is mapped by the same column.
    imageInBroadcast.action = 12345;
    Row systemInBroadcast{11, "123@broadcast"};
    systemInBroadcast.action = 9;
    Row systemInChat{12, "555@s.whatsapp.net"};
    systemInChat.action = 9;
    Row videoCall{13, "555@s.whatsapp.net"};
    // The row by itself is an ordinary type 1 message. The missed_call_logs entry for id 13, with
    // video_call 1, is what turns it into kind 16.
    videoCall.mediaType = "'1'";
    Row rejected{14, "555@s.whatsapp.net"};
    rejected.action = 8;  // kind 23 has no place on any target
    Row templated{15, "555@s.whatsapp.net"};
    fs::path path = Store({imageInBroadcast, systemInBroadcast, systemInChat, videoCall, rejected, templated},
                          "INSERT INTO missed_call_logs(message_row_id, timestamp, video_call) VALUES(13, 1, 1);"
                          "INSERT INTO message_template(message_row_id, content_text_data) VALUES(15, 'from template');");
    size_t before = LogSize();
    AnChatMessages chats;
    ASSERT_EQ(Read(path, chats), 0u);

    const auto& broadcast = chats["123@broadcast"];
    ASSERT_EQ(broadcast.size(), 2u);
    EXPECT_EQ(broadcast[0].kind, 1);
    EXPECT_EQ(broadcast[0].mediaKind, 0);
    EXPECT_EQ(broadcast[1].kind, 3);
    const auto& chat = chats["555@s.whatsapp.net"];
    // Four rows passed the filter but row 14 was rejected, so the indexes 0, 1 and 2 stand for the
    // rows 12, 13 and 15.
    ASSERT_EQ(chat.size(), 3u);
    EXPECT_EQ(chat[0].kind, 1);
    EXPECT_EQ(chat[1].kind, 16);
    EXPECT_EQ(chat[2].kind, 0);
    EXPECT_EQ(chat[2].data, "from template");
    EXPECT_NE(LogSince(before).find("Unprocess msg: id(14)"), std::string::npos);
}

TEST_F(AnMessageReading, MediaTypeStoredAsIntegerStillNamesTheFile) {
    Row asText{20, "777@s.whatsapp.net"};
    asText.mediaType = "'1'";
    asText.action = 500;
    asText.thumb = HexLiteral(MediaBlob("Media/WhatsApp Images/a.jpg"));
    Row asInteger = asText;
    asInteger.id = 21;
    asInteger.mediaType = "1";
    asInteger.thumb = HexLiteral(MediaBlob("Media/WhatsApp Images/b.jpg"));
    // Tools other than the app write stores whose media_wa_type has no text
    // affinity, so an integer stays an integer there.
    fs::path path = Store({asText, asInteger}, "", kIntegerTypedMessages);
    {
        // This proves the setup: in a TEXT column SQLite would turn the 1 into '1', and the
        // integer path would go untested. The INTEGER column likewise converts the quoted '1' of
        // row 20. The inner block closes this connection before the reader opens its own.
        Db db(path);
        ASSERT_EQ(db.Text("SELECT typeof(media_wa_type) FROM messages WHERE _id = 21"), "integer");
    }
    AnChatMessages chats;
    ASSERT_EQ(Read(path, chats), 0u);
    const auto& chat = chats["777@s.whatsapp.net"];
    ASSERT_EQ(chat.size(), 2u);
    for (const auto& message : chat) {
        EXPECT_EQ(message.kind, 1);
        EXPECT_EQ(message.mediaKind, 0);
        // The record is the byte 0A, the length 20 (32 in decimal) and the key itself, so it also
        // shows that the first array of the blob was taken, not the one filled with R.
        EXPECT_EQ(Bytes(message.mediaKeyRecord), std::string("\x0A\x20", 2) + kKey);
    }
    EXPECT_EQ(chat[0].mediaPath, "Media/WhatsApp Images/a.jpg");
    EXPECT_EQ(chat[1].mediaPath, "Media/WhatsApp Images/b.jpg");
}

TEST_F(AnMessageReading, GroupEventsResolveTheirParticipants) {
    // Kind 9 (someone added) without remote_resource: one record per participant.
    Row added{30, "g1@g.us"};
    added.action = 4;
    // The hash matches new_phash of the history row inserted below, whose jid column lists two
    // members separated by a comma. That list is what makes two records out of this one row.
    added.participantHash = "'h1'";
    // Kind 10 whose hash is unknown: dropped unless the owner sent it.
    Row unknown{31, "g1@g.us"};
    unknown.action = 14;
    unknown.participantHash = "'nope'";
    Row ownUnknown = unknown;
    ownUnknown.id = 32;
    ownUnknown.fromMe = 1;
    fs::path path = Store({added, unknown, ownUnknown},
                          "INSERT INTO group_participants_history(timestamp, gjid, jid, action, old_phash, new_phash)"
                          " VALUES(1, 'g1@g.us', 'a@s.whatsapp.net,b@s.whatsapp.net', 1, 'h0', 'h1');");

    AnToIosContext& context = GetAnToIosContext();
    context.groupMemberMap["g1@g.us"];  // the group is known, as the legacy converter sets it up
    size_t before = LogSize();
    AnChatMessages chats;
    ASSERT_EQ(Read(path, chats), 0u);
    const auto& chat = chats["g1@g.us"];
    // Both records come from row 30. Row 32 is the owner's own event, but no owner is set in the
    // context yet, so it is dropped along with row 31.
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0].kind, 9);
    EXPECT_EQ(chat[0].participantJid, "a@s.whatsapp.net");
    EXPECT_EQ(chat[1].participantJid, "b@s.whatsapp.net");
    // One row became two records, so they cannot both keep "key-30"; each must have an id of its
    // own, here 36 characters long.
    EXPECT_NE(chat[0].keyId, chat[1].keyId);
    EXPECT_EQ(chat[0].keyId.size(), 36u);
    const std::string log = LogSince(before);
    EXPECT_NE(log.find("participant_hash not found: msg_id(key-31)"), std::string::npos);
    EXPECT_NE(log.find("Unprocess msg: id(31)"), std::string::npos);
    EXPECT_NE(log.find("Unprocess msg: id(32)"), std::string::npos);

    // Members are numbered in the order first met and flagged as added.
    EXPECT_EQ(context.memberCounterMap["g1@g.usa@s.whatsapp.net"], 1);
    // The counter is keyed by the group JID and the member JID joined with nothing between them. A
    // missing entry would read as 0, so comparing with 2 also proves that it exists.
    EXPECT_EQ(context.memberCounterMap["g1@g.usb@s.whatsapp.net"], 2);
    EXPECT_TRUE(context.groupMemberMap["g1@g.us"]["b@s.whatsapp.net"].memberFlag);

    // With the owner known, the owner's own event is kept and names the owner.
    ResetAnToIosContext();
    // The context is fetched again after the reset and only the owner is set; the group is not
    // entered beforehand this time. The same store now gives three records: a, b and the owner's
    // row 32, while row 31 is still dropped.
    GetAnToIosContext().ownUser.jid = "me@s.whatsapp.net";
    AnChatMessages again;
    ASSERT_EQ(Read(path, again), 0u);
    ASSERT_EQ(again["g1@g.us"].size(), 3u);
    EXPECT_EQ(again["g1@g.us"][2].participantJid, "me@s.whatsapp.net");
    EXPECT_EQ(again["g1@g.us"][2].sender.jid, "me@s.whatsapp.net");
}

TEST_F(AnMessageReading, BrokenStoresAreReported) {
    struct Case {
        const char* sql;
        uint32_t result;
        const char* log;
    };
    // The two failures are reported differently. Without a messages table the call returns 1304;
    // with the table but without a needed column it returns 0, and only the log line tells why the
    // result is empty.
    const Case cases[] = {
        {"CREATE TABLE other(x);", 1304, "GetAnMessages: 1304"},
        // A store missing a column the row filter needs gives no message at all.
        {"CREATE TABLE messages(_id INTEGER, key_remote_jid TEXT, timestamp INTEGER, thumb_image, latitude, longitude,"
         " media_wa_type, media_size); INSERT INTO messages VALUES(1, '123@s.whatsapp.net', 5, NULL, 0, 0, '0', 0);",
         0, "No such column: participant_hash"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        StoreFromSql(dir / "m.db", c.sql);
        size_t before = LogSize();
        AnChatMessages chats;
        EXPECT_EQ(Read(dir / "m.db", chats), c.result) << c.sql;
        EXPECT_TRUE(chats.empty());
        EXPECT_NE(LogSince(before).find(c.log), std::string::npos) << c.log;
    }
}

TEST(AnMediaBlob, MediaPathDownloadPathAndKey) {
    AnMessageRecord record;
    DecodeAnMediaBlob(Vec(MediaBlob("Media/WhatsApp Images/x.jpg")), record);
    EXPECT_EQ(record.mediaPath, "Media/WhatsApp Images/x.jpg");
    // The record is 16 bytes: 22, the length 0C, the 12 characters of the download path, then 68
    // 00.
    EXPECT_EQ(Bytes(record.mediaInfoRecord), std::string("\x22\x0C/v/t62/abcde\x68\x00", 16));
    EXPECT_EQ(Bytes(record.mediaKeyRecord), std::string("\x0A\x20", 2) + kKey);

    // Without its end bytes the path is not taken.
    AnMessageRecord unterminated;
    DecodeAnMediaBlob(Vec("xxMedia/WhatsApp Images/x.jpg"), unterminated);
    EXPECT_TRUE(unterminated.mediaPath.empty());
    EXPECT_TRUE(unterminated.mediaInfoRecord.empty());
    EXPECT_TRUE(unterminated.mediaKeyRecord.empty());
    // Bytes that only look like a key by their length are no key.
    AnMessageRecord noObject;
    DecodeAnMediaBlob(Vec(std::string("\x00\x20", 2) + kKey + "\x70\x70"), noObject);
    EXPECT_TRUE(noObject.mediaKeyRecord.empty());

    // The standard root is searched first over the whole blob.
    AnMessageRecord both;
    const std::string end("\x77\x02\x00", 3);
    // Both paths end properly and the one under GBWhatsApp comes first in the blob, yet the other
    // is expected. The order of the roots decides, not the position in the blob.
    DecodeAnMediaBlob(Vec("Media/GBWhatsApp/a.jpg" + end + " Media/WhatsApp/b.jpg" + end), both);
    EXPECT_EQ(both.mediaPath, "Media/WhatsApp/b.jpg");

    // A 300-byte download path: length bytes AC 02.
    std::string path300 = "/v/" + std::string(297, 'p');
    AnMessageRecord longPath;
    // The blob gives the length in two bytes, high byte first: 01 2C is 300. The record needs it
    // as a varint, low seven bits first: 300 is 2 * 128 + 44, so AC 02. The "tail" after the path
    // shows that the length ends it, not the text.
    DecodeAnMediaBlob(Vec(std::string("\x01\x2C", 2) + path300 + "tail"), longPath);
    EXPECT_EQ(Bytes(longPath.mediaInfoRecord), std::string("\x22\xAC\x02", 3) + path300 + std::string("\x68\x00", 2));
    // A length running past the blob is not taken.
    AnMessageRecord overlong;
    // The length bytes promise 300 characters but only the 8 of "/v/short" follow. The path is
    // refused as a whole, not cut to what is there.
    DecodeAnMediaBlob(Vec(std::string("\x01\x2C", 2) + "/v/short"), overlong);
    EXPECT_TRUE(overlong.mediaInfoRecord.empty());
}

TEST(AnMediaBlob, Varints) {
    // Each byte carries seven bits, and the high bit says that another follows: 127 still fits one
    // byte, 128 needs two. UINT64_MAX takes ten, nine full ones for 63 bits and 01 for the last.
    // The zero case is built with a length because a plain "\x00" literal would make an empty
    // string.
    EXPECT_EQ(Bytes(EncodeVarint(0)), std::string("\x00", 1));
    EXPECT_EQ(Bytes(EncodeVarint(127)), "\x7F");
    EXPECT_EQ(Bytes(EncodeVarint(128)), "\x80\x01");
    EXPECT_EQ(Bytes(EncodeVarint(300)), "\xAC\x02");
    EXPECT_EQ(Bytes(EncodeVarint(UINT64_MAX)), std::string(9, '\xFF') + "\x01");
    EXPECT_EQ(PrintablePrefix("abc\x7F" "def"), "abc");
    // The result keeps the extension and takes the second argument as the folder under Media. The
    // two levels below it are the first two characters of the 40-digit name, 2 and a; the input's
    // own folder does not appear.
    EXPECT_EQ(MakeIOSMediaRelativePath("dir/abc.thumb", "F"),
              "Media/F/2/a/2abb3a337b668474db8413fe4dbfe3bc5597f469.thumb");
}

TEST(AnMediaBlob, LinkPreviewRecordAndThumbnailPlacement) {
    // This test has no fixture, so it clears the shared context itself, here and at its end. A
    // thumbnail folder left set would make the first part write a file.
    ResetAnToIosContext();
    TempDir dir;
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "picture";
    // The six bytes before the picture are there to be skipped: the saved file must start at FF
    // D8.
    const std::vector<char> blob = Vec("header" + jpeg);

    AnMessageRecord record;
    record.data = std::string(10, 'd');
    // Longer than the record takes: the expected value holds 131 of the 200 characters, with the
    // length written as 83 01 (3 + 1 * 128).
    record.mediaName = std::string(200, 't');
    record.keyId = "k1";
    record.chatJid = "c@s.whatsapp.net";

    // No folder set: the record is built, but no file lands anywhere (not even in
    // the working folder).
    fs::path cwd = fs::current_path();
    // The working folder is moved to an empty one so that a file written under a relative name
    // would be seen there. It belongs to the whole process and is put back right after the call;
    // the check between is an EXPECT, so a failure does not skip that.
    fs::current_path(dir.path());
    EXPECT_EQ(BuildAnLinkPreview(record, blob), 0);
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(GetAnToIosContext().thumbnailMap.empty());
    EXPECT_EQ(Bytes(record.mediaInfoRecord),
              std::string("\x0A\x0A", 2) + std::string(10, 'd') + "\x1A\x83\x01" + std::string(131, 't'));

    // With a folder: the picture from its start, and its map entry.
    fs::path thumbs = dir / "thumbs";
    fs::create_directories(thumbs);
    GetAnToIosContext().thumbnailFolder = thumbs.string();
    EXPECT_EQ(BuildAnLinkPreview(record, blob), 0);
    const std::string file = (thumbs / "k1.thumb").string();
    EXPECT_EQ(ReadFile(file), jpeg);
    // Indexing adds an empty entry if none was stored, so a missing thumbnail fails the
    // comparisons below.
    const AnThumbnailEntry& entry = GetAnToIosContext().thumbnailMap[AnThumbnailKey(record)];
    EXPECT_EQ(entry.localPath, file);
    EXPECT_EQ(entry.iosPath, MakeIOSMediaRelativePath(file, "c@s.whatsapp.net"));
    EXPECT_EQ(entry.iosPath.rfind("Media/c@s.whatsapp.net/", 0), 0u);

    // A key id that is not a plain name writes nothing, inside or outside the folder.
    for (const char* key : {"../escape", "a/b", "..\\x", ""}) {
        // The keys cover a step to the parent folder, both kinds of separator and the empty name.
        // Each call still returns 0, since the preview record is built even when no file is
        // written.
        record.keyId = key;
        EXPECT_EQ(BuildAnLinkPreview(record, blob), 0) << key;
    }
    EXPECT_FALSE(fs::exists(dir / "escape.thumb"));
    // A set makes the comparison independent of the order in which the folder is listed. Comparing
    // all names also catches an unexpected one, such as ".thumb" from the empty key.
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(thumbs)) names.insert(item.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"k1.thumb"}));

    // No picture in the blob: -1, the record stays.
    AnMessageRecord noPicture = record;
    // The copied record still has the empty key from the loop, which alone would prevent a file. A
    // usable name makes the missing picture the only reason that none is written.
    noPicture.keyId = "k2";
    EXPECT_EQ(BuildAnLinkPreview(noPicture, Vec("no jpeg here")), -1);
    EXPECT_EQ(noPicture.mediaInfoRecord, record.mediaInfoRecord);
    EXPECT_FALSE(fs::exists(thumbs / "k2.thumb"));
    ResetAnToIosContext();
}
