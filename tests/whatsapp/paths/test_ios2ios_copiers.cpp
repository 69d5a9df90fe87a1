// Row copiers for the iOS WhatsApp store, run directly on a copy of a real
// ChatStorage.sqlite: present rows skipped, keys from the store, the NULL rules of
// each column, reverse links, Z_MAX bookkeeping and rows of the wrong JSON kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "common/JsonHelpers.h"
#include "common/ResultCodes.h"
#include "custom_src/whatsapp/paths/WhatsappIos2IosCopiers.h"

using namespace testsupport;

namespace {

// A failed parse is recorded without stopping the test, because EXPECT_TRUE does not return. The
// caller then goes on with whatever value holds, so the text is printed with the failure to show
// which input was at fault.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(ParseJsonFromString(text, &value, nullptr)) << text;
    return value;
}

// Each test works on its own copy of the store, so a test may zero counters, empty tables or drop
// one without disturbing the next. dir is declared before store, so store is destroyed first and
// the directory outlives the open connection.
class Copiers : public ::testing::Test {
protected:
    TempDir dir;
    // Stays null when SetUp skips, which is why TearDown tests it before use.
    std::unique_ptr<Db> store;

    void SetUp() override {
        // An empty fixtures directory is kept as an empty path. Appending to it would give the
        // relative path real/ios15-ChatStorage.sqlite, which would be looked up in the working
        // directory.
        fs::path real = FixturesDir().empty() ? fs::path() : FixturesDir() / "real" / "ios15-ChatStorage.sqlite";
        // GTEST_SKIP returns from SetUp, so nothing below runs. The test body is then left out,
        // but TearDown is still called.
        if (real.empty() || !fs::exists(real)) GTEST_SKIP() << "shared fixture ios15-ChatStorage.sqlite is not present";
        fs::copy_file(real, dir / "ChatStorage.sqlite");
        store = std::make_unique<Db>(dir / "ChatStorage.sqlite");
        // The contact table lives in ContactsV2.sqlite; the copiers take any
        // connection that holds it.
        store->Exec(
            "CREATE TABLE ZWAADDRESSBOOKCONTACT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
            "ZABRECORDID INTEGER, ZPHONESTATUS INTEGER, ZSECTIONSORT INTEGER, ZSORT INTEGER, ZSPOTLIGHTSTATUS "
            "INTEGER, ZABOUTTIMESTAMP INTEGER, ZABOUTTEXT VARCHAR, ZFULLNAME VARCHAR, ZGIVENNAME VARCHAR, "
            "ZHIGHLIGHTEDNAME VARCHAR, ZIDENTIFIER VARCHAR, ZLOCALIZEDPHONENUMBER VARCHAR, ZPHONENUMBER VARCHAR, "
            "ZPHONENUMBERLABEL VARCHAR, ZSEARCHTOKENLIST VARCHAR, ZSECTIONTITLE VARCHAR, ZWHATSAPPID VARCHAR);"
            "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (16, 'WAAddressBookContact', 0, 0);");
    }

    void TearDown() override {
        // Runs after each test that opened a store, including those that failed, so a copier that
        // damages the file is caught even where the test's own checks pass.
        if (store) EXPECT_EQ(store->Text("PRAGMA integrity_check"), "ok");
    }

    // Dereferences store without a check. Test bodies may rely on that, since they run only when
    // SetUp got as far as opening it.
    sqlite3* db() { return store->handle(); }
    // The table name is joined into the SQL because SQLite cannot bind a name as a parameter, so
    // pass only fixed names.
    int64_t Count(const std::string& table) { return store->Int("SELECT COUNT(*) FROM " + table); }
};

}  // namespace

