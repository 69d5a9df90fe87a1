// The iOS store writer on a data manager filled by hand: the rules of its
// columns where a wrong byte would corrupt what the app shows, the media list's
// exact text, key counters with gaps, and failures that must leave no rows and
// no open transaction behind.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>

#include "IosStoreChecks.h"
#include "TestSupport.h"
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/ios/WhatsappIosConvertAlgorithm.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

using namespace testsupport;
using Writer = WhatsappIosConvertAlgorithm;
using Msg = WhatsappDataStorage::WhatsappMsg;
using Chat = MiddleData::DataManager::Chat;

namespace {

// A new target store, a data manager seeded as the driver seeds it, and the writer.
struct Target {
    TempDir out;
    WhatsappDataManager dm;
    Writer writer;
    fs::path path;

    explicit Target(bool business = false) : dm(out.str(), out.str(), business), path(out / "store") {
        dm.targetDb.path = path.string();
        EXPECT_EQ(dm.targetDb.Open(), SQLITE_OK);
        EXPECT_EQ(dm.targetDb.ExecList(WhatsappIosSchema::ChatStorageStatements()), SQLITE_OK);
        int entity = 0;
        for (const auto& table : WhatsappIosSchema::EntityTables())
            dm.entityMap[table.entity] = WhatsappDataStorage::PrimaryKeyEntry{++entity, 0, 0};
        writer.data_manager = &dm;
    }

    std::shared_ptr<Chat> AddChat(const std::string& jid, int32_t number, bool group = false) {
        Chat chat;
        chat.jid = jid;
        chat.number = number;
        chat.isGroup = group;
        chat.kind = group ? 1 : 0;
        dm.AddChat(&chat);
        return dm.FindChat(jid, false);
    }

    Msg& AddMessage(const std::string& chatJid, const std::string& keyId, int32_t kind) {
        Msg msg;
        msg.chatJid = chatJid;
        msg.keyId = keyId;
        msg.kind = kind;
        msg.fromMe = 0;
        msg.timestamp = 1700000000;
        msg.receivedTime = 1700000000;
        EXPECT_TRUE(dm.AddMessage(&msg));
        auto chat = dm.FindChat(chatJid, false);
        chat->messageCount += 1;
        return *chat->messages.rbegin()->second;
    }

    uint32_t Batch() {
        if (uint32_t rc = writer.ConvertGroupMember()) return rc;
        if (uint32_t rc = writer.ConvertMsg()) return rc;
        if (uint32_t rc = writer.ConvertMessageDataItem()) return rc;
        return writer.ConvertMediaItem();
    }

    bool InTransaction() const { return dm.targetDb.Handle() && !sqlite3_get_autocommit(dm.targetDb.Handle()); }
};

}  // namespace

