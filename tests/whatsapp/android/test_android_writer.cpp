// The msgstore.db writer of the iOS-to-Android conversion, through its store
// manager (ConvertProtected per batch, Convert at the end) into a store created
// from the Android statement lists, checked with SQL.
#include <json/json.h>

#include <functional>

#include "AndroidStoreChecks.h"
#include "AndroidWriterFixture.h"
#include "IosBackupFixture.h"
#include "common/ByteUtils.h"
#include "common/Sha1.h"
#include "custom_src/RunState.h"

using namespace anwriter;

namespace {

// This is the same JID as kAlice, so the partner of the one-to-one chat is also a member of the
// group and both uses must meet in one jid row.
constexpr const char* kOne = "111@s.whatsapp.net";
constexpr const char* kAlice = "111@s.whatsapp.net";
constexpr const char* kBob = "222@s.whatsapp.net";
constexpr const char* kCarol = "333@s.whatsapp.net";
// Added to the group with level 3, which stands for a member that has left; no expected
// participant list may contain this JID.
constexpr const char* kGone = "444@s.whatsapp.net";
constexpr const char* kGroup = "120363000000000001@g.us";
// The text by which the checks recognise an SQL NULL, so a column without a value is told apart
// from one holding an empty string.
constexpr const char* kNull = "NULL";

// One message of the kind table: how it is built and what its row must say.
struct KindCase {
    const char* name;
    const char* chat;
    int32_t kind;
    int32_t fromMe;
    // Runs on the message that Add has already stored in the chat, so it changes the fixture's
    // defaults and can read values such as receivedTime.
    std::function<void(Msg&)> fill;
    // When false, the check expects no message row and no rows in four detail tables, and the
    // expectations in the fields below are not looked at.
    bool written;
    int64_t messageType = 0;
    // Kept apart from fromMe because the two differ for system events: kind 2 comes in with 0 and
    // its row must say 1, while a missed call keeps 0.
    int64_t storedFromMe = 0;
    std::string sender;        // JID of sender_jid_row_id; "" for 0
    std::string text = kNull;  // text_data
    int64_t action = -1;       // message_system.action_type; -1 for no row
    // Must be listed in ascending JID order, because the query that is compared with it sorts by
    // raw_string.
    std::vector<std::string> participants = {};
};

void Nothing(Msg&) {}

// Turns a jid row id into its address so that the table can name senders directly. A row id of 0
// and a NULL both mean that there is no sender and give an empty string without a query.
std::string JidOf(Db& db, const std::string& rowId) {
    if (rowId == "0" || rowId == kNull) return "";
    return db.Text("SELECT raw_string FROM jid WHERE _id = " + rowId);
}

// The hash covers the whole iOS path, folders and extension included, and yields the stored file's
// base name; the expectations add the extension themselves.
std::string Sha1Name(const std::string& iosPath) { return GetSha1HexString(iosPath); }

// Core Data seconds of a Unix millisecond time.
int64_t AppleSeconds(int64_t unixMs) { return unixMs / 1000 - 978307200; }

}  // namespace

