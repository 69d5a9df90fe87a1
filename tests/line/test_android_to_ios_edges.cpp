// RestoreLine type 2 on the stores that go wrong: the backup's own four
// tables, missing or broken stores, unsafe names, odd groups, stops, a source
// with its write-ahead log beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "KilledRunSupport.h"
#include "LineAndroidFixture.h"
#include "LineRequestSupport.h"
#include "TestSupport.h"
#include "custom_src/line/AndroidLineDataParser.h"

namespace {

using namespace linetest;
using testsupport::Db;
using testsupport::ProgressRecord;
using testsupport::TempDir;

Row Message(int64_t id, const std::string& chat, std::optional<std::string> from, const std::string& text,
            int64_t type = 1) {
    Row r;
    r.id = id;
    r.server_id = std::to_string(5000 + id);
    r.type = type;
    r.chat_id = chat;
    r.from_mid = from;
    r.content = text;
    r.created_time = kBaseTime + id;
    r.attachement_type = 0;
    return r;
}

// A store of 3,000 memos of 200 bytes: its later pages hold messages alone.
void StoreOfManyMessages(const fs::path& path) {
    AndroidStore s(path, true);
    s.Chat(kAccount, "", 1);
    s.Exec("BEGIN");
    for (int i = 1; i <= 3000; ++i) s.Message(Message(i, kAccount, std::nullopt, std::string(200, 'a' + i % 26)));
    s.Exec("COMMIT");
}

// A store of a one-to-one chat and a group, 400 messages between them, every
// tenth with a picture: a conversion that reports in every step.
void StoreOfTwoChats(const fs::path& path) {
    AndroidStore s(path, true);
    s.Chat(kAccount, "", 1);
    s.Chat(kAnn, "Ann", 1);
    s.Chat(kGroup, "Friends", 3);
    s.Contact(kAnn, "Ann");
    s.Group(kGroup, "Friends", kAnn);
    for (const char* mid : {kAnn, kBob}) s.Member(kGroup, mid);
    s.Exec("BEGIN");
    for (int i = 1; i <= 400; ++i) {
        Row row = Message(i, i % 3 ? kAnn : kGroup, std::string(i % 2 ? kAnn : kBob), "text " + std::to_string(i));
        if (i % 10 == 0) row.attachement_type = 1;
        s.Message(row);
    }
    s.Exec("COMMIT");
}

class Edges : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(GdriveSchema())) GTEST_SKIP() << "the real LINE schema fixture is absent";
        fs::create_directories(in_);
    }
    fs::path Store() const { return in_ / "naver_line"; }
    std::string Log(size_t from) const { return testsupport::LogSince(from); }

    TempDir dir_;
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
    fs::path temp_ = dir_ / "temp";
};

}  // namespace

TEST_F(Edges, TheBackupsOwnFourTablesConvertEveryMessage) {
    {
        AndroidStore s(Store(), false);
        s.Chat(kAccount, "", 1);
        s.Chat(kAnn, "Ann", 1);
        s.Chat(kRoom, "", 2);
        s.Message(Message(1, kAnn, std::string(kAnn), "hello"));
        s.Message(Message(2, kAnn, std::nullopt, "hi"));
        s.Message(Message(3, kRoom, std::string(kBob), "in the room"));
        s.Message(Message(4, kRoom, std::string(kCarol), "me too"));
        s.Message(Message(5, kAccount, std::nullopt, "memo"));
    }
    const size_t log = testsupport::LogSize();
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    EXPECT_NE(Log(log).find("No table {contacts} in the store: read as empty"), std::string::npos);
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZMESSAGE"), 5);
    EXPECT_EQ(ios.Rows("SELECT m.Z_PK, u.ZMID FROM ZMESSAGE m LEFT JOIN ZUSER u ON u.Z_PK = m.ZSENDER ORDER BY m.Z_PK"),
              (std::vector<std::vector<std::string>>{
                  {"1", kAnn}, {"2", "NULL"}, {"3", kBob}, {"4", kCarol}, {"5", "NULL"}}));
    Db group(out_ / "UnifiedGroup.sqlite", true);
    EXPECT_EQ(group.Text("SELECT ZID FROM ZUNIFIEDGROUP"), kRoom);
}

