// RestoreLine type 2 end to end: an Android naver_line of the real backup's
// schema (plus contacts, groups and membership as newer stores keep them)
// converted through the exported function, and the iOS stores read back the
// way an independent reader reads them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "IosStoreChecks.h"
#include "LineAndroidFixture.h"
#include "PlistTestSupport.h"
#include "TestSupport.h"
#include "common/LineConstants.h"

namespace {

using namespace linetest;
using testsupport::Db;
using testsupport::TempDir;

// What a message that could not be sent has added to its time in ZTIMESTAMP. The sum still fits in
// int64_t, as Unix milliseconds are tiny beside it.
constexpr int64_t kFailedOffset = 2305844000000000000LL;

// Gives an empty string when times is zero or negative, as the loop then does not run.
std::string Repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Keeps the server id apart from the row id: row 6 gives "9000000000006". The checks can so tell
// which of the two the conversion used, in file names above all.
std::string ServerId(int64_t id) { return std::to_string(9000000000000LL + id); }

// A plain message. An empty `from` means sent by the account, which a message can also say by
// carrying the account's own id.
Row Text(int64_t id, const std::string& chat, std::optional<std::string> from, const std::string& text) {
    Row r;
    r.id = id;
    r.server_id = ServerId(id);
    r.chat_id = chat;
    r.from_mid = from;
    r.content = text;
    // Ids are a second apart in time, so a higher id is a later message: message 7 is at kBaseTime
    // + 7000 ms.
    r.created_time = kBaseTime + id * 1000;
    r.attachement_type = 0;
    return r;
}

// Starts from a plain message, so the server id and the time follow the same rules, and then sets
// what an attachment has instead of text.
Row Attachment(int64_t id, const std::string& chat, std::optional<std::string> from, int64_t type,
               std::optional<std::string> parameter) {
    Row r = Text(id, chat, from, std::string());
    // The content ends up with no value at all, which is not the same as the empty string Text()
    // was given.
    r.content.reset();
    r.attachement_type = type;
    r.parameter = parameter;
    return r;
}

// The history of the main test: every kind of chat and message the
// conversion handles.
void FillHistory(AndroidStore& s) {
    // The last number goes with the kind of chat and is not what iOS stores: the tests expect the
    // group's 3 to become ZTYPE 2, the room's 2 to become 1, and the memo chat's 1 to become 100.
    s.Chat(kAnn, "Ann", 1);
    s.Chat(kBob, "Bob", 1);
    s.Chat(kAccount, "", 1);  // the memo chat: its id is the account's own
    s.Chat(kGroup, "Friends", 3);
    s.Chat(kRoom, "", 2);
    // Dave and Eve get no contact. Dave's name has to come from the join event (message 15), and
    // Eve is known by nothing but the message she sends (17).
    s.Contact(kAnn, "Ann");
    s.Contact(kBob, "Bob");
    s.Contact(kCarol, "Carol", 3);
    s.Group(kGroup, "Friends", kAnn);
    // The account is listed as a member here, yet the tests expect three members, Ann, Bob and
    // Carol: the account itself is left out of the converted group.
    for (const char* mid : {kAnn, kBob, kAccount, kCarol}) s.Member(kGroup, mid);

    // The first three texts take UTF-8 sequences of four, two and three bytes, so a conversion
    // that cuts or counts by bytes shows up in one of them.
    s.Message(Text(1, kAnn, std::string(kAnn), "Hi \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
    s.Message(Text(2, kAnn, std::nullopt, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"));
    s.Message(Text(3, kAnn, std::string(kAnn), Repeat("\xE3\x81\x82", 5000)));
    // Names the account itself as the sender, where message 2 has none; both must come out with no
    // sender. The quotes, backslash and SQL words would upset a statement put together from raw
    // text.
    s.Message(Text(4, kAnn, std::string(kAccount), "It's \"quoted\" and back\\slashed; -- DROP TABLE ZMESSAGE"));
    // The parameter is one flat list with tabs between keys and values: STKID is followed by its
    // value 52002734, then comes the next key.
    s.Message(Attachment(5, kAnn, std::string(kAnn), 7, "STKID\t52002734\tSTKPKGID\t11537\tSTKVER\t100\tSTKOPT\tA"));
    Row picture = Attachment(6, kAnn, std::string(kAnn), 1,
                             "MEDIA_CONTENT_INFO\t{\"category\":\"original\",\"animated\":true,\"extension\":\"jpg\","
                             "\"fileSize\":12345,\"width\":640,\"height\":480}");
    picture.image_width = 640;
    picture.image_height = 480;
    s.Message(picture);
    // Has neither parameter nor size, so the picture's metadata must be made without a source. Its
    // status decides the send status 4, the shifted time and the "S_" in the file name.
    Row failed = Attachment(7, kAnn, std::nullopt, 1, std::nullopt);
    failed.status = 2;  // could not be sent
    s.Message(failed);
    Row location = Attachment(8, kBob, std::string(kBob), 15, std::nullopt);
    location.latitude = 35658581;   // microdegrees
    location.longitude = 139745433;
    location.location_name = "Tokyo Tower";
    location.location_address = "4-2-8 Shibakoen";
    s.Message(location);
    // The colon and the question mark must both come out as underscores, in the metadata and in
    // the mapped file name alike: report_v1_.pdf.
    s.Message(Attachment(9, kBob, std::string(kBob), 14,
                         "FILE_NAME\treport:v1?.pdf\tFILE_SIZE\t2048\tFILE_EXPIRE_TIMESTAMP\t1800000000000"));
    s.Message(Attachment(10, kBob, std::nullopt, 3, "DURATION\t4200"));
    s.Message(Attachment(11, kBob, std::string(kBob), 6,
                         "TYPE\tV\tRESULT\tNORMAL\tDURATION\t61000\tCAUSE\t16\tVERSION\t1"));
    s.Message(Text(12, kGroup, std::string(kAnn), "group hello"));
    s.Message(Text(13, kGroup, std::string(kCarol), "hi all"));
    s.Message(Text(14, kGroup, std::nullopt, "hello group"));
    // Carol and Dave join the room: lines in threes, the mid second, the name third.
    Row joined = Text(15, kRoom, std::string(kCarol), std::string("invite\n") + kCarol + "\nCarol\ninvite\n" + kDave +
                                                            "\nDave");
    // This makes it a system event: Carol in from_mid is then not taken as a sender, and the text
    // is made from the names in the content.
    joined.type = 9;
    s.Message(joined);
    s.Message(Text(16, kRoom, std::string(kCarol), "room talk"));
    s.Message(Text(17, kRoom, std::string(kEve), "I was never announced"));
    s.Message(Text(18, kRoom, std::string(kDave), "me too"));
    s.Message(Text(19, kAccount, std::nullopt, "note to self"));
    // Dave's chat was not added above, so the conversion has to make it from this message alone.
    s.Message(Text(20, kDave, std::string(kDave), "my chat has no row"));
    Row hidden = Text(21, kAnn, std::string(kAnn), "never shown");
    hidden.type = 28;
    s.Message(hidden);
    // The last message of Ann's chat that is shown, and so the one whose server id the chat must
    // name as its last.
    s.Message(Attachment(22, kAnn, std::string(kAnn), 2, std::nullopt));
}

// Gives each test a source store of its own in a fresh folder, with the output and working folders
// beside it. Those two are not created here, so a conversion normally starts without them.
class AndroidToIos : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test goes on with an empty
        // source folder.
        if (!fs::exists(GdriveSchema())) GTEST_SKIP() << "the real LINE schema fixture is absent";
        fs::create_directories(in_);
        {
            // The inner scope destroys the store before the folder is hashed; otherwise what its
            // closing writes could look like a change made by the conversion.
            AndroidStore store(in_ / "naver_line", true);
            FillHistory(store);
        }
        before_ = testsupport::HashTree(in_);
    }

    // Must stay the first member: the three paths below are initialised from it, in the order of
    // declaration.
    TempDir dir_;
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
    fs::path temp_ = dir_ / "temp";
    std::map<std::string, std::string> before_;
};

}  // namespace

// Messages are matched by key, Z_PK being the source's id. Equal row counts together with every
// source id being found leave no room for a lost or an added message.
TEST_F(AndroidToIos, EveryMessageLandsOnceInItsChatWithTextSenderAndTime) {
    testsupport::ProgressRecord progress;
    ASSERT_EQ(ConvertToIos(in_, out_, temp_, &progress), 0u);
    EXPECT_EQ(testsupport::HashTree(in_), before_) << "the source folder changed";

    // Progress: one start first, one end (100) last, never falling.
    const std::vector<double> currents = progress.Currents();
    ASSERT_GE(currents.size(), 3u);
    testsupport::ExpectRequestProgressShape(progress);
    EXPECT_EQ(currents.back(), 100);
    // Equal neighbours count as sorted, so a value reported twice is accepted and a step back is
    // not.
    EXPECT_TRUE(std::is_sorted(currents.begin(), currents.end()));

    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("PRAGMA integrity_check"), "ok");
    // SQLite keeps this mode in the database file itself, so a new connection sees what the
    // conversion left.
    EXPECT_EQ(ios.Text("PRAGMA journal_mode"), "wal");
    // The independent reader's view: chat by ZMID, sender by ZUSER.ZMID (NULL:
    // sent by the account), the time in Unix ms.
    std::map<std::string, std::vector<std::string>> ios_rows;
    // LEFT JOIN keeps a message whose chat or sender does not resolve. It then shows NULL in that
    // column and fails below, instead of dropping out of the result.
    for (const auto& row : ios.Rows("SELECT m.Z_PK, c.ZMID, u.ZMID, m.ZTEXT, m.ZTIMESTAMP, m.ZSENDSTATUS, "
                                    "m.ZCONTENTTYPE FROM ZMESSAGE m LEFT JOIN ZUSER u ON m.ZSENDER = u.Z_PK "
                                    "LEFT JOIN ZCHAT c ON m.ZCHAT = c.Z_PK"))
        ios_rows[row[0]] = row;
    // Of messages 1 to 22 this leaves out number 21, which has type 28.
    Db android(in_ / "naver_line", true);
    const auto source = android.Rows("SELECT id, chat_id, from_mid, content, created_time, type, attachement_type "
                                     "FROM chat_history WHERE type != 28");
    EXPECT_EQ(ios_rows.size(), source.size());
    for (const auto& row : source) {
        SCOPED_TRACE("message " + row[0]);
        auto found = ios_rows.find(row[0]);
        ASSERT_NE(found, ios_rows.end());
        const auto& ios_row = found->second;
        EXPECT_EQ(ios_row[1], row[1]);
        const bool event = row[5] == "9";  // a system event names no sender
        // The account's own id counts as no sender: message 4 carries it and must match NULL, just
        // as message 2, where the column is already NULL.
        const std::string sender = row[2] == kAccount ? "NULL" : row[2];
        EXPECT_EQ(ios_row[2], event ? "NULL" : sender);
        // For other kinds ZTEXT may be something made by the conversion, such as the place of a
        // location, so it is not compared with the content here.
        if (row[6] == "0" && !event) EXPECT_EQ(ios_row[3], row[3]);
        const int64_t time = std::stoll(row[4]);
        // Only a row with send status 4 is shifted: message 7 must hold kBaseTime + 7000 +
        // kFailedOffset.
        EXPECT_EQ(std::stoll(ios_row[4]), ios_row[5] == "4" ? time + kFailedOffset : time);
    }
    // The loop takes the send status as the output gives it; this ties it to the message whose
    // source status is 2.
    EXPECT_EQ(ios.Text("SELECT ZSENDSTATUS FROM ZMESSAGE WHERE Z_PK = 7"), "4");
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZMESSAGE WHERE Z_PK = 21"), 0);  // type 28 is never shown
    EXPECT_EQ(ios.Text("SELECT ZTEXT FROM ZMESSAGE WHERE Z_PK = 15"), "Carol,Dave to the group");
    // SQLite's length() counts characters in a text: 5000 here, though the text is 15000 bytes
    // long in UTF-8.
    EXPECT_EQ(ios.Int("SELECT length(ZTEXT) FROM ZMESSAGE WHERE Z_PK = 3"), 5000);

    // The location to a millionth of a degree, its place in ZTEXT.
    const auto location = ios.Rows("SELECT ZLATITUDE, ZLONGITUDE, ZTEXT FROM ZMESSAGE WHERE Z_PK = 8");
    // Stops the test before location[0] is read from an empty result.
    ASSERT_EQ(location.size(), 1u);
    // The source's 35658581 microdegrees divided by a million.
    EXPECT_NEAR(std::stod(location[0][0]), 35.658581, 1e-6);
    EXPECT_NEAR(std::stod(location[0][1]), 139.745433, 1e-6);
    EXPECT_EQ(location[0][2], "Tokyo Tower\t4-2-8 Shibakoen");
    // A picture's size stays whole.
    EXPECT_EQ(ios.Text("SELECT ZLATITUDE || 'x' || ZLONGITUDE FROM ZMESSAGE WHERE Z_PK = 6"), "640.0x480.0");

    // Chats: the memo chat is the account's own, the chat without a row is made.
    EXPECT_EQ(ios.Text("SELECT ZTYPE FROM ZCHAT WHERE ZMID = '" + std::string(kAccount) + "'"), "100");
    EXPECT_EQ(ios.Text("SELECT ZTYPE FROM ZCHAT WHERE ZMID = '" + std::string(kRoom) + "'"), "1");
    EXPECT_EQ(ios.Text("SELECT ZTYPE FROM ZCHAT WHERE ZMID = '" + std::string(kGroup) + "'"), "2");
    EXPECT_EQ(ios.Text("SELECT ZTYPE FROM ZCHAT WHERE ZMID = '" + std::string(kDave) + "'"), "0");
    // Message 22 and not the hidden 21, and by its server id rather than its row id.
    EXPECT_EQ(ios.Text("SELECT ZLASTRECEIVEDMESSAGEID FROM ZCHAT WHERE ZMID = '" + std::string(kAnn) + "'"),
              ServerId(22));
}

TEST_F(AndroidToIos, RelationsNameRowsAndKeysAreCounted) {
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    Db ios(out_ / "Line.sqlite", true);
    // One reference to check: `column` is written as table.column, and its values must occur as
    // `key` in `table`.
    struct Relation {
        const char* column;
        const char* table;
        const char* key;
    };
    for (const Relation& r : std::vector<Relation>{{"ZMESSAGE.ZCHAT", "ZCHAT", "Z_PK"},
                                                   {"ZMESSAGE.ZSENDER", "ZUSER", "Z_PK"},
                                                   {"ZGROUP.ZCREATOR", "ZUSER", "Z_PK"},
                                                   {"Z_1MEMBERS.Z_1CHATS", "ZCHAT", "Z_PK"},
                                                   {"Z_1MEMBERS.Z_12MEMBERS", "ZUSER", "Z_PK"}}) {
        const std::string column = r.column;
        // "ZMESSAGE.ZCHAT" gives "ZMESSAGE", the table whose rows are searched.
        const std::string table = column.substr(0, column.find('.'));
        // Counts references to rows that do not exist. NULL is allowed, as the account's own
        // messages have no sender; a placeholder such as -1 would be counted.
        EXPECT_EQ(ios.Int("SELECT count(*) FROM " + table + " WHERE " + column + " IS NOT NULL AND " + column +
                          " NOT IN (SELECT " + r.key + " FROM " + r.table + ")"),
                  0)
            << column;
    }
    // One Z_PRIMARYKEY row per entity, named as Core Data names them, with a
    // counter no smaller than the largest key.
    EXPECT_EQ(ios.Int("SELECT count(*) FROM Z_PRIMARYKEY"), 12);
    EXPECT_EQ(ios.Text("SELECT group_concat(Z_NAME) FROM (SELECT Z_NAME FROM Z_PRIMARYKEY ORDER BY Z_ENT)"),
              "Chat,ChatMetadata,Contact,Group,Message,MessageMetadata,Metadata,MyHomeGroup,Notification,SNS,"
              "StickerPackage,User");
    // Core Data takes new keys from above Z_MAX, so a counter below the largest key would lead to
    // a key used twice. Each row's Z_ENT must also be the number its entity has in this table.
    for (const auto& entity : std::vector<std::pair<const char*, const char*>>{
             {"Chat", "ZCHAT"}, {"Group", "ZGROUP"}, {"Message", "ZMESSAGE"}, {"User", "ZUSER"}}) {
        EXPECT_GE(ios.Int(std::string("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = '") + entity.first + "'"),
                  ios.Int(std::string("SELECT max(Z_PK) FROM ") + entity.second))
            << entity.first;
        EXPECT_EQ(ios.Int(std::string("SELECT count(*) FROM ") + entity.second + " WHERE Z_ENT != (SELECT Z_ENT FROM "
                          "Z_PRIMARYKEY WHERE Z_NAME = '" + entity.first + "')"),
                  0);
    }
    EXPECT_EQ(ios.Int("SELECT count(*) FROM Z_METADATA WHERE Z_PLIST IS NULL"), 1);
    // Every sender has a user, rooms included: Eve spoke in the room unannounced.
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZMESSAGE WHERE ZSENDER = -1"), 0);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZUSER WHERE ZMID = '" + std::string(kEve) + "'"), 1);
    // Dave has no contact, so this name can only have been read from the join event.
    EXPECT_EQ(ios.Text("SELECT ZNAME FROM ZUSER WHERE ZMID = '" + std::string(kDave) + "'"), "Dave");
    // The group with its creator, and the room members from the join event.
    EXPECT_EQ(ios.Text("SELECT u.ZMID FROM ZGROUP g JOIN ZUSER u ON u.Z_PK = g.ZCREATOR"), kAnn);
    // The inner SELECT puts the rows in key order first, since group_concat joins them as they
    // arrive.
    EXPECT_EQ(ios.Text("SELECT group_concat(u.ZMID) FROM (SELECT * FROM Z_1MEMBERS ORDER BY Z_12MEMBERS) m JOIN ZCHAT c "
                       "ON c.Z_PK = m.Z_1CHATS JOIN ZUSER u ON u.Z_PK = m.Z_12MEMBERS WHERE c.ZMID = '" +
                       std::string(kGroup) + "'"),
              std::string(kAnn) + "," + kBob + "," + kCarol);

    // The second store holds groups and rooms with users and keys of its own, so its references
    // are checked within it.
    Db group(out_ / "UnifiedGroup.sqlite", true);
    EXPECT_EQ(group.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(group.Int("SELECT count(*) FROM ZUNIFIEDGROUP WHERE ZCREATORCHATUSER IS NOT NULL AND ZCREATORCHATUSER "
                        "NOT IN (SELECT Z_PK FROM ZUNIFIEDGROUPUSER)"),
              0);
    EXPECT_EQ(group.Int("SELECT count(*) FROM Z_1MEMBERCHATUSERS WHERE Z_1GROUPS NOT IN (SELECT Z_PK FROM "
                        "ZUNIFIEDGROUP) OR Z_2MEMBERCHATUSERS NOT IN (SELECT Z_PK FROM ZUNIFIEDGROUPUSER)"),
              0);
    const std::string creator = group.Text("SELECT u.ZMID FROM ZUNIFIEDGROUP g JOIN ZUNIFIEDGROUPUSER u ON u.Z_PK = "
                                           "g.ZCREATORCHATUSER WHERE g.ZID = '" + std::string(kGroup) + "'");
    EXPECT_EQ(creator, kAnn);
    // The members of one group or room as a comma-separated list, sorted by ZMID so that the order
    // of insertion does not matter.
    auto members = [&](const std::string& id) {
        return group.Text("SELECT group_concat(ZMID) FROM (SELECT u.ZMID FROM Z_1MEMBERCHATUSERS m JOIN ZUNIFIEDGROUP g "
                          "ON g.Z_PK = m.Z_1GROUPS JOIN ZUNIFIEDGROUPUSER u ON u.Z_PK = m.Z_2MEMBERCHATUSERS WHERE "
                          "g.ZID = '" + id + "' ORDER BY u.ZMID)");
    };
    EXPECT_EQ(members(kGroup), std::string(kAnn) + "," + kBob + "," + kCarol);
    // Eve is not among them: having spoken in the room gives her a user in the main store, but no
    // membership here.
    EXPECT_EQ(members(kRoom), std::string(kCarol) + "," + kDave);
    // The room has no name in the source, so its members' names stand in for it.
    EXPECT_EQ(group.Text("SELECT ZMEMBERSCOUNT || ' ' || ZNAME FROM ZUNIFIEDGROUP WHERE ZID = '" + std::string(kRoom) + "'"),
              "2 Carol,Dave");
    EXPECT_EQ(group.Int("SELECT ZMEMBERSCOUNT FROM ZUNIFIEDGROUP WHERE ZID = '" + std::string(kGroup) + "'"), 3);
    // The group was created one day before kBaseTime: 24 * 60 * 60 * 1000 = 86400000 ms.
    EXPECT_EQ(group.Int("SELECT ZCREATEDTIME FROM ZUNIFIEDGROUP WHERE ZID = '" + std::string(kGroup) + "'"),
              kBaseTime - 86400000);
    EXPECT_GE(group.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'UnifiedGroup'"),
              group.Int("SELECT max(Z_PK) FROM ZUNIFIEDGROUP"));
    EXPECT_GE(group.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'UnifiedGroupUser'"),
              group.Int("SELECT max(Z_PK) FROM ZUNIFIEDGROUPUSER"));
    EXPECT_EQ(group.Int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 3);

    // Z_PLIST of the group store: the model's two version hashes.
    // Read as hex: the store keeps UTF-16 texts, and a blob read as text
    // would be taken for UTF-16.
    const std::string hex = group.Text("SELECT hex(Z_PLIST) FROM Z_METADATA");
    std::string plist;
    // Turns each pair of hex digits into one byte, "4A" into 74. The bound keeps a lone last digit
    // from being read as a pair, and an empty text gives an empty plist.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) plist.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(iosstore::PlistThroughPython(plist, dir_ / "plist"),
              "NSStoreModelVersionHashes dict 2\n"
              "  UnifiedGroup bytes a25f6193d231511a85c949650eb4b2fa0ad74f8028cfd02152fff03350cd3459\n"
              "  UnifiedGroupUser bytes e2ff3fd630ba02e4a8db061a1085ee72f21894f6a9d913c2633c1129de4af605\n");
}

