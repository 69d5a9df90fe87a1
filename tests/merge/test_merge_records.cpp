// The merge records: what the containers keep on repeated keys, what the add
// operations refuse, the Android lookups' order, and GetTableLastNum.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/merge/WhatsappStandardData.h"

using namespace testsupport;
namespace ios = WhatsappStandardIOS;
namespace an = WhatsappStandardAndroid;
namespace data = WhatsappStandardData;

// The key of a chat is its ZCONTACTJID. The two records differ only in ZPARTNERNAME, so the name
// read back at the end tells which one the container holds.
TEST(MergeRecords, IosRepeatedKeyKeepsTheFirstRecord) {
    ios::MergeContainers context;
    ios::WAChat first;
    first.ZCONTACTJID = "491701@s.whatsapp.net";
    first.ZPARTNERNAME = "first";
    ios::WAChat second = first;
    second.ZPARTNERNAME = "second";
    EXPECT_TRUE(data::AddIosChat(&context, &first));
    EXPECT_FALSE(data::AddIosChat(&context, &second));
    ASSERT_EQ(context.chats.size(), 1u);
    EXPECT_EQ(data::FindIosChat(&context, first.ZCONTACTJID)->ZPARTNERNAME, "first");
}

// A slot the next batch takes again is a new record: nothing of the record
// before (a text, a key, a flag, a blob) carries over into the next row.
TEST(MergeRecords, IosBatchSlotsComeBackAsNewRecords) {
    // Add() hands out an empty slot that the caller then fills, so the batch has no key to check
    // at that moment. The caller has to write Z_PK in rising order, and that order is unsigned: -1
    // has the bits of 4294967295 and so comes after 5.
    ios::RecordBatch<ios::WAMessage> messages;
    for (int32_t key : {1, 5, -1}) {  // rising as unsigned 32 bits
        ios::WAMessage& message = messages.Add();
        message.Z_PK = key;
        message.ZTEXT = "a text longer than any short string kept in place " + std::to_string(key);
        message.ZSTARRED = 1;
        message.ZMESSAGEDATE = 5.5;
    }
    ASSERT_EQ(messages.size(), 3u);
    ASSERT_NE(messages.Find(5), nullptr);
    EXPECT_EQ(messages.Find(5)->ZTEXT, "a text longer than any short string kept in place 5");
    // The lookup takes the key as unsigned, so the record written with Z_PK -1 is found under
    // 0xFFFFFFFF, while its field still reads back as -1.
    ASSERT_NE(messages.Find(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(messages.Find(0xFFFFFFFFu)->Z_PK, -1);
    // 2 falls in the gap between the keys 1 and 5, and 6 in the gap between 5 and 4294967295. A
    // lookup in a gap must give null, not the neighbouring record.
    EXPECT_EQ(messages.Find(2), nullptr);
    EXPECT_EQ(messages.Find(6), nullptr);

    messages.clear();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(messages.Find(1), nullptr) << "an emptied batch finds nothing";
    // The first record of the earlier fill had Z_PK 1, a long text, ZSTARRED 1 and the date 5.5. A
    // reused slot that was not reset would show one of these here.
    ios::WAMessage& again = messages.Add();
    EXPECT_EQ(again.Z_PK, 0);
    EXPECT_TRUE(again.ZTEXT.empty());
    EXPECT_EQ(again.ZSTARRED, 0);
    EXPECT_EQ(again.ZMESSAGEDATE, 0);
    EXPECT_EQ(messages.size(), 1u);

    ios::RecordBatch<ios::WAMedia> media;
    ios::WAMedia& item = media.Add();
    item.Z_PK = 3;
    item.ZMEDIALOCALPATH = "Media/491701@s.whatsapp.net/a/b/long-enough-file-name.jpg";
    item.ZTITLE = "a title";
    item.ZMEDIAKEY = {'k', 'e', 'y'};
    item.ZLATITUDE = 1.5;
    media.clear();
    // The fields are read through the reference from this second Add(), not through the one taken
    // before clear().
    const ios::WAMedia& renewed = media.Add();
    EXPECT_TRUE(renewed.ZMEDIALOCALPATH.empty() && renewed.ZTITLE.empty() && renewed.ZMEDIAKEY.empty());
    EXPECT_EQ(renewed.Z_PK, 0);
    EXPECT_EQ(renewed.ZLATITUDE, 0);
}

TEST(MergeRecords, IosAddsRefuseMissingKeys) {
    ios::MergeContainers context;
    // Default-built records have a zero number key or an empty text key, which is what each add
    // below has to refuse.
    const ios::WAGroupInfo info;
    const ios::WAGroupMember member;
    const ios::WAMessageInfo messageInfo;
    const ios::WAPrimaryKey key;
    const ios::WAProFilePicture picture;
    const ios::CallBackInfo callBack;
    const ios::WAChat chat;
    EXPECT_FALSE(data::AddIosChat(&context, &chat));
    EXPECT_FALSE(data::AddIosChat(&context, nullptr));
    EXPECT_FALSE(data::AddIosGroupInfo(&context, &info));
    EXPECT_FALSE(data::AddIosGroupMember(&context, &member));
    EXPECT_FALSE(data::AddIosMessageInfo(&context, &messageInfo));
    EXPECT_FALSE(data::AddIosPrimaryKey(&context, &key));
    EXPECT_FALSE(data::AddIosProFilePicture(&context, &picture));
    EXPECT_FALSE(data::AddIosCallBackInfo(&context, &callBack));
    // Returning false is not enough: a refused add must also leave no entry behind, so the
    // containers are checked after all the calls.
    EXPECT_TRUE(context.chats.empty() && context.groupInfos.empty() && context.groupMembers.empty() &&
                context.messages.empty() && context.media.empty() && context.messageInfos.empty() &&
                context.primaryKeys.empty() && context.profilePictures.empty() && context.mediaList.empty());
}

TEST(MergeRecords, IosHandlesShareTheStoredRecord) {
    ios::MergeContainers context;
    ios::WAPrimaryKey key;
    key.Z_NAME = "WAMessage";
    key.Z_ENT = 9;
    key.Z_MAX = 10;
    ASSERT_TRUE(data::AddIosPrimaryKey(&context, &key));
    // The find gives a handle to the record in the map, so the change is visible there: 10 + 5 =
    // 15. The local key stays at 10 because the add stored a copy.
    data::FindIosPrimaryKey(&context, "WAMessage")->Z_MAX += 5;
    EXPECT_EQ(context.primaryKeys.at("WAMessage")->Z_MAX, 15);
    EXPECT_EQ(key.Z_MAX, 10) << "the stored record is a copy";
    EXPECT_EQ(data::FindIosPrimaryKey(&context, "WAChatSession"), nullptr);

    ios::CallBackInfo media;
    media.devicePath = "Media/a.jpg";
    EXPECT_TRUE(data::AddIosCallBackInfo(&context, &media));
    EXPECT_TRUE(data::AddIosCallBackInfo(&context, &media)) << "the media list keeps repeats";
    EXPECT_EQ(context.mediaList.size(), 2u);
}

TEST(MergeRecords, IosNumberKeysOrderAsUnsigned) {
    ios::MergeContainers context;
    // The keys go in unsorted, so the order read back comes from the container and not from
    // insertion. A signed order would give -1, 1, 5; the unsigned one puts -1 last.
    for (int32_t key : {5, -1, 1}) {
        ios::WAGroupInfo info;
        info.Z_PK = key;
        ASSERT_TRUE(data::AddIosGroupInfo(&context, &info));
    }
    std::vector<int32_t> order;
    for (const auto& entry : context.groupInfos) order.push_back(entry.second->Z_PK);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 5, -1}));
}