// The batch holds a JID already in the store, a new one, and the new one again. Only the second
// row may land: the third is a duplicate of a row written earlier in the same call, so the lookup
// has to see the batch's own inserts.
TEST_F(Copiers, BatchInsertSkipsRowsThePresentKeyFinds) {
    const std::string existing = store->Text("SELECT ZJID FROM ZWAPROFILEPUSHNAME LIMIT 1");
    ASSERT_FALSE(existing.empty());
    const int64_t before = Count("ZWAPROFILEPUSHNAME");
    // Read before the insert, since the new row is expected to get the key right after the highest
    // one present.
    const int64_t maxBefore = store->Int("SELECT MAX(Z_PK) FROM ZWAPROFILEPUSHNAME");
    // The JID goes unescaped into the JSON here and into SQL below, which works only while it
    // holds no quote or backslash.
    Json::Value rows = Parse("[{\"ZJID\": \"" + existing +
                             "\", \"ZPUSHNAME\": \"changed\"},"
                             " {\"ZJID\": \"1555@s.whatsapp.net\", \"ZPUSHNAME\": \"Ann\", \"push_ent\": 13, \"push_opt\": 2},"
                             " {\"ZJID\": \"1555@s.whatsapp.net\", \"ZPUSHNAME\": \"again\"}]");
    // Skipped rows count as success, so the return code does not tell how many rows were written.
    EXPECT_EQ(InsertProfilePushNames(db(), rows), 0u);
    EXPECT_EQ(Count("ZWAPROFILEPUSHNAME"), before + 1);
    EXPECT_NE(store->Text("SELECT ZPUSHNAME FROM ZWAPROFILEPUSHNAME WHERE ZJID = '" + existing + "'"), "changed");
    // push_ent and push_opt end up in Z_ENT and Z_OPT. The name is Ann and not again, so the first
    // of two equal keys wins.
    EXPECT_EQ(store->Rows("SELECT Z_PK, Z_ENT, Z_OPT, ZPUSHNAME FROM ZWAPROFILEPUSHNAME WHERE ZJID = '1555@s.whatsapp.net'"),
              (std::vector<std::vector<std::string>>{{std::to_string(maxBefore + 1), "13", "2", "Ann"}}));

    // An object of rows is walked like an array; an empty batch writes nothing.
    EXPECT_EQ(InsertProfilePushNames(db(), Parse("{\"x\": {\"ZJID\": \"1666@s.whatsapp.net\", \"ZPUSHNAME\": \"Bo\"}}")),
              0u);
    EXPECT_EQ(Count("ZWAPROFILEPUSHNAME"), before + 2);
    EXPECT_EQ(InsertProfilePushNames(db(), Parse("[]")), 0u);
    EXPECT_EQ(Count("ZWAPROFILEPUSHNAME"), before + 2);
}