TEST_F(AndroidToIos, PythonReadsEveryContentMetadataWithTheSourcesValues) {
    if (!plisttest::HaveProgram("python3", {"-c", "import plistlib"})) GTEST_SKIP() << "python3 with plistlib not found";
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    // Not const, because operator[] is used on it below; an id without metadata would give a null
    // value there.
    std::map<int64_t, Json::Value> metadata = MetadataThroughPython(out_ / "Line.sqlite");
    // Texts without mentions or replies, and voice messages, carry none.
    std::set<int64_t> withMetadata;
    for (const auto& entry : metadata) withMetadata.insert(entry.first);
    // Compares the whole set, so metadata that is missing fails as much as metadata on a message
    // that should have none, such as voice message 10.
    EXPECT_EQ(withMetadata, (std::set<int64_t>{5, 6, 7, 8, 9, 11, 15, 22}));

    const Json::Value& sticker = metadata[5];
    EXPECT_EQ(sticker["STKID"].asString(), "52002734");
    EXPECT_EQ(sticker["STKPKGID"].asString(), "11537");
    EXPECT_EQ(sticker["STKVER"].asString(), "100");
    EXPECT_EQ(sticker["seq"].asString(), ServerId(5));
    const Json::Value& picture = metadata[6];
    EXPECT_EQ(picture["_thumbnailDataIndex"].asInt(), 1);
    const Json::Value& info = picture["OBS_CONTENT_INFO"];
    EXPECT_EQ(info["category"].asString(), "original");
    EXPECT_TRUE(info["animated"].asBool());
    // Not in the source's JSON: the conversion adds this, and the empty "attribute" below.
    EXPECT_TRUE(info["resized"].asBool());
    // The source has a number here. asString() reads a number or a text, so the test does not fix
    // which of them is stored.
    EXPECT_EQ(info["fileSize"].asString(), "12345");
    EXPECT_EQ(info["width"].asString(), "640");
    // isObject() is needed as well, since empty() is also true for a member that is absent.
    EXPECT_TRUE(info["attribute"].isObject() && info["attribute"].empty());
    // Message 7 has no parameter to take this from, and still must carry the object.
    EXPECT_TRUE(metadata[7]["OBS_CONTENT_INFO"].isObject());
    EXPECT_EQ(metadata[9]["FILE_SIZE"].asString(), "2048");
    EXPECT_EQ(metadata[9]["FILE_NAME"].asString(), "report_v1_.pdf");
    EXPECT_EQ(metadata[11]["DURATION"].asString(), "61000");
    EXPECT_EQ(metadata[11]["RESULT"].asString(), "NORMAL");
    EXPECT_EQ(metadata[11]["TYPE"].asString(), "V");
    EXPECT_EQ(metadata[11]["CAUSE"].asString(), "16");
    // The join event: a system message naming its first member.
    const Json::Value& event = metadata[15];
    // A keyed archive names the class of each object, and the reading side picks the class to
    // create by that name.
    EXPECT_EQ(event["systemMessageLocArgs"]["$classname"].asString(), "NLSystemMessageLocArgs");
    EXPECT_EQ(event["systemMessageLocArgs"]["userInfo"]["$classname"].asString(), "NLSystemMessageUserInfo");

    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("SELECT ZLATITUDE FROM ZMESSAGE WHERE Z_PK = 10"), "4200.0");  // a voice message's length
    // A sticker's id is put into both coordinate columns.
    EXPECT_EQ(ios.Text("SELECT ZLATITUDE || ' ' || ZLONGITUDE FROM ZMESSAGE WHERE Z_PK = 5"), "52002734.0 52002734.0");
}

