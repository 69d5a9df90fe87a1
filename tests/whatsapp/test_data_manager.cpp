// The WhatsApp data manager: its lookups and additions, the running message
// index with its duplicate test, and the batch release.
#include <gtest/gtest.h>

#include <json/json.h>

#include <set>

#include "TestSupport.h"
#include "common/MediaNames.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"

using namespace testsupport;
using Chat = MiddleData::DataManager::Chat;
using User = MiddleData::DataManager::User;
using Group = MiddleData::DataManager::Group;
using Msg = WhatsappDataStorage::WhatsappMsg;

namespace {

Chat MakeChat(const std::string& jid, const std::string& subject = "") {
    Chat chat;
    chat.jid = jid;
    chat.subject = subject;
    return chat;
}

Msg MakeMsg(const std::string& chat, const std::string& keyId, int32_t fromMe, const std::string& party) {
    Msg msg;
    msg.chatJid = chat;
    msg.keyId = keyId;
    msg.fromMe = fromMe;
    msg.partyJid = party;
    return msg;
}

std::vector<std::string> KeysOf(const Chat& chat) {
    std::vector<std::string> keys;
    for (const auto& entry : chat.messages) keys.push_back(std::to_string(entry.first) + "=" + entry.second->keyId);
    return keys;
}

}  // namespace

TEST(DataManager, StartsWithTheBatchDefaults) {
    WhatsappDataManager manager("in", "out", true);
    EXPECT_EQ(manager.batchSize, 100000);
    EXPECT_EQ(manager.backupLayout, 1);
    EXPECT_EQ(manager.messageTotal, 0);
    EXPECT_EQ(manager.convertedCount, 0);
    EXPECT_EQ(manager.readOffset, 0);
    EXPECT_TRUE(manager.isBusiness);
    EXPECT_EQ(manager.sourceFolder, "in");
    EXPECT_EQ(manager.destinationFolder, "out");
    // An entity looked up by name is created as {0, 0, 0}.
    auto& entry = manager.entityMap["WAMessage"];
    EXPECT_EQ(entry.Z_ENT + entry.Z_SUPER + entry.Z_MAX, 0);
    EXPECT_EQ(manager.entityMap.size(), 1u);
}

TEST(DataManager, AdditionsRefuseEmptyAndTakenKeys) {
    WhatsappDataManager manager("", "", false);
    Chat first = MakeChat("1@s.whatsapp.net", "First");
    EXPECT_TRUE(manager.AddChat(&first));
    Chat second = MakeChat("1@s.whatsapp.net", "Second");
    EXPECT_FALSE(manager.AddChat(&second));
    EXPECT_EQ(manager.FindChat("1@s.whatsapp.net", false)->subject, "First");
    Chat unnamed = MakeChat("");
    EXPECT_FALSE(manager.AddChat(&unnamed));
    EXPECT_FALSE(manager.AddChat(nullptr));

    User user;
    EXPECT_FALSE(manager.AddUser(&user));
    user.jid = "1@s.whatsapp.net";
    user.user = "1";
    EXPECT_TRUE(manager.AddUser(&user));
    user.user = "changed";
    EXPECT_FALSE(manager.AddUser(&user));
    EXPECT_EQ(manager.FindUser("1@s.whatsapp.net", false)->user, "1");

    Group group;
    EXPECT_FALSE(manager.AddGroup(&group));
    group.id = "1-2@g.us";
    EXPECT_TRUE(manager.AddGroup(&group));
    EXPECT_FALSE(manager.AddGroup(&group));
    EXPECT_EQ(manager.chats.size(), 1u);
    EXPECT_EQ(manager.users.size(), 1u);
    EXPECT_EQ(manager.groups.size(), 1u);
}