TEST_F(Copiers, NullRulesOfEachColumn) {
    // Contacts: empty texts and a zero timestamp become NULL; zero ints stay 0.
    EXPECT_EQ(InsertAddressBookContacts(db(), Parse("[{\"ZIDENTIFIER\": \"c1\", \"ZFULLNAME\": \"\", \"ZABOUTTIMESTAMP\": 0,"
                                                    " \"ZABRECORDID\": 0, \"ZWHATSAPPID\": \"1777\"}]")),
              0u);
    EXPECT_EQ(store->Rows("SELECT ZFULLNAME, ZABOUTTIMESTAMP, ZABRECORDID, ZWHATSAPPID FROM ZWAADDRESSBOOKCONTACT"),
              (std::vector<std::vector<std::string>>{{"NULL", "NULL", "0", "1777"}}));

    // Profile pictures: an empty path binds NULL, an empty JID an empty text.
    EXPECT_EQ(InsertProfilePictureItems(db(), Parse("[{\"ZJID\": \"\", \"ZPATH\": \"\", \"ZPICTUREID\": \"p\"}]")), 0u);
    // quote() keeps the two cases apart: an empty text comes back as two single quotes, a NULL as
    // the word NULL.
    EXPECT_EQ(store->Rows("SELECT quote(ZJID), quote(ZPATH), ZPICTUREID FROM ZWAPROFILEPICTUREITEM WHERE ZPICTUREID = 'p'"),
              (std::vector<std::vector<std::string>>{{"''", "NULL", "p"}}));

    // Group changes: the three texts together are the key.
    const char* change = "{\"ZGROUPJID\": \"g@g.us\", \"ZMEMBERJIDS\": \"a,b\", \"ZPHASHBEFORECHANGE\": \"%s\", \"ZCHANGEDATE\": 0.5}";
    // The filled template stays under 100 characters. If it ever outgrew 256, snprintf would cut
    // it and Parse would report broken JSON.
    char first[256], second[256];
    std::snprintf(first, sizeof first, change, "h1");
    std::snprintf(second, sizeof second, change, "h2");
    // Three rows go in and two are stored. The repeated first one is skipped, while the last
    // differs only in ZPHASHBEFORECHANGE, which is enough to make it a new row.
    EXPECT_EQ(InsertGroupMembersChanges(db(), Parse(std::string("[") + first + "," + first + "," + second + "]")), 0u);
    // There is no WHERE, so the check also needs the table to be empty in the fixture.
    EXPECT_EQ(store->Rows("SELECT ZPHASHBEFORECHANGE, ZCHANGEDATE FROM ZWAGROUPMEMBERSCHANGE ORDER BY Z_PK"),
              (std::vector<std::vector<std::string>>{{"h1", "0.5"}, {"h2", "0.5"}}));
}

TEST_F(Copiers, SingleRowsPerParent) {
    const int64_t chatWithInfo = store->Int("SELECT ZCHATSESSION FROM ZWAGROUPINFO LIMIT 1");
    const int64_t infos = Count("ZWAGROUPINFO");
    // This chat already has an info row, so the call succeeds and writes nothing.
    EXPECT_EQ(InsertGroupInfo(db(), Parse("{\"ZCREATORJID\": \"x\"}"), chatWithInfo), 0u);
    EXPECT_EQ(Count("ZWAGROUPINFO"), infos);
    EXPECT_EQ(InsertGroupInfo(db(), Parse("{\"ZCREATORJID\": \"c@s.whatsapp.net\", \"ZLASTMESSAGEOWNER\": 0,"
                                          " \"group_picture_id\": \"\", \"ZOWNERJID\": \"\", \"ZCREATIONDATE\": 700000000}"),
                              4242),
              0u);
    // The rules differ by column: a zero ZLASTMESSAGEOWNER and an empty ZOWNERJID become NULL, but
    // an empty group_picture_id is stored in ZPICTUREID as an empty text.
    EXPECT_EQ(store->Rows("SELECT ZCREATORJID, quote(ZLASTMESSAGEOWNER), quote(ZPICTUREID), quote(ZOWNERJID), ZCREATIONDATE "
                          "FROM ZWAGROUPINFO WHERE ZCHATSESSION = 4242"),
              (std::vector<std::vector<std::string>>{{"c@s.whatsapp.net", "NULL", "''", "NULL", "700000000"}}));

    EXPECT_EQ(InsertMessageInfo(db(), Parse("{\"ZRECEIPTINFO\": \"AQID\", \"info_ent\": 11}"), 9001), 0u);
    EXPECT_EQ(InsertMessageInfo(db(), Parse("{\"ZRECEIPTINFO\": \"\"}"), 9002), 0u);
    EXPECT_EQ(InsertMessageInfo(db(), Parse("{\"ZRECEIPTINFO\": \"BAUG\"}"), 9001), 0u);  // already has one
    // The base64 text AQID is expected back as the three bytes 010203, so the later BAUG for
    // message 9001 changed nothing. An empty receipt gives NULL, and a missing info_ent gives 0 in
    // Z_ENT. The filter assumes that the fixture has no info rows for messages above 9000.
    EXPECT_EQ(store->Rows("SELECT ZMESSAGE, quote(ZRECEIPTINFO), Z_ENT FROM ZWAMESSAGEINFO WHERE ZMESSAGE > 9000 ORDER BY ZMESSAGE"),
              (std::vector<std::vector<std::string>>{{"9001", "X'010203'", "11"}, {"9002", "NULL", "0"}}));
}