// Puts one message per table entry through a single batch and the final step, then compares the
// rows of the finished store with the table. Checks that need more than the common columns follow
// the loop and address their case by its number.
TEST(AndroidWriterMessages, EveryKindGetsItsRowSenderAndDetails) {
    Conversion c;
    c.AddChat(kOne, 1);
    c.AddChat(kGroup, 2, true, false, 0, "Team");
    // Three members have levels 0 to 2 and one has level 3, so the event of kind 3 must list
    // exactly the first three.
    c.AddGroup(kGroup, {{kAlice, 2}, {kBob, 1}, {kCarol, 0}, {kGone, 3}});

    const std::string photo = "Media/111@s.whatsapp.net/a/b/photo.jpg";
    const std::string video = "Media/111@s.whatsapp.net/c/d/clip.mp4";
    const std::string folderDot = "Media/111@s.whatsapp.net/x.folder/report";
    const std::string sep = kVCardSeparator;
    // The position in this list plus one is the message id, and the detail checks further down use
    // these ids as plain numbers. A new case therefore belongs at the end; one put in the middle
    // would shift the ids of those behind it.
    const std::vector<KindCase> cases = {
        {"received text", kOne, 0, 0, [](Msg& m) { m.text = "hello"; }, true, 0, 0, "", "hello"},
        {"own group text", kGroup, 0, 1, [](Msg& m) { m.text = "mine"; m.memberJid = kBob; }, true, 0, 1, "", "mine"},
        {"received group text", kGroup, 0, 0, [](Msg& m) { m.text = "hi"; m.memberJid = kBob; }, true, 0, 0, kBob,
         "hi"},
        {"empty text", kOne, 0, 0, Nothing, true, 0, 0, "", kNull},
        {"unknown kind keeps its author", kGroup, 38, 0, [](Msg& m) { m.text = "?"; m.memberJid = kCarol; }, true, 0,
         0, kCarol, "?"},
        {"kind 2", kOne, 2, 0, Nothing, true, 7, 1, "", kNull, 67},
        {"kind 3 counts and lists the members", kGroup, 3, 0, [](Msg& m) { m.text = "12"; }, true, 7, 1, "", kNull, 9,
         {kAlice, kBob, kCarol}},
        {"kind 4", kGroup, 4, 0, [](Msg& m) { m.memberJid = kBob; }, true, 7, 1, kBob, kNull, 4},
        // The subject the group was created with, as the source has it: none
        // stays none (the chat's subject of today is another text).
        {"kind 6 keeps its subject", kGroup, 6, 0, [](Msg& m) { m.text = "First name"; }, true, 7, 1, "",
         "First name", 11},
        {"kind 9 without its target", kGroup, 9, 0, Nothing, false},
        {"kind 9", kGroup, 9, 0, [](Msg& m) { m.toJid = kAlice; m.memberJid = kCarol; }, true, 7, 1, kAlice, kNull,
         12, {kCarol}},
        {"kind 11 without data", kGroup, 11, 0, [](Msg& m) { m.memberJid = kBob; }, true, 7, 1, "", kNull, 13, {kBob}},
        {"kind 12", kGroup, 12, 0, [](Msg& m) { m.text = "created"; }, true, 7, 1, "", "created", 1},
        {"missed call", kOne, 15, 0, Nothing, true, 10, 0, "", kNull},
        {"call", kOne, 34, 0, Nothing, false},
        {"ephemeral setting", kOne, 27, 0, [](Msg& m) { m.text = "86400"; }, true, 36, 1, "", "86400"},
        {"ephemeral group setting", kGroup, 26, 0, [](Msg& m) { m.text = "604800"; }, true, 7, 1, "", "604800", 56},
        {"image", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 0;
             m.media.localPath = photo;
             m.media.fileSize = 1234;
             // For images the two coordinate fields carry the picture's size: latitude is the
             // height and longitude the width, so the media row must say width 400 and height 300.
             m.media.latitude = 300;
             m.media.longitude = 400;
             m.media.mediaKey = Bytes("KEYBYTES");
             m.text = "caption text";
         },
         true, 1, 0, "", "caption text"},
        {"image of size 0", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 0;
             m.media.localPath = photo;
             // A size of zero is a value and not a missing one: the media row must exist and hold
             // 0.
             m.media.fileSize = 0;
         },
         true, 1},
        {"own video", kOne, 1, 1,
         [&](Msg& m) {
             m.media.mediaKind = 2;
             // Together with fromMe 1 this must lead into the Sent folder below the video folder.
             m.media.localPath = video;
         },
         true, 3, 1},
        {"sticker named by a hash with a slash", kOne, 1, 0,
         [](Msg& m) {
             m.media.mediaKind = 9;
             m.media.localPath = "Media/s/1.webp";
             // A slash in the hash would split the file name into a folder and a file, so the
             // stored name is expected to be the SHA-1 of the hash. The next case has no slash and
             // keeps its hash as the name.
             m.media.hash = "ab/cd+ef=";
         },
         true, 20},
        {"sticker", kOne, 1, 0,
         [](Msg& m) {
             m.media.mediaKind = 9;
             m.media.localPath = "Media/s/2.webp";
             m.media.hash = "plainHash=";
         },
         true, 20},
        {"document in a dotted folder", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 7;
             m.media.localPath = folderDot;
             // For a document the item's caption is the name shown for the file: it goes to
             // media_name, and text_data stays NULL. Images and videos further down treat it as
             // the message text instead.
             m.media.caption = "Report.pdf";
         },
         true, 9},
        {"media kind 12", kOne, 1, 0, [](Msg& m) { m.media.mediaKind = 12; }, true, 0},
        {"media message without media", kOne, 1, 0, Nothing, true, 0},
        {"one contact", kOne, 1, 0,
         [](Msg& m) {
             // For contacts the media fields change their meaning: hash holds the display name and
             // mimeType the vCard itself. The label part from "_$!<" on must not reach text_data,
             // which leaves "Alice".
             m.media.mediaKind = 3;
             m.media.hash = "Alice_$!<Mobile>!$_";
             m.media.mimeType = "CARD-A";
         },
         true, 4, 0, "", "Alice"},
        {"several contacts", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 4;
             m.media.hash = "Bob";
             // Three cards of which two are equal. The vCard table must end up with two rows,
             // CARD-A before CARD-B, so the repeated card is stored once.
             m.media.mimeType = "CARD-B" + sep + "CARD-A" + sep + "CARD-B";
         },
         true, 14, 0, "", "Bob"},
        {"location", kOne, 1, 0,
         [](Msg& m) {
             m.media.mediaKind = 5;
             // The line break separates the place name from its address; the location row must
             // hold the two parts in separate columns.
             m.media.hash = "Cafe\nMain Street 1";
             m.media.latitude = 52.5;
             m.media.longitude = 13.4;
         },
         true, 5},
        {"live location", kOne, 1, 0,
         [](Msg& m) {
             m.media.mediaKind = 6;
             // The date is the end of the sharing, one hour after receipt. The expected duration
             // of 3600 is the difference between the two, which works out only if both are brought
             // to the same epoch.
             m.media.urlDate = AppleSeconds(m.receivedTime) + 3600;
             // The name carries the sequence number as text. The message text "sharing" set below
             // it is expected nowhere in the row, whose text_data stays NULL.
             m.media.name = "7";
             m.text = "sharing";
         },
         true, 16},
        {"link preview", kOne, 0, 0,
         [](Msg& m) {
             m.text = "look https://example.org";
             // A URL on a plain text message is what makes this case a preview: the row keeps
             // message type 0 and the link's details go to message_text.
             m.media.url = "https://example.org";
             m.summary = "An example";
             m.media.caption = "Example";
         },
         true, 0, 0, "", "look https://example.org"},
        {"empty key id", kOne, 0, 0,
         [](Msg& m) {
             m.keyId.clear();
             // The URL would give this message a preview row as well. Since the message itself is
             // refused, the detail must be held back too, or message_text would hold a row that
             // points at no message.
             m.media.url = "https://refused.example";
         },
         false},
        {"image whose month would climb", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 0;
             m.media.localPath = photo;
             // The date text names the month folder of an image. Taken as it is, ".." would lead
             // out of the image folder, so the expected path simply has no month level.
             m.dateText = "..";
         },
         true, 1},
        {"kind 6 without a subject", kGroup, 6, 0, Nothing, true, 7, 1, "", kNull, 11},
        // The iOS store names the member in the event's text: it becomes the
        // sender, and the row keeps no JID for a text.
        {"kind 10 names its member in the text", kGroup, 10, 0,
         [](Msg& m) {
             // Two people take part in this event: the text names the one who becomes the sender,
             // and memberJid the one who goes to the participant table. Different JIDs make an
             // exchange of the two visible.
             m.text = kBob;
             m.memberJid = kCarol;
         },
         true, 7, 1, kBob, kNull, 14, {kCarol}},
        {"kind 11 names its member in the text", kGroup, 11, 0, [](Msg& m) { m.text = kBob; }, true, 7, 1, kBob,
         kNull, 14},
        // The iOS store keeps the caption with the media item; the Android row
        // keeps it as the message's text.
        {"image whose caption is the item's", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 0;
             m.media.localPath = photo;
             m.media.caption = "on the beach";
         },
         true, 1, 0, "", "on the beach"},
        {"video whose caption is the item's", kOne, 1, 0,
         [&](Msg& m) {
             m.media.mediaKind = 2;
             m.media.localPath = video;
             m.media.caption = "the wave";
         },
         true, 3, 0, "", "the wave"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The reference points into the chat's own message, so what fill changes on the next line
        // is what the batch converts.
        Msg& msg = c.Add(cases[i].chat, static_cast<int32_t>(i + 1), cases[i].kind, cases[i].fromMe);
        cases[i].fill(msg);
    }
    // Taken before the batch, so that the log examined at the end covers both the batch and the
    // final step and a line told twice would be found.
    const size_t logStart = LogSize();
    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    ASSERT_EQ(c.Finish(), ResultCode::kSuccess);
    EXPECT_EQ(StoreFaults(c.store), std::vector<std::string>());

    Db db(c.store, true);
    for (size_t i = 0; i < cases.size(); ++i) {
        const KindCase& k = cases[i];
        SCOPED_TRACE(k.name);
        const std::string id = std::to_string(i + 1);
        auto rows = db.Rows("SELECT message_type, from_me, sender_jid_row_id, text_data, timestamp, received_timestamp, "
                            "chat_row_id FROM message WHERE _id = " + id);
        if (!k.written) {
            EXPECT_TRUE(rows.empty());
            // A message that is left out must not leave parts of itself behind: a detail row
            // without its message row would point at nothing.
            for (const char* table : {"message_system", "message_text", "message_media", "message_system_chat_participant"})
                EXPECT_EQ(db.Int(std::string("SELECT count(*) FROM ") + table + " WHERE message_row_id = " + id), 0)
                    << table;
            continue;
        }
        // Stops the test here if the row is missing, because the checks below index into rows[0].
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], std::to_string(k.messageType));
        EXPECT_EQ(rows[0][1], std::to_string(k.storedFromMe));
        EXPECT_EQ(JidOf(db, rows[0][2]), k.sender);
        EXPECT_EQ(rows[0][3], k.text);
        // Milliseconds as read; an own message has no time of receipt.
        EXPECT_EQ(rows[0][4], std::to_string(1700000000000LL + (i + 1) * 1000LL));
        EXPECT_EQ(rows[0][5], k.fromMe != 0 ? "0" : rows[0][4]);
        // The chat row ids are the ones given to AddChat above, 1 for the single chat and 2 for
        // the group.
        EXPECT_EQ(rows[0][6], k.chat == std::string(kOne) ? "1" : "2");
        const auto action = db.Rows("SELECT action_type FROM message_system WHERE message_row_id = " + id);
        // A negative action asks for no system row at all, which is a different result from a row
        // with action 0.
        if (k.action < 0)
            EXPECT_TRUE(action.empty());
        else
            EXPECT_EQ(action, (std::vector<std::vector<std::string>>{{std::to_string(k.action)}}));
        std::vector<std::string> participants;
        for (const auto& row : db.Rows("SELECT j.raw_string FROM message_system_chat_participant p JOIN jid j ON "
                                       "j._id = p.user_jid_row_id WHERE p.message_row_id = " + id + " ORDER BY 1"))
            participants.push_back(row[0]);
        EXPECT_EQ(participants, k.participants);
    }

    // Detail rows of the cases that have them, by case number.
    auto media = [&](int n) {
        // Returns whole rows, so a message without a media row shows up as an empty list and can
        // be told from one whose file_path is NULL.
        return db.Rows("SELECT file_path, file_size, hex(media_key), width, height, media_name FROM message_media "
                       "WHERE message_row_id = " + std::to_string(n));
    };
    // Message 7 is the event of kind 3 whose text is "12". The text is read as a number here,
    // which is why its text_data is NULL; the count is the source's own and not the three members
    // the group has.
    EXPECT_EQ(db.Int("SELECT recipient_count FROM message WHERE _id = 7"), 12);
    std::string keyHex = BytesToHex(Bytes("KEYBYTES"));
    // SQLite's hex() writes capital letters, so the expected digits are raised to match. The cast
    // to unsigned char is needed because toupper is not defined for negative values.
    for (auto& digit : keyHex) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    // Images get a month level, here 202311; the paths expected for videos, stickers and documents
    // have none.
    const std::string photoPath = "Media/WhatsApp Images/202311/" + Sha1Name(photo) + ".jpg";
    // Without a name of its own the image repeats its path in media_name.
    EXPECT_EQ(media(18), (std::vector<std::vector<std::string>>{{photoPath, "1234", keyHex, "400", "300", photoPath}}));
    ASSERT_EQ(media(19).size(), 1u);
    EXPECT_EQ(media(19)[0][1], "0");
    EXPECT_EQ(media(20)[0][0], "Media/WhatsApp Video/Sent/" + Sha1Name(video) + ".mp4");
    EXPECT_EQ(media(21)[0][0], "Media/WhatsApp Stickers/" + GetSha1HexString("ab/cd+ef=") + ".enc");
    EXPECT_EQ(media(22)[0][0], "Media/WhatsApp Stickers/plainHash=.enc");
    // Only the file name's own extension counts; the folder's dot is no extension.
    EXPECT_EQ(media(23)[0][0], "Media/WhatsApp Documents/" + Sha1Name(folderDot));
    EXPECT_EQ(media(23)[0][5], "Report.pdf");
    ASSERT_EQ(media(24).size(), 1u);
    // Media kind 12 falls back to message type 0 but keeps a media row without a path. The case
    // after it has no media at all and must have no media row.
    EXPECT_EQ(media(24)[0][0], kNull);
    EXPECT_TRUE(media(25).empty());
    EXPECT_EQ(media(32)[0][0], "Media/WhatsApp Images/" + Sha1Name(photo) + ".jpg");
    EXPECT_EQ(db.Rows("SELECT vcard FROM message_vcard WHERE message_row_id = 26"),
              (std::vector<std::vector<std::string>>{{"CARD-A"}}));
    // Sorted by _id, so the order of insertion is checked along with the number of cards.
    EXPECT_EQ(db.Rows("SELECT vcard FROM message_vcard WHERE message_row_id = 27 ORDER BY _id"),
              (std::vector<std::vector<std::string>>{{"CARD-A"}, {"CARD-B"}}));
    EXPECT_TRUE(media(26).empty());
    EXPECT_EQ(db.Rows("SELECT place_name, place_address, latitude, longitude, chat_row_id FROM message_location "
                      "WHERE message_row_id = 28"),
              (std::vector<std::vector<std::string>>{{"Cafe", "Main Street 1", "52.5", "13.4", "1"}}));
    EXPECT_EQ(db.Rows("SELECT live_location_share_duration, live_location_sequence_number FROM message_location "
                      "WHERE message_row_id = 29"),
              (std::vector<std::vector<std::string>>{{"3600", "7"}}));
    // The query has no condition on purpose: the preview of message 30 must be the sole row of the
    // table, which also proves that the refused message 31 left none.
    EXPECT_EQ(db.Rows("SELECT description, page_title, url, invite_link_group_type, font_style FROM message_text"),
              (std::vector<std::vector<std::string>>{{"An example", "Example", "https://example.org", "0", kNull}}));
    // The duration is the event's text read as seconds, 86400 for one day and 604800 for seven, in
    // the single chat as well as in the group.
    EXPECT_EQ(db.Rows("SELECT message_row_id, setting_duration, setting_reason FROM message_ephemeral_setting ORDER "
                      "BY 1"),
              (std::vector<std::vector<std::string>>{{"16", "86400", "0"}, {"17", "604800", "0"}}));
    // The missed call's log row points at its message row.
    EXPECT_EQ(db.Rows("SELECT message_row_id, timestamp, video_call FROM missed_call_logs"),
              (std::vector<std::vector<std::string>>{{"14", std::to_string(1700000000000LL + 14000), "0"}}));
    // A reader that picks the schema by whether the legacy "messages" table
    // exists reads the newer one, and finds every message written there.
    const OpenReading reading = ReadAsOpenReaders(c.store);
    EXPECT_FALSE(reading.oldSchema);
    EXPECT_EQ(reading.error, "");
    // Compares the number of messages the reader found with the table's own count, so a row the
    // reader skips would show as a difference.
    EXPECT_EQ(static_cast<int64_t>(reading.ids.size()), db.Int("SELECT count(*) FROM message"));

    // Messages left out on purpose are counted once, by kind.
    const std::string log = LogSince(logStart);
    // The counts belong to cases 10 and 15: the event of kind 9 that lacks its target and the call
    // of kind 34.
    const size_t line = log.find("left out: kind 9: 1, kind 34: 1");
    EXPECT_NE(line, std::string::npos) << log;
    // Searching on from behind the first hit proves that the summary comes once, although a batch
    // and the final step have both run.
    EXPECT_EQ(log.find("left out: kind", line + 1), std::string::npos);
    // Message 31 is the one with the empty key id. It is reported as refused under its id and does
    // not appear among the kinds left out.
    EXPECT_NE(log.find("Message row refused: {id:31}"), std::string::npos);
}