TEST(DataManager, LookupsShareTheStoredRecordAndLogOnlyWhenAsked) {
    WhatsappDataManager manager("", "", false);
    Chat chat = MakeChat("1@s.whatsapp.net");
    manager.AddChat(&chat);
    chat.subject = "caller's copy";  // the stored record is a copy
    manager.FindChat("1@s.whatsapp.net", false)->subject = "through the lookup";
    EXPECT_EQ(manager.chats.at("1@s.whatsapp.net")->subject, "through the lookup");

    size_t offset = LogSize();
    EXPECT_EQ(manager.FindChat("2@s.whatsapp.net", false), nullptr);
    EXPECT_EQ(manager.FindUser("2@s.whatsapp.net", false), nullptr);
    EXPECT_EQ(manager.FindGroup("2@g.us", false), nullptr);
    EXPECT_EQ(LogSince(offset).find("Search Error"), std::string::npos);

    EXPECT_EQ(manager.FindChat("2@s.whatsapp.net", true), nullptr);
    EXPECT_EQ(manager.FindUser("3@s.whatsapp.net", true), nullptr);
    EXPECT_EQ(manager.FindGroup("4@g.us", true), nullptr);
    std::string log = LogSince(offset);
    EXPECT_NE(log.find("Chat Search Error : chat_id:[2@s.whatsapp.net] can't find"), std::string::npos);
    EXPECT_NE(log.find("User Search Error : user_id:[3@s.whatsapp.net] can't find"), std::string::npos);
    EXPECT_NE(log.find("Group Search Error : group_id:[4@g.us] can't find"), std::string::npos);
}

TEST(DataManager, MessagesAreNumberedAndDuplicatesRefused) {
    WhatsappDataManager manager("", "", false);
    Chat a = MakeChat("a@s.whatsapp.net");
    Chat b = MakeChat("b@s.whatsapp.net");
    manager.AddChat(&a);
    manager.AddChat(&b);

    struct Case {
        Msg msg;
        bool filed;
    } cases[] = {
        {MakeMsg("a@s.whatsapp.net", "K1", 0, "a@s.whatsapp.net"), true},
        {MakeMsg("a@s.whatsapp.net", "K1", 0, "a@s.whatsapp.net"), false},  // same key, direction, party
        {MakeMsg("a@s.whatsapp.net", "K1", 1, ""), true},                    // other direction
        {MakeMsg("a@s.whatsapp.net", "K1", 0, "x@s.whatsapp.net"), true},    // other party
        {MakeMsg("b@s.whatsapp.net", "K1", 0, "a@s.whatsapp.net"), true},    // other chat
        {MakeMsg("c@s.whatsapp.net", "K2", 0, ""), false},                   // chat never added
        {MakeMsg("", "K3", 0, ""), false},                                   // no chat JID
        {MakeMsg("a@s.whatsapp.net", "K10", 0, "a@s.whatsapp.net"), true},
        {MakeMsg("a@s.whatsapp.net", "K1", 0, "a@s.whatsapp.net"), false},
    };
    for (auto& c : cases) EXPECT_EQ(manager.AddMessage(&c.msg), c.filed) << c.msg.keyId << " " << c.msg.chatJid;
    EXPECT_FALSE(manager.AddMessage(nullptr));

    auto chatA = manager.FindChat("a@s.whatsapp.net", false);
    // Refused duplicates take no number.
    EXPECT_EQ(KeysOf(*chatA), (std::vector<std::string>{"1=K1", "2=K1", "3=K1", "4=K10"}));
    EXPECT_EQ(chatA->messageSeq, 4);
    EXPECT_EQ(chatA->messages.at(2)->fromMe, 1);
    EXPECT_EQ(KeysOf(*manager.FindChat("b@s.whatsapp.net", false)), (std::vector<std::string>{"1=K1"}));
}