TEST_F(Copiers, MediaItemsAndTheirVCardMentions) {
    const int64_t items = Count("ZWAMEDIAITEM");
    const int64_t maxKey = store->Int("SELECT MAX(Z_PK) FROM ZWAMEDIAITEM");
    EXPECT_EQ(InsertMediaItem(db(), Parse("{\"media_restore\": \"Media/a.jpg\", \"media_thumb_restore\": \"\","
                                          " \"ZMEDIAKEY\": \"\", \"ZMETADATA\": \"AAEC\", \"ZCLOUDSTATUS\": 0,"
                                          " \"ZFILESIZE\": 0, \"duration\": 12, \"ZLATITUDE\": 52.5}")),
              0u);
    // Zero is not treated alike: ZCLOUDSTATUS 0 becomes NULL while ZFILESIZE 0 stays 0. The paths
    // and the duration come from members named differently from their columns, media_restore for
    // ZMEDIALOCALPATH and duration for ZMOVIEDURATION.
    EXPECT_EQ(store->Rows("SELECT Z_PK, ZMEDIALOCALPATH, quote(ZXMPPTHUMBPATH), quote(ZMEDIAKEY), quote(ZMETADATA), "
                          "quote(ZCLOUDSTATUS), ZFILESIZE, ZMOVIEDURATION, ZLATITUDE FROM ZWAMEDIAITEM WHERE Z_PK > " +
                          std::to_string(maxKey)),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(maxKey + 1), "Media/a.jpg", "NULL", "NULL", "X'000102'", "NULL", "0", "12", "52.5"}}));
    // Without is_vcard no mention is written. The check also shows that the table starts empty,
    // which the unfiltered query below depends on.
    EXPECT_EQ(Count("ZWAVCARDMENTION"), 0);

    EXPECT_EQ(InsertMediaItem(db(), Parse("{\"ZVCARDNAME\": \"Card\", \"is_vcard\": true, \"ZWHATSAPPID\": \"1888\","
                                          " \"vcard_is_from_me\": 1, \"ZDATE\": 3.25}")),
              0u);
    // One call writes two rows, and the mention points to the media item just inserted. That was
    // the second insert of this test, hence maxKey + 2.
    EXPECT_EQ(store->Rows("SELECT ZMEDIAITEM, ZWHATSAPPID, ZISFROMME, ZDATE, quote(ZSENDERJID) FROM ZWAVCARDMENTION"),
              (std::vector<std::vector<std::string>>{{std::to_string(maxKey + 2), "1888", "1", "3.25", "NULL"}}));
    EXPECT_EQ(Count("ZWAMEDIAITEM"), items + 2);

    // Members of the wrong kind are refused before the row is written.
    for (const char* row : {"{\"ZFILESIZE\": \"big\"}", "{\"is_vcard\": \"yes\"}", "{\"ZTITLE\": [1]}",
                            "{\"ZLATITUDE\": {}}", "7"}) {
        // Each row breaks one expectation: a text for a number, a text for a flag, an array for a
        // text, an object for a coordinate, and lastly a bare number in place of the whole row.
        EXPECT_EQ(InsertMediaItem(db(), Parse(row)), ResultCode::kBindFailed) << row;
    }
    EXPECT_EQ(Count("ZWAMEDIAITEM"), items + 2);
    EXPECT_EQ(InsertProfilePushNames(db(), Parse("[{\"ZJID\": {\"a\": 1}}]")), ResultCode::kBindFailed);
    // Batches check the kind of the row itself as well as of its members.
    EXPECT_EQ(InsertProfilePushNames(db(), Parse("[\"not a row\"]")), ResultCode::kBindFailed);
}

