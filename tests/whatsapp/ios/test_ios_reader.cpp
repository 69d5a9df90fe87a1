// The iOS store reader on ChatStorage.sqlite files of the app's layout, read
// into a data manager and checked there: chats and users, groups and member
// levels, message pages with their media, the ZMETADATA readers and the
// Business labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <map>
#include <memory>
#include <set>

#include "IosStoreFixture.h"
#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

using namespace testsupport;
using Reader = WhatsappIosParserAlgorithm;
using Msg = WhatsappDataStorage::WhatsappMsg;

namespace {

// A reader over one store, opened the way the drivers open a backup's store.
struct Reading {
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns from the
    // function it stands in, which a constructor does not allow. A store that fails to open is
    // therefore reported, and the test runs on to its next call.
    explicit Reading(const fs::path& store, bool business = false, const std::string& backup = std::string())
        : dm(backup, "", business), reader(&dm) {
        EXPECT_EQ(dm.sourceDb.OpenReadOnly(store.string()), SQLITE_OK);
    }
    // Every page until the total is reached; messages are taken out after each
    // page, as the writer does, and kept by source key.
    std::map<int32_t, Msg> ReadAll(int32_t batch) {
        // messageTotal counts every row of ZWAMESSAGE, also those the page query leaves out, while
        // readOffset moves on by the batch size per page. The last pages may therefore be short or
        // empty: 13 rows with a batch of 4 give pages at 0, 4, 8 and 12.
        dm.batchSize = batch;
        dm.messageTotal = static_cast<int32_t>(dm.sourceDb.CountRows("ZWAMESSAGE"));
        std::map<int32_t, Msg> all;
        // The loop ends only because GetMsg moves readOffset on. A failed result is recorded but
        // does not leave the loop.
        while (dm.messageTotal > dm.readOffset) {
            EXPECT_EQ(reader.GetMsg(), ResultCode::kSuccess);
            for (auto& chat : dm.chats)
                for (auto& filed : chat.second->messages) {
                    // The message is copied, since the data manager gives up its own one right
                    // after the page. emplace refuses a key that is already there, so a row
                    // delivered by two pages fails here instead of being overwritten unseen.
                    EXPECT_TRUE(all.emplace(filed.second->sourceId, *filed.second).second)
                        << "message " << filed.second->sourceId << " read twice";
                }
            // This has to come before the next GetMsg. Messages still filed under their chats
            // would be met again in the next round and reported as read twice.
            dm.ReleaseMessages();
        }
        return all;
    }
    // Members are built in the order of their declaration, so dm stands before reader: the reader
    // is given its address and must not outlive it.
    WhatsappDataManager dm;
    Reader reader;
};

}  // namespace

