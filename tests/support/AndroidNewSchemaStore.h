// Stores of the real 2021 Android schema holding rows of its newer tables (jid,
// chat, message and their side tables) that the Android-to-iOS tests write, and
// the JIDs those rows name.
#pragma once

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace testsupport::newschema {

// Fills SQLite stores in two steps: a builder passes a script of INSERT statements to
// StoreWithNewSchema, which runs the schema file and then that script on the same path. There are
// two separate row sets, each with its own builder, and a test can append its own SQL to either.
// Both sets use the same ids for different rows, so a store takes one of them. The JID constants
// repeat literals written out in the SQL, so a changed JID must be changed in both places or
// lookups by constant stop matching.
const std::string kAlice = "491700000001@s.whatsapp.net";
// Has jid row 2 in both row sets, and chat 11 is archived in both. It also appears as the sender
// of incoming group messages, so the same contact is reached through a chat and through
// sender_jid_row_id.
const std::string kBob = "491700000002@s.whatsapp.net";
// The jid row differs between the sets: 5 in kNewSchemaRows, 3 in MediaDetailRows. In the first
// set the one-to-one chat 17 has no messages at all; in the second it has one message but a
// sort_timestamp of 0.
const std::string kCarol = "491700000003@s.whatsapp.net";
// Occurs only in MediaDetailRows, as jid row 4, and has no one-to-one chat there. The number is
// reachable only through participant rows and as the sender of voice message 10 in the family
// group.
const std::string kDave = "491700000004@s.whatsapp.net";
// Jid row 3 in the first set and 5 in the second. Incoming messages of this group name their
// sender in sender_jid_row_id, while the own message 'g3' has from_me 1 and a NULL sender, so a
// reader must not expect a sender on every group message.
const std::string kFamily = "491700000001-1600000000@g.us";
// Used as a folder name, the part before the @ climbs two levels up. Its chat holds one image
// whose file_path is ordinary, so here the JID alone leads outside. The row with
// '../../../secret.jpg' in the first chat covers the opposite case, an ordinary JID with a
// climbing file path.
const std::string kEscape = "../../escape@s.whatsapp.net";

// The real 2021 schema, then `rows`.
inline void StoreWithNewSchema(const std::filesystem::path& path, const std::string& rows) {
    // Must run first, because the INSERT statements in `rows` need the tables this creates. The
    // rows also depend on its column layout: message_thumbnail is filled without a column list, so
    // its two values must match the columns of that table in number and order.
    StoreFromSqlFile(path, RealFixture("android-msgstore-2021.schema.sql"));
    // Takes the path that already holds the schema and adds to it. `rows` is a whole script of
    // several statements, not a single INSERT.
    StoreFromSql(path, rows);
}

// The chats and message kinds of a request.
const std::string kWork = "491700000003-1600000001@g.us";

// Rows of the newer schema: two one-to-one chats, two groups sharing members,
// a broadcast list and the status feed (neither becomes a chat session), and a
// chat whose JID would climb out of the media folder.
inline const char* const kNewSchemaRows = R"(
    INSERT INTO jid (_id, user, server, raw_string, type) VALUES
        (1, '491700000001', 's.whatsapp.net', '491700000001@s.whatsapp.net', 0),
        (2, '491700000002', 's.whatsapp.net', '491700000002@s.whatsapp.net', 0),
        (3, '491700000001-1600000000', 'g.us', '491700000001-1600000000@g.us', 1),
        (4, '491700000003-1600000001', 'g.us', '491700000003-1600000001@g.us', 1),
        (5, '491700000003', 's.whatsapp.net', '491700000003@s.whatsapp.net', 0),
        (6, '1600000002', 'broadcast', '1600000002@broadcast', 3),
        (7, 'status', 'broadcast', 'status@broadcast', 0),
        (8, '../../escape', 's.whatsapp.net', '../../escape@s.whatsapp.net', 0);
    INSERT INTO chat (_id, jid_row_id, subject, archived, unseen_row_count, sort_timestamp) VALUES
        (10, 1, NULL, 0, 2, 1612123211000), (11, 2, 'Bob', 1, 0, 1612123300000),
        (12, 3, 'Family', 0, 1, 1612123400000), (13, 4, 'Work', 0, 0, 1612123500000),
        (14, 6, NULL, 0, 0, 1612123600000), (15, 7, NULL, 0, 0, 1612123700000),
        (16, 8, NULL, 0, 0, 1612123800000), (17, 5, 'Carol', 0, 0, 1612123900000);
    INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES
        (3, 1, 2), (3, 2, 0), (3, 5, 1), (4, 5, 0), (4, 2, 1);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                         message_type, text_data, starred) VALUES
        (1, 10, 0, 'a1', NULL, 0, 1612123200000, 1612123200000, 0, 'Hello', 0),
        (2, 10, 1, 'a2', NULL, 13, 1612123201000, 1612123201000, 0, 'Hi there', 1),
        (3, 10, 0, 'a3', NULL, 0, 1612123202000, 1612123202000, 1, NULL, 0),
        (4, 10, 1, 'a4', NULL, 4, 1612123203000, 1612123203000, 2, NULL, 0),
        (5, 10, 0, 'a5', NULL, 0, 1612123204000, 1612123204000, 5, NULL, 0),
        (6, 10, 0, 'a6', NULL, 0, 1612123205000, 1612123205000, 4, NULL, 0),
        (7, 10, 0, 'a7', NULL, 0, 1612123206000, 1612123206000, 9, NULL, 0),
        (8, 10, 0, 'a8', NULL, 0, 1612123207000, 1612123207000, 3, NULL, 0),
        (9, 10, 0, 'a9', NULL, 0, 1612123208000, 1612123208000, 1, NULL, 0),
        (10, 10, 0, 'a10', NULL, 0, 1612123209000, 1612123209000, 13, NULL, 0),
        (11, 10, 0, 'a11', NULL, 0, 1612123210000, 1612123210000, 20, NULL, 0),
        (12, 11, 1, 'b1', NULL, 0, 1612123300000, 1612123300000, 0, 'Moin', 0),
        (13, 11, 0, 'b2', NULL, 0, 1612123301000, 1612123301000, 0, 'Moin moin', 0),
        (14, 12, 0, 'g1', 2, 0, 1612123400000, 1612123400000, 0, 'from bob', 0),
        (15, 12, 0, 'g2', 5, 0, 1612123401000, 1612123401000, 0, 'from carol', 0),
        (16, 12, 1, 'g3', NULL, 0, 1612123402000, 1612123402000, 0, 'own in the group', 0),
        (17, 13, 0, 'w1', 2, 0, 1612123500000, 1612123500000, 0, 'bob at work', 0),
        (18, 14, 1, 'bc1', NULL, 0, 1612123600000, 1612123600000, 0, 'to everyone', 0),
        (19, 15, 0, 'st1', NULL, 0, 1612123700000, 1612123700000, 0, 'my status', 0),
        (20, 16, 0, 'e1', NULL, 0, 1612123800000, 1612123800000, 1, NULL, 0);
    INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, mime_type, media_duration) VALUES
        (3, 10, 'Media/WhatsApp Images/IMG-20210131-WA0001.jpg', 1000, 'image/jpeg', 0),
        (4, 10, 'Media/WhatsApp Voice Notes/PTT-20210131-WA0001.opus', 2000, 'audio/ogg', 5),
        (7, 10, 'Media/WhatsApp Documents/report.pdf', 3000, 'application/pdf', 0),
        (8, 10, 'Media/WhatsApp Video/VID-20210131-WA0001.mp4', 4000, 'video/mp4', 9),
        (9, 10, '../../../secret.jpg', 10, 'image/jpeg', 0),
        (10, 10, 'Media/WhatsApp Animated Gifs/GIF-20210131-WA0001.mp4', 5000, 'video/mp4', 2),
        (11, 10, 'Media/WhatsApp Stickers/STK-20210131-WA0001.webp', 6000, 'image/webp', 0),
        (20, 16, 'Media/WhatsApp Images/IMG-20210131-WA0002.jpg', 7000, 'image/jpeg', 0);
    INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude, place_name, place_address)
        VALUES (5, 10, 52.5, 13.4, 'Cafe', 'Street 1');
    INSERT INTO message_vcard (message_row_id, vcard) VALUES (6, 'BEGIN:VCARD
VERSION:3.0
FN:Ann
END:VCARD');
    INSERT INTO message_thumbnail VALUES (3, X'FFD8FFE00001'), (20, X'FFD8FFE00002');
)";