TEST(IosConvertRules, MessageStatus) {
    struct Case {
        int64_t status;
        bool fromMe;
        bool group;
        int64_t expected;
    } cases[] = {{0, true, false, 3}, {0, false, true, 8}, {0, false, false, 10}, {2, true, false, 0},
                 {4, false, false, 1}, {5, true, true, 8},  {13, false, false, 8}, {1, true, false, 3},
                 {7, false, true, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(Writer::_ConvertMessageStatus(c.status, c.fromMe, c.group), c.expected)
            << c.status << " " << c.fromMe << " " << c.group;
}

TEST(IosConvertRules, ContactCards) {
    const std::string card1 = "BEGIN:VCARD\nFN:Ann\nEND:VCARD";
    const std::string card2 = "BEGIN:VCARD\nN:B;;\nFN:Bob\r\nEND:VCARD";
    EXPECT_EQ(Writer::_GetVCardNames(card1), "Ann");
    EXPECT_EQ(Writer::_GetVCardNames("BEGIN:VCARD\nEND:VCARD"), "");
    const std::string both = card1 + kVCardSeparator + card2;
    // The carriage return of a CRLF line stays with the name.
    EXPECT_EQ(Writer::_GetVCardNames(both), "_$!<Name-Separator>!$_Ann_$!<Name-Separator>!$_Bob\r");

    const std::string raw = "junk" + card1 + "x" + card2 + "BEGIN:VCARD\nFN:C\nEND:VCARD" + "BEGIN:VCARD\nFN:cut";
    const std::string cards = Writer::_ExtractVCards(std::vector<char>(raw.begin(), raw.end()));
    EXPECT_EQ(cards, card1 + kVCardSeparator + card2 + kVCardSeparator + "BEGIN:VCARD\nFN:C\nEND:VCARD");
    EXPECT_EQ(Writer::_GetVCardCount(cards), 3);
    EXPECT_EQ(Writer::_ExtractVCards({}), "");
}

TEST(IosConvertRules, QuotedMessageMetadata) {
    struct Case {
        const char* name;
        std::string metadata;
        std::string keyId, sender, remote;
        std::string expected;
    } cases[] = {
        {"key only", "", "K1", "", "", "2a024b31"},
        {"key, sender and chat", "", "K1", "ab", "c", "2a024b31" "32026162" "3a0163"},
        // After a media file's direct path and its field 13 = 0: nothing of the
        // blob is written over.
        {"after the direct path", std::string("\x22\x01" "x\x68\x00", 5), "K1", "", "", "22017868002a024b31"},
        {"other fields stay, the quote follows", "\x10\x01", "K1", "ab", "", "1001" "2a024b31" "32026162"},
        {"no quote", std::string("\x22\x00", 2), "", "ab", "", "2200"},
    };
    for (Case& c : cases) {
        Msg msg;
        msg.quotedKeyId = c.keyId;
        msg.quotedSenderJid = c.sender;
        msg.quotedChatJid = c.remote;
        msg.media.metadata.assign(c.metadata.begin(), c.metadata.end());
        Writer::_FillMediaMetadata(msg, msg.media);
        EXPECT_EQ(BytesToHex(msg.media.metadata), c.expected) << c.name;
    }
    // A length of 128 bytes or more takes the two-byte form, not a cut byte.
    Msg longKey;
    longKey.quotedKeyId = std::string(200, 'k');
    Writer::_FillMediaMetadata(longKey, longKey.media);
    ASSERT_EQ(longKey.media.metadata.size(), 203u);
    EXPECT_EQ(BytesToHex(std::vector<char>(longKey.media.metadata.begin(), longKey.media.metadata.begin() + 3)), "2ac801");
}

TEST(IosConvertRules, SectionIdAndDevicePaths) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(Writer::_GetSectionId(1700000000), "2023-11");
    EXPECT_EQ(Writer::_FormatLocalTime(1700000000, "%Y-%m"), "2023-11");
    setenv("TZ", "<-10>10", 1);  // ten hours behind: still October 31st there
    tzset();
    EXPECT_EQ(Writer::_GetSectionId(1698800000), "2023-10");
    if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(NormaliseIosDevicePath("Message//Media//a"), "Message/Media/a");
    EXPECT_EQ(NormaliseIosDevicePath("a///b"), "a//b");
}

TEST(IosConvertRules, MediaListWithoutNormalisingKeepsThePaths) {
    // The legacy converter's Business list: "//" stays, and "Message/" is a
    // folder of its own, listed once.
    std::vector<IosMediaFile> files = {{"Media/x.jpg", "", "Message//x.jpg"}, {"Media/y.jpg", "", "Message//y.jpg"}};
    const std::string text = BuildIosMediaListText(files, "AppDomainGroup-group.x", false);
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(text, list)) << text;
    ASSERT_EQ(list.size(), 5u) << text;
    EXPECT_EQ(list[1]["ios_device_path"].asString(), "Message");
    EXPECT_EQ(list[2]["ios_device_path"].asString(), "Message/");
    EXPECT_EQ(list[3]["ios_device_path"].asString(), "Message//x.jpg");
    EXPECT_EQ(list[4]["an_device_path"].asString(), "Media/y.jpg");
    EXPECT_EQ(text, Json::writeString(Json::StreamWriterBuilder(), list));
}