// The chats' and contacts' texts are taken whole, as SQLite keeps them: a
// zero byte inside one does not end it.
TEST_F(Edges, ChatAndContactTextsKeepWhatFollowsAZeroByte) {
    {
        AndroidStore s(Store(), true);
        s.Chat(kAccount, "", 1);
        s.Chat(kAnn, "Ann", 1);
        s.Contact(kAnn, std::string("A\0nn", 4));
        s.Insert("UPDATE chat SET input_text = ? WHERE chat_id = ?", {std::string("dr\0aft", 6), std::string(kAnn)});
        s.Message(Message(1, kAnn, std::string(kAnn), "hello"));
    }
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("SELECT hex(ZNAME) || ' ' || hex(ZSORTABLENAME) FROM ZUSER WHERE ZMID = '" + std::string(kAnn) +
                       "'"),
              "41006E6E 41006E6E");
    EXPECT_EQ(ios.Text("SELECT hex(ZINPUTTEXT) FROM ZCHAT WHERE ZMID = '" + std::string(kAnn) + "'"), "647200616674");
}

TEST_F(Edges, BrokenOrMissingSourcesFailWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        uint32_t code;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no store", [](const fs::path&) {}, 1308, "not exist."},
        {"not SQLite", [](const fs::path& p) { testsupport::WriteFile(p, std::string(4096, 'x')); }, 1300,
         "is no SQLite store"},
        {"no chat table",
         [](const fs::path& p) { testsupport::StoreFromSql(p, "CREATE TABLE chat_history (id INTEGER PRIMARY KEY)"); },
         1304, "No table {chat} in the store"},
        {"no account",
         [](const fs::path& p) {
             AndroidStore s(p, true);
             s.Exec("INSERT INTO chat (chat_id, type) VALUES ('u1', 1)");
             s.Message(Message(1, "u1", std::string("u1"), "who am I"));
         },
         1307, "Account Search Fail!!!"},
        {"cut short",
         [](const fs::path& p) {
             StoreOfManyMessages(p);
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         1300, "open failed"},
        // Whole in its schema and length, broken in a page of the messages:
        // the walk over them fails, it does not end as if the rows had.
        {"a damaged page of the messages",
         [](const fs::path& p) {
             StoreOfManyMessages(p);
             const auto size = fs::file_size(p);
             std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(size * 3 / 4 / 4096 * 4096));
             const std::string garbage(4096 * 3, '\x5A');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         1307, "Sqlite error message:{database disk image is malformed} !!! Query failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path in = dir / "in", out = dir / "out";
        fs::create_directories(in);
        c.make(in / "naver_line");
        const auto before = testsupport::HashTree(in);
        const size_t log = testsupport::LogSize();
        EXPECT_EQ(ConvertToIos(in, out, dir / "temp"), c.code) << Log(log);
        EXPECT_NE(Log(log).find(c.line), std::string::npos);
        EXPECT_EQ(testsupport::HashTree(in), before);
        // A failed parse writes nothing.
        EXPECT_FALSE(fs::exists(out / "Line.sqlite"));
        EXPECT_FALSE(fs::exists(out / "Android_iOS_AttachmentMap.json"));
    }
}

TEST_F(Edges, OnlyAnEarlierStoreFileGivesWayInTheOutputFolder) {
    {
        AndroidStore s(Store(), true);
        s.Chat(kAccount, "", 1);
        s.Message(Message(1, kAccount, std::nullopt, "memo"));
    }
    // A folder where the store goes is someone's data: left alone, 1300.
    fs::create_directories(out_ / "Line.sqlite" / "keep");
    testsupport::WriteFile(out_ / "Line.sqlite" / "keep" / "file.txt", "mine");
    EXPECT_EQ(ConvertToIos(in_, out_, temp_), 1300u);
    EXPECT_EQ(testsupport::ReadFile(out_ / "Line.sqlite" / "keep" / "file.txt"), "mine");
    fs::remove_all(out_ / "Line.sqlite");
    // A folder beside the group store's place stops it the same way.
    fs::create_directories(out_ / "UnifiedGroup.sqlite-wal");
    EXPECT_EQ(ConvertToIos(in_, out_, temp_), 1300u);
    EXPECT_TRUE(fs::is_directory(out_ / "UnifiedGroup.sqlite-wal"));
    fs::remove_all(out_ / "UnifiedGroup.sqlite-wal");
    // Store files of an earlier run are replaced.
    testsupport::WriteFile(out_ / "Line.sqlite", "old");
    testsupport::WriteFile(out_ / "Line.sqlite-wal", "old log");
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    EXPECT_FALSE(fs::exists(out_ / "Line.sqlite-wal"));
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZMESSAGE"), 1);
}

TEST_F(Edges, NamesThatAreNoSinglePathComponentAreLeftOutOfTheMap) {
    const std::string evilChat = "u../../../../Library/Preferences";
    const std::string quotedChat = "u\"quoted\"";
    {
        AndroidStore s(Store(), true);
        s.Chat(kAccount, "", 1);
        s.Chat(evilChat, "odd", 1);
        s.Chat(kAnn, "Ann", 1);
        Row picture = Message(1, evilChat, std::nullopt, "");
        picture.attachement_type = 1;
        s.Message(picture);
        Row badServer = Message(2, kAnn, std::nullopt, "");
        badServer.attachement_type = 1;
        badServer.server_id = "../../x";
        s.Message(badServer);
        Row badFile = Message(3, kAnn, std::nullopt, "");
        badFile.attachement_type = 14;
        badFile.parameter = "FILE_NAME\t../../etc/passwd\tFILE_SIZE\t3";
        s.Message(badFile);
        Row good = Message(4, kAnn, std::nullopt, "");
        good.attachement_type = 1;
        s.Message(good);
        Row unicode = Message(5, kAnn, std::nullopt, "");
        unicode.attachement_type = 14;
        unicode.parameter = "FILE_NAME\t\xE5\x86\x99\xE7\x9C\x9F \x01\xFF.pdf";
        s.Message(unicode);
        // A chat id with a quote in it is a folder name, escaped in each of its entries.
        s.Chat(quotedChat, "quoted", 1);
        for (int64_t id : {6, 7}) {
            Row quoted = Message(id, quotedChat, std::nullopt, "");
            quoted.attachement_type = 1;
            s.Message(quoted);
        }
    }
    const size_t log = testsupport::LogSize();
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    EXPECT_NE(Log(log).find("is no single path component"), std::string::npos);
    const std::string map = testsupport::ReadFile(out_ / "Android_iOS_AttachmentMap.json");
    EXPECT_EQ(map.find(".."), std::string::npos);
    EXPECT_EQ(map.find("passwd"), std::string::npos);
    EXPECT_NE(map.find("5004.jpg"), std::string::npos);
    // Any name stays JSON: a control character escaped, a byte that is no
    // UTF-8 dropped.
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(map, parsed));
    bool listed = false;
    for (const Json::Value& entry : parsed)
        listed = listed || entry["ios_relative_path"].asString().find("5005_\xE5\x86\x99\xE7\x9C\x9F \x01.pdf") !=
                               std::string::npos;
    EXPECT_TRUE(listed);
    int quoted = 0;
    for (const Json::Value& entry : parsed)
        quoted += entry["ios_relative_path"].asString().find("/" + quotedChat + "/") != std::string::npos;
    EXPECT_EQ(quoted, 4);  // two pictures, each with its thumbnail
    // The messages themselves are all there.
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZMESSAGE"), 7);
}

