// What the free-function Android-to-iOS converter writes as the class-based
// conversion does (the app's indexes, the profile pictures) on the same
// sources, and what it keeps of the source: live locations' positions,
// captions where the readers find them, no media item for a plain text,
// times to the millisecond, deleted messages and group events as the source
// has them.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "AndroidNewSchemaStore.h"
#include "LegacyAn2iosSupport.h"

using namespace testsupport;
using namespace legacytest;
using namespace testsupport::newschema;

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Source {
    const char* name;
    std::function<void(const fs::path& store)> build;
    std::vector<std::string> avatars;  // chat JIDs with an avatar file
};

// The real 2021 store, its rows in the older "messages" table.
void BuildRealOldSchema(const fs::path& store) { BuildReal2021Store(store, true); }

// The profile-picture rows of a store with the picture id taken out of the
// path, after checking that the path is the stem "Media/Profile/<user>-<id>".
Rows PictureRows(Db& db) {
    Rows rows;
    for (const auto& row : db.Rows("SELECT ZJID, ifnull(ZPATH, ''), ifnull(ZPICTUREID, '') FROM "
                                   "ZWAPROFILEPICTUREITEM ORDER BY ZJID")) {
        if (row[1].empty()) {
            EXPECT_TRUE(row[2].empty()) << row[0];
            rows.push_back({row[0], "", ""});
            continue;
        }
        const std::string stem = "Media/Profile/" + row[0].substr(0, row[0].find('@')) + "-" + row[2];
        EXPECT_EQ(row[1], stem) << row[0];
        EXPECT_TRUE(std::regex_match(row[2], std::regex("[0-9]+"))) << row[2];
        rows.push_back({row[0], row[1].substr(0, row[1].size() - row[2].size()) + "ID", "ID"});
    }
    return rows;
}