TEST(MergeRecords, AndroidAddsAndRefusals) {
    an::MergeContainers context;
    an::WAMemberInfo jid;
    // With _id already set, the empty raw_string is the only reason left for the refusal.
    jid._id = 3;
    EXPECT_FALSE(data::AddAnMemberInfo(&context, &jid)) << "empty raw_string";
    jid.raw_string = "a@s.whatsapp.net";
    EXPECT_TRUE(data::AddAnMemberInfo(&context, &jid));
    // The text is new but _id is still 3, so the refusal shows that member records are keyed by
    // _id and not by raw_string.
    jid.raw_string = "b@s.whatsapp.net";
    EXPECT_FALSE(data::AddAnMemberInfo(&context, &jid)) << "same _id";

    an::WAChat chat;
    EXPECT_FALSE(data::AddAnChat(&context, &chat));
    chat.raw_string = "a@s.whatsapp.net";
    EXPECT_TRUE(data::AddAnChat(&context, &chat));
    EXPECT_FALSE(data::AddAnChat(&context, &chat));

    an::WAGroupMember member;
    EXPECT_FALSE(data::AddAnGroupMember(&context, &member)) << "user_jid_row_id 0";
    member.user_jid_row_id = 4;
    member.group_jid_row_id = 9;
    EXPECT_TRUE(data::AddAnGroupMember(&context, &member));
    EXPECT_TRUE(data::AddAnGroupMember(&context, &member)) << "repeats are kept";
    EXPECT_EQ(context.groupMembers.size(), 2u);

    auto message = std::make_shared<an::WAMessage>();
    EXPECT_FALSE(data::AddAnMessage(&context, message)) << "_id 0";
    EXPECT_FALSE(data::AddAnMessage(&context, nullptr));
    message->_id = 11;
    EXPECT_TRUE(data::AddAnMessage(&context, message));
    // The copy is a different object with the same _id 11, so the repeat is recognised by its id
    // and not by its address.
    EXPECT_FALSE(data::AddAnMessage(&context, std::make_shared<an::WAMessage>(*message)));
    // Comparing shared pointers compares addresses. Later changes through the caller's pointer
    // therefore reach the stored message, unlike the iOS primary key, which is copied.
    EXPECT_EQ(context.messages.at(11), message) << "the map holds the reader's own object";

    EXPECT_FALSE(data::AddAnMediaPath(&context, ""));
    EXPECT_TRUE(data::AddAnMediaPath(&context, "Media/x.jpg"));
    EXPECT_EQ(context.mediaPaths, (std::vector<std::string>{"Media/x.jpg"}));
}