TEST(DataManager, DuplicateTestFollowsMessagesChangedFromOutside) {
    WhatsappDataManager manager("", "", false);
    Chat a = MakeChat("a@s.whatsapp.net");
    manager.AddChat(&a);
    Msg one = MakeMsg("a@s.whatsapp.net", "K1", 0, "p");
    Msg two = MakeMsg("a@s.whatsapp.net", "K2", 0, "p");
    ASSERT_TRUE(manager.AddMessage(&one));
    ASSERT_TRUE(manager.AddMessage(&two));

    // A message erased from the batch (written and let go) is still known: the
    // same message again, in this batch or a later one, is a repeat.
    auto chat = manager.FindChat("a@s.whatsapp.net", false);
    chat->messages.erase(1);
    EXPECT_FALSE(manager.AddMessage(&one));
    EXPECT_FALSE(manager.AddMessage(&two));

    // After a batch is released nothing is held, a new message is filed with
    // the index counting on, and the earlier ones stay repeats.
    manager.ReleaseMessages();
    EXPECT_TRUE(chat->messages.empty());
    EXPECT_FALSE(manager.AddMessage(&two));
    Msg three = MakeMsg("a@s.whatsapp.net", "K3", 0, "p");
    EXPECT_TRUE(manager.AddMessage(&three));
    EXPECT_EQ(KeysOf(*chat), (std::vector<std::string>{"3=K3"}));
    // Another direction or another party makes another message.
    Msg twoSent = MakeMsg("a@s.whatsapp.net", "K2", 1, "p");
    EXPECT_TRUE(manager.AddMessage(&twoSent));

    // A new reading of a source files everything again.
    manager.ForgetSeenMessages();
    EXPECT_TRUE(manager.AddMessage(&two));
}

TEST(DataManager, AListIsFiledAsOneMessageAfterTheOther) {
    // Two managers alike, one fed message by message, one the whole list.
    const std::vector<std::string> jids = {"a@s.whatsapp.net", "b@s.whatsapp.net", "c@g.us"};
    WhatsappDataManager single("", "", false);
    WhatsappDataManager listed("", "", false);
    for (WhatsappDataManager* manager : {&single, &listed}) {
        for (const std::string& jid : jids) {
            Chat chat = MakeChat(jid);
            manager->AddChat(&chat);
        }
        // A chat whose messages were changed from outside before the list comes.
        Msg early = MakeMsg("b@s.whatsapp.net", "K0", 0, "p");
        manager->AddMessage(&early);
        manager->AddMessage(&early);
        Msg other = MakeMsg("b@s.whatsapp.net", "K9", 1, "");
        manager->AddMessage(&other);
        manager->FindChat("b@s.whatsapp.net", false)->messages.erase(1);
    }
    std::vector<Msg> list = {
        MakeMsg("a@s.whatsapp.net", "K1", 0, "a@s.whatsapp.net"), MakeMsg("b@s.whatsapp.net", "K1", 0, "p"),
        MakeMsg("c@g.us", "K1", 0, "x@s.whatsapp.net"),           MakeMsg("a@s.whatsapp.net", "K1", 0, "a@s.whatsapp.net"),
        MakeMsg("b@s.whatsapp.net", "K0", 0, "p"),                MakeMsg("b@s.whatsapp.net", "K9", 1, ""),
        MakeMsg("d@s.whatsapp.net", "K2", 0, ""),                 MakeMsg("", "K3", 0, ""),
        MakeMsg("a@s.whatsapp.net", "K1", 1, ""),                 MakeMsg("c@g.us", "K1", 0, "y@s.whatsapp.net"),
        MakeMsg("c@g.us", "K1", 0, "x@s.whatsapp.net"),           MakeMsg("a@s.whatsapp.net", "K4", 0, "a@s.whatsapp.net"),
    };
    // And a long stretch that mixes the chats, with keys that come back.
    for (int i = 0; i < 300; ++i)
        list.push_back(MakeMsg(jids[i % 3], "L" + std::to_string(i % 37), i % 2, i % 5 ? "p" : "q"));
    size_t filedOneByOne = 0;
    std::vector<std::shared_ptr<Msg>> records;
    for (const Msg& msg : list) {
        if (single.AddMessage(&msg)) ++filedOneByOne;
        records.push_back(std::make_shared<Msg>(msg));
    }
    records.insert(records.begin() + 3, nullptr);
    EXPECT_EQ(listed.AddMessages(records), filedOneByOne);
    EXPECT_TRUE(records.empty());
    for (const std::string& jid : jids) {
        SCOPED_TRACE(jid);
        auto expected = single.FindChat(jid, false);
        auto actual = listed.FindChat(jid, false);
        EXPECT_EQ(KeysOf(*actual), KeysOf(*expected));
        EXPECT_EQ(actual->messageSeq, expected->messageSeq);
        for (const auto& entry : actual->messages) {
            EXPECT_EQ(entry.second->fromMe, expected->messages.at(entry.first)->fromMe);
            EXPECT_EQ(entry.second->partyJid, expected->messages.at(entry.first)->partyJid);
        }
    }
    // The refused records are let go; the filed ones are the chats' own.
    EXPECT_EQ(listed.FindChat("a@s.whatsapp.net", false)->messages.at(1).use_count(), 1);
}

