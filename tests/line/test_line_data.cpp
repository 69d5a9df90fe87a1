// The LINE memory image: what the adders keep and refuse, and the order in
// which the writers meet the records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom_src/line/LineData.h"

namespace {

LineData::Chat ChatOf(const std::string& id, const std::string& name = std::string()) {
    LineData::Chat chat;
    chat.chat_id = id;
    chat.chat_name = name;
    return chat;
}

// Fields other than these three keep the defaults of LineData::Msg.
LineData::Msg MsgOf(const std::string& chat, uint32_t id, const std::string& content = std::string()) {
    LineData::Msg msg;
    msg.chat_id = chat;
    msg.id = id;
    msg.content = content;
    return msg;
}

// A source that hands out messages it builds on the fly, each with its chat.
class ListSource : public LineData::MessageSource {
public:
    // The store is held by reference and must outlive the source; the messages are moved in and
    // belong to it.
    ListSource(const LineData::Store& store, std::vector<LineData::Msg> messages)
        : store_(store), messages_(std::move(messages)) {}
    uint32_t ForEachMessage(const std::function<uint32_t(const LineData::Chat&, const LineData::Msg&)>& visit) override {
        for (const auto& msg : messages_) {
            // Messages hold just a chat id, so the chat is looked up in the store on each step. A
            // message whose chat is not stored is skipped without a visit and without an error.
            auto chat = store_.chats.find(msg.chat_id);
            if (chat == store_.chats.end()) continue;
            // A non-zero result leaves at once and becomes the walk's own result, the same
            // contract the store's walk over its maps is held to.
            if (uint32_t result = visit(*chat->second, msg)) return result;
        }
        return 0;
    }

private:
    const LineData::Store& store_;
    std::vector<LineData::Msg> messages_;
};

}  // namespace

TEST(LineData, AFreshStoreIsEmpty) {
    LineData::Store store;
    EXPECT_EQ(store.message_count, 0);
    EXPECT_TRUE(store.extra_groups);
    EXPECT_EQ(store.GetAccountId(), "");
    EXPECT_EQ(store.GetUser("u1"), nullptr);
    EXPECT_EQ(store.message_source, nullptr);
}

TEST(LineData, AddersRefuseNullEmptyAndRepeatedKeys) {
    LineData::Store store;
    EXPECT_FALSE(store.AddChat(nullptr));
    const LineData::Chat empty = ChatOf("");
    EXPECT_FALSE(store.AddChat(&empty));
    const LineData::Chat first = ChatOf("u1", "first");
    // Same key, other name: the name read back below tells which of the two was kept.
    const LineData::Chat second = ChatOf("u1", "second");
    EXPECT_TRUE(store.AddChat(&first));
    EXPECT_FALSE(store.AddChat(&second));
    EXPECT_EQ(store.chats.at("u1")->chat_name, "first");

    LineData::User user;
    user.mid = "u1";
    user.name = "Ann";
    EXPECT_TRUE(store.AddUser(&user));
    // The same object is changed after it was added. The stored name staying "Ann" shows both that
    // the repeat was refused and that the store does not look at the caller's object any more.
    user.name = "Bob";
    EXPECT_FALSE(store.AddUser(&user));
    EXPECT_EQ(store.GetUser("u1")->name, "Ann");

    LineData::Group group;
    // The group has no id yet, which counts as an empty key.
    EXPECT_FALSE(store.AddGroup(&group));
    group.id = "c1";
    EXPECT_TRUE(store.AddGroup(&group));
    EXPECT_FALSE(store.AddGroup(&group));
}

TEST(LineData, MessagesGoOnlyUnderTheirStoredChatOnceById) {
    LineData::Store store;
    const LineData::Chat chat = ChatOf("u1");
    store.AddChat(&chat);
    // Only "u1" was added, so "u2" names no stored chat; AddMsg does not create one for it.
    const LineData::Msg orphan = MsgOf("u2", 1);
    const LineData::Msg noChat = MsgOf("", 1);
    EXPECT_FALSE(store.AddMsg(&orphan));
    EXPECT_FALSE(store.AddMsg(&noChat));
    EXPECT_FALSE(store.AddMsg(nullptr));
    const LineData::Msg a = MsgOf("u1", 7, "first");
    const LineData::Msg b = MsgOf("u1", 7, "second");
    EXPECT_TRUE(store.AddMsg(&a));
    EXPECT_FALSE(store.AddMsg(&b));
    EXPECT_EQ(store.chats.at("u1")->messages.at(7)->content, "first");
    // Message 7 went in, yet both fields still read 0: AddMsg itself updates neither the total nor
    // the chat's last id.
    EXPECT_EQ(store.message_count, 0);
    EXPECT_EQ(store.chats.at("u1")->last_message_id, 0u);
}

TEST(LineData, MessagesAreWalkedByChatKeyThenUnsignedId) {
    LineData::Store store;
    // Added out of key order, so the expected order can't come from insertion.
    for (const char* id : {"u2", "c1", "u1"}) {
        const LineData::Chat chat = ChatOf(id);
        store.AddChat(&chat);
    }
    // 2147483648 is 2^31, which a signed 32-bit id would turn negative and sort before 5; it has
    // to come after it.
    for (const auto& msg : {MsgOf("u1", 2147483648u), MsgOf("u1", 5), MsgOf("c1", 9), MsgOf("u2", 1)})
        store.AddMsg(&msg);
    std::vector<std::string> seen;
    EXPECT_EQ(store.ForEachMessage([&](const LineData::Chat& chat, const LineData::Msg& msg) {
        seen.push_back(chat.chat_id + ":" + std::to_string(msg.id));
        return 0u;
    }),
              0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"c1:9", "u1:5", "u1:2147483648", "u2:1"}));

    // A visit's failure ends the walk with its code.
    int visits = 0;
    // Four messages are stored, and the second visit returns 1306; a count of 2 proves that the
    // other two were not reached.
    EXPECT_EQ(store.ForEachMessage([&](const LineData::Chat&, const LineData::Msg&) { return ++visits == 2 ? 1306u : 0u; }),
              1306u);
    EXPECT_EQ(visits, 2);
}

TEST(LineData, AStreamingSourceTakesThePlaceOfTheMaps) {
    LineData::Store store;
    for (const char* id : {"u1", "u2"}) {
        const LineData::Chat chat = ChatOf(id);
        store.AddChat(&chat);
    }
    // No message is added to the chats' own maps, so whatever is seen comes from the source.
    // "missing" has no chat and drops out in ListSource, and u2 appears on both sides of u1, an
    // order the maps could not give.
    ListSource source(store, {MsgOf("u2", 1, "a"), MsgOf("missing", 2), MsgOf("u1", 3, "b"), MsgOf("u2", 4, "c")});
    store.message_source = &source;
    std::vector<std::string> seen;
    store.ForEachMessage([&](const LineData::Chat& chat, const LineData::Msg& msg) {
        seen.push_back(chat.chat_id + ":" + msg.content);
        return 0u;
    });
    // The source's order.
    EXPECT_EQ(seen, (std::vector<std::string>{"u2:a", "u1:b", "u2:c"}));
}