// An entry is one of three things: a file taken from the phone (android_path), a file the
// conversion produced (local_path), or a folder, where both are empty.
TEST_F(AndroidToIos, TheMapListsEveryPictureAndTheProducedStores) {
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    Json::Value map;
    ASSERT_TRUE(Json::Reader().parse(testsupport::ReadFile(out_ / "Android_iOS_AttachmentMap.json"), map));
    ASSERT_TRUE(map.isArray());
    // The map is written under this working name, which must be gone once the map is complete.
    EXPECT_FALSE(fs::exists(out_ / "Android_iOS_AttachmentMap.json.partial"));
    const std::string account = std::string("Library/Application Support/PrivateStore/P_") + kAccount;
    const std::string android = std::string("Android/data/jp.naver.line.android/files/chats/") + kAnn + "/messages/";
    std::map<std::string, Json::Value> byIosPath;
    std::set<std::string> folders;
    for (const Json::Value& entry : map) {
        const std::string path = entry["ios_relative_path"].asString();
        // The domain is part of the key because one path may be listed in both the app's and the
        // group's domain.
        const std::string key = path + "|" + entry["ios_domain"].asString();
        EXPECT_EQ(byIosPath.count(key), 0u) << "listed twice: " << key;
        byIosPath[key] = entry;
        const bool folder = entry["android_path"].asString().empty() && entry["local_path"].asString().empty();
        if (folder) {
            folders.insert(key);
            continue;
        }
        // Every folder above a file was listed before it.
        std::string parent = path.substr(0, path.rfind('/'));
        // `folders` holds just the entries passed so far, so this checks the order too: for
        // "a/b/c.jpg" the folder "a/b" must already have come, in the same domain.
        EXPECT_TRUE(folders.count(parent + "|" + entry["ios_domain"].asString())) << path;
        // A produced file exists where the map says.
        if (!entry["local_path"].asString().empty()) EXPECT_TRUE(fs::exists(entry["local_path"].asString())) << path;
    }
    const std::string app = "|AppDomain-jp.naver.line";
    const std::string group = "|AppDomainGroup-group.com.linecorp.line";
    const std::string attachments = account + "/Message Attachments/" + kAnn + "/";
    const std::string thumbnails = account + "/Message Thumbnails/" + kAnn + "/";
    // The iOS name uses the server id and the Android name the row id: 9000000000006.jpg comes
    // from "6". The picture belongs to the app's domain, its thumbnail to the group's. A path that
    // is not listed gives an empty string and fails the comparison.
    EXPECT_EQ(byIosPath[attachments + ServerId(6) + ".jpg" + app]["android_path"].asString(), android + "6");
    EXPECT_EQ(byIosPath[thumbnails + ServerId(6) + ".thumb" + group]["android_path"].asString(), android + "6.thumb");
    // The picture of a message that could not be sent has "S_" before its id.
    EXPECT_EQ(byIosPath[attachments + "S_" + ServerId(7) + ".jpg" + app]["android_path"].asString(), android + "7");
    EXPECT_EQ(byIosPath[thumbnails + ServerId(22) + ".thumb" + group]["android_path"].asString(),
              android + "22.thumb");
    const std::string bob = std::string("Android/data/jp.naver.line.android/files/chats/") + kBob + "/messages/";
    // A voice message changes its extension in the map, from .aac on Android to .mp4 on iOS.
    EXPECT_EQ(byIosPath[account + "/Message Attachments/" + kBob + "/" + ServerId(10) + ".mp4" + app]["android_path"]
                  .asString(),
              bob + "voice_10.aac");
    EXPECT_EQ(byIosPath[account + "/Message Attachments/" + kBob + "/" + ServerId(9) + "_report_v1_.pdf" + app]
                  ["android_path"]
                      .asString(),
              bob + "9");
    for (const char* name : {"Line.sqlite", "Line.sqlite-wal", "Line.sqlite-shm", "UnifiedGroup.sqlite",
                             "UnifiedGroup.sqlite-wal", "UnifiedGroup.sqlite-shm"}) {
        const Json::Value& entry = byIosPath[account + "/Messages/" + name + group];
        EXPECT_FALSE(entry["local_path"].asString().empty()) << name;
    }
    EXPECT_EQ(byIosPath[account + "/Messages/Line.sqlite" + group]["local_path"].asString(),
              (out_ / "Line.sqlite").string());
    // A domain's top folder has an empty path, so its key is the bar and the domain alone.
    EXPECT_TRUE(folders.count(group));  // down to the domain itself
    // The map lists a log for this store, but none lies beside the store itself: the entry points
    // to a separate empty file.
    EXPECT_FALSE(fs::exists(out_ / "Line.sqlite-wal"));

    // A reader of the map takes the Android path under the first of the names
    // it knows that the first entry carries, for every entry: this map's name
    // is that one, and every entry carries it.
    const char* pathKey = nullptr;
    // Keeps the first name that matches, so the order of kLineAndroidPathKeys decides.
    for (const char* name : kLineAndroidPathKeys)
        if (!pathKey && map[0].isMember(name)) pathKey = name;
    ASSERT_NE(pathKey, nullptr);
    EXPECT_STREQ(pathKey, kLineAndroidPathKeys[0]);
    for (const Json::Value& entry : map) EXPECT_TRUE(entry.isMember(pathKey)) << entry.toStyledString();
}