// Records of a written batch are handed out again for the next one, as new
// records; a record that someone still holds when its batch is let go is
// never handed out again under them.
TEST(DataManager, RecordsOfAWrittenBatchServeTheNext) {
    WhatsappDataManager dm("", "", false);
    Chat chat = MakeChat("a@s.whatsapp.net");
    dm.AddChat(&chat);
    std::vector<std::shared_ptr<Msg>> page;
    std::vector<const Msg*> first;
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<Msg> record = dm.NewMessageRecord();
        *record = MakeMsg("a@s.whatsapp.net", "K" + std::to_string(i), 0, "p");
        record->text = std::string(100, 'x');  // a text with memory of its own
        record->media.metadata = {1, 2, 3};
        record->kind = 5;
        first.push_back(record.get());
        page.push_back(std::move(record));
    }
    ASSERT_EQ(dm.AddMessages(page), 3u);
    // A writer still holds the second record when the batch is let go.
    std::shared_ptr<Msg> kept = dm.FindChat("a@s.whatsapp.net", false)->messages.at(2);
    dm.ReleaseMessages();

    std::set<const Msg*> handed;
    for (int i = 0; i < 4; ++i) {
        std::shared_ptr<Msg> record = dm.NewMessageRecord();
        handed.insert(record.get());
        // Every field as a new record has it.
        const Msg fresh;
        EXPECT_EQ(record->keyId, fresh.keyId);
        EXPECT_EQ(record->text, fresh.text);
        EXPECT_EQ(record->chatJid, fresh.chatJid);
        EXPECT_EQ(record->kind, fresh.kind);
        EXPECT_EQ(record->fromMe, fresh.fromMe);
        EXPECT_TRUE(record->media.metadata.empty());
        EXPECT_EQ(record->media.mediaKind, fresh.media.mediaKind);
    }
    EXPECT_TRUE(handed.count(first[0]));
    EXPECT_TRUE(handed.count(first[2]));
    EXPECT_FALSE(handed.count(kept.get()));
    EXPECT_EQ(kept->keyId, "K1");
    EXPECT_EQ(kept->text, std::string(100, 'x'));

    // Once let go, no record of the earlier batches is held any more.
    dm.ReleaseMessages();
    std::weak_ptr<Msg> watched = dm.NewMessageRecord();
    dm.DropMessageRecords();
    EXPECT_TRUE(watched.expired());
}

TEST(DataManager, OutputTextAndMediaPaths) {
    WhatsappDataManager manager("", "", false);
    Json::Value list(Json::objectValue);
    list["media_restore"] = Json::Value(Json::arrayValue);
    list["media_restore"].append("caf\xC3\xA9");
    manager.JsonValueToString(list);
    EXPECT_EQ(manager.outputText, "{\n\t\"media_restore\" : \n\t[\n\t\t\"caf\\u00e9\"\n\t]\n}");
    EXPECT_EQ(manager.outputLength, static_cast<int32_t>(manager.outputText.size()));

    EXPECT_EQ(manager.GetIOSMediaRelativePath("Media/WhatsApp Images/IMG-1.jpg", "1@s.whatsapp.net"),
              GetIOSMediaRelativePath("Media/WhatsApp Images/IMG-1.jpg", "1@s.whatsapp.net"));
}