TEST_F(Edges, GroupsKnownOnlyFromMembersAndRepeatedMembersConvert) {
    {
        AndroidStore s(Store(), false);
        // Older stores keep membership without its key, so a member can repeat.
        s.Exec("CREATE TABLE contacts (m_id TEXT PRIMARY KEY, name TEXT, relation INTEGER, updated_time INTEGER)");
        s.Exec("CREATE TABLE groups (id TEXT PRIMARY KEY, name TEXT, creator TEXT, updated_time INTEGER)");
        s.Exec("CREATE TABLE membership (id TEXT, m_id TEXT, is_accepted INTEGER)");
        s.Chat(kAccount, "", 1);
        s.Exec(std::string("INSERT INTO contacts VALUES ('") + kAnn + "', 'Ann', 1, 0), ('" + kBob + "', 'Bob', 1, 0)");
        s.Exec(std::string("INSERT INTO groups VALUES ('c1', 'Known', 'u-gone', 5)"));
        s.Exec(std::string("INSERT INTO membership VALUES ('c1', '") + kAnn + "', 1), ('c1', '" + kAnn + "', 1), ('c2', '" +
               kBob + "', 1), ('c3', '" + kAnn + "', 1), ('c3', '" + kAccount + "', 1)");
        s.Message(Message(1, kAccount, std::nullopt, "memo"));
    }
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Rows("SELECT Z_PK, ZID FROM ZGROUP ORDER BY ZID"),
              (std::vector<std::vector<std::string>>{{"1", "c1"}, {"2", "c2"}, {"3", "c3"}}));
    Db group(out_ / "UnifiedGroup.sqlite", true);
    EXPECT_EQ(group.Rows("SELECT ZID, ZMEMBERSCOUNT FROM ZUNIFIEDGROUP ORDER BY ZID"),
              (std::vector<std::vector<std::string>>{{"c1", "1"}, {"c2", "1"}, {"c3", "1"}}));
    EXPECT_EQ(group.Int("SELECT count(*) FROM Z_1MEMBERCHATUSERS"), 3);
    EXPECT_EQ(group.Int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 3);
    // The creator no contact names still gets a user to point at.
    EXPECT_EQ(group.Text("SELECT u.ZMID FROM ZUNIFIEDGROUP g JOIN ZUNIFIEDGROUPUSER u ON u.Z_PK = g.ZCREATORCHATUSER"),
              "u-gone");
    EXPECT_EQ(group.Int("SELECT count(*) FROM ZUNIFIEDGROUP WHERE ZCREATORCHATUSER IS NULL"), 2);
}