// Ten sessions go in and six chats come out. Sessions 2, 3 and 4 are skipped for a missing JID,
// the status JID and session type 4, and session 8 repeats the JID of session 1.
TEST(IosReaderChats, SessionsBecomeChatsWithTheirUsers) {
    TempDir dir;
    IosStore store(dir / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice", 0, 0, 0, 1, 7});
    store.Add(IosSession{2, nullptr, "Ghost"});
    store.Add(IosSession{3, "status@broadcast", "Status"});
    store.Add(IosSession{4, "222@s.whatsapp.net", "Type four", 4});
    store.Add(IosSession{5, "120363@g.us", "Friends", 1});
    store.Add(IosSession{6, "999@broadcast", "List", 2});
    store.Add(IosSession{7, "333@s.whatsapp.net", "Grouped", 1, 12});
    store.Add(IosSession{8, "111@s.whatsapp.net", "Alice again"});
    store.Add(IosSession{9, "444@lid", "Hidden number"});
    store.Add(IosSession{10, "555@newsletter", "Channel"});
    store.Close();

    const size_t logStart = LogSize();
    Reading r(dir / "ChatStorage.sqlite");
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);

    std::set<std::string> chats;
    for (const auto& chat : r.dm.chats) chats.insert(chat.first);
    EXPECT_EQ(chats, (std::set<std::string>{"111@s.whatsapp.net", "120363@g.us", "999@broadcast",
                                            "333@s.whatsapp.net", "444@lid", "555@newsletter"}));
    // A session without a JID is not dropped silently: its name and key go to the log, which is
    // the only trace left of it.
    EXPECT_NE(LogSince(logStart).find("chat cant't find jid:{chat_name:Ghost},{id:2}"), std::string::npos);

    auto alice = r.dm.chats.at("111@s.whatsapp.net");
    EXPECT_EQ(alice->number, 1);  // the first session of a JID stays
    EXPECT_EQ(alice->subject, "Alice");
    EXPECT_EQ(alice->archived, 1);
    EXPECT_EQ(alice->unseenCount, 7);
    EXPECT_FALSE(alice->isGroup);
    EXPECT_TRUE(r.dm.chats.at("120363@g.us")->isGroup);
    EXPECT_TRUE(r.dm.chats.at("333@s.whatsapp.net")->isGroup);  // by its group info
    EXPECT_TRUE(r.dm.chats.at("999@broadcast")->isBroadcast);

    // Both sessions of one JID lead to its chat; skipped sessions lead nowhere.
    EXPECT_EQ(r.reader.chat_jids.at(8), "111@s.whatsapp.net");
    // Messages name their chat by session key, so an entry for a skipped session would bring its
    // messages back under a chat that does not exist.
    for (int skipped : {2, 3, 4}) EXPECT_EQ(r.reader.chat_jids.count(skipped), 0u) << skipped;

    const std::map<std::string, int64_t> kinds = {{"111@s.whatsapp.net", 0}, {"120363@g.us", 1},
                                                  {"999@broadcast", 3},      {"333@s.whatsapp.net", 0},
                                                  {"444@lid", 18},           {"555@newsletter", 21}};
    std::set<int64_t> ids;
    for (const auto& kind : kinds) {
        auto user = r.dm.users.at(kind.first);
        EXPECT_EQ(user->type, kind.second) << kind.first;
        EXPECT_EQ(user->user + "@" + user->server, kind.first);
        ids.insert(user->aux1);
    }
    EXPECT_EQ(r.dm.users.size(), kinds.size());
    // Six users and six different ids from 1 to 6 mean that no id is shared, and that neither the
    // skipped sessions nor the repeated JID used up a number.
    EXPECT_EQ(ids, (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
}

// GetGroup builds on the chats that GetChat has filed, so the two run in this order. Sessions 5
// and 6 are groups with a creator, session 7 is a broadcast list without group info, and session 1
// is a plain chat that must get no group.
TEST(IosReaderGroups, MemberLevelsAndLidMembers) {
    TempDir dir;
    IosStore store(dir / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
    store.Add(IosSession{5, "g1@g.us", "Friends", 1, 1});
    store.Add(IosSession{6, "g2@g.us", "Hidden", 1, 2, 1});
    store.Add(IosSession{7, "b@broadcast", "List", 2});
    store.AddGroupInfo(1, 5, "c@s.whatsapp.net");
    store.AddGroupInfo(2, 6, "x@s.whatsapp.net");
    // The member rows cover the cases one by one: the creator, an admin, a plain member, two who
    // are no longer active ('0' and 'NULL' in the last field), a hidden-number JID, a JID without
    // a server, and none at all.
    store.Add(IosMember{1, 5, "c@s.whatsapp.net", 0});
    store.Add(IosMember{2, 5, "a@s.whatsapp.net", 1});
    store.Add(IosMember{3, 5, "m@s.whatsapp.net", 0});
    store.Add(IosMember{4, 5, "old@s.whatsapp.net", 1, "0"});
    store.Add(IosMember{5, 5, "gone@s.whatsapp.net", 0, "NULL"});
    store.Add(IosMember{6, 5, "777@lid", 0});
    store.Add(IosMember{7, 5, "lid_me", 0});
    store.Add(IosMember{8, 5, nullptr, 0});
    store.Add(IosMember{9, 6, "x@s.whatsapp.net", 0, "0"});
    store.Add(IosMember{10, 6, "y@s.whatsapp.net", 1});
    store.Add(IosMember{11, 7, "r@s.whatsapp.net", 0});
    store.Close();

    Reading r(dir / "ChatStorage.sqlite");
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
    ASSERT_EQ(r.reader.GetGroup(), ResultCode::kSuccess);

    EXPECT_EQ(r.dm.groups.count("111@s.whatsapp.net"), 0u);
    auto friends = r.dm.groups.at("g1@g.us");
    EXPECT_EQ(friends->number, 5);
    EXPECT_EQ(friends->creatorJid, "c@s.whatsapp.net");
    // Which level wins is the point here. The creator gets 2 although its admin field is 0, and
    // "old" gets 3 although its admin field is 1, so being inactive outranks being an admin. A
    // NULL activity counts as inactive too.
    EXPECT_EQ(friends->members, (std::map<std::string, int32_t>{{"c@s.whatsapp.net", 2},
                                                                 {"a@s.whatsapp.net", 1},
                                                                 {"m@s.whatsapp.net", 0},
                                                                 {"old@s.whatsapp.net", 3},
                                                                 {"gone@s.whatsapp.net", 3},
                                                                 {"777@lid", 0}}));
    // An active "lid" member leaves the group visible and gets a user of its kind.
    EXPECT_EQ(r.dm.chats.at("g1@g.us")->hidden, 0);
    // A fatal check, because at() in the next statement would throw on a missing key.
    ASSERT_EQ(r.dm.users.count("777@lid"), 1u);
    EXPECT_EQ(r.dm.users.at("777@lid")->type, 18);
    for (const char* member : {"c@s.whatsapp.net", "a@s.whatsapp.net", "old@s.whatsapp.net"})
        EXPECT_EQ(r.dm.users.count(member), 1u) << member;

    // A hidden group: every member at level 4 and no users for them.
    auto hidden = r.dm.groups.at("g2@g.us");
    EXPECT_EQ(hidden->members, (std::map<std::string, int32_t>{{"x@s.whatsapp.net", 4}, {"y@s.whatsapp.net", 4}}));
    EXPECT_EQ(r.dm.users.count("y@s.whatsapp.net"), 0u);

    // A broadcast list goes through the same member reading as a group and ends up among the
    // groups, with its recipients at level 0.
    EXPECT_EQ(r.dm.groups.at("b@broadcast")->members, (std::map<std::string, int32_t>{{"r@s.whatsapp.net", 0}}));
    // member_jids is keyed by the member row's key, which is how a group message names its sender.
    // A member that is not read must have no entry here.
    EXPECT_EQ(r.reader.member_jids.at(6), "777@lid");
    EXPECT_EQ(r.reader.member_jids.count(7), 0u);  // 'lid_me' is not read
}

// The three mappings are static and need no store: each case builds just the row columns and
// message fields that its mapping looks at.
TEST(IosReaderMessages, KindsStatusesAndMediaKinds) {
    struct KindCase {
        int type, event;
        const char* chat;
        int kind;
    };
    // The same type and event can mean different kinds in different chats: 6/2 gives 4 in a
    // broadcast list and 9 in a group, 6/7 gives 10 in a group and 5 in a single chat. Events with
    // no mapping, such as 6/99, 10/99 and 28/1, come out as 38.
    const KindCase kinds[] = {
        {0, 5, "1@s.whatsapp.net", 0},   {7, 0, "1@s.whatsapp.net", 0},     {6, 2, "b@broadcast", 4},
        {6, 2, "g@g.us", 9},             {6, 7, "g@g.us", 10},              {6, 7, "1@s.whatsapp.net", 5},
        {6, 12, "g@g.us", 6},            {6, 50, "g@g.us", 9},              {6, 99, "g@g.us", 38},
        {10, 2, "1@s.whatsapp.net", 2},  {10, 6, "1@s.whatsapp.net", 13},   {10, 41, "1@s.whatsapp.net", 34},
        {10, 99, "1@s.whatsapp.net", 38}, {12, 0, "1@s.whatsapp.net", 17},  {28, 33, "1@s.whatsapp.net", 27},
        {28, 1, "1@s.whatsapp.net", 38}, {59, 0, "1@s.whatsapp.net", 37},   {3, 0, "1@s.whatsapp.net", 1},
    };
    for (const KindCase& c : kinds) {
        SQLite3Row row;
        row.SetInt64("type", c.type);
        row.SetInt64("group_event", c.event);
        Msg msg;
        // The chat JID has to be set before the call, since the kind depends on the server it ends
        // in.
        msg.chatJid = c.chat;
        EXPECT_EQ(Reader::_GetMessageKind(row, msg), c.kind) << c.type << "/" << c.event << " in " << c.chat;
    }

    struct StatusCase {
        int event, status, type;
        bool fromMe;
        int expected;
    };
    // The direction matters for some values only: with event 2, status 8 becomes 13 for an own
    // message and 0 for a received one. With event and status both 0, the message type decides, 6
    // for type 6 and 4 for type 0.
    const StatusCase statuses[] = {
        {0, 0, 6, false, 6},  {0, 0, 0, false, 4}, {2, 1, 0, false, 4}, {2, 0, 0, false, 0},
        {2, 3, 0, false, 1},  {2, 8, 0, true, 13}, {2, 8, 0, false, 0}, {2, 5, 0, true, 13},
        {2, 6, 0, false, 5},  {2, 9, 0, true, 0},
    };
    for (const StatusCase& c : statuses)
        EXPECT_EQ(Reader::_GetMessageStatus(c.event, c.status, c.type, c.fromMe), c.expected)
            << c.event << "/" << c.status << "/" << c.type << "/" << c.fromMe;

    struct MediaCase {
        int type, duration, origin, kind;
    };
    // Two types need a second field. Type 4 gives 3 at duration 1 and 4 at duration 2, and type 5
    // gives 6 at origin 1 and 5 at origin 2. For the other types the message type alone is varied.
    const MediaCase media[] = {{1, 0, 0, 0}, {3, 0, 0, 1},  {4, 1, 0, 3},  {4, 2, 0, 4},   {5, 0, 1, 6},
                               {5, 0, 2, 5}, {8, 0, 0, 7},  {15, 0, 0, 9}, {23, 0, 0, 15}, {0, 0, 0, 16}};
    for (const MediaCase& c : media) {
        SQLite3Row row;
        row.SetInt64("type", c.type);
        Msg msg;
        msg.media.duration = c.duration;
        msg.media.origin = c.origin;
        EXPECT_EQ(Reader::_GetMediaKind(row, msg), c.kind) << c.type;
    }
}

// Thirteen rows go in. The page query drops two, two more have no chat and three have a kind that
// is left out, so six messages remain.
TEST(IosReaderMessages, PagesFileEveryMessageOnceUnderItsChat) {
    TempDir dir;
    IosStore store(dir / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
    store.Add(IosSession{2, "g@g.us", "Friends", 1, 1});
    store.Add(IosSession{3, "111@s.whatsapp.net", "Alice, older session"});
    // Message 4 names this member by its key, 20, and its memberJid is expected to be the JID
    // given here.
    store.Add(IosMember{20, 2, "m@s.whatsapp.net", 0});
    // Plain texts, own and received, one of them with a summary; a message of
    // the older session of the same JID; a received group text.
    store.Add(IosMessage{1, 1, 0, 0, 1, 8, 700000000.25, "K1", "hello", "111@s.whatsapp.net"});
    store.Add(IosMessage{2, 1, 0, 2, 0, 8, 700000010, "K2", "hi back", nullptr, "111@s.whatsapp.net"});
    // The date 0 is a value of its own, not a missing one: it stands for the start of 2001 and is
    // checked as such below.
    store.Add(IosMessage{3, 3, 0, 2, 0, 8, 0, "K3", "from the older session"});
    store.Add(IosMessage{4, 2, 0, 2, 0, 8, 700000020, "K4", "group text", nullptr, "g@g.us", 20});
    // A deleted chat (twice), a group description change, a type-59 message and
    // an unknown event: left out.
    store.Add(IosMessage{5, 42, 0, 0, 0, 0, 700000030, "K5", "orphan"});
    store.Add(IosMessage{6, 42, 0, 0, 0, 0, 700000031, "K6", "orphan too"});
    store.Add(IosMessage{7, 2, 6, 4, 0, 0, 700000040, "K7"});
    store.Add(IosMessage{8, 1, 59, 0, 0, 0, 700000041, "K8"});
    store.Add(IosMessage{9, 2, 6, 99, 0, 0, 700000042, "K9"});
    // An image whose item has no file size, and one without any item.
    store.Add(IosMessage{10, 1, 1, 2, 0, 8, 700000050, "K10", nullptr, nullptr, "111@s.whatsapp.net"});
    store.Add(IosMedia{1, 10, "0", 0, 0, 0, 0, "Media/111@s.whatsapp.net/a/b/pic.jpg"});
    store.Add(IosMessage{11, 1, 1, 2, 0, 8, 700000060, "K11"});
    // Rows the page query leaves out: no chat, no sort.
    store.Add(IosMessage{12, 0, 0, 0, 0, 0, 700000070, "K12", "no chat"});
    IosMessage unsorted{13, 1, 0, 0, 0, 0, 700000080, "K13", "no sort"};
    // The sort is not among the values given in the braces, so it is set to 0 afterwards. With it
    // 0 the row has a chat but still falls out of the page query.
    unsorted.sort = 0;
    store.Add(unsorted);
    // The third argument is the item's position. Only the item at position 0 may become the
    // summary of message 1, so the second one must leave no trace.
    store.AddSummary(1, 1, 0, "a summary");
    store.AddSummary(2, 1, 1, "not the first item");
    store.Close();

    const size_t logStart = LogSize();
    Reading r(dir / "ChatStorage.sqlite");
    // Chats, members and summaries are read before any page, because a message row holds only keys
    // and is completed from what these calls have collected.
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
    ASSERT_EQ(r.reader.GetGroup(), ResultCode::kSuccess);
    ASSERT_EQ(r.reader.GetMsgSummary(), ResultCode::kSuccess);
    // A batch of 4 spreads the eleven rows of the page query over three pages, so messages of one
    // chat arrive on different pages and the left-out ones fall between them. A fourth page, at
    // offset 12, is empty.
    std::map<int32_t, Msg> read = r.ReadAll(4);

    std::set<int32_t> keys;
    for (const auto& entry : read) keys.insert(entry.first);
    EXPECT_EQ(keys, (std::set<int32_t>{1, 2, 3, 4, 10, 11}));

    const Msg& own = read.at(1);
    EXPECT_EQ(own.chatJid, "111@s.whatsapp.net");
    EXPECT_EQ(own.fromMe, 1);
    EXPECT_EQ(own.kind, 0);
    EXPECT_EQ(own.text, "hello");
    EXPECT_EQ(own.keyId, "K1");
    // Stored dates are seconds since 2001, receivedTime is milliseconds since 1970. 700000000.25
    // becomes 1678307200 s, so 1678307200250 ms. The fraction .25 is exact in binary, which keeps
    // the comparison free of rounding.
    EXPECT_EQ(own.receivedTime, (700000000LL + 978307200LL) * 1000 + 250);
    EXPECT_EQ(own.timestamp, 0);
    EXPECT_EQ(own.status, 13);
    EXPECT_EQ(own.summary, "a summary");
    EXPECT_EQ(own.media.mediaKind, 16);
    EXPECT_EQ(read.at(2).fromMe, 0);
    EXPECT_EQ(read.at(2).status, 0);
    // Message 3 belongs to session 3, whose JID was already taken by session 1, so it lands in the
    // chat of the first session.
    EXPECT_EQ(read.at(3).chatJid, "111@s.whatsapp.net");
    EXPECT_EQ(read.at(3).receivedTime, 978307200LL * 1000);
    EXPECT_EQ(read.at(4).memberJid, "m@s.whatsapp.net");
    EXPECT_EQ(read.at(4).chatJid, "g@g.us");

    // The image keeps its place and its kind although no file size is known.
    const Msg& image = read.at(10);
    EXPECT_EQ(image.kind, 1);
    EXPECT_EQ(image.media.mediaKind, 0);
    EXPECT_EQ(image.media.fileSize, 0);
    EXPECT_EQ(image.media.localPath, "Media/111@s.whatsapp.net/a/b/pic.jpg");
    // The message type is 1, as for message 10, but without a media item the media kind is that of
    // a plain text, 16, and not 0.
    EXPECT_EQ(read.at(11).media.mediaKind, 16);

    const std::string log = LogSince(logStart);
    // Two messages point to session 42, but the missing chat is logged once per chat id. The
    // second search starts one character after the first hit and must find nothing.
    size_t first = log.find("can't find chat id:42");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("can't find chat id:42", first + 1), std::string::npos);

    // Left-out messages are counted by kind: 8 from message 7, 37 from message 8 and 38 from
    // message 9. The two orphans and the rows outside the page query are not counted here.
    EXPECT_EQ(r.reader.skipped_kinds, (std::map<int32_t, int64_t>{{8, 1}, {37, 1}, {38, 1}}));
    const size_t countStart = LogSize();
    r.reader.LogSkippedKinds();
    // The second call must add no second line for the same count. The first and the last position
    // of "(kind 8)" being equal proves a single hit, since the check before it rules out that both
    // are npos.
    r.reader.LogSkippedKinds();
    const std::string counted = LogSince(countStart);
    EXPECT_NE(counted.find("Left out 1 group description changes (kind 8)"), std::string::npos);
    EXPECT_EQ(counted.find("(kind 8)"), counted.rfind("(kind 8)"));
}

// A page is the rows its offset names, whether it follows the page read before
// (found from the key that one ended at) or the offset was moved meanwhile.
TEST(IosReaderMessages, PageRowsFollowTheOffsetWhereverItMoves) {
    TempDir dir;
    IosStore store(dir / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
    // Keys run in steps of 3, so a key can't be mistaken for an offset. Of the 14 rows, 4, 8 and
    // 12 lose their sort and 5 and 10 their chat, which leaves nine with the keys 3, 6, 9, 18, 21,
    // 27, 33, 39 and 42.
    for (int pk = 1; pk <= 14; ++pk) {
        // A named string keeps the pointer from c_str() valid until the message has been added.
        const std::string stanza = "K" + std::to_string(pk);
        // Every fourth row has no sort and every fifth no chat: the page query
        // leaves them out, and the offset does not count them.
        IosMessage message{pk * 3, pk % 5 == 0 ? 0 : 1, 0, 0, 0, 8, 700000000.0 + pk, stanza.c_str(), "text"};
        if (pk % 4 == 0) message.sort = 0;
        store.Add(message);
    }
    store.Close();
    // The plain LIMIT and OFFSET query is the yardstick: whatever way the reader takes to find its
    // page, it has to return the same keys as this.
    auto expected = [&](int32_t batch, int32_t offset) {
        std::set<int32_t> keys;
        Db db(dir / "ChatStorage.sqlite", true);
        for (const auto& row : db.Rows("SELECT Z_PK FROM ZWAMESSAGE WHERE ZCHATSESSION > 0 AND ZSORT > 0 ORDER BY "
                                       "Z_PK LIMIT " + std::to_string(batch) + " OFFSET " + std::to_string(offset)))
            keys.insert(std::stoi(row[0]));
        return keys;
    };
    struct Case {
        const char* name;
        int32_t batch;
        std::vector<int32_t> offsets;  // the offset before each page; -1: as the page before left it
    };
    // With the nine rows left, batch 3 fills three pages and then reads empty ones. Moved to
    // offset 5, it reads 27, 33 and 39, then only 42. Moved back to 1 with batch 2, it reads 6 and
    // 9 again, then 18 and 21.
    const Case cases[] = {
        {"one page after the other", 3, {0, -1, -1, -1, -1}},
        {"moved forward, then on", 3, {0, 5, -1, -1}},
        {"moved back, then on", 2, {0, -1, -1, 1, -1}},
        {"past the end, then on", 4, {20, -1}},
        {"the last short page, then on", 4, {0, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh reader, since the offset and the place where the last page ended
        // are carried from one GetMsg to the next.
        Reading r(dir / "ChatStorage.sqlite");
        ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
        r.dm.batchSize = c.batch;
        for (size_t page = 0; page < c.offsets.size(); ++page) {
            if (c.offsets[page] >= 0) {
                // Moved by hand: the rows are read anew, not repeated.
                r.dm.readOffset = c.offsets[page];
                // Moving back to offset 1 meets keys 6 and 9 a second time. They have to be
                // forgotten first, or they would count as already read and be missing from the
                // page.
                r.dm.ForgetSeenMessages();
            }
            // Kept before the call, because GetMsg changes readOffset and both checks below need
            // the old value.
            const int32_t offset = r.dm.readOffset;
            ASSERT_EQ(r.reader.GetMsg(), ResultCode::kSuccess);
            std::set<int32_t> keys;
            for (auto& chat : r.dm.chats)
                for (auto& filed : chat.second->messages) keys.insert(filed.second->sourceId);
            r.dm.ReleaseMessages();
            EXPECT_EQ(keys, expected(c.batch, offset)) << c.name << ", page " << page << " at " << offset;
            // The offset moves by the whole batch even when fewer rows came back: a page at 8 with
            // batch 4 holds one row and still leads to 12.
            EXPECT_EQ(r.dm.readOffset, offset + c.batch);
        }
    }
}

// The year and month that name a media file's folder are those of the local
// date, worked out by SQLite from the stored date as it is stored (a number of
// either kind, or a text read by its numeric beginning), for messages with a file.
TEST(IosReaderMessages, MediaMonthFollowsTheLocalZone) {
    // 2023-03-31 23:30:00 UTC: still March in UTC, April two hours east.
    const struct {
        // A piece of SQL that goes into the UPDATE as it stands, so the quotes in the third form
        // are part of it. type is what SQLite's typeof must then report.
        const char* stored;
        const char* type;
    } kForms[] = {{"701998200", "integer"}, {"701998200.5", "real"}, {"'701998200.5 s'", "text"}};
    for (const auto& form : kForms) {
        TempDir dir;
        IosStore store(dir / "ChatStorage.sqlite");
        store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
        store.Add(IosMessage{1, 1, 1, 2, 0, 8, 0.0, "K1", nullptr, nullptr, "111@s.whatsapp.net"});
        store.Add(IosMedia{1, 1, "10", 0, 0, 0, 0, "Media/111@s.whatsapp.net/a/b/pic.jpg"});
        store.Add(IosMessage{2, 1, 0, 2, 0, 8, 0.0, "K2", "text"});
        // The message struct is filled with a number, so the exact stored form is set by SQL
        // afterwards, for both messages at once.
        store.db().Exec(std::string("UPDATE ZWAMESSAGE SET ZMESSAGEDATE = ") + form.stored);
        // Column affinity can turn a value into another storage class on its way in. This makes
        // sure that the form under test is really the one in the store.
        ASSERT_EQ(store.db().Text("SELECT typeof(ZMESSAGEDATE) FROM ZWAMESSAGE WHERE Z_PK = 1"), form.type);
        store.Close();
        const char* saved = std::getenv("TZ");
        // The value is copied at once, because the pointer from getenv may no longer hold it after
        // setenv. Afterwards saved only tells whether the variable was set.
        const std::string savedTz = saved ? saved : "";
        std::map<std::string, std::string> months;
        // The sign in a POSIX zone is reversed: "<+02>-2" lies two hours east of UTC. 23:30 on 31
        // March then reads 01:30 on 1 April.
        for (const char* zone : {"UTC0", "<+02>-2"}) {
            setenv("TZ", zone, 1);
            // Makes the C library take up the new zone before SQLite asks it for local time.
            tzset();
            Reading r(dir / "ChatStorage.sqlite");
            ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
            std::map<int32_t, Msg> read = r.ReadAll(100000);
            ASSERT_EQ(read.size(), 2u);
            months[zone] = read.at(1).dateText;
            EXPECT_EQ(read.at(2).dateText, "") << zone;  // no file: no folder to name
        }
        // An unset TZ means the system's own zone, while an empty one does not, so the variable is
        // removed again if it was not there before. Tests that run later in the same process
        // depend on this.
        if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
        tzset();
        EXPECT_EQ(months["UTC0"], "202303") << form.type;
        EXPECT_EQ(months["<+02>-2"], "202304") << form.type;
    }
}

TEST(IosReaderMessages, MetadataReadersStayInsideTheBlob) {
    using B = std::vector<unsigned char>;
    // The cases are written as unsigned bytes because values above 0x7F would not fit a signed
    // char inside braces. The readers take plain char, so each blob is converted for its call.
    auto bytes = [](const B& b) { return std::vector<char>(b.begin(), b.end()); };
    struct QuoteCase {
        B blob;
        const char* key;
        const char* sender;
        const char* chat = "";
        const char* text = "";
    };
    // A path of 130 bytes: its length takes two bytes.
    B media = {0x22, 0x82, 0x01};
    // The quote can only be found behind this path if all 130 bytes of it are skipped, so a reader
    // that takes a single length byte would land in the middle of it.
    media.insert(media.end(), 130, 'p');
    media.insert(media.end(), {0x68, 0x00, 0x2A, 0x01, 'M', 0x32, 0x03, 'a', '@', 'b'});
    const QuoteCase quotes[] = {
        {{0x2A, 0x03, 'A', 'B', 'C'}, "ABC", "chat@s.whatsapp.net"},
        {{0x22, 0x01, 'x', 0x2A, 0x02, 'Q', '1', 0x32, 0x03, 's', '@', 'n'}, "Q1", "s@n"},
        // Field 7 names the chat the quoted message lies in (as the writer puts it).
        {{0x2A, 0x01, 'Q', 0x32, 0x01, 'a', 0x3A, 0x01, 'b'}, "Q", "a", "b"},
        {{0x2A, 0x01, 'Q', 0x32, 0x09, 'a'}, "Q", "chat@s.whatsapp.net"},  // sender cut short
        {{0x2A, 0x09, 'Q'}, "", ""},                                       // key cut short
        {{0x22, 0x40, 'x', 0x2A}, "", ""},                                 // field 4 runs past the end
        {{0x42, 0x01, 'x'}, "", ""},
        // The app's own form: the sender in field 3, a copy of the quoted text
        // in field 19 (as text, or as an extended text).
        {{0x2A, 0x01, 'K', 0x1A, 0x03, 's', '@', 'n', 0x9A, 0x01, 0x04, 0x0A, 0x02, 'h', 'i'}, "K", "s@n", "", "hi"},
        {{0x2A, 0x01, 'K', 0x9A, 0x01, 0x06, 0x32, 0x04, 0x0A, 0x02, 'y', 'o'}, "K", "chat@s.whatsapp.net", "", "yo"},
        // The quote after the fields of a media item.
        {media, "M", "a@b"},
    };
    for (const QuoteCase& c : quotes) {
        Msg msg;
        // The chat JID is the fallback for the sender: a quote whose sender is absent or cut short
        // is put down to the chat. Without a key there is no quote, and the sender stays empty as
        // well.
        msg.chatJid = "chat@s.whatsapp.net";
        Reader::_GetQuotedInfo(bytes(c.blob), msg);
        EXPECT_EQ(msg.quotedKeyId, c.key);
        EXPECT_EQ(msg.quotedSenderJid, c.sender);
        EXPECT_EQ(msg.quotedChatJid, c.chat);
        EXPECT_EQ(msg.quotedText, c.text);
    }

    // The second entry is a complete user JID, yet it must not turn up: an entry that is no user
    // JID ends the reading instead of being passed over.
    const B mentions = {0x22, 0x01, 'x', 0x42, 0x05, '1', '@', 's', '.', 'w', 0x42, 0x10, '2', '@', 's', '.',
                        'w', 'h', 'a', 't', 's', 'a', 'p', 'p', '.', 'n', 'e', 't', 0x42};
    std::string mentioned;
    Reader::_GetMentionedJids(bytes(mentions), mentioned);
    EXPECT_EQ(mentioned, "");  // the first entry is no user JID: reading stops there
    // The third entry is cut off after one byte. It is dropped, and the two read before it are
    // kept, joined by a comma.
    const B two = {0x42, 0x10, '1', '@', 's', '.', 'w', 'h', 'a', 't', 's', 'a', 'p', 'p', '.', 'n', 'e', 't',
                   0x42, 0x10, '2', '@', 's', '.', 'w', 'h', 'a', 't', 's', 'a', 'p', 'p', '.', 'n', 'e', 't',
                   0x42, 0x30, '3'};
    // A failed EXPECT does not stop the test, so the string is emptied to keep the first result
    // out of the second.
    mentioned.clear();
    Reader::_GetMentionedJids(bytes(two), mentioned);
    EXPECT_EQ(mentioned, "1@s.whatsapp.net,2@s.whatsapp.net");
    // The result is the position behind the skipped fields, or -1 when one of them does not fit.
    // Here the content of the only field is missing. In the next check all three fields are
    // skipped, and 9 is the full length of that blob.
    EXPECT_EQ(Reader::_SkipMetadataHeader(bytes({0x22, 0x01})), -1);
    EXPECT_EQ(Reader::_SkipMetadataHeader(bytes({0x22, 0x01, 'x', 0x2A, 0x01, 'y', 0x32, 0x01, 'z'})), 9);

    // The second argument tells whether the message is an own one. For a received message the mark
    // is enough, while an own message also needs a user JID in field 21.
    const B forwardMark = {0x10, 0x88, 0x01, 0x01};
    EXPECT_TRUE(Reader::_IsForwarded(bytes(forwardMark), false));
    EXPECT_FALSE(Reader::_IsForwarded(bytes(forwardMark), true));
    const B ownForward = {0x88, 0x01, 0x01, 0xAA, 0x01, 0x06, '1', '@', 's', '.', 'w', 'h'};
    EXPECT_FALSE(Reader::_IsForwarded(bytes(ownForward), true));  // no user JID in field 21
    B ownForwardJid = {0x88, 0x01, 0x01, 0xAA, 0x01, 0x10};
    for (char c : std::string("1@s.whatsapp.net")) ownForwardJid.push_back(static_cast<unsigned char>(c));
    EXPECT_TRUE(Reader::_IsForwarded(bytes(ownForwardJid), true));
    // Index 5 holds the length of the JID, 16 until now. 0x7F announces 127 bytes where only 16
    // follow, so the JID does not count and neither does the forward.
    ownForwardJid[5] = 0x7F;  // the length runs past the end
    EXPECT_FALSE(Reader::_IsForwarded(bytes(ownForwardJid), true));

    struct EphemeralCase {
        B blob;
        int kind;
        const char* text;
    };
    // Durations are written as seconds in text. One day (86400), seven days (604800) and ninety
    // days (7776000) pass as they are, and any other value tested gives "0". Where no duration is
    // found, the kind turns to 38 and the text is left as it was.
    const EphemeralCase ephemeral[] = {
        {{0x08, 0xA0, 0x02, 0x80, 0xF5, 0x24}, 27, "604800"},
        {{0xA0, 0x02, 0x80, 0xCE, 0xDA, 0x03}, 27, "7776000"},
        {{0xA0, 0x02, 0x80, 0xA3, 0x05}, 27, "86400"},
        {{0xA0, 0x02, 0xB9, 0x60}, 27, "0"},  // 12345 s: switched off
        {{0x98, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05}, 27, "0"},
        {{0x98, 0x02}, 38, "text"},
        {{0x10, 0x11, 0x12}, 38, "text"},
    };
    for (const EphemeralCase& c : ephemeral) {
        Msg msg;
        msg.kind = 27;
        msg.text = "text";
        Reader::_GetEphemeralDuration(bytes(c.blob), msg);
        EXPECT_EQ(msg.kind, c.kind);
        EXPECT_EQ(msg.text, c.text);
    }
}

// Follows the columns of a media item into the message record, where several end up in fields with
// other names: the author in name, the card's name in hash and the card itself in mimeType.
TEST(IosReaderMessages, MediaItemFieldsAndMetadataReachTheRecord) {
    TempDir dir;
    IosStore store(dir / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
    store.Add(IosMessage{1, 1, 5, 0, 0, 8, 700000000, "L1", nullptr, nullptr, "111@s.whatsapp.net"});
    // Origin 1 makes this type-5 message media kind 6. Only the fields checked below are set by
    // hand.
    IosMedia live{1, 1, "0", 1};
    live.latitude = 35.5;
    live.longitude = -78.25;
    live.urlDate = 700003600.9;
    live.author = "7";
    store.Add(live);
    // Two items for one message: the lower key is the one read.
    store.Add(IosMessage{2, 1, 4, 0, 1, 8, 700000100, "C1"});
    // The last value is the duration, here 2, which makes this type-4 message media kind 4. Had
    // the later item with its 1 been read, the kind would be 3.
    IosMedia cards{3, 2, "10", 0, 2};
    cards.vcardName = "Bob_$!<VCard-Separator>!$_Carol";
    cards.vcardString = "BEGIN:VCARD";
    // A quote with a key but no sender, followed by the forwarding mark. Both are checked on one
    // own message, where the mark alone is not enough.
    cards.metadata = {0x2A, 0x02, 'Q', '9', 0x88, 0x01, 0x01};
    store.Add(cards);
    IosMedia later{4, 2, "20", 0, 1};
    later.vcardName = "Not read";
    store.Add(later);
    store.Close();

    Reading r(dir / "ChatStorage.sqlite");
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
    std::map<int32_t, Msg> read = r.ReadAll(100000);
    ASSERT_EQ(read.size(), 2u);
    const Msg& location = read.at(1);
    EXPECT_EQ(location.media.mediaKind, 6);
    EXPECT_DOUBLE_EQ(location.media.latitude, 35.5);
    EXPECT_DOUBLE_EQ(location.media.longitude, -78.25);
    // The fraction is cut off, not rounded: 700003600.9 gives 700003600. Unlike receivedTime, this
    // date stays in seconds since 2001.
    EXPECT_EQ(location.media.urlDate, 700003600);
    EXPECT_EQ(location.media.name, "7");
    const Msg& contacts = read.at(2);
    EXPECT_EQ(contacts.media.mediaKind, 4);
    EXPECT_EQ(contacts.media.hash, "Bob_$!<VCard-Separator>!$_Carol");
    EXPECT_EQ(contacts.media.mimeType, "BEGIN:VCARD");
    EXPECT_EQ(contacts.media.fileSize, 10);
    EXPECT_EQ(contacts.quotedKeyId, "Q9");
    // The blob names no sender, so the chat's JID stands in for it.
    EXPECT_EQ(contacts.quotedSenderJid, "111@s.whatsapp.net");
    EXPECT_FALSE(contacts.metadataFlag);  // own message without a forwarding JID
}

TEST(IosReaderLabels, BusinessLabelsAndTheirChats) {
    TempDir backup;
    IosStore store(backup / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
    store.Add(IosSession{12, "g@g.us", "Group", 1, 1});
    store.Add(IosSession{13, "status@broadcast", "Status"});
    store.Close();
    const fs::path labels = StoredPath(backup.path(), kBusinessLabelsFileId, true);
    CreateLabelsStore(labels);
    {
        Db db(labels);
        // The first label has key 3 but label id 5, so a link that was followed by the wrong one
        // of the two would show.
        db.Exec("INSERT INTO ZWASMBLABEL (Z_PK, ZCOLORID, ZLABELID, ZPREDEFINEDID, ZNAME) VALUES "
                "(3, 4, 5, 1, 'New customer'), (7, 2, 7, 0, 'Paid')");
        // The number after the last "/p" is a session key. p12 and p1 lead to chats, p13 to the
        // skipped status session. p99999999999 is larger than a 32-bit key can be, and pabc is no
        // number.
        db.Exec("INSERT INTO ZWASMBLABELEDENTITYPROXY (Z_PK, ZENTITYKEY) VALUES "
                "(1, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p12'), "
                "(2, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p1'), "
                "(3, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p13'), "
                "(4, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p99999999999'), "
                "(5, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/pabc')");
        // Each pair is a label key and a proxy key. Label 3 gets p12, and label 7 gets p12 and p1.
        // The links to proxies 3, 4 and 5 lead to no chat, and label 9 does not exist, so these
        // four leave nothing behind.
        db.Exec("INSERT INTO Z_1PROXIES (Z_1LABELS, Z_2PROXIES) VALUES (3, 1), (7, 1), (7, 2), (7, 3), (7, 4), "
                "(7, 5), (9, 2)");
    }
    // Taken once the writing connection of the inner block is gone, so that it shows the backup as
    // the reader finds it.
    const auto before = TreeState(backup.path());

    Reading r(backup / "ChatStorage.sqlite", true, backup.str());
    // The labels need the chats first, because a proxy leads to a session key and only GetChat
    // knows the JID behind it.
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
    ASSERT_EQ(r.reader.GetIosBusinessLable(), ResultCode::kSuccess);
    ASSERT_EQ(r.dm.labels.size(), 2u);
    EXPECT_EQ(r.dm.labels.at(3).label_id, 5);
    EXPECT_EQ(r.dm.labels.at(3).color_id, 4);
    EXPECT_EQ(r.dm.labels.at(3).predefined_id, 1);
    EXPECT_EQ(r.dm.labels.at(3).label_name, "New customer");
    // Links name labels by their key: label 3 is linked although its label id is 5.
    EXPECT_EQ(r.dm.labeledJids, (std::map<std::string, std::set<int32_t>>{{"g@g.us", {3, 7}},
                                                                            {"111@s.whatsapp.net", {7}}}));
    // The store is closed before the comparison, so that nothing a live connection may keep beside
    // its file counts as a change. Reading labels must leave the backup as it was.
    r.dm.sourceDb.Close();
    EXPECT_EQ(TreeState(backup.path()), before);

    // Without Business, nothing is opened; without the store, no labels.
    Reading plain(backup / "ChatStorage.sqlite", false, backup.str());
    EXPECT_EQ(plain.reader.GetIosBusinessLable(), ResultCode::kSuccess);
    EXPECT_TRUE(plain.dm.labels.empty());
    TempDir empty;
    // The chat store is there, but the backup folder it is paired with is empty, so the labels
    // store can't be found. This gives kPrepareFailed, unlike the case without Business, which is
    // a success with nothing to do.
    Reading missing(backup / "ChatStorage.sqlite", true, empty.str());
    EXPECT_EQ(missing.reader.GetIosBusinessLable(), ResultCode::kPrepareFailed);
    EXPECT_TRUE(missing.dm.labels.empty());
}

// The link table's name is looked up in the store, since its number is not fixed. It becomes part
// of a query only if the whole name has the expected form, and a fitting beginning is not enough.
TEST(IosReaderLabels, LinkTableNameMustHaveTheCoreDataForm) {
    TempDir backup;
    IosStore store(backup / "ChatStorage.sqlite");
    store.Add(IosSession{1, "111@s.whatsapp.net", "Alice"});
    store.Close();
    const fs::path labels = StoredPath(backup.path(), kBusinessLabelsFileId, false);
    CreateLabelsStore(labels);
    {
        Db db(labels);
        db.Exec("DROP TABLE Z_1PROXIES");
        // Inside a quoted name, two double quotes stand for one. The table's name therefore begins
        // like the real one and goes on with a quote and SQL that would drop the labels table if
        // the name were put into a query as it is.
        db.Exec("CREATE TABLE \"Z_1PROXIES\"\" ; DROP TABLE ZWASMBLABEL; --\" (Z_1LABELS INTEGER, Z_2PROXIES INTEGER)");
        db.Exec("INSERT INTO ZWASMBLABEL (Z_PK, ZLABELID, ZNAME) VALUES (1, 1, 'A')");
        db.Exec("INSERT INTO ZWASMBLABELEDENTITYPROXY (Z_PK, ZENTITYKEY) VALUES (1, 'x/WAChatSession/p1')");
    }
    const size_t logStart = LogSize();
    Reading r(backup / "ChatStorage.sqlite", true, backup.str());
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
    // A store without a usable link table is no failure: the labels themselves are still read, and
    // only their links are missing.
    EXPECT_EQ(r.reader.GetIosBusinessLable(), ResultCode::kSuccess);
    EXPECT_EQ(r.dm.labels.size(), 1u);
    EXPECT_TRUE(r.dm.labeledJids.empty());
    // The link table has no rows, so the empty map alone would prove little. This log line is what
    // shows that the name was refused.
    EXPECT_NE(LogSince(logStart).find("PROXIES table cant't find the table"), std::string::npos);
    // The store is opened again to see that the labels table and its one row are still there.
    Db check(labels, true);
    EXPECT_EQ(check.Int("SELECT count(*) FROM ZWASMBLABEL"), 1);
}

// Changes are taken by group and date, and neighbours of the same type are joined into one. A
// change of another type in between ends the run.
TEST(IosReaderGroups, MemberChangesOfOneRunBecomeOneChange) {
    TempDir dir;
    IosStore store(dir / "ChatStorage.sqlite");
    store.Add(IosSession{5, "g1@g.us", "Friends", 1, 1});
    store.Add(IosSession{6, "g2@g.us", "Others", 1, 2});
    // The rows are added out of order. By date, g1 reads a (100.0), b (100.5), the type-2 change
    // (100.7) and c (101.2), so c can't join a and b although it has their type.
    store.AddMemberChange(1, "g1@g.us", 101.2, 1, "c@s.whatsapp.net", "p3");
    store.AddMemberChange(2, "g1@g.us", 100.0, 1, "a@s.whatsapp.net", "p1");
    store.AddMemberChange(3, "g1@g.us", 100.5, 1, "b@s.whatsapp.net", "p2");
    store.AddMemberChange(4, "g1@g.us", 100.7, 2, nullptr, "p4");
    store.AddMemberChange(5, "g2@g.us", 50.0, 1, "z@s.whatsapp.net", "q1");
    store.Close();

    Reading r(dir / "ChatStorage.sqlite");
    ASSERT_EQ(r.reader.GetChat(), ResultCode::kSuccess);
    ASSERT_EQ(r.reader.GetGroup(), ResultCode::kSuccess);
    const auto& changes = r.dm.groups.at("g1@g.us")->changes;
    // Fatal, because the elements are reached by index below.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_DOUBLE_EQ(changes[0].changeDate, 100.0);  // seconds since 2001, as stored
    EXPECT_EQ(changes[0].memberJids, (std::vector<std::string>{"a@s.whatsapp.net", "b@s.whatsapp.net"}));
    // A joined change keeps the date of its first row but the phash of its last one: 100.0 from a
    // and "p2" from b.
    EXPECT_EQ(changes[0].phashBeforeChange, "p2");
    EXPECT_EQ(changes[1].changeType, 2);
    // A change without a member still holds one entry, an empty string, so the list is never
    // shorter than the rows it was made of.
    EXPECT_EQ(changes[1].memberJids, (std::vector<std::string>{""}));
    EXPECT_EQ(changes[2].memberJids, (std::vector<std::string>{"c@s.whatsapp.net"}));
    // This change has type 1 like the first run of g1 and an earlier date than all of them, yet it
    // stays alone: a run never reaches across groups.
    ASSERT_EQ(r.dm.groups.at("g2@g.us")->changes.size(), 1u);
    EXPECT_EQ(r.dm.groups.at("g2@g.us")->changes[0].memberJids, (std::vector<std::string>{"z@s.whatsapp.net"}));
}