// The media list's profile-picture files (device path without the picture id,
// the local file), each named by a ZPATH of the store with one of its forms.
Rows PictureFiles(const Json::Value& list, Db& db) {
    std::set<std::string> stems;
    for (const auto& row : db.Rows("SELECT ZPATH FROM ZWAPROFILEPICTUREITEM WHERE ZPATH IS NOT NULL"))
        stems.insert(row[0]);
    static const std::regex kPicture("(Media/Profile/.*-)([0-9]+)(\\.jpg|\\.thumb)");
    Rows files;
    for (const Json::Value& item : list) {
        const std::string path = item["ios_device_path"].asString();
        if (path.rfind("Media/Profile/", 0) != 0) continue;
        std::smatch match;
        EXPECT_TRUE(std::regex_match(path, match, kPicture)) << path;
        if (match.empty()) continue;
        EXPECT_TRUE(stems.count(match[1].str() + match[2].str())) << path << " names no picture row";
        files.push_back({match[1].str() + "ID" + match[3].str(), item["local_path"].asString()});
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Both conversions of one source build the app's 56 indexes, and list and name
// the same profile pictures at the same places.
TEST(LegacyAn2iosAgreement, IndexesAndProfilePicturesAreTheClassBasedConversions) {
    REQUIRE_REAL_STORES();
    TempDir appCopy;
    Db app(CopyFixture("real/ios15-ChatStorage.sqlite", appCopy), true);
    const std::string indexes = "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const Rows appIndexes = app.Rows(indexes);
    ASSERT_EQ(appIndexes.size(), 56u);
    const Source sources[] = {
        {"the real 2021 store", BuildRealOldSchema, {"0-Text@s.whatsapp.net", "1-Image@s.whatsapp.net"}},
        {"a small store of the newer schema", [](const fs::path& store) { BuildNewSchemaStore(store); },
         {kAlice, kBob, kFamily}},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Conversion c;
        source.build(c.store);
        for (const std::string& jid : source.avatars) WriteFile(c.Avatars() / (jid + ".j"), "JPEG " + jid);
        ASSERT_EQ(c.Run(), 0u);
        ASSERT_EQ(c.RunClassBased(), 0u);
        ExpectStoreSound(c.Target(), c.out / "metadata.plist");
        Db legacy(c.Target(), true);
        Db classBased(c.ClassTarget(), true);

        EXPECT_EQ(legacy.Rows(indexes), appIndexes);
        EXPECT_EQ(legacy.Rows(indexes), classBased.Rows(indexes));

        const Rows pictures = PictureRows(legacy);
        EXPECT_EQ(pictures, PictureRows(classBased));
        EXPECT_EQ(legacy.Int("SELECT count(*) FROM ZWAPROFILEPICTUREITEM WHERE ZPATH IS NOT NULL"),
                  static_cast<int64_t>(source.avatars.size()));
        const Rows files = PictureFiles(c.Media(), legacy);
        EXPECT_EQ(files, PictureFiles(c.ClassMedia(), classBased));
        EXPECT_EQ(files.size(), 2 * source.avatars.size());
        for (const std::string& jid : source.avatars) {
            const std::string stem = "Media/Profile/" + jid.substr(0, jid.find('@')) + "-ID";
            const std::string local = (c.Avatars() / (jid + ".j")).string();
            for (const char* form : {".jpg", ".thumb"})
                EXPECT_NE(std::find(files.begin(), files.end(), std::vector<std::string>{stem + form, local}),
                          files.end())
                    << stem << form;
        }
    }
}

namespace {

// Rows of the older schema beside the real ones: texts received and sent at a
// millisecond, a message a group admin deleted, and a group's subject changes
// with and without the new subject.
const char* const kOldSchemaRows = R"(
    UPDATE chat SET subject = 'Stammtisch' WHERE _id = 9002;
    INSERT INTO messages (key_remote_jid, key_from_me, key_id, status, data, timestamp, media_wa_type, media_size,
                          origin, latitude, longitude, remote_resource, received_timestamp, recipient_count, starred)
    VALUES
        ('0-Text@s.whatsapp.net', 0, 'o-ms', 0, 'received at .123', 1612123200123, '0', 0, 1, 0, 0, '',
         1612123200123, 0, 0),
        ('0-Text@s.whatsapp.net', 1, 'o-sent', 4, 'sent at .456', 1612123200456, '0', 0, 1, 0, 0, '',
         1612123200456, 0, 0),
        ('0-Text@s.whatsapp.net', 0, 'o-64', 0, NULL, 1612123200500, '64', 0, 0, 0, 0, '', 1612123200500, 0, 0),
        ('4917612345000-1234567890@g.us', 0, 'o-subject', 6, NULL, 1612123300000, '0', 11, 0, 0, 0,
         '4917612345000@s.whatsapp.net', 1612123300000, 0, 0),
        ('4917612345000-1234567890@g.us', 0, 'o-subject2', 6, 'Neuer Name', 1612123300500, '0', 11, 0, 0, 0,
         '4917612345000@s.whatsapp.net', 1612123300500, 0, 0);
)";

// The same in the newer schema, with a live location, a picture's caption and
// a voice note whose file name without an extension runs to 200,000
// characters (a name test that recursed per character ended the process).
const char* const kNewSchemaExtraRows = R"(
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                         message_type, text_data, starred, origin) VALUES
        (101, 10, 0, 'n-ms', NULL, 0, 1612123299123, 1612123299123, 0, 'received at .123', 0, 1),
        (102, 10, 1, 'n-sent', NULL, 4, 1612123299456, 1612123299456, 0, 'sent at .456', 0, 0),
        (103, 10, 0, 'n-64', NULL, 0, 1612123299500, 1612123299500, 64, NULL, 0, 0),
        (104, 10, 0, 'n-live', NULL, 0, 1612123299600, 1612123299600, 16, NULL, 0, 0),
        (105, 10, 0, 'n-caption', NULL, 0, 1612123299700, 1612123299700, 1, 'a caption', 0, 0),
        (106, 12, 0, 'n-subject', 2, 0, 1612123499000, 1612123499000, 7, NULL, 0, 0),
        (107, 12, 0, 'n-subject2', 2, 0, 1612123499500, 1612123499500, 7, 'Family 2.0', 0, 0),
        (108, 10, 0, 'n-long-voice', NULL, 0, 1612123299800, 1612123299800, 2, NULL, 0, 0);
    INSERT INTO message_system (message_row_id, action_type) VALUES (106, 11), (107, 11);
    INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude)
        VALUES (104, 10, 48.137154, 11.576124);
    INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, mime_type, media_duration)
        VALUES (105, 10, 'Media/WhatsApp Images/IMG-20210131-WA0105.jpg', 1234, 'image/jpeg', 0),
               (108, 10, 'Media/WhatsApp Voice Notes/' || replace(hex(zeroblob(100000)), '0', 'a'), 10,
                'audio/ogg', 1);
)";

}  // namespace