TEST_F(Edges, LeavingARoomNobodyListedChangesNothing) {
    {
        AndroidStore s(Store(), true);
        s.Chat(kAccount, "", 1);
        s.Chat(kRoom, "", 2);
        s.Contact(kAnn, "Ann");
        s.Contact(kBob, "Bob");
        s.Message(Message(1, kRoom, std::string(kAnn), std::string("x\n") + kAnn + "\nAnn\nx\n" + kBob + "\nBob", 9));
        s.Message(Message(2, kRoom, std::string(kBob), std::string("x\n") + kBob + "\nBob", 3));
        s.Message(Message(3, kRoom, std::string(kCarol), std::string("x\n") + kCarol + "\nCarol", 3));
    }
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    Db group(out_ / "UnifiedGroup.sqlite", true);
    EXPECT_EQ(group.Text("SELECT group_concat(u.ZMID) FROM Z_1MEMBERCHATUSERS m JOIN ZUNIFIEDGROUPUSER u ON "
                         "u.Z_PK = m.Z_2MEMBERCHATUSERS"),
              kAnn);
    EXPECT_EQ(group.Text("SELECT ZMEMBERSCOUNT || ' ' || ZNAME FROM ZUNIFIEDGROUP"), "1 Ann");
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("SELECT ZTEXT FROM ZMESSAGE WHERE Z_PK = 2"), "Bob left the group");
}