// Links planted in the output folder, at the map's working name and at the
// empty log files the map lists, are replaced, never written through; an old
// "empty" file with bytes in it is made empty again.
TEST_F(AndroidToIos, LinksAndLeftoversInTheOutputFolderAreReplaced) {
    // Holds the targets of the links, outside the folders the conversion is given, so a write
    // through a link would show as changed content here.
    TempDir outside;
    testsupport::WriteFile(outside / "map", "keep me");
    testsupport::WriteFile(outside / "log", "keep me");
    fs::create_directories(out_);
    fs::create_symlink(outside / "map", out_ / "Android_iOS_AttachmentMap.json.partial");
    fs::create_symlink(outside / "log", out_ / "wal-empty");
    testsupport::WriteFile(out_ / "shm-empty", "an old shared-memory file");
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    EXPECT_EQ(testsupport::ReadFile(outside / "map"), "keep me");
    EXPECT_EQ(testsupport::ReadFile(outside / "log"), "keep me");
    for (const char* name : {"wal-empty", "shm-empty"}) {
        // symlink_status looks at the entry itself. Without it a link left in place would pass as
        // the regular file it points to.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out_ / name))) << name;
        EXPECT_EQ(fs::file_size(out_ / name), 0u) << name;
    }
    // Asked without following links, as a link to a missing target would otherwise count as not
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out_ / "Android_iOS_AttachmentMap.json.partial")));
    Json::Value map;
    EXPECT_TRUE(Json::Reader().parse(testsupport::ReadFile(out_ / "Android_iOS_AttachmentMap.json"), map));
    EXPECT_TRUE(map.isArray() && map.size() > 0);
}
