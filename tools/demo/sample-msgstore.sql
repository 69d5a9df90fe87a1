-- A small Android WhatsApp store (msgstore.db, newer schema) for the demo: two
-- one-to-one chats and a group, with texts, a photo with its thumbnail, a voice
-- note, a location and a contact card. Only the tables the conversion reads.
CREATE TABLE jid (_id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL, server TEXT NOT NULL, agent INTEGER,
    device INTEGER, type INTEGER, raw_string TEXT);
CREATE TABLE chat (_id INTEGER PRIMARY KEY AUTOINCREMENT, jid_row_id INTEGER UNIQUE, hidden INTEGER, subject TEXT,
    created_timestamp INTEGER, display_message_row_id INTEGER, last_message_row_id INTEGER, archived INTEGER,
    sort_timestamp INTEGER, unseen_row_count INTEGER);
CREATE TABLE message (_id INTEGER PRIMARY KEY AUTOINCREMENT, chat_row_id INTEGER NOT NULL, from_me INTEGER NOT NULL,
    key_id TEXT NOT NULL, sender_jid_row_id INTEGER, status INTEGER, broadcast INTEGER, recipient_count INTEGER,
    participant_hash TEXT, origination_flags INTEGER, origin INTEGER, timestamp INTEGER, received_timestamp INTEGER,
    receipt_server_timestamp INTEGER, message_type INTEGER, text_data TEXT, starred INTEGER, lookup_tables INTEGER,
    sort_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE message_media (message_row_id INTEGER PRIMARY KEY, chat_row_id INTEGER, file_path TEXT,
    file_size INTEGER, media_key BLOB, direct_path TEXT, message_url TEXT, mime_type TEXT, file_length INTEGER,
    media_name TEXT, file_hash TEXT, media_duration INTEGER, media_caption TEXT);
CREATE TABLE message_thumbnail (message_row_id INTEGER PRIMARY KEY, thumbnail BLOB);
CREATE TABLE message_location (message_row_id INTEGER PRIMARY KEY, chat_row_id INTEGER, latitude REAL,
    longitude REAL, place_name TEXT, place_address TEXT, url TEXT);
CREATE TABLE message_vcard (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id INTEGER, vcard TEXT);
CREATE TABLE message_quoted (message_row_id INTEGER PRIMARY KEY AUTOINCREMENT, chat_row_id INTEGER NOT NULL,
    parent_message_chat_row_id INTEGER NOT NULL, from_me INTEGER NOT NULL, sender_jid_row_id INTEGER,
    key_id TEXT NOT NULL, timestamp INTEGER, message_type INTEGER, origin INTEGER, text_data TEXT);
CREATE TABLE message_system (message_row_id INTEGER PRIMARY KEY, action_type INTEGER NOT NULL);
CREATE TABLE message_system_chat_participant (message_row_id INTEGER, user_jid_row_id INTEGER);
CREATE TABLE group_participant_user (_id INTEGER PRIMARY KEY AUTOINCREMENT, group_jid_row_id INTEGER NOT NULL,
    user_jid_row_id INTEGER NOT NULL, rank INTEGER, pending INTEGER);

INSERT INTO jid (_id, user, server, type, raw_string) VALUES
    (1, '4915112345001', 's.whatsapp.net', 0, '4915112345001@s.whatsapp.net'),
    (2, '4915112345002', 's.whatsapp.net', 0, '4915112345002@s.whatsapp.net'),
    (3, '4915112345001-1612000000', 'g.us', 1, '4915112345001-1612000000@g.us');
INSERT INTO chat (_id, jid_row_id, subject, archived, sort_timestamp, unseen_row_count) VALUES
    (1, 1, 'Anna', 0, 1612130600000, 1),
    (2, 2, 'Ben', 0, 1612131000000, 0),
    (3, 3, 'Hiking club', 0, 1612132000000, 2);
INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES (3, 1, 2), (3, 2, 0);
INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                     message_type, text_data, starred) VALUES
    (1, 1, 0, '3EB0C1A2B3C4D5E6F701', NULL, 0, 1612130000000, 1612130000000, 0, 'Hi! Are we still on for Saturday?', 0),
    (2, 1, 1, '3EB0C1A2B3C4D5E6F702', NULL, 13, 1612130060000, 1612130060000, 0, 'Yes, 9 at the station.', 0),
    (3, 1, 0, '3EB0C1A2B3C4D5E6F703', NULL, 0, 1612130120000, 1612130120000, 1, NULL, 1),
    (4, 1, 1, '3EB0C1A2B3C4D5E6F704', NULL, 13, 1612130300000, 1612130300000, 2, NULL, 0),
    (5, 1, 0, '3EB0C1A2B3C4D5E6F705', NULL, 0, 1612130600000, 1612130600000, 5, NULL, 0),
    (6, 2, 1, '3EB0C1A2B3C4D5E6F706', NULL, 13, 1612130900000, 1612130900000, 0, 'Can you send me Anna''s number?', 0),
    (7, 2, 0, '3EB0C1A2B3C4D5E6F707', NULL, 0, 1612131000000, 1612131000000, 4, NULL, 0),
    (8, 3, 0, '3EB0C1A2B3C4D5E6F708', 1, 0, 1612131500000, 1612131500000, 0, 'Welcome to the hiking club!', 0),
    (9, 3, 0, '3EB0C1A2B3C4D5E6F709', 2, 0, 1612131800000, 1612131800000, 0, 'Thanks, looking forward to it', 0),
    (10, 3, 1, '3EB0C1A2B3C4D5E6F710', NULL, 13, 1612132000000, 1612132000000, 0, 'See you all on Saturday', 0);
INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, mime_type, media_duration,
                           media_caption) VALUES
    (3, 1, 'Media/WhatsApp Images/IMG-20210131-WA0003.jpg', 183422, 'image/jpeg', 0, 'The trail map'),
    (4, 1, 'Media/WhatsApp Voice Notes/202105/PTT-20210131-WA0004.opus', 23011, 'audio/ogg; codecs=opus', 7, NULL);
INSERT INTO message_thumbnail (message_row_id, thumbnail) VALUES (3, X'FFD8FFE000104A46494600010100000100010000FFD9');
INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude, place_name, place_address)
    VALUES (5, 1, 47.4210, 10.9850, 'Trailhead parking', 'Am Wanderweg 1');
INSERT INTO message_vcard (message_row_id, vcard) VALUES
    (7, 'BEGIN:VCARD
VERSION:3.0
FN:Anna
TEL;type=CELL:+49 151 12345001
END:VCARD');