TEST(LegacyAn2iosFidelity, WhatTheSourceHoldsArrivesWhereReadersLook) {
    REQUIRE_REAL_STORES();
    // Per message (by key id): an expression over its row `m` and its media
    // item `i` (ifnull'ed to 'none' where it has none), and its value.
    struct Case {
        const char* key;
        const char* what;
        const char* value;
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> build;
        std::vector<Case> cases;
    } sources[] = {
        {"older schema",
         [](const fs::path& store) {
             BuildReal2021Store(store, true);
             StoreFromSql(store, kOldSchemaRows);
         },
         {
             // Times to the millisecond, sent and received alike.
             {"o-ms", "printf('%s %.3f %.3f', typeof(m.ZMESSAGEDATE), m.ZMESSAGEDATE, m.ZSENTDATE)",
              "real 633816000.123 633816000.123"},
             {"o-sent", "printf('%.3f', m.ZMESSAGEDATE)", "633816000.456"},
             // No media item for a plain text, however its "origin" reads.
             {"o-ms", "ifnull(m.ZMEDIAITEM, 'none')", "none"},
             {"o-sent", "ifnull(m.ZMEDIAITEM, 'none')", "none"},
             {"keyId-0002-001", "ifnull(m.ZMEDIAITEM, 'none')", "none"},
             // A message an admin deleted reads as deleted.
             {"o-64", "m.ZMESSAGETYPE", "14"},
             // Live locations keep their positions (and caption).
             {"keyId-1600-001", "printf('%.7f %.7f %s', i.ZLATITUDE, i.ZLONGITUDE, i.ZTITLE)",
              "52.5185522 13.3673292 Test"},
             {"keyId-1600-002", "printf('%.7f %.7f', i.ZLATITUDE, i.ZLONGITUDE)", "38.8976502 -77.0452728"},
             // A picture's caption where the readers take it from.
             {"keyId-0101-002", "i.ZTITLE", "Image with Caption"},
             // A subject change without the new subject gets no text, not
             // the group's present subject; one with it keeps it.
             {"o-subject", "printf('%d %s', m.ZGROUPEVENTTYPE, ifnull(m.ZTEXT, 'NULL'))", "12 NULL"},
             {"o-subject2", "printf('%d %s', m.ZGROUPEVENTTYPE, ifnull(m.ZTEXT, 'NULL'))", "12 Neuer Name"},
         }},
        {"newer schema",
         [](const fs::path& store) { BuildNewSchemaStore(store, kNewSchemaExtraRows); },
         {
             {"n-ms", "printf('%s %.3f %.3f', typeof(m.ZMESSAGEDATE), m.ZMESSAGEDATE, m.ZSENTDATE)",
              "real 633816099.123 633816099.123"},
             {"n-sent", "printf('%.3f', m.ZMESSAGEDATE)", "633816099.456"},
             {"n-ms", "ifnull(m.ZMEDIAITEM, 'none')", "none"},
             {"n-sent", "ifnull(m.ZMEDIAITEM, 'none')", "none"},
             {"a1", "ifnull(m.ZMEDIAITEM, 'none')", "none"},
             {"n-64", "m.ZMESSAGETYPE", "14"},
             {"n-live", "printf('%d %.6f %.6f', m.ZMESSAGETYPE, i.ZLATITUDE, i.ZLONGITUDE)",
              "5 48.137154 11.576124"},
             {"n-caption", "printf('%d %s', m.ZMESSAGETYPE, i.ZTITLE)", "1 a caption"},
             {"n-subject", "printf('%d %s', m.ZGROUPEVENTTYPE, ifnull(m.ZTEXT, 'NULL'))", "12 NULL"},
             {"n-subject2", "printf('%d %s', m.ZGROUPEVENTTYPE, ifnull(m.ZTEXT, 'NULL'))", "12 Family 2.0"},
             {"n-long-voice", "printf('%d %d', m.ZMESSAGETYPE, i.ZMEDIALOCALPATH LIKE 'Media/%')", "3 1"},
         }},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        Conversion c;
        source.build(c.store);
        ASSERT_EQ(c.Run(), 0u);
        ExpectStoreSound(c.Target(), c.out / "metadata.plist");
        Db ios(c.Target(), true);
        for (const Case& test : source.cases) {
            EXPECT_EQ(ios.Rows(std::string("SELECT ") + test.what +
                               " FROM ZWAMESSAGE m LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE "
                               "m.ZSTANZAID = '" + test.key + "'"),
                      Rows{{test.value}})
                << test.key << ": " << test.what;
        }
        // Not one media item of a text holds nothing but its link to it.
        EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE m ON m.Z_PK = i.ZMESSAGE WHERE "
                          "m.ZMESSAGETYPE = 0 AND i.ZMETADATA IS NULL AND i.ZMEDIAURL IS NULL AND "
                          "i.ZMEDIALOCALPATH IS NULL AND i.ZXMPPTHUMBPATH IS NULL"),
                  0);
    }
}