// The rows above and `extra`.
inline void BuildNewSchemaStore(const std::filesystem::path& path, const std::string& extra = std::string()) {
    // `extra` lands after the last semicolon, so it starts with a fresh statement and can refer to
    // or update the rows before it. New rows need ids outside those taken: jid 1 to 8, chat 10 to
    // 17, message 1 to 20. Messages 3 to 11 of chat 10 run through the non-text kinds by
    // message_type, for example 1 with a JPEG, 2 with a voice note, 5 with a location row and 4
    // with a contact card.
    StoreWithNewSchema(path, std::string(kNewSchemaRows) + extra);
}

// The media details of the free-function converter.
const std::string kTemperance = "491700000002-1600000003@g.us";
// Chat 14 has no rows in group_participant_user, yet its message 12 names jid row 3 as sender. The
// sender therefore cannot be found by going through the member list.
const std::string kLonely = "491700000003-1600000004@g.us";
// Sorts before every other group, has participants but no chat: its members'
// numbers and its place in the group list stay unused.
const std::string kDropped = "100000000000-1600000005@g.us";
// Has two rows in group_participant_user although its jid type is 3 and not the 1 of the groups.
// Picking groups by the presence of participant rows alone would take this list in too. The list
// in kNewSchemaRows has no such rows.
const std::string kBroadcastList = "1600000009@broadcast";