TEST(IosConvertWriter, EventRowsTakeTheirTextAndSender) {
    Target t;
    const std::string group = "1-2@g.us";
    auto chat = t.AddChat(group, 1, true);
    chat->subject = "Group name";
    MiddleData::DataManager::User member;
    member.jid = "m@s.whatsapp.net";
    member.user = "m";
    t.dm.AddUser(&member);
    MiddleData::DataManager::Group g;
    g.id = group;
    g.number = 1;
    g.members[member.jid] = 1;
    t.dm.AddGroup(&g);

    Msg& nine = t.AddMessage(group, "e9", 9);
    nine.targetJid = "x@s;y@s";
    nine.senderJid = member.jid;
    Msg& fourteen = t.AddMessage(group, "e14", 14);
    fourteen.senderJid = member.jid;
    fourteen.eventJids = ";a@s;;b@s;c@s";
    // A group created: its subject as the source has it, none where it names
    // none (not the chat's subject of today).
    t.AddMessage(group, "e6", 6).senderJid = member.jid;
    Msg& named = t.AddMessage(group, "e6n", 6);
    named.senderJid = member.jid;
    named.text = "First name";
    t.AddMessage(group, "e3", 3).recipientCount = 5;
    // One member added by another: the member is the event's, the one who
    // added it no text.
    Msg& added = t.AddMessage(group, "e9s", 9);
    added.targetJid = member.jid;
    added.senderJid = "adder@s.whatsapp.net";
    ASSERT_EQ(t.Batch(), 0u);

    Db db(t.path, true);
    EXPECT_EQ(db.Rows("SELECT ZSTANZAID, ifnull(ZTEXT, 'NULL'), ZGROUPEVENTTYPE, ZMESSAGETYPE, ifnull(ZGROUPMEMBER, "
                      "'NULL'), ZFROMJID, ZISFROMME FROM ZWAMESSAGE ORDER BY Z_PK"),
              (std::vector<std::vector<std::string>>{
                  {"e9", "m@s.whatsapp.net;x@s,y@s", "50", "6", "NULL", group, "0"},
                  {"e14", "b@s", "9", "6", "1", group, "0"},
                  {"e6", "NULL", "12", "6", "1", group, "0"},
                  {"e6n", "First name", "12", "6", "1", group, "0"},
                  {"e3", "5", "8", "6", "NULL", group, "0"},
                  {"e9s", "NULL", "2", "6", "1", group, "0"}}));
}