TEST_F(Copiers, LinksAndLookups) {
    const int64_t chat = store->Int("SELECT MIN(Z_PK) FROM ZWACHATSESSION");
    const std::string groupInfoBefore = store->Text("SELECT quote(ZGROUPINFO) FROM ZWACHATSESSION WHERE Z_PK = " + std::to_string(chat));
    // Key 0 means there is nothing to link: the call succeeds and must leave the column as it was.
    EXPECT_EQ(UpdateChatGroupInfo(db(), 0, chat), 0u);
    EXPECT_EQ(store->Text("SELECT quote(ZGROUPINFO) FROM ZWACHATSESSION WHERE Z_PK = " + std::to_string(chat)), groupInfoBefore);
    EXPECT_EQ(UpdateChatGroupInfo(db(), 77, chat), 0u);
    EXPECT_EQ(UpdateChatLastMessage(db(), 88, chat), 0u);
    // Set to 1 first, because a chat that already had 0 would pass even if the reset did nothing.
    store->Exec("UPDATE ZWACHATSESSION SET ZREMOVED = 1 WHERE Z_PK = " + std::to_string(chat));
    EXPECT_EQ(ResetChatRemoved(db(), chat), 0u);
    // Read once after the three updates, so it also shows that none of them overwrites another's
    // column.
    EXPECT_EQ(store->Rows("SELECT ZGROUPINFO, ZLASTMESSAGE, ZREMOVED FROM ZWACHATSESSION WHERE Z_PK = " + std::to_string(chat)),
              (std::vector<std::vector<std::string>>{{"77", "88", "0"}}));
    const int64_t item = store->Int("SELECT MIN(Z_PK) FROM ZWAMEDIAITEM");
    EXPECT_EQ(UpdateMediaItemMessage(db(), 99, item), 0u);
    EXPECT_EQ(store->Int("SELECT ZMESSAGE FROM ZWAMEDIAITEM WHERE Z_PK = " + std::to_string(item)), 99);
    const int64_t message = store->Int("SELECT MIN(Z_PK) FROM ZWAMESSAGE");
    EXPECT_EQ(UpdateMessageMessageInfo(db(), 55, message), 0u);
    EXPECT_EQ(store->Int("SELECT ZMESSAGEINFO FROM ZWAMESSAGE WHERE Z_PK = " + std::to_string(message)), 55);

    auto member = store->Rows("SELECT Z_PK, ZCHATSESSION, ZMEMBERJID FROM ZWAGROUPMEMBER WHERE ZMEMBERJID IS NOT NULL LIMIT 1");
    ASSERT_EQ(member.size(), 1u);
    int64_t key = -1;
    EXPECT_EQ(GetGroupMemberKey(db(), member[0][2], std::stoll(member[0][1]), &key), 0u);
    EXPECT_EQ(key, std::stoll(member[0][0]));
    key = -1;
    // A member that is not found is still a success, and the output keeps its old value. Callers
    // must therefore preset key, here to -1, to tell a miss from a hit.
    EXPECT_EQ(GetGroupMemberKey(db(), "nobody@s.whatsapp.net", std::stoll(member[0][1]), &key), 0u);
    EXPECT_EQ(key, -1);

    const std::string jid = store->Text("SELECT ZJID FROM ZWAPROFILEPICTUREITEM WHERE Z_PK > 0 LIMIT 1");
    EXPECT_TRUE(HasProfilePictureItem(db(), jid));
    EXPECT_FALSE(HasProfilePictureItem(db(), "nobody@s.whatsapp.net"));

    // On a store without the tables nothing can be prepared.
    Db empty(dir / "empty.sqlite");
    EXPECT_EQ(UpdateChatLastMessage(empty.handle(), 1, 1), ResultCode::kPrepareFailed);
    EXPECT_EQ(ResetChatRemoved(empty.handle(), 1), ResultCode::kPrepareFailed);
    EXPECT_EQ(GetGroupMemberKey(empty.handle(), "a", 1, &key), ResultCode::kPrepareFailed);
    // This lookup returns no result code, so false stands both for no such row and for a query
    // that could not be prepared.
    EXPECT_FALSE(HasProfilePictureItem(empty.handle(), jid));
    // Even an empty batch fails here, so the statements are prepared before the rows are looked
    // at.
    EXPECT_EQ(InsertAddressBookContacts(empty.handle(), Parse("[]")), ResultCode::kPrepareFailed);
    EXPECT_EQ(InsertGroupInfo(empty.handle(), Parse("{}"), 1), ResultCode::kPrepareFailed);
    EXPECT_EQ(InsertMediaItem(empty.handle(), Parse("{}")), ResultCode::kPrepareFailed);
}