// A download path as long as the real store's (138 bytes).
const std::string kDirectPath = "/v/t62.7118-24/" + std::string(123, 'p');
// Becomes the text of message 2, the own starred message with key_id '../evil' that message 5
// quotes. It contains no web address, so the link of that message stands only in message_url,
// whereas message 17 has its link in the text as well.
const std::string kLongText = std::string(200, 'L');
// Stored as media_name of message 2, next to its message_url. The same column holds 'picture
// caption' for image 5, equal to that message's text, so its meaning depends on the kind of
// message.
const std::string kTitle = "A page title";

// Rows of the newer schema: one-to-one chats, a group of four, a group whose
// subject holds "temp", a group without participant rows, a group without a
// chat, a broadcast list and the status feed; media with direct paths and keys,
// quotes, link previews, a location, a contact card.
inline std::string MediaDetailRows() {
    // The raw string is interrupted to splice in kLongText, kTitle and kDirectPath. Each lands
    // between single quotes of an SQL literal, so a value containing a single quote would end the
    // literal early. Several rows differ on purpose in one detail: chat 17 has sort_timestamp 0
    // and chat 19 has NULL, though both hold a dated message; image 3 has a 32-byte media_key,
    // image 5 has NULL; message 19 is dated before message 7, so id order is not time order.
    // Quotes match on key_id and from_me: message 4 points to 'a1', message 5 to the own
    // '../evil'.
    return R"(
    INSERT INTO jid (_id, user, server, raw_string, type) VALUES
        (1, '491700000001', 's.whatsapp.net', '491700000001@s.whatsapp.net', 0),
        (2, '491700000002', 's.whatsapp.net', '491700000002@s.whatsapp.net', 0),
        (3, '491700000003', 's.whatsapp.net', '491700000003@s.whatsapp.net', 0),
        (4, '491700000004', 's.whatsapp.net', '491700000004@s.whatsapp.net', 0),
        (5, '491700000001-1600000000', 'g.us', '491700000001-1600000000@g.us', 1),
        (6, '491700000002-1600000003', 'g.us', '491700000002-1600000003@g.us', 1),
        (7, '491700000003-1600000004', 'g.us', '491700000003-1600000004@g.us', 1),
        (8, '100000000000-1600000005', 'g.us', '100000000000-1600000005@g.us', 1),
        (9, 'status', 'broadcast', 'status@broadcast', 0),
        (10, '1600000009', 'broadcast', '1600000009@broadcast', 3),
        (11, '../../escape', 's.whatsapp.net', '../../escape@s.whatsapp.net', 0),
        (12, '491700000005', 's.whatsapp.net', '491700000005@s.whatsapp.net', 0);
    INSERT INTO chat (_id, jid_row_id, subject, archived, unseen_row_count, sort_timestamp) VALUES
        (10, 1, NULL, 0, 2, 1612123300000), (11, 2, NULL, 1, 0, 1612123400000),
        (12, 5, 'Family', 0, 1, 1612123500000), (13, 6, 'Temperance society', 0, 0, 1612123600000),
        (14, 7, 'Lonely', 0, 0, 1612123700000), (15, 10, NULL, 0, 0, 1612123800000),
        (16, 9, NULL, 0, 0, 1612123900000), (17, 3, NULL, 0, 0, 0), (18, 11, NULL, 0, 0, 1612124000000),
        (19, 12, NULL, 0, 0, NULL);
    INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES
        (8, 3, 1), (8, 4, 0),
        (5, 1, 2), (5, 2, 0), (5, 3, 0), (5, 4, 0),
        (6, 2, 1), (6, 1, 0),
        (10, 2, 0), (10, 4, 0);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                         message_type, text_data, starred, origin) VALUES
        (1, 10, 0, 'a1', NULL, 0, 1612123200000, 1612123200000, 0, 'Hello', 0, 0),
        (2, 10, 1, '../evil', NULL, 13, 1612123201000, 1612123201000, 0, ')" + kLongText + R"(', 1, 0),
        (3, 10, 0, 'a3', NULL, 0, 1612123202000, 1612123202000, 1, NULL, 0, 0),
        (4, 10, 0, 'a4', NULL, 0, 1612123203000, 1612123203000, 0, 'Reply to hello', 0, 0),
        (5, 10, 0, 'a5', NULL, 0, 1612123204000, 1612123204000, 1, 'picture caption', 0, 0),
        (6, 10, 0, 'a6', NULL, 0, 1612123205000, 1612123205000, 5, NULL, 0, 0),
        (7, 12, 0, 'g1', 2, 0, 1612123300000, 1612123300000, 0, 'from bob', 0, 0),
        (8, 12, 0, 'g2', 3, 0, 1612123301000, 1612123301000, 0, 'from carol', 0, 0),
        (9, 12, 1, 'g3', NULL, 0, 1612123302000, 1612123302000, 0, 'own in the group', 0, 0),
        (10, 12, 0, 'g4', 4, 0, 1612123303000, 1612123303000, 2, NULL, 0, 0),
        (11, 13, 0, 't1', 2, 0, 1612123400000, 1612123400000, 0, 'temperance matters', 0, 0),
        (12, 14, 0, 'l1', 3, 0, 1612123500000, 1612123500000, 0, 'alone here', 0, 0),
        (13, 15, 1, 'bc1', NULL, 0, 1612123600000, 1612123600000, 0, 'to everyone', 0, 0),
        (14, 16, 0, 'st1', 2, 0, 1612123700000, 1612123700000, 0, 'my status', 0, 0),
        (15, 17, 0, 'c1', NULL, 0, 1612123800000, 1612123800000, 0, 'carol writes', 0, 0),
        (16, 11, 0, 'b1', NULL, 0, 1612123900000, 1612123900000, 4, NULL, 0, 0),
        (17, 11, 0, 'b2', NULL, 0, 1612123901000, 1612123901000, 0, 'see http://example.org', 0, 0),
        (18, 18, 0, 'e1', NULL, 0, 1612124000000, 1612124000000, 1, NULL, 0, 0),
        (19, 10, 0, 'a7', NULL, 0, 1612123206000, 1612123206000, 1, NULL, 0, 0),
        (20, 19, 0, 'n1', NULL, 0, 1612124100000, 1612124100000, 0, 'no sort time here', 0, 0);
    INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, mime_type, media_duration,
                               direct_path, media_key, message_url, media_name, file_hash) VALUES
        (2, 10, NULL, 0, NULL, 0, NULL, NULL, 'http://example.org/long', ')" + kTitle + R"(', NULL),
        (3, 10, 'Media/WhatsApp Images/IMG-20210131-WA0001.jpg', 1000, 'image/jpeg', 0, ')" + kDirectPath + R"(',
            X'0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20', 'https://mmg/1', NULL, 'h1'),
        (5, 10, 'Media/WhatsApp Images/IMG-20210131-WA0002.jpg', 2000, 'image/jpeg', 0, '/v/short', NULL,
            'https://mmg/2', 'picture caption', 'h2'),
        (10, 12, 'Media/WhatsApp Voice Notes/PTT-20210131-WA0001.opus', 3000, 'audio/ogg', 5, '/v/voice', NULL,
            'https://mmg/3', NULL, 'h3'),
        (17, 11, NULL, 0, NULL, 0, NULL, NULL, 'http://example.org', 'Example', NULL),
        (18, 18, 'Media/WhatsApp Images/IMG-20210131-WA0009.jpg', 10, 'image/jpeg', 0, '/v/e', NULL, NULL, NULL,
            NULL),
        (19, 10, '../../../secret.jpg', 10, 'image/jpeg', 0, '/v/s', NULL, NULL, NULL, NULL);
    INSERT INTO message_quoted (message_row_id, chat_row_id, parent_message_chat_row_id, from_me, sender_jid_row_id,
                                key_id) VALUES
        (4, 10, 10, 0, NULL, 'a1'), (5, 10, 10, 1, NULL, '../evil');
    INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude, place_name, place_address)
        VALUES (6, 10, 52.520008123, 13.404954321, 'Cafe', 'Street 1');
    INSERT INTO message_vcard (message_row_id, vcard) VALUES (16, 'BEGIN:VCARD
VERSION:3.0
FN:Ann
END:VCARD');
    INSERT INTO message_thumbnail VALUES (2, X'FFD8FFE00002'), (3, X'FFD8FFE00003'), (17, X'FFD8FFE00017');
)";
}

// The rows above and `extra`.
inline void BuildMediaDetailStore(const std::filesystem::path& path, const std::string& extra = std::string()) {
    // Statements in `extra` must use the ids of this set, where jid 1 to 12, chat 10 to 19 and
    // message 1 to 20 are taken. SQL written for the other builder does not carry over: jid row 5
    // is a contact there and the family group here.
    StoreWithNewSchema(path, MediaDetailRows() + extra);
}

}  // namespace testsupport::newschema