// The messages are read once, and what they tell about the users is learnt on
// the way: a system message still names its users as the whole history and
// the groups know them, and every user keeps the key of its first mention.
TEST_F(Edges, SystemMessagesNameUsersAsTheWholeHistoryKnowsThem) {
    const std::string hank = "u00000000000000000000000000000h08", ivy = "u00000000000000000000000000000i09",
                      joe = "u00000000000000000000000000000j10";
    {
        AndroidStore s(Store(), true);
        s.Chat(kAccount, "", 1);
        s.Chat(kRoom, "", 2);
        s.Chat(kGroup, "Friends", 3);
        s.Contact(kAnn, "Ann");
        s.Group(kGroup, "Friends", kAnn);
        s.Member(kGroup, joe);
        // Hank leaves before the history names him: his name comes with his joining.
        s.Message(Message(1, kRoom, std::string(kAnn), "x\n" + hank + "\nH.", 3));
        // Ivy unsends a message before her name is known.
        s.Message(Message(2, kRoom, ivy, "", 27));
        s.Message(Message(3, kRoom, std::string(kAnn), "x\n" + hank + "\nHank\nx\n" + ivy + "\nIvy", 9));
        // Joe is known only as the group's member.
        s.Message(Message(4, kGroup, std::string(kAnn), "x\n" + joe + "\nJoseph", 9));
        s.Message(Message(5, kGroup, joe, "hi"));
    }
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("SELECT ZTEXT FROM ZMESSAGE WHERE Z_PK = 1"), "Hank left the group");
    EXPECT_EQ(ios.Int("SELECT instr(ZCONTENTMETADATA, CAST('Ivy' AS BLOB)) > 0 FROM ZMESSAGE WHERE Z_PK = 2"), 1);
    // Joe's user has no name of its own: the message shows none rather than the text's.
    EXPECT_EQ(ios.Text("SELECT ZTEXT FROM ZMESSAGE WHERE Z_PK = 4"), " to the group");
    EXPECT_EQ(ios.Rows("SELECT ZMID FROM ZUSER ORDER BY Z_PK"),
              (std::vector<std::vector<std::string>>{{kAnn}, {ivy}, {hank}, {joe}}));
    EXPECT_EQ(ios.Text("SELECT u.ZMID FROM ZMESSAGE m JOIN ZUSER u ON u.Z_PK = m.ZSENDER WHERE m.Z_PK = 5"), joe);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZMESSAGE"), 5);
}

TEST_F(Edges, AStopAtAnyStepEndsWith1315AndNoMap) {
    {
        AndroidStore s(Store(), true);
        s.Chat(kAccount, "", 1);
        s.Chat(kAnn, "Ann", 1);
        s.Contact(kAnn, "Ann");
        s.Exec("BEGIN");
        for (int i = 1; i <= 400; ++i) s.Message(Message(i, kAnn, std::string(i % 2 ? kAnn : kAccount), "text"));
        s.Exec("COMMIT");
    }
    ProgressRecord full;
    ASSERT_EQ(ConvertToIos(in_, out_, temp_, &full), 0u);
    const int messages = static_cast<int>(full.reports.size());
    // A stop after the stopAfter-th report: the start's, or a progress report's.
    for (int stopAfter = 1; stopAfter < messages; stopAfter += 3) {
        SCOPED_TRACE(stopAfter);
        TempDir out;
        ProgressRecord progress;
        progress.stopAtStart = stopAfter == 1;
        if (stopAfter > 1) progress.stopAt = stopAfter - 1;
        EXPECT_EQ(ConvertToIos(in_, out.path(), temp_, &progress), 1315u);
        // The request's end report still closes what the host shows.
        const std::vector<int32_t> kinds = progress.Kinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
        EXPECT_EQ(kinds.back(), 2);
        EXPECT_FALSE(fs::exists(out / "Android_iOS_AttachmentMap.json"));
        EXPECT_FALSE(fs::exists(out / "Android_iOS_AttachmentMap.json.partial"));
    }
    RunState::Set(RunState::kIdle);
}