TEST(MergeRecords, AndroidCategoriesAndCalls) {
    an::MergeContainers context;
    auto message = std::make_shared<an::WAMessage>();
    message->_id = 1;
    EXPECT_TRUE(data::AddAnCategoryMessage(&context, -2, message));
    // Adding the same message to a category again still returns true, though the category keeps
    // one entry. The result does not tell whether something was inserted.
    EXPECT_TRUE(data::AddAnCategoryMessage(&context, -2, message));
    EXPECT_TRUE(data::AddAnCategoryMessage(&context, 7, message));
    EXPECT_EQ(context.categories.at(-2).size(), 1u);
    EXPECT_EQ(context.categories.at(7).count(message), 1u);
    // As an unsigned key, -2 would be 4294967294 and sort after 7.
    EXPECT_EQ(context.categories.begin()->first, -2) << "the category key is signed";

    // The first message id for a call row creates its entry with newRowId 0; later ids for that
    // row are appended in the order they arrive.
    EXPECT_TRUE(data::AddAnCallMessage(&context, 40, 100));
    EXPECT_EQ(context.calls.at(40).newRowId, 0);
    EXPECT_EQ(context.calls.at(40).messageIds, (std::vector<int32_t>{100}));
    EXPECT_TRUE(data::AddAnCallMessage(&context, 40, 101));
    EXPECT_EQ(context.calls.at(40).messageIds, (std::vector<int32_t>{100, 101}));
}