// Follows addresses rather than contents: chats, members, senders and event targets must all
// resolve to rows of the jid table, and chats that get no row must take their messages with them.
TEST(AndroidWriterChats, JidsGroupsAndChatsPointAtTheirRows) {
    Conversion c;
    const std::string lid = "987654321@lid";
    const std::string device = "555.0:0@s.whatsapp.net";
    const std::string channel = "120363999@newsletter";
    c.AddChat(kOne, 10);
    c.AddChat(kGroup, 11, true);
    c.AddChat("120363000000000002@g.us", 12, true);
    c.AddChat("l1@broadcast", 13, false, true);
    c.AddChat("777@s.whatsapp.net", 14);                        // no messages
    c.AddChat("888@s.whatsapp.net", 15, false, false, 1);       // hidden
    c.AddChat("nobody-at-all", 16);                             // no "user@server"
    c.AddChat("also-nobody", 17);                               // a second one
    // A group with a hidden-number member, one that left, and an empty group.
    c.AddGroup(kGroup, {{kAlice, 2}, {kBob, 1}, {lid, 0}, {kGone, 3}});
    // Carol is given before Bob, yet the participant rows are expected with Bob first, so their
    // order follows the JIDs.
    c.AddGroup("120363000000000002@g.us", {{kCarol, 0}, {kBob, 0}});
    // Nobody is in this group and it has no chat; its JID must be registered all the same.
    c.AddGroup("120363000000000003@g.us", {});

    c.Add(kOne, 1, 0).text = "first";
    c.Add(kOne, 2, 0).text = "last";
    Msg& fromLid = c.Add(kGroup, 3, 0);
    fromLid.memberJid = lid;
    c.Add(kGroup, 4, 1).toJid = channel;  // an event naming a channel registers it
    // Relies on message 4, just added, standing last in the group's messages. As an event of kind
    // 10 it has a target, and its toJid is the one place where the channel is named.
    c.dm.chats.at(kGroup)->messages.rbegin()->second->kind = 10;
    Msg& deviceSender = c.Add("120363000000000002@g.us", 5, 0);
    // This JID belongs to no chat and no group, so it can get its row only by way of the message's
    // sender.
    deviceSender.memberJid = device;
    // Messages 6 to 8 go into the hidden chat and the two chats without an address; their absence
    // is checked at the end.
    c.Add("888@s.whatsapp.net", 6, 0);
    c.Add("nobody-at-all", 7, 0);
    c.Add("also-nobody", 8, 0);

    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    // Hidden chats keep nothing between batches.
    EXPECT_TRUE(c.dm.chats.at("888@s.whatsapp.net")->messages.empty());
    ASSERT_EQ(c.Finish(), ResultCode::kSuccess);
    EXPECT_EQ(StoreFaults(c.store), std::vector<std::string>());

    Db db(c.store, true);
    // Every JID met has its row; the kind follows the server.
    auto type = [&](const std::string& jid) {
        return db.Rows("SELECT type, user, server, agent, device FROM jid WHERE raw_string = '" + jid + "'");
    };
    EXPECT_EQ(type(kAlice), (std::vector<std::vector<std::string>>{{"0", "111", "s.whatsapp.net", "0", "0"}}));
    EXPECT_EQ(type(kGroup)[0][0], "1");
    EXPECT_EQ(type("l1@broadcast")[0][0], "3");
    // The address is taken apart at the dot, the colon and the at sign: user 555, agent 0, device
    // 0. Since agent and device are 0 for a plain user too, the type 17 is what tells the two
    // apart.
    EXPECT_EQ(type(device), (std::vector<std::vector<std::string>>{{"17", "555", "s.whatsapp.net", "0", "0"}}));
    EXPECT_EQ(type(lid)[0][0], "18");
    EXPECT_EQ(type(channel)[0][0], "21");
    EXPECT_EQ(type("120363000000000003@g.us")[0][0], "1");
    EXPECT_EQ(type("111.0:0@s.whatsapp.net")[0][0], "17");
    EXPECT_EQ(db.Int("SELECT count(*) FROM jid WHERE raw_string LIKE '%nobody%'"), 0);
    // Row ids run 1, 2, 3 ... without gaps.
    EXPECT_EQ(db.Int("SELECT max(_id) FROM jid"), db.Int("SELECT count(*) FROM jid"));

    // Members of levels 0 to 2, numbered across groups; "lid" members get a row
    // but no device row.
    EXPECT_EQ(db.Rows("SELECT p._id, g.raw_string, u.raw_string, p.rank FROM group_participant_user p JOIN jid g ON "
                      "g._id = p.group_jid_row_id JOIN jid u ON u._id = p.user_jid_row_id ORDER BY p._id"),
              (std::vector<std::vector<std::string>>{{"1", kGroup, kAlice, "2"},
                                                     {"2", kGroup, kBob, "1"},
                                                     {"3", kGroup, lid, "0"},
                                                     {"4", "120363000000000002@g.us", kBob, "0"},
                                                     {"5", "120363000000000002@g.us", kCarol, "0"}}));
    // Participant 3 is the "lid" member and has no device row. Bob is in both groups, so
    // participants 2 and 4 share one device address.
    EXPECT_EQ(db.Rows("SELECT d.group_participant_row_id, j.raw_string FROM group_participant_device d JOIN jid j ON "
                      "j._id = d.device_jid_row_id ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"1", "111.0:0@s.whatsapp.net"},
                                                     {"2", "222.0:0@s.whatsapp.net"},
                                                     {"4", "222.0:0@s.whatsapp.net"},
                                                     {"5", "333.0:0@s.whatsapp.net"}}));
    EXPECT_EQ(JidOf(db, db.Text("SELECT sender_jid_row_id FROM message WHERE _id = 3")), lid);

    // Chats: the last message by time; none gives 0; hidden chats and chats
    // without an address have no row, and neither do their messages.
    EXPECT_EQ(db.Rows("SELECT c._id, j.raw_string, display_message_row_id, last_message_row_id, "
                      "last_read_receipt_sent_message_row_id, sort_timestamp FROM chat c JOIN jid j ON "
                      "j._id = c.jid_row_id ORDER BY c._id"),
              (std::vector<std::vector<std::string>>{{"10", kOne, "2", "2", "2", "1700000002000"},
                                                     {"11", kGroup, "4", "4", "4", "1700000004000"},
                                                     {"12", "120363000000000002@g.us", "5", "5", "5", "1700000005000"},
                                                     {"13", "l1@broadcast", "0", "0", "0", "0"},
                                                     {"14", "777@s.whatsapp.net", "0", "0", "0", "0"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE _id IN (6, 7, 8)"), 0);
    // The hidden chat did receive message 6; a last message of 0 shows that it was dropped without
    // being noted as the chat's latest.
    EXPECT_EQ(c.dm.chats.at("888@s.whatsapp.net")->lastMessage, 0);
}

// A copy of a broadcast is known by the key id it shares with the list's message. Chats are taken
// in JID order, so a copy is marked only if the list's key id was met before its own chat's turn.
TEST(AndroidWriterMessages, BroadcastCopiesAreMarkedAfterTheirList) {
    Conversion c;
    c.AddChat("000@s.whatsapp.net", 1);  // sorts before the list
    c.AddChat("l1@broadcast", 2, false, true);
    c.AddChat("zzz@s.whatsapp.net", 3);  // sorts after it
    c.AddChat("111@s.whatsapp.net", 4);  // before it too
    // Chat 000 comes before l1@broadcast, so at its turn the id SHARED is still unknown and the
    // row keeps broadcast 0. Message 3 in chat zzz has the same id but comes after the list and
    // gets 1.
    c.Add("000@s.whatsapp.net", 1, 0, 1).keyId = "SHARED";
    c.Add("l1@broadcast", 2, 0, 1).keyId = "SHARED";
    c.Add("zzz@s.whatsapp.net", 3, 0, 1).keyId = "SHARED";
    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    // A later batch knows the key ids of earlier ones, not yet those of its own list.
    c.Add("111@s.whatsapp.net", 4, 0, 1).keyId = "SHARED";
    c.Add("l1@broadcast", 5, 0, 1).keyId = "SHARED2";
    // The same situation in the second batch with a new key id: chat 000 is again ahead of the
    // list, so message 6 stays at 0. Message 4 is also ahead of it but carries the id learned in
    // the first batch and gets 1.
    c.Add("000@s.whatsapp.net", 6, 0, 1).keyId = "SHARED2";
    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    // The store is read without the final step, so the marks must already be in the rows that the
    // batches wrote.
    Db db(c.store, true);
    EXPECT_EQ(db.Rows("SELECT _id, broadcast FROM message ORDER BY _id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "0"}, {"2", "1"}, {"3", "1"}, {"4", "1"}, {"5", "1"}, {"6", "0"}}));
}