// Every way a conversion can end. One that is stopped, fails or finds the
// disk full or read-only leaves the output and working folders as they were,
// an earlier run's output whole; a second run replaces that output with the
// same files.
TEST_F(Edges, EveryWayOutLeavesTheFoldersAsTheyWereOrTheOutputWhole) {
    StoreOfTwoChats(Store());
    const fs::path none = dir_ / "no-store", otherApp = dir_ / "other-app";
    fs::create_directories(none);
    fs::create_directories(otherApp);
    testsupport::BuildReal2021Store(otherApp / "naver_line", false);
    std::vector<double> values;
    Place first;
    ASSERT_EQ(RunLine(2, in_, first.out, first.temp, -1, nullptr, nullptr, &values), 0u);
    const int reports = static_cast<int>(values.size());
    ASSERT_GT(reports, 40);

    const std::vector<OutcomeCase> cases = {
        {"stopped after the parser's start", 0, true, nullptr, {}, 2, 1315, "Now stop!!!"},
        {"stopped while the messages are written", 0, true, nullptr, {}, reports / 2, 1315, "Now stop!!!"},
        {"stopped at the last report", 0, true, nullptr, {}, reports, 1315, "Now stop!!!"},
        {"stopped, into a folder it made", 0, false, nullptr, {}, reports / 2, 1315, "Now stop!!!"},
        {"disk full", 2048, true, [](Place& p) { p.disk->Fill(4); }, {}, -1, kAnyFailure, nullptr},
        {"read-only output", 2048, true, [](Place& p) { ASSERT_TRUE(p.disk->MakeReadOnly()); }, {}, -1, 1300,
         "open failed"},
        {"no store", 0, true, nullptr, none, -1, 1308, "not exist."},
        {"a store of another app", 0, true, nullptr, otherApp, -1, 1304, "is no LINE store"},
        {"a second run", 0, true, nullptr, {}, -1, 0, nullptr},
    };
    ExpectOutcomes(cases, in_, [](Place& place, const fs::path& in, int stopAt) {
        return RunLine(2, in, place.out, place.temp, stopAt);
    });
}

TEST_F(Edges, ASourceWithItsLogBesideIsReadWithoutTouchingIt) {
    // The store as a phone leaves it: pages still in its write-ahead log.
    const fs::path live = dir_ / "live";
    fs::create_directories(live);
    {
        AndroidStore s(live / "naver_line", true);
        s.Exec("PRAGMA journal_mode=WAL");
        s.Exec("PRAGMA wal_autocheckpoint=0");
        s.Chat(kAccount, "", 1);
        s.Message(Message(1, kAccount, std::nullopt, "in the log only"));
        for (const char* name : {"naver_line", "naver_line-wal"}) fs::copy_file(live / name, in_ / name);
    }
    ASSERT_TRUE(fs::exists(in_ / "naver_line-wal"));
    const auto before = testsupport::HashTree(in_);
    ASSERT_EQ(ConvertToIos(in_, out_, temp_), 0u);
    EXPECT_EQ(testsupport::HashTree(in_), before);
    EXPECT_FALSE(fs::exists(in_ / "naver_line-shm"));
    Db ios(out_ / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("SELECT ZTEXT FROM ZMESSAGE"), "in the log only");
}