TEST(MergeRecords, AndroidLookupsTakeTheSmallestId) {
    an::MergeContainers context;
    // The ids go in as 20, 8, 15, so the smallest match is never the first one added. otherId 5
    // belongs to 20 and 8, giving 8; the shared jid text belongs to 20 and 15, giving 15.
    for (int32_t id : {20, 8, 15}) {
        an::WAMemberInfo jid;
        jid._id = id;
        jid.otherId = id == 15 ? 2 : 5;
        jid.raw_string = id == 8 ? "x@s.whatsapp.net" : "same@s.whatsapp.net";
        ASSERT_TRUE(data::AddAnMemberInfo(&context, &jid));
    }
    EXPECT_EQ(data::FindAnMemberIdByOtherId(&context, 5), 8);
    EXPECT_EQ(data::FindAnMemberIdByOtherId(&context, 99), 0);
    EXPECT_EQ(data::FindAnMemberInfoByOtherId(&context, 2)->_id, 15);
    EXPECT_EQ(data::FindAnMemberInfoByJid(&context, "same@s.whatsapp.net")->_id, 15);
    EXPECT_EQ(data::FindAnMemberInfoByJid(&context, "same@s.whatsapp"), nullptr) << "exact match only";
    EXPECT_EQ(data::GetAnMemberJidById(&context, 8), "x@s.whatsapp.net");
    // An unknown id yields an empty text or 0 from the value lookups, and null from those that
    // return a record.
    EXPECT_EQ(data::GetAnMemberJidById(&context, 9), "");
    EXPECT_EQ(data::GetAnMemberOtherIdById(&context, 20), 5);
    EXPECT_EQ(data::GetAnMemberOtherIdById(&context, 9), 0);
    EXPECT_EQ(data::FindAnMemberInfoById(&context, 9), nullptr);
    // The text belongs to member 8, but member records do not satisfy this lookup.
    EXPECT_EQ(data::FindAnSpareByText(&context, "x@s.whatsapp.net"), nullptr);
    data::FindAnMemberInfoById(&context, 20)->otherId = 77;
    EXPECT_EQ(data::GetAnMemberOtherIdById(&context, 20), 77) << "a handle shares the stored record";
}

TEST(MergeRecords, GetTableLastNum) {
    TempDir dir;
    StoreFromSql(dir / "s.sqlite",
                 "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER);"
                 "CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY);"
                 "INSERT INTO ZWAMESSAGE VALUES (4, 1), (9, 1), (12, 2);");
    SQLite3Wrapper store((dir / "s.sqlite").string());
    ASSERT_EQ(store.Open(), SQLITE_OK);

    // The start value -1 makes sure the 0 below was written by the call. max() over an empty table
    // still returns one row, holding NULL, which is read as 0.
    int64_t value = -1;
    EXPECT_EQ(GetTableLastNum(store, "SELECT max(Z_PK) FROM ZWAMEDIAITEM", &value), 0);
    EXPECT_EQ(value, 0) << "the maximum of an empty table";
    EXPECT_EQ(GetTableLastNum(store, "SELECT max(Z_PK) FROM ZWAMESSAGE", &value), 0);
    EXPECT_EQ(value, 12);
    // The last argument is bound to the placeholder. Session 1 has the rows 4 and 9, so the result
    // is 9 and not the table's maximum 12.
    EXPECT_EQ(GetTableLastNum(store, "SELECT max(Z_PK) FROM ZWAMESSAGE WHERE ZCHATSESSION = ?", &value, 1), 0);
    EXPECT_EQ(value, 9);
    // Without an aggregate the query returns no row at all. That also counts as success, and the
    // old 3 is replaced by 0.
    value = 3;
    EXPECT_EQ(GetTableLastNum(store, "SELECT Z_PK FROM ZWAMESSAGE WHERE Z_PK > 100", &value), 0);
    EXPECT_EQ(value, 0) << "no row";

    // From here on each call fails at a different stage: prepare, bind, then step. The 42 must
    // survive all three, since the output is written only on success.
    value = 42;
    EXPECT_EQ(GetTableLastNum(store, "SELECT max(Z_PK) FROM ZMISSING", &value),
              static_cast<int32_t>(ResultCode::kPrepareFailed));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(GetTableLastNum(store, "SELECT max(Z_PK) FROM ZWAMESSAGE", &value, 1),
              static_cast<int32_t>(ResultCode::kBindFailed))
        << "a key for a statement without a parameter";
    EXPECT_EQ(value, 42);
    // The argument is the smallest 64-bit integer, whose absolute value does not fit in 64 bits.
    // The statement prepares without error and fails only when it runs.
    EXPECT_EQ(GetTableLastNum(store, "SELECT abs(-9223372036854775807 - 1)", &value),
              static_cast<int32_t>(ResultCode::kQueryFailed))
        << "a step that fails (integer overflow)";
    EXPECT_EQ(value, 42);
}