TEST(IosConvertWriter, KeysContinueAcrossBatchesAndCountersCoverGaps) {
    Target t;
    // Chat numbers with a gap (a chat the data manager refused after it was numbered).
    t.AddChat("a@s.whatsapp.net", 1);
    t.AddChat("b@s.whatsapp.net", 5);
    // A plain text: no media item, so the items' keys run on without it.
    t.AddMessage("a@s.whatsapp.net", "m1", 0);
    t.AddMessage("b@s.whatsapp.net", "m2", 1).media.mediaKind = 0;
    ASSERT_EQ(t.Batch(), 0u);
    t.AddMessage("a@s.whatsapp.net", "m3", 1).media.mediaKind = 0;
    ASSERT_EQ(t.Batch(), 0u);
    ASSERT_EQ(t.writer.ConvertChat(), 0u);
    ASSERT_EQ(t.writer.ConvertGroup(), 0u);
    ASSERT_EQ(t.writer.ConvertMetadata(), 0u);
    t.writer.GenerateIOSMediaJson();
    ASSERT_EQ(t.writer.ConvertPrimaryKey(), 0u);
    t.dm.targetDb.Close();

    iosstore::ExpectStoreAccepted(t.path);
    Db db(t.path, true);
    EXPECT_EQ(db.Rows("SELECT ZSTANZAID, Z_PK, ZMEDIAITEM FROM ZWAMESSAGE ORDER BY Z_PK"),
              (std::vector<std::vector<std::string>>{{"m1", "1", "NULL"}, {"m2", "2", "1"}, {"m3", "3", "2"}}));
    EXPECT_EQ(db.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAChatSession'"), 5);
    EXPECT_EQ(db.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAMessage'"), 3);
    EXPECT_EQ(db.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAMediaItem'"), 2);
}

TEST(IosConvertWriter, TextsGetAMediaItemOnlyWhenItHoldsSomething) {
    // As the app's own stores have them: a plain text, received or sent, has
    // no media item; a text whose item would hold a value keeps it.
    Target t;
    t.AddChat("a@s.whatsapp.net", 1);
    t.AddMessage("a@s.whatsapp.net", "received", 0);
    t.AddMessage("a@s.whatsapp.net", "sent", 0).fromMe = 1;
    Msg& preview = t.AddMessage("a@s.whatsapp.net", "preview", 0);
    preview.fromMe = 1;
    preview.media.url = "https://example.org/";
    t.AddMessage("a@s.whatsapp.net", "reply", 0).quotedKeyId = "received";
    t.AddMessage("a@s.whatsapp.net", "thumbnail", 0);
    t.dm.thumbnailMap[WhatsappDataManager::ThumbnailKey("a@s.whatsapp.net", 0, "thumbnail")].ios_path =
        "Media/a@s.whatsapp.net/t.thumb";
    t.AddMessage("a@s.whatsapp.net", "located", 0).media.latitude = 52.5;
    // The newer Android schema's texts read as kind 1 without media.
    t.AddMessage("a@s.whatsapp.net", "newer", 1);
    t.AddMessage("a@s.whatsapp.net", "image", 1).media.mediaKind = 0;
    ASSERT_EQ(t.Batch(), 0u);
    t.dm.targetDb.Close();

    Db db(t.path, true);
    EXPECT_EQ(db.Rows("SELECT m.ZSTANZAID, i.ZMESSAGE = m.Z_PK, i.ZMEDIAURL, length(i.ZMETADATA) > 0, "
                      "i.ZXMPPTHUMBPATH, i.ZLATITUDE FROM ZWAMESSAGE m LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = "
                      "m.ZMEDIAITEM ORDER BY m.ZSTANZAID"),
              (std::vector<std::vector<std::string>>{
                  {"image", "1", "NULL", "NULL", "NULL", "0.0"},
                  {"located", "1", "NULL", "NULL", "NULL", "52.5"},
                  {"newer", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  {"preview", "1", "https://example.org/", "NULL", "NULL", "0.0"},
                  {"received", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  {"reply", "1", "NULL", "1", "NULL", "0.0"},
                  {"sent", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  {"thumbnail", "1", "NULL", "NULL", "Media/a@s.whatsapp.net/t.thumb", "0.0"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMEDIAITEM"), 5);
}

TEST(IosConvertWriter, MediaListTextIsTheDefaultWriterForm) {
    Target t;
    t.writer.media_files = {
        {"Media/WhatsApp Images/a.jpg", "", "Message/Media/c@s/0/1/a.jpg"},
        {"", "/out/0.thumb", "Message//Media/c@s/0/1/t.thumb"},
        {"Media/WhatsApp Images/a.jpg", "", "Message/Media/c@s/0/1/a.jpg"},
        {"", "", "Message/Media/c@s/0/1/bare"},
    };
    t.writer.GenerateIOSMediaJson();
    const std::string domain = kWhatsappSharedDomain;
    auto folder = [&](const std::string& path) {
        return "\t{\n\t\t\"an_device_path\" : \"\",\n\t\t\"ios_device_path\" : \"" + path +
               "\",\n\t\t\"ios_domain\" : \"" + domain + "\",\n\t\t\"ios_type\" : 1\n\t}";
    };
    const std::string expected =
        "[\n" + folder("") + ",\n" + folder("Message") + ",\n" + folder("Message/Media") + ",\n" +
        folder("Message/Media/c@s") + ",\n" + folder("Message/Media/c@s/0") + ",\n" + folder("Message/Media/c@s/0/1") +
        ",\n\t{\n\t\t\"an_device_path\" : \"Media/WhatsApp Images/a.jpg\",\n\t\t\"ios_device_path\" : "
        "\"Message/Media/c@s/0/1/a.jpg\",\n\t\t\"ios_domain\" : \"" + domain + "\",\n\t\t\"ios_type\" : 0\n\t},\n"
        "\t{\n\t\t\"ios_device_path\" : \"Message/Media/c@s/0/1/t.thumb\",\n\t\t\"ios_domain\" : \"" + domain +
        "\",\n\t\t\"ios_type\" : 0,\n\t\t\"local_path\" : \"/out/0.thumb\"\n\t},\n"
        "\t{\n\t\t\"ios_device_path\" : \"Message/Media/c@s/0/1/bare\",\n\t\t\"ios_domain\" : \"" + domain +
        "\",\n\t\t\"ios_type\" : 0\n\t}\n]";
    EXPECT_EQ(t.dm.outputText, expected);
    EXPECT_EQ(t.dm.outputLength, static_cast<int32_t>(expected.size()));
}

TEST(IosConvertWriter, MediaListTextsWithEscapesKeepTheLibrarysForm) {
    // Texts the JSON library escapes (non-ASCII, quotes, backslashes, control
    // characters, bytes that are no UTF-8) beside plain ones, in both kinds of entry.
    const std::string odd = "Message/\xC3\xA4\"q\\b\x01\x7F\xF0\x9F\x98\x80\xFF.jpg";
    Target t;
    t.writer.media_files = {
        {"Media/WhatsApp Images/\xC3\xA4\tx.jpg", "", odd},
        {"", "/out/\xE6\x97\xA5.thumb", "Message/t.thumb"},
        {"Media/plain.jpg", "", "Message/plain.jpg"},
    };
    t.writer.GenerateIOSMediaJson();

    const std::string domain = kWhatsappSharedDomain;
    auto entry = [&](const char* an, const std::string& path, int type, const char* local) {
        Json::Value item(Json::objectValue);
        if (an) item["an_device_path"] = an;
        item["ios_device_path"] = path;
        item["ios_domain"] = domain;
        item["ios_type"] = type;
        if (local) item["local_path"] = local;
        return item;
    };
    Json::Value list(Json::arrayValue);
    list.append(entry("", "", 1, nullptr));
    list.append(entry("", "Message", 1, nullptr));
    list.append(entry("Media/WhatsApp Images/\xC3\xA4\tx.jpg", odd, 0, nullptr));
    list.append(entry(nullptr, "Message/t.thumb", 0, "/out/\xE6\x97\xA5.thumb"));
    list.append(entry("Media/plain.jpg", "Message/plain.jpg", 0, nullptr));
    EXPECT_EQ(t.dm.outputText, Json::writeString(Json::StreamWriterBuilder(), list));
}

TEST(IosConvertWriter, FailedStepLeavesNoRowsAndNoOpenTransaction) {
    Target t;
    t.AddChat("a@s.whatsapp.net", 1);
    for (const char* key : {"m1", "m2", "m3"}) {
        Msg& message = t.AddMessage("a@s.whatsapp.net", key, 1);
        message.media.mediaKind = 0;
        // Each names a file: the first one's is listed before the second row
        // fails and must leave the list with it.
        message.media.localPath = std::string("Media/a@s.whatsapp.net/0/0/") + key + ".jpg";
        message.media.filePath = std::string("Media/WhatsApp Images/") + key + ".jpg";
    }
    // The second media row cannot be written.
    {
        Db db(t.path);
        db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON ZWAMEDIAITEM WHEN NEW.Z_PK = 2 BEGIN SELECT RAISE(ABORT, "
                "'refused'); END");
    }
    ASSERT_EQ(t.writer.ConvertGroupMember(), 0u);
    ASSERT_EQ(t.writer.ConvertMsg(), 0u);
    ASSERT_EQ(t.writer.ConvertMessageDataItem(), 0u);
    EXPECT_EQ(t.writer.ConvertMediaItem(), ResultCode::kInsertFailed);
    EXPECT_FALSE(t.InTransaction());
    EXPECT_TRUE(t.writer.media_files.empty());
    EXPECT_EQ(t.dm.entityMap["WAMediaItem"].Z_MAX, 0);
    // The next step opens its own transaction and its rows are final.
    EXPECT_EQ(t.writer.ConvertChat(), 0u);
    EXPECT_FALSE(t.InTransaction());
    Db db(t.path, true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMEDIAITEM"), 0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWACHATSESSION"), 1);

    // Two entries with one entity number: the primary-key step fails and writes none.
    t.dm.entityMap["WAExtra"] = WhatsappDataStorage::PrimaryKeyEntry{4, 0, 0};
    EXPECT_EQ(t.writer.ConvertPrimaryKey(), ResultCode::kInsertFailed);
    EXPECT_FALSE(t.InTransaction());
    EXPECT_EQ(db.Int("SELECT count(*) FROM Z_PRIMARYKEY"), 0);
}

TEST(IosConvertWriter, FailedLabelsStepFailsTheConversion) {
    Target t(true);
    t.AddChat("a@s.whatsapp.net", 1);
    t.dm.labels[3].label_name = "VIP";
    t.dm.labeledJids["a@s.whatsapp.net"] = {3};
    // Its own key rows clash: the last labels step cannot complete.
    t.dm.labelEntityMap["AAA"] = WhatsappDataStorage::PrimaryKeyEntry{1, 0, 0};
    EXPECT_EQ(t.writer.ConvertLabelsInfo(), ResultCode::kInsertFailed);
    t.dm.labelsDb.Close();
    // Written under its working name, which the failed conversion never renames.
    EXPECT_FALSE(fs::exists(t.out / kBusinessLabelsFileId));
    Db labels(t.dm.labelsDb.path, true);
    EXPECT_EQ(labels.Int("SELECT count(*) FROM Z_PRIMARYKEY"), 0);

    // A stop between its steps ends it with 1315.
    Target s(true);
    s.dm.labels[1].label_name = "x";
    RunState::Set(RunState::kStopRequested);
    EXPECT_EQ(s.writer.ConvertLabelsInfo(), ResultCode::kStopped);
    RunState::Set(RunState::kIdle);
}