TEST(AndroidLineParser, ParameterTextsSplitIntoPairs) {
    using Pairs = std::map<std::string, std::string>;
    struct Case {
        std::string text;
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {"a\tb\t\tc\td", {{"a", "b"}, {"c", "d"}}},
        {"\tX", {}},
        {"a\tb\ta\tc", {{"a", "b"}}},  // a key keeps its first value
        {"a\t\tb\tc", {{"b", "c"}}},   // an empty value is no pair
        {"STKID\t1\tSTKPKGID\t2\t", {{"STKID", "1"}, {"STKPKGID", "2"}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(AndroidLineDataParser::_SplitParameter(c.text), c.pairs) << c.text;

    LineData::MsgParameter params;
    params.stkid = "stale";
    AndroidLineDataParser::_ParseParameter("FILE_NAME\ta:b/c?.txt\tDURATION\t12\tmessage_relation_server_message_id\t9",
                                           params);
    EXPECT_EQ(params.file_name, "a_b/c_.txt");
    EXPECT_EQ(params.duration, "12");
    EXPECT_EQ(params.stkid, "");
    EXPECT_EQ(params.values.at("message_relation_server_message_id"), "9");
    EXPECT_EQ(AndroidLineDataParser::_ToFileName("|\\:*?\"<>/"), "________/");
}

TEST(AndroidLineParser, CodeTables) {
    EXPECT_EQ(AndroidLineDataParser::_GetChatType(1, "u1", "u1"), 3);
    EXPECT_EQ(AndroidLineDataParser::_GetChatType(1, "u2", "u1"), 0);
    EXPECT_EQ(AndroidLineDataParser::_GetChatType(2, "r1", "u1"), 1);
    EXPECT_EQ(AndroidLineDataParser::_GetChatType(3, "c1", "u1"), 2);
    EXPECT_EQ(AndroidLineDataParser::_GetChatType(7, "x", "u1"), 0);
    EXPECT_EQ(AndroidLineDataParser::_GetMessageStatus(2), 2);
    EXPECT_EQ(AndroidLineDataParser::_GetMessageStatus(4), 2);
    EXPECT_EQ(AndroidLineDataParser::_GetMessageStatus(3), 0);
    const std::vector<std::pair<int, int>> contents = {{1, 1}, {2, 2},   {3, 3},   {4, 10},  {6, 9},  {7, 4}, {13, 5},
                                                       {14, 6}, {15, 7}, {16, 14}, {17, 15}, {18, 8}, {22, 11}, {5, 0}};
    for (const auto& c : contents) EXPECT_EQ(AndroidLineDataParser::_GetContentType(c.first), c.second) << c.first;
}

// A conversion killed at any moment (the process ended at once at a report)
// leaves no store, map or log under its name until every one is whole, and the
// source as it was; the next run clears what the killed one left and converts,
// the same files.
TEST_F(Edges, AKilledConversionLeavesNoPartFileAndTheNextOneConverts) {
    StoreOfTwoChats(Store());
    testsupport::KilledRequest request;
    request.root = dir_.path();
    request.writes = {out_, temp_};
    request.setUp = [&] {
        fs::create_directories(out_);
        fs::create_directories(temp_);
    };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        return RunLineReporting(2, in_, out_, temp_, progress, nullptr, &output);
    };
    using testsupport::AtEndReport;
    using testsupport::AtReportFrom;
    using testsupport::AtStartReport;
    testsupport::ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        // The store read (to 35), the new stores made (40), the messages
        // written (41 to 80), their indexes (to 88), the other tables (to 95),
        // the last report before the files take their names.
        EXPECT_EQ(finished.Values().back(), 95);
        return std::vector<testsupport::KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"with the store opened", AtReportFrom(6), false},
            {"with the store read", AtReportFrom(35), false},
            {"with the new stores made", AtReportFrom(40), false},
            {"while the messages are written", AtReportFrom(60), false},
            {"while their indexes are built", AtReportFrom(84), false},
            {"among the other tables", AtReportFrom(91), false},
            {"at the last progress report", AtReportFrom(95), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