TEST_F(Copiers, MaxKeysFollowTheTables) {
    EXPECT_EQ(InsertProfilePushNames(db(), Parse("[{\"ZJID\": \"1999@s.whatsapp.net\", \"ZPUSHNAME\": \"Z\"}]")), 0u);
    EXPECT_EQ(InsertAddressBookContacts(db(), Parse("[{\"ZIDENTIFIER\": \"a\"}, {\"ZIDENTIFIER\": \"b\"}]")), 0u);
    // With the counters cleared, a right value afterwards can only come from the call under test.
    store->Exec("UPDATE Z_PRIMARYKEY SET Z_MAX = 0");
    EXPECT_EQ(UpdateEntityMaxKeys(db()), 0u);
    for (const char* pair : {"WAChatSession:ZWACHATSESSION", "WAGroupInfo:ZWAGROUPINFO", "WAGroupMember:ZWAGROUPMEMBER",
                             "WAMediaItem:ZWAMEDIAITEM", "WAMessage:ZWAMESSAGE", "WAMessageInfo:ZWAMESSAGEINFO",
                             "WAProfilePictureItem:ZWAPROFILEPICTUREITEM", "WAProfilePushName:ZWAPROFILEPUSHNAME"}) {
        // Each pair is entity:table. The part before the colon is built from two pointers, the
        // part after it runs to the end of the literal.
        std::string entity(pair, std::strchr(pair, ':'));
        std::string table(std::strchr(pair, ':') + 1);
        EXPECT_EQ(store->Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = '" + entity + "'"),
                  store->Int("SELECT MAX(Z_PK) FROM " + table))
            << entity;
        // Guards against a hollow match, where an unfilled counter equals the maximum of an empty
        // table. WAGroupMembersChange is not in this loop and is checked only in the empty case
        // below.
        EXPECT_GT(store->Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = '" + entity + "'"), 0) << entity;
    }
    EXPECT_EQ(UpdateAddressBookContactMaxKey(db()), 0u);
    // The contact table was created empty in SetUp, so the two contacts inserted above have keys 1
    // and 2.
    EXPECT_EQ(store->Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAAddressBookContact'"), 2);

    // Empty tables give 0.
    store->Exec("DELETE FROM ZWACHATSESSION; DELETE FROM ZWAGROUPINFO; DELETE FROM ZWAGROUPMEMBER; "
                "DELETE FROM ZWAGROUPMEMBERSCHANGE; DELETE FROM ZWAMEDIAITEM; DELETE FROM ZWAMESSAGE; "
                "DELETE FROM ZWAMESSAGEINFO; DELETE FROM ZWAPROFILEPICTUREITEM; DELETE FROM ZWAPROFILEPUSHNAME;");
    EXPECT_EQ(UpdateEntityMaxKeys(db()), 0u);
    // MAX over an empty table is NULL in SQL, yet 0 has to be stored. The counters are not
    // negative, so a zero sum means that none of them kept an older value.
    EXPECT_EQ(store->Int("SELECT SUM(Z_MAX) FROM Z_PRIMARYKEY WHERE Z_NAME IN ('WAChatSession', 'WAGroupInfo', "
                         "'WAGroupMember', 'WAGroupMembersChange', 'WAMediaItem', 'WAMessage', 'WAMessageInfo', "
                         "'WAProfilePictureItem', 'WAProfilePushName')"),
              0);

    // A table that cannot be read stops the bookkeeping before any Z_MAX moves.
    store->Exec("UPDATE Z_PRIMARYKEY SET Z_MAX = 5 WHERE Z_NAME = 'WAChatSession'; DROP TABLE ZWAPROFILEPUSHNAME;");
    EXPECT_EQ(UpdateEntityMaxKeys(db()), ResultCode::kPrepareFailed);
    // ZWACHATSESSION is empty by now, so an update would have put 0 here. The 5 surviving shows
    // that the tables are read before the first counter is written.
    EXPECT_EQ(store->Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAChatSession'"), 5);
}

TEST_F(Copiers, OneNumberQueriesAndStatements) {
    int64_t out = -1;
    EXPECT_EQ(QueryFirstInt(db(), "SELECT 41 + 1", &out), 0u);
    EXPECT_EQ(out, 42);
    // No row is a success that writes 0, replacing the 42 from before.
    EXPECT_EQ(QueryFirstInt(db(), "SELECT 1 WHERE 0", &out), 0u);
    EXPECT_EQ(out, 0);
    // Reset so that the two failing queries below can be seen to leave the output alone.
    out = -1;
    EXPECT_EQ(QueryFirstInt(db(), "SELECT nothing FROM nowhere", &out), ResultCode::kPrepareFailed);
    // A query that fails while it runs is a failure, not a zero.
    EXPECT_EQ(QueryFirstInt(db(), "SELECT abs(-9223372036854775807 - 1)", &out), ResultCode::kQueryFailed);
    EXPECT_EQ(out, -1);

    EXPECT_EQ(ExecuteStatement(db(), "UPDATE Z_PRIMARYKEY SET Z_SUPER = 0"), 0u);
    // The statement is valid but yields a row, and only one that runs to completion without a row
    // counts as success.
    EXPECT_EQ(ExecuteStatement(db(), "SELECT 1"), ResultCode::kStepFailed);
    EXPECT_EQ(ExecuteStatement(db(), "UPDATE nowhere SET x = 1"), ResultCode::kPrepareFailed);
}

// Uses no fixture class, so it runs even where the shared database is absent.
TEST(CopierPathPairs, AppendsOnlyNamedPairs) {
    Json::Value object;
    object["local"] = "/w/a.jpg";
    object["thumb"] = "";
    object["device"] = "Message/a.jpg";
    object["device_thumb"] = "Message/a.thumb";
    object["list"] = Json::Value(Json::arrayValue);
    Json::Value pairs(Json::arrayValue);
    // Each pair is an object with a single member, the local path as its name and the device path
    // as its value. The empty thumb adds no pair, although device_thumb is set.
    AppendPathPairs(&pairs, object, "local", "thumb", "device", "device_thumb");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0]["/w/a.jpg"].asString(), "Message/a.jpg");
    object["thumb"] = "/w/a.thumb";
    AppendPathPairs(&pairs, object, "local", "thumb", "device", "device_thumb");
    // The second call adds both pairs to the one already there, 1 + 2 = 3. The first path is now
    // listed twice, since earlier entries are not compared.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[2]["/w/a.thumb"].asString(), "Message/a.thumb");
    // Values that are no text add nothing instead of throwing.
    AppendPathPairs(&pairs, object, "list", "missing", "device", "device_thumb");
    // Here the source is not an object at all, so its kind has to be checked before a member is
    // looked up by name.
    AppendPathPairs(&pairs, Json::Value(3), "local", "thumb", "device", "device_thumb");
    EXPECT_EQ(pairs.size(), 3u);
}
