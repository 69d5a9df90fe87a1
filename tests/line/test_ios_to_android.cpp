// RestoreLine type 1 through the export: an iTunes-style backup holding a LINE
// history becomes naver_line and its attachment map. Both sides are read with
// plain SQL, as an independent reader would: ZSENDER NULL and from_mid NULL mean
// sent by the account; ZTIMESTAMP and created_time are Unix milliseconds.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <set>
#include <tuple>

#include "IosLineBackupFixture.h"
#include "KilledRunSupport.h"
#include "LineRequestSupport.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;
using namespace linetest;

namespace {

// Builds an iTunes-style backup around a small LINE history, converts it to an Android naver_line
// store with its attachment map, and compares the two. The fixture writes the iOS stores into a
// stage folder, adds them and four attachments to the backup, and Run() then sends the request
// through the library's exported function. A test must call Build() before Run() and set
// extraTexts before Build(). The tests cover the converted history, unreadable and rearranged
// backups, existing output, stopped, failing and killed runs, and the command-line host that later
// re-keys the map.
constexpr int64_t T = 1700000000000;
// Added to the time of the failed message 18 and taken off again when the expected history is
// computed. The sum, about 2.3e18, still fits a signed 64-bit number.
constexpr int64_t kRaised = 2305844000000000000LL;
// A key of the attachment map is this folder, the chat id, "/messages/" and a name made from the
// Android row id.
const std::string kDevice = "/sdcard/Android/data/jp.naver.line.android/files/chats/";

// One ZMESSAGE row, filled by position from the table in Build(). Inserting or moving a field
// shifts the values in all the rows of that table.
struct Message {
    int pk;
    int chat;    // ZCHAT (0: NULL)
    int sender;  // ZSENDER (0: NULL, sent by the account)
    int contentType;
    int sendStatus;
    int64_t time;
    // Only borrowed: one row points into longText, so that string has to live and stay unchanged
    // as long as the rows are used.
    const char* text;  // null: NULL
    const char* serverId;
    // Not only a place. A picture keeps its width and height here (640 and 480), and a voice
    // message keeps its duration in the latitude (12900).
    double latitude, longitude;
    const char* blob;  // archive name, "bad" for bytes that are no list, null for none
};

// The backup of account `account`: chats with Alice (1), the group "Family" (2),
// the memo chat (3), Carol without messages (4) and a chat whose id would climb
// out of its folder (5).
struct IosLineBackup {
    // Declared first because backup, out and temp are initialised from it in declaration order. It
    // is also destroyed after them.
    TempDir dir;
    BackupBuilder backup{dir / "backup"};
    fs::path out = dir / "out";
    fs::path temp = dir / "temp";
    const std::string account = Mid('a'), alice = Mid('1'), bob = Mid('2'), carol = Mid('3');
    // The groups oldFriends and lost have no chat; they exist in the group store alone and must
    // still reach the Android groups table.
    const std::string family = "c" + std::string(32, '9'), oldFriends = "c" + std::string(32, '8'),
                      lost = "c" + std::string(32, '7');
    const std::string escape = "../escape";
    // 4990 letters, a space and two blossoms of four bytes each make 4999 bytes. A text cut short
    // or broken inside a character would differ in the history comparison.
    const std::string longText = std::string(4990, 'x') + " 🌸🌸";
    std::map<std::string, std::string> blobs;
    fs::path picture, thumb, file, voice;
    std::vector<Message> messages;
    // Read by Build(), so a value set afterwards has no effect.
    int extraTexts = 0;  // plain texts of Alice's chat added after the others

    // Ends in a slash because callers append the file name directly.
    std::string Attachments(const std::string& chat) const {
        return std::string(kPrivateStore) + AccountFolder(account) + "/Message Attachments/" + chat + "/";
    }
    std::string Thumbnails(const std::string& chat) const {
        return std::string(kPrivateStore) + AccountFolder(account) + "/Message Thumbnails/" + chat + "/";
    }

    // Writes each store as an SQLite file, then copies the finished bytes into the backup. An
    // ASSERT in here leaves only this method, which is why the tests look at HasFatalFailure()
    // right after calling it.
    void Build() {
        // Seven archives: sticker, image, file, call, reply_mention, system and contact. "bad" is
        // not among them and is handled where the rows are written.
        blobs = MakeArchives(dir);
        ASSERT_EQ(blobs.size(), 7u) << "python3 with plistlib is needed to write the archives";
        // Nineteen rows, ordered by chat. Message 60 belongs to no chat, so 18 are left for the
        // converted history. Where an attachment is stored, the server id (9001 to 9003) is what
        // ties the row to its file.
        messages = {
            {10, 1, 1, 0, 3, T + 10000, "Hello 🌸 \"quoted\" 'single'", "8010", 0, 0, nullptr},
            {11, 1, 0, 0, 3, T + 11000, longText.c_str(), "8011", 0, 0, nullptr},
            {12, 1, 1, 7, 3, T + 12000, nullptr, "8012", 0, 0, "sticker"},
            {13, 1, 0, 1, 3, T + 13000, nullptr, "9001", 640, 480, "image"},
            {14, 1, 1, 100, 3, T + 14000, "Tokyo Station\t1 Chome Marunouchi", "8014", 35.681236, 139.767125, nullptr},
            {15, 1, 0, 14, 3, T + 15000, nullptr, "9002", 0, 0, "file"},
            {16, 1, 1, 3, 3, T + 16000, nullptr, "9003", 12900, 0, nullptr},
            {17, 1, 0, 6, 3, T + 17000, nullptr, "8017", 0, 0, "call"},
            {18, 1, 0, 0, 4, T + 18000 + kRaised, "did not go out", "", 0, 0, nullptr},
            {19, 1, 0, 0, 2, T + 19000, "still sending", "8019", 0, 0, nullptr},
            {20, 1, 1, 0, 3, T + 20000, "@Alice see above", "8020", 0, 0, "reply_mention"},
            {30, 2, 2, 0, 3, T + 30000, "שלום עולם", "8030", 0, 0, nullptr},
            {31, 2, 0, 18, 3, T + 31000, nullptr, "8031", 0, 0, "system"},
            {32, 2, 2, 13, 3, T + 32000, nullptr, "8032", 0, 0, "contact"},
            {33, 2, 2, 0, 3, T + 33000, "a row whose metadata is no list", "8033", 0, 0, "bad"},
            {34, 2, 0, 0, 3, T + 34000, nullptr, "8034", 0, 0, "system"},
            {40, 3, 0, 0, 3, T + 40000, "note to self", "8040", 0, 0, nullptr},
            {50, 5, 0, 1, 3, T + 50000, nullptr, "9050", 10, 10, "image"},
            {60, 0, 1, 0, 3, T + 60000, "no chat", "8060", 0, 0, nullptr},
        };
        // These rows get ids from 1000 on and later times than the rest, so they collide with none
        // of the rows above.
        for (int i = 0; i < extraTexts; ++i)
            messages.push_back({1000 + i, 1, 1, 0, 3, T + 100000 + i, "more", "x", 0, 0, nullptr});

        const fs::path stage = dir / "stage";
        fs::create_directories(stage);
        // The stage copy stays in place after it was added to the backup; the history test reads
        // it to work out what to expect.
        const fs::path line = stage / "Line.sqlite";
        StoreFromSql(line, kLineStoreSql);
        {
            Db db(line);
            // The chat's date goes through CoreDataDate, whereas message times are stored as plain
            // Unix milliseconds. The two columns must not be given the same kind of value.
            auto chat = [&](int pk, int type, const std::string& mid, int unread, int64_t updatedMs) {
                db.Exec("INSERT INTO ZCHAT (Z_PK, Z_ENT, Z_OPT, ZALERT, ZLIVE, ZTYPE, ZUNREAD, ZREADUPTOMESSAGEID, "
                        "ZLASTUPDATED, ZLASTMESSAGE, ZMID) VALUES (" +
                        std::to_string(pk) + ", 1, 1, 1, 0, " + std::to_string(type) + ", " + std::to_string(unread) +
                        ", 8010, " + std::to_string(CoreDataDate(updatedMs)) + ", 'last', " + SqlText(mid) + ")");
            };
            // Two unread of the chat's 11 messages, which is why 9 are expected as read on the
            // Android side.
            chat(1, 0, alice, 2, T + 20000);
            chat(2, 2, family, 0, T + 34000);
            // The memo chat is the one whose id is the account's own.
            chat(3, 100, account, 0, T + 40000);
            chat(4, 0, carol, 0, T);
            // Its only message is a picture for which no file is added to the backup, so the
            // attachment map has no entry for it.
            chat(5, 0, escape, 0, T + 50000);
            auto user = [&](int pk, const std::string& mid, const std::string& name) {
                db.Exec("INSERT INTO ZUSER (Z_PK, Z_ENT, Z_OPT, ZISFRIEND, ZMID, ZNAME, ZSTATUSMESSAGE, ZPICTUREURL, "
                        "ZSTATUSUPDATEDAT) VALUES (" +
                        std::to_string(pk) + ", 12, 1, 1, " + SqlText(mid) + ", " + SqlText(name) + ", 'status', '/p/" + mid +
                        "', 700000000)");
            };
            // The row numbers 1 to 3 are what the sender column of the message table refers to.
            // The account has no row here; its own messages have a NULL sender.
            user(1, alice, "Alice 🌸");
            user(2, bob, "בוב");
            user(3, carol, "Carol");
            for (const Message& m : messages) {
                const std::string* blob = nullptr;
                // Static because blob points to it after this statement; a temporary string would
                // be gone by the time the row is written.
                static const std::string kBad = "this is no property list";
                if (m.blob) blob = std::string(m.blob) == "bad" ? &kBad : &blobs.at(m.blob);
                // Row numbers start at 1, so 0 is free to stand for a missing reference.
                auto orNull = [](int v) { return v ? std::to_string(v) : std::string("NULL"); };
                // The metadata goes in through the statement's one placeholder, and its pointer
                // stays null for rows without any. std::to_string writes six decimals, just enough
                // for 35.681236 to arrive as 35681236 microdegrees.
                ExecWithBlob(db.handle(),
                             "INSERT INTO ZMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCONTENTTYPE, ZREADCOUNT, ZSENDSTATUS, "
                             "ZTIMESTAMP, ZCHAT, ZSENDER, ZLATITUDE, ZLONGITUDE, ZID, ZTEXT, ZCONTENTMETADATA) VALUES (" +
                                 std::to_string(m.pk) + ", 5, 1, " + std::to_string(m.contentType) + ", 1, " +
                                 std::to_string(m.sendStatus) + ", " + std::to_string(m.time) + ", " + orNull(m.chat) +
                                 ", " + orNull(m.sender) + ", " + std::to_string(m.latitude) + ", " +
                                 std::to_string(m.longitude) + ", " + SqlText(m.serverId) + ", " +
                                 (m.text ? SqlText(m.text) : std::string("NULL")) + ", ?)",
                             blob);
            }
        }
        const fs::path groups = stage / "UnifiedGroup.sqlite";
        StoreFromSql(groups, kGroupStoreSql);
        {
            Db db(groups);
            // Numbers Alice 1, Bob 2 and Carol 3. The creator and member columns below refer to
            // these rows and not to ZUSER.
            db.Exec("INSERT INTO ZUNIFIEDGROUPUSER VALUES (1, 2, 1, " + SqlText(alice) + "), (2, 2, 1, " + SqlText(bob) +
                    "), (3, 2, 1, " + SqlText(carol) + ")");
            // The creator is pasted in as SQL, so it is either the number of a group user or the
            // word NULL.
            auto group = [&](int pk, const std::string& id, const std::string& name, const std::string& creator,
                             int64_t createdMs) {
                db.Exec("INSERT INTO ZUNIFIEDGROUP (Z_PK, Z_ENT, Z_OPT, ZISACCEPTED, ZISAUTONAME, ZMEMBERSCOUNT, "
                        "ZTYPE, ZCREATORCHATUSER, ZCREATEDTIME, ZID, ZNAME, ZPICTURESTATUS, ZISPENALIZED) VALUES (" +
                        std::to_string(pk) + ", 1, 1, 1, 0, 0, 1, " + creator + ", " + std::to_string(createdMs) +
                        ", " + SqlText(id) + ", " + SqlText(name) + ", '0h1a2b', 0)");
            };
            group(1, family, "Family 👨‍👩‍👧", "2", 1690000000000);
            group(2, oldFriends, "Old friends", "NULL", 1680000000123);
            // No group user has number 99, so this group must arrive without a creator, like the
            // one whose creator is NULL.
            group(3, lost, "Lost creator", "99", 1670000000000);
            // Pairs of group and user: Family has Bob, Alice and Carol, Old friends has Alice, and
            // the third group has nobody.
            db.Exec("INSERT INTO Z_1MEMBERCHATUSERS VALUES (1, 2), (1, 1), (1, 3), (2, 1)");
        }
        const fs::path ext = stage / "MessageExt.sqlite";
        StoreFromSql(ext, "CREATE TABLE ZREACTION (Z_PK INTEGER PRIMARY KEY, ZMESSAGEID VARCHAR, ZTYPE INTEGER);"
                          "INSERT INTO ZREACTION VALUES (1, '8010', 2);");

        // The account is found through this list: a later case replaces it with one that has no
        // mid, and the run then fails.
        backup.AddFile(kGroupDomain, "Library/Preferences/group.com.linecorp.line.plist", PreferencesList(account));
        backup.AddFile(kGroupDomain, StoreRelative(account, "Line.sqlite"), ReadFile(line));
        backup.AddFile(kGroupDomain, StoreRelative(account, "UnifiedGroup.sqlite"), ReadFile(groups));
        backup.AddFile(kGroupDomain, StoreRelative(account, "MessageExt.sqlite"), ReadFile(ext));
        // Attachments are named by server id, not row id: 9001 belongs to message 13, 9002 to 15
        // and 9003 to 16. AddFile returns where the copy is stored, which the map's local paths
        // are compared with.
        picture = backup.AddFile(kGroupDomain, Attachments(alice) + "9001.jpg", "jpeg bytes");
        thumb = backup.AddFile(kGroupDomain, Thumbnails(alice) + "9001.thumb", "thumb bytes");
        file = backup.AddFile(kGroupDomain, Attachments(alice) + "9002_report.pdf", "pdf bytes");
        voice = backup.AddFile(kGroupDomain, Attachments(alice) + "9003.mp4", "voice bytes");
        backup.AddFile("AppDomain-jp.naver.line", "Library/Preferences/jp.naver.line.plist", "other");
        // Comes after the last AddFile, so that the manifest can cover all the files.
        backup.WriteManifest();
    }

    uint32_t Run(ProgressRecord* progress = nullptr) {
        // The request holds bare pointers, so these strings need names that outlive the call; a
        // c_str() of a temporary would dangle.
        const std::string in = backup.folder().string(), o = out.string(), t = temp.string();
        // The braces zero the fields that are not set below, among them the out_data and out_len
        // checked at the end.
        RestoreParam request{};
        request.type = 1;
        request.in_folder = in.c_str();
        request.out_folder = o.c_str();
        request.temp_folder = t.c_str();
        request.progress = &RecordProgress;
        // Lives until Run() returns, so the reports made during the call can reach the caller's
        // record.
        RecordingProgress recording(progress);
        const uint32_t result = RestoreLine(&request);
        EXPECT_EQ(request.out_data, nullptr);
        EXPECT_EQ(request.out_len, 0);
        return result;
    }
};

// (chat, id) -> (sender or "NULL", text or "NULL", time)
using MessageKey = std::pair<std::string, std::string>;
using MessageValue = std::tuple<std::string, std::string, int64_t>;

}  // namespace

TEST(LineIosToAndroid, ConvertsABackupsHistory) {
    REQUIRE_MANIFEST_SCHEMA();
    IosLineBackup source;
    source.Build();
    if (HasFatalFailure()) return;
    // Taken before the run, to be compared with the same folder afterwards. Opening an SQLite
    // store can create side files, which would show up here.
    const auto backupBefore = TreeState(source.backup.folder());
    ProgressRecord seen;
    ASSERT_EQ(source.Run(&seen), ResultCode::kSuccess);
    const std::vector<int32_t> kinds = seen.Kinds();
    const std::vector<double> progress = seen.Currents();

    // The backup is as it was, without a log or shared-memory file anywhere.
    EXPECT_EQ(TreeState(source.backup.folder()), backupBefore);
    ExpectNoLogFiles(source.backup.folder());
    ASSERT_FALSE(kinds.empty());
    // A report of kind 0 opens the run and one of kind 2 closes it.
    EXPECT_EQ(kinds.front(), 0);
    EXPECT_EQ(kinds.back(), 2);
    EXPECT_EQ(progress.back(), 100);
    // Equal neighbours are allowed; only a step backwards fails.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]) << i;

    const fs::path naverLine = source.out / "naver_line";
    ASSERT_TRUE(fs::is_regular_file(naverLine));
    Db android(naverLine, true);
    EXPECT_EQ(android.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(android.Text("PRAGMA encoding"), "UTF-8");
    // sqlite_sequence is SQLite's own table and is left out of the count.
    EXPECT_EQ(android.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence'"), 23);

    // Every message once in its chat with its text, sender and time, on both sides.
    std::map<MessageKey, MessageValue> expected;
    {
        Db ios(source.dir / "stage" / "Line.sqlite", true);
        // The expected history is worked out from the iOS store itself. The left join on users
        // keeps the account's messages, whose sender then reads "NULL", and the last condition
        // drops message 60, which has no chat.
        for (const auto& row : ios.Rows("SELECT C.ZMID, M.Z_PK, U.ZMID, M.ZTEXT, M.ZTIMESTAMP, M.ZSENDSTATUS, "
                                        "M.ZCONTENTTYPE FROM ZMESSAGE M LEFT JOIN ZUSER U ON M.ZSENDER = U.Z_PK "
                                        "LEFT JOIN ZCHAT C ON M.ZCHAT = C.Z_PK WHERE C.Z_PK IS NOT NULL")) {
            int64_t time = std::stoll(row[4]);
            if (row[5] == "4" && time >= kRaised) time -= kRaised;  // how iOS keeps a failed message's time
            const std::string text = row[6] == "100" ? "NULL" : row[3];  // a location's text is its place
            expected[{row[0], row[1]}] = {row[2], text, time};
        }
    }
    // The text message carrying a system message's arguments names its member as sender.
    std::get<0>(expected[{source.family, "34"}]) = source.carol;
    std::map<MessageKey, MessageValue> converted;
    for (const auto& row :
         android.Rows("SELECT chat_id, id, from_mid, content, CAST(created_time AS INTEGER) FROM chat_history")) {
        // emplace refuses a key that is already there, so a message written twice fails here and
        // does not vanish in the map.
        EXPECT_TRUE(converted.emplace(MessageKey{row[0], row[1]}, MessageValue{row[2], row[3], std::stoll(row[4])})
                        .second);
    }
    // Comparing whole maps also catches a message that is missing or was added.
    EXPECT_EQ(converted, expected);
    // Guards against both sides being equally incomplete: 19 rows less the one without a chat.
    EXPECT_EQ(expected.size(), 18u);

    auto text = [&](const std::string& sql) { return android.Text(sql); };
    auto parameter = [&](int id) { return text("SELECT parameter FROM chat_history WHERE id = " + std::to_string(id)); };
    // Sticker and call keep their metadata; a call is a call.
    EXPECT_NE(parameter(12).find("STKID\t52002734\t"), std::string::npos) << parameter(12);
    EXPECT_NE(parameter(12).find("STKPKGID\t11537\t"), std::string::npos);
    EXPECT_NE(parameter(17).find("DURATION\t65000\t"), std::string::npos) << parameter(17);
    EXPECT_NE(parameter(17).find("RESULT\tNORMAL\t"), std::string::npos);
    EXPECT_NE(parameter(17).find("CAUSE\t16\t"), std::string::npos);
    // iOS content type 6 becomes attachment type 6 with message type 4.
    EXPECT_EQ(text("SELECT attachement_type || '/' || type FROM chat_history WHERE id = 17"), "6/4");
    // The duration of a voice message comes from the latitude column, here 12900; the row has no
    // metadata at all.
    EXPECT_EQ(parameter(16), "DURATION\t12900");
    EXPECT_EQ(parameter(15).find("FILE_NAME\treport.pdf\t") != std::string::npos, true) << parameter(15);
    // The location keeps its microdegrees; its place goes to name and address.
    EXPECT_EQ(text("SELECT location_latitude || ',' || location_longitude || '|' || location_name || '|' || "
                   "location_address FROM chat_history WHERE id = 14"),
              "35681236,139767125|Tokyo Station|1 Chome Marunouchi");
    // A picture: its size, and its media information as JSON the app can parse.
    EXPECT_EQ(text("SELECT attachement_image || ' ' || attachement_image_width || 'x' || attachement_image_height "
                   "FROM chat_history WHERE id = 13"),
              "1 640x480");
    const std::string media = parameter(13);
    const std::string mediaKey = "MEDIA_CONTENT_INFO\t";
    ASSERT_NE(media.find(mediaKey), std::string::npos) << media;
    // The value runs from behind the key's tab to the next tab, and is cut out to be parsed on its
    // own.
    const size_t start = media.find(mediaKey) + mediaKey.size();
    const Json::Value info = ParseStrictJson(media.substr(start, media.find('\t', start) - start));
    EXPECT_TRUE(info["onObs"].asBool());
    EXPECT_EQ(info["category"].asString(), "original");
    EXPECT_EQ(info["fileSize"].asInt(), 12345);
    EXPECT_FALSE(info.isMember("resized"));
    // A reply with a mention.
    const std::string reply = parameter(20);
    // The replied-to message is named by its server id: 9001 is the picture, message 13.
    EXPECT_NE(reply.find("message_relation_server_message_id\t9001\t"), std::string::npos) << reply;
    const size_t mention = reply.find("MENTION\t") + 8;
    const Json::Value mentions = ParseStrictJson(reply.substr(mention, reply.find('\t', mention) - mention));
    ASSERT_EQ(mentions["MENTIONEES"].size(), 1u);
    EXPECT_EQ(mentions["MENTIONEES"][0]["M"].asString(), source.alice);
    // "@Alice" covers the characters from 0 up to 6.
    EXPECT_EQ(mentions["MENTIONEES"][0]["E"].asString(), "6");
    // A system event keeps its arguments; a row whose metadata is no list keeps its message.
    EXPECT_NE(parameter(31).find("LOC_ARGS\t" + source.carol + "\t"), std::string::npos) << parameter(31);
    EXPECT_EQ(text("SELECT attachement_type || '/' || type FROM chat_history WHERE id = 31"), "18/13");
    // A parameter that is NULL is expected for the unreadable metadata, not an empty text.
    EXPECT_EQ(text("SELECT COALESCE(parameter, 'NULL') FROM chat_history WHERE id = 33"), "NULL");
    EXPECT_NE(parameter(32).find("displayName\tDave\t"), std::string::npos);
    // Send states: failed, sending, sent.
    EXPECT_EQ(text("SELECT status || '/' || delivered_time FROM chat_history WHERE id = 18"), "4/0");
    EXPECT_EQ(text("SELECT status || '/' || type FROM chat_history WHERE id = 10"), "3/1");
    // Message 18 had an empty server id, so one is made from an underscore and the row id.
    EXPECT_EQ(text("SELECT server_id FROM chat_history WHERE id = 18"), "_18");
    // The memo chat: its messages are the account's own.
    EXPECT_EQ(text("SELECT type FROM chat_history WHERE id = 40"), "33");

    // Chats.
    EXPECT_EQ(android.Rows("SELECT chat_id, type, message_count, read_message_count, owner_mid, "
                           "CAST(last_created_time AS INTEGER), last_message_display_time FROM chat ORDER BY chat_id"),
              (std::vector<std::vector<std::string>>{
                  {source.escape, "1", "1", "1", source.account, std::to_string(T + 50000), std::to_string(T + 50000)},
                  {source.family, "3", "5", "5", source.account, std::to_string(T + 34000), std::to_string(T + 34000)},
                  {source.alice, "1", "11", "9", source.account, std::to_string(T + 20000), std::to_string(T + 20000)},
                  {source.carol, "1", "0", "0", source.account, std::to_string(T), "NULL"},
                  {source.account, "1", "1", "1", source.account, std::to_string(T + 40000), std::to_string(T + 40000)},
              }));
    // Contacts keep their names.
    EXPECT_EQ(android.Rows("SELECT m_id, name, server_name FROM contacts ORDER BY m_id"),
              (std::vector<std::vector<std::string>>{{source.alice, "Alice 🌸", "Alice 🌸"},
                                                     {source.bob, "בוב", "בוב"},
                                                     {source.carol, "Carol", "Carol"}}));
    // Groups keep name, creator, creation time and their members.
    EXPECT_EQ(android.Rows("SELECT id, name, COALESCE(creator, 'NULL'), created_time FROM groups ORDER BY id"),
              (std::vector<std::vector<std::string>>{{source.lost, "Lost creator", "NULL", "1670000000000"},
                                                     {source.oldFriends, "Old friends", "NULL", "1680000000123"},
                                                     {source.family, "Family 👨‍👩‍👧", source.bob, "1690000000000"}}));
    // The third group has no members and gives no rows, yet it is still present in the groups
    // above.
    EXPECT_EQ(android.Rows("SELECT id, m_id, is_accepted FROM membership ORDER BY id, m_id"),
              (std::vector<std::vector<std::string>>{{source.oldFriends, source.alice, "1"},
                                                     {source.family, source.alice, "1"},
                                                     {source.family, source.bob, "1"},
                                                     {source.family, source.carol, "1"}}));

    // The map: every picture, thumbnail, file and voice message with its stored copy.
    const Json::Value map = ParseStrictJson(ReadFile(source.out / "Android_iOS_AttachmentMap.json"));
    EXPECT_EQ(map["account_mid"].asString(), source.account);
    std::map<std::string, std::string> entries;
    for (const Json::Value& entry : map["list"]) entries[entry["android_path"].asString()] = entry["local_path"].asString();
    const std::string chat = kDevice + source.alice + "/messages/";
    // The Android names use the row id: plain for pictures and files, with ".thumb" for a
    // thumbnail, and "voice_16.aac" for a voice message although its stored copy was an mp4.
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{chat + "13", source.picture.string()},
                                                           {chat + "13.thumb", source.thumb.string()},
                                                           {chat + "15", source.file.string()},
                                                           {chat + "voice_16.aac", source.voice.string()}}));
}

// Each case damages one part of a fresh backup and expects its own result code and log line.
// Common to them all is that no naver_line appears and the backup stays as the case left it.
TEST(LineIosToAndroid, BackupsThatCannotBeRead) {
    REQUIRE_MANIFEST_SCHEMA();
    struct Case {
        const char* label;
        // Called after Build(), so it can overwrite or remove a finished copy in the backup.
        std::function<void(IosLineBackup&)> spoil;
        uint32_t code;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"no Manifest.db", [](IosLineBackup& b) { fs::remove(b.backup.folder() / "Manifest.db"); },
         ResultCode::kNotFound, "not exist."},
        {"preferences without a mid",
         [](IosLineBackup& b) {
             Plist::Dictionary preferences;
             // A valid property list, but with nothing in it that names an account.
             preferences["badge"] = int64_t(1);
             // The backup keeps files under names of its own, so the path in the domain has to be
             // translated to the stored one.
             WriteFile(b.backup.StoredPath(kGroupDomain, "Library/Preferences/group.com.linecorp.line.plist"),
                       plisttest::WriteBinary(preferences));
         },
         ResultCode::kQueryFailed, "name no account"},
        {"preferences that are no list",
         [](IosLineBackup& b) {
             WriteFile(b.backup.StoredPath(kGroupDomain, "Library/Preferences/group.com.linecorp.line.plist"),
                       "garbage");
         },
         ResultCode::kQueryFailed, "cannot be read"},
        {"a store that is no SQLite store",
         [](IosLineBackup& b) {
             // Line.sqlite stays readable here: one bad store among the several is enough to fail
             // the run.
             WriteFile(b.backup.StoredPath(kGroupDomain, StoreRelative(b.account, "UnifiedGroup.sqlite")), "garbage");
         },
         ResultCode::kStoreOpenFailed, "open failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IosLineBackup source;
        source.Build();
        if (HasFatalFailure()) return;
        c.spoil(source);
        // Taken after the damage was done, so that only changes made by the run count.
        const auto before = TreeState(source.backup.folder());
        // The log also holds the lines of earlier runs; the offset limits the search to what this
        // one writes.
        const size_t offset = LogSize();
        EXPECT_EQ(source.Run(), c.code);
        EXPECT_NE(LogSince(offset).find(c.logLine), std::string::npos) << LogSince(offset);
        EXPECT_NE(LogSince(offset).find("Parser init failed"), std::string::npos);
        EXPECT_FALSE(fs::exists(source.out / "naver_line")) << "nothing is written when the source cannot be read";
        EXPECT_EQ(TreeState(source.backup.folder()), before);
    }
}

TEST(LineIosToAndroid, ReadsAFlatBackupAndOneUnderSnapshot) {
    REQUIRE_MANIFEST_SCHEMA();
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "Snapshot" : "flat");
        IosLineBackup source;
        source.Build();
        if (HasFatalFailure()) return;
        // Move every stored copy out of its two-character folder (and, for the
        // second case, the whole backup into "Snapshot").
        const fs::path root = source.backup.folder();
        const fs::path target = snapshot ? root / "Snapshot" : root;
        fs::create_directories(target);
        std::vector<fs::path> folders;
        // The folders are gathered first, because moving files while walking a directory leaves it
        // open what the walk still sees. "Snapshot" has to be passed over: it was created just
        // above and is the target, not a source.
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory() && entry.path().filename() != "Snapshot") folders.push_back(entry.path());
        for (const fs::path& folder : folders) {
            std::vector<fs::path> stored;
            for (const auto& entry : fs::directory_iterator(folder)) stored.push_back(entry.path());
            for (const fs::path& path : stored) fs::rename(path, target / path.filename());
            // Removes only an empty folder and throws otherwise, so a file left behind would not
            // go unnoticed.
            fs::remove(folder);
        }
        // The manifest has to sit next to the stored copies, so it moves with them.
        if (snapshot) fs::rename(root / "Manifest.db", target / "Manifest.db");
        ASSERT_EQ(source.Run(), ResultCode::kSuccess);
        Db android(source.out / "naver_line", true);
        EXPECT_EQ(android.Int("SELECT COUNT(*) FROM chat_history"), 18);
        const Json::Value map = ParseStrictJson(ReadFile(source.out / "Android_iOS_AttachmentMap.json"));
        // The picture, the thumbnail, the file and the voice message. Each local path is then
        // checked to exist, which shows that it points to the rearranged place and not to the
        // two-character folder.
        ASSERT_EQ(map["list"].size(), 4u);
        for (const Json::Value& entry : map["list"])
            EXPECT_TRUE(fs::is_regular_file(entry["local_path"].asString())) << entry["local_path"].asString();
    }
}

// Covers what may already be at the output path: a folder makes the run fail and keeps its
// contents, whereas a plain file is replaced.
TEST(LineIosToAndroid, LeavesAnythingButAStoreFileInTheOutputFolderAlone) {
    REQUIRE_MANIFEST_SCHEMA();
    IosLineBackup source;
    source.Build();
    if (HasFatalFailure()) return;
    // A folder of the user's where the store would go.
    fs::create_directories(source.out / "naver_line" / "keep");
    WriteFile(source.out / "naver_line" / "keep" / "file", "mine");
    EXPECT_EQ(source.Run(), ResultCode::kStoreOpenFailed);
    EXPECT_EQ(ReadFile(source.out / "naver_line" / "keep" / "file"), "mine");

    // A store of an earlier run is replaced, with its log.
    fs::remove_all(source.out / "naver_line");
    WriteFile(source.out / "naver_line", "old");
    // A log next to the store belongs to the old database. Left there, SQLite could take it for
    // the new store's log.
    WriteFile(source.out / "naver_line-wal", "old log");
    ASSERT_EQ(source.Run(), ResultCode::kSuccess);
    EXPECT_FALSE(fs::exists(source.out / "naver_line-wal"));
    Db android(source.out / "naver_line", true);
    EXPECT_EQ(android.Int("SELECT COUNT(*) FROM chat_history"), 18);
}

// Every way a conversion can end. One that is stopped, fails or finds the
// disk full or read-only leaves the output and working folders as they were,
// an earlier naver_line and map whole; a second run replaces them with the
// same files.
TEST(LineIosToAndroid, EveryWayOutLeavesTheFoldersAsTheyWereOrTheOutputWhole) {
    REQUIRE_MANIFEST_SCHEMA();
    REQUIRE_REAL_STORES();
    IosLineBackup source;
    // More messages mean more progress reports, and the cases below need reports to stop at.
    source.extraTexts = 300;
    source.Build();
    if (HasFatalFailure()) return;
    const fs::path in = source.backup.folder();
    std::vector<double> values;
    Place first;
    // An undisturbed run, done to count its reports; -1 means that no stop is asked for.
    ASSERT_EQ(RunLine(1, in, first.out, first.temp, -1, nullptr, nullptr, &values), ResultCode::kSuccess);
    const int reports = static_cast<int>(values.size());
    // Keeps the stop positions below apart: with more than 40 reports, reports - 12 lies well
    // behind the sixth.
    ASSERT_GT(reports, 40);
    const fs::path lineStore = source.backup.StoredPath(kGroupDomain, StoreRelative(source.account, "Line.sqlite"));
    // Two cases remove or overwrite Line.sqlite in the shared backup, so its bytes are kept to put
    // it back.
    const std::string lineBytes = ReadFile(lineStore);

    // The numbers before the result codes are report positions at which to stop, and -1 is no
    // stop. They depend on how many reports a run makes, so the late ones are counted back from
    // the total.
    const std::vector<OutcomeCase> cases = {
        {"stopped after the parser's start", 0, true, nullptr, {}, 2, ResultCode::kStopped, "Now stop!!!"},
        {"stopped while the messages are read", 0, true, nullptr, {}, 6, ResultCode::kStopped, "Now stop!!!"},
        {"stopped while the messages are written", 0, true, nullptr, {}, reports - 12, ResultCode::kStopped,
         "Now stop!!!"},
        {"stopped at the last report", 0, true, nullptr, {}, reports, ResultCode::kStopped, "Now stop!!!"},
        {"stopped, into a folder it made", 0, false, nullptr, {}, reports - 12, ResultCode::kStopped,
         "Now stop!!!"},
        {"disk full", 2048, true, [](Place& p) { p.disk->Fill(4); }, {}, -1, kAnyFailure, nullptr},
        {"read-only output", 2048, true, [](Place& p) { ASSERT_TRUE(p.disk->MakeReadOnly()); }, {}, -1,
         ResultCode::kStoreOpenFailed, "open failed"},
        {"a backup without its Line.sqlite", 0, true, [&](Place&) { fs::remove(lineStore); }, {}, -1,
         ResultCode::kStoreOpenFailed, "the backup has no such file"},
        {"a store of another app as Line.sqlite", 0, true,
         [&](Place&) {
             // Without overwrite_existing the copy would fail, since the target exists. This file
             // opens as SQLite, so the run gets further than with garbage and fails at its first
             // missing table instead.
             fs::copy_file(RealFixture("ios15-ChatStorage.sqlite"), lineStore, fs::copy_options::overwrite_existing);
         },
         {}, -1, ResultCode::kPrepareFailed, "is no LINE store: it has no ZCHAT table"},
        {"a second run", 0, true, nullptr, {}, -1, ResultCode::kSuccess, nullptr},
    };
    // The last function writes the saved bytes of Line.sqlite back, which the two cases that spoil
    // it rely on.
    ExpectOutcomes(
        cases, in,
        [](Place& place, const fs::path& from, int stopAt) { return RunLine(1, from, place.out, place.temp, stopAt); },
        [&] { WriteFile(lineStore, lineBytes); });
}

// Both message loops report once per whole percent, not once per message, and
// notice a stop at the next message: while the messages are read (8 to 32) and
// while they are written (60 to 89).
TEST(LineIosToAndroid, MessageLoopsReportPerPercentAndStopAtTheNextMessage) {
    REQUIRE_MANIFEST_SCHEMA();
    IosLineBackup source;
    // With over 300 messages and about 25 percent for each loop, a report per message would put
    // many into one whole percent and be noticed.
    source.extraTexts = 300;
    source.Build();
    if (HasFatalFailure()) return;
    ProgressRecord seen;
    ASSERT_EQ(source.Run(&seen), ResultCode::kSuccess);
    const std::vector<double> progress = seen.Currents();
    // The bounds themselves are excluded, so that reports made just before and after a loop are
    // not counted as its own.
    auto inLoop = [](double value) { return (value > 8 && value < 33) || (value > 60 && value < 90); };
    int reports = 0, samePercent = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
        if (!inLoop(progress[i])) continue;
        ++reports;
        // Compares neighbours by whole percent: 20.2 followed by 20.9 would count, 20.9 followed
        // by 21.1 would not.
        if (i > 0 && inLoop(progress[i - 1]) && std::floor(progress[i - 1]) == std::floor(progress[i])) ++samePercent;
    }
    // Without enough reports the next check would pass with nothing compared.
    EXPECT_GT(reports, 10);
    EXPECT_EQ(samePercent, 0) << "reports of one whole percent, of " << reports;

    const struct {
        int stopAbove;
        const char* loop;
    } cases[] = {{8, "IosLineDataParser::_GetMessage"}, {60, "AndroidLineDaraConverter::_ConvertMsg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        // Clears what the previous run wrote, so that the check for the map at the end of the test
        // concerns the stopped runs.
        fs::remove_all(source.out);
        // One stop, at the first report inside the loop.
        ProgressRecord stopped;
        bool asked = false;
        stopped.onReport = [&](const SeenReport& report) {
            // Takes the first progress report strictly inside the loop, above 8 and below 33 or
            // above 60 and below 85. The flag keeps later reports from asking again.
            if (report.kind == 1 && !asked && report.current > c.stopAbove && report.current < c.stopAbove + 25) {
                RunState::Set(RunState::kStopRequested);
                asked = true;
            }
        };
        const size_t offset = LogSize();
        EXPECT_EQ(source.Run(&stopped), ResultCode::kStopped);
        // The stop request must not outlive the run, or the next one would start out stopped.
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        // The log names the method that noticed the stop, which shows that the loop itself did and
        // not a later step.
        EXPECT_NE(LogSince(offset).find(std::string("[") + c.loop), std::string::npos) << LogSince(offset);
        // The report that asked for the stop is the last one of its loop.
        ASSERT_FALSE(stopped.reports.empty());
        EXPECT_GT(stopped.reports.back().current, c.stopAbove);
        EXPECT_LT(stopped.reports.back().current, c.stopAbove + 25);
    }
    EXPECT_FALSE(fs::exists(source.out / "Android_iOS_AttachmentMap.json"));
}

TEST(LineIosToAndroid, CommandLineHostConvertsAndReKeysTheMap) {
    REQUIRE_MANIFEST_SCHEMA();
    IosLineBackup source;
    source.Build();
    if (HasFatalFailure()) return;
    const fs::path log = source.dir / "log";
    fs::create_directories(log);
    // Runs the conversion in a process of its own, with the library loaded by the host program; 0
    // is the exit status of success.
    ASSERT_EQ(plisttest::RunProgram({FERRYWELL_HOST_PATH, "--lib", FERRYWELL_LIBRARY_PATH, "--log", log.string(),
                                     "--request", "line", "--type", "1", "--in", source.backup.folder().string(),
                                     "--out", source.out.string(), "--temp", source.temp.string()}),
              0);
    const fs::path converted = source.out / "naver_line";
    ASSERT_TRUE(fs::is_regular_file(converted));

    // The device renumbers the rows when it takes the store in: every id moves by 1000.
    const fs::path restored = source.dir / "restored" / "naver_line";
    fs::create_directories(restored.parent_path());
    fs::copy_file(converted, restored);
    {
        Db db(restored);
        // The shift is larger than the highest id, 60, so no new id meets one that is still to be
        // moved. Message 13 becomes 1013.
        db.Exec("UPDATE chat_history SET id = id + 1000");
    }
    const fs::path input = source.out / "Android_iOS_AttachmentMap.json";
    const std::string inputBefore = ReadFile(input);
    // The "updated" folder does not exist yet and is not created here.
    const fs::path output = source.dir / "updated" / "map.json";
    ASSERT_EQ(plisttest::RunProgram({FERRYWELL_HOST_PATH, "--lib", FERRYWELL_LIBRARY_PATH, "--log", log.string(),
                                     "--request", "update-line", "--json-in", input.string(), "--json-out",
                                     output.string(), "--old-db", converted.string(), "--new-db", restored.string()}),
              0);
    // The new map goes to a separate file; the one read must stay as it was.
    EXPECT_EQ(ReadFile(input), inputBefore);
    const Json::Value map = ParseStrictJson(ReadFile(output));
    EXPECT_EQ(map["account_mid"].asString(), source.account);
    std::map<std::string, std::string> entries;
    for (const Json::Value& entry : map["list"]) entries[entry["android_path"].asString()] = entry["local_path"].asString();
    const std::string chat = kDevice + source.alice + "/messages/";
    // Only the row id inside each Android name changes, also in the middle of the voice name:
    // voice_16.aac becomes voice_1016.aac. The local paths still point to the same stored copies.
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{chat + "1013", source.picture.string()},
                                                           {chat + "1013.thumb", source.thumb.string()},
                                                           {chat + "1015", source.file.string()},
                                                           {chat + "voice_1016.aac", source.voice.string()}}));
}

// A conversion killed at any moment (the process ended at once at a report)
// leaves neither naver_line nor its map under their names until both are
// whole, and the backup as it was; the next run clears what the killed one
// left and converts, the same store and map.
TEST(LineIosToAndroid, AKilledConversionLeavesNoPartFileAndTheNextOneConverts) {
    REQUIRE_MANIFEST_SCHEMA();
    IosLineBackup source;
    source.extraTexts = 300;
    source.Build();
    if (HasFatalFailure()) return;
    KilledRequest request;
    request.root = source.dir.path();
    // The two folders that the conversion may write to; the backup lies under the same root but is
    // not among them.
    request.writes = {source.out, source.temp};
    request.setUp = [&] {
        fs::create_directories(source.out);
        fs::create_directories(source.temp);
    };
    // The lambdas capture source by reference, so it has to outlive the request. Both are locals
    // of this test.
    request.run = [&](ProgressRecord& progress, std::string& output) {
        return RunLineReporting(1, source.backup.folder(), source.out, source.temp, progress, nullptr, &output);
    };
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        // The backup's stores opened (to 8), the messages read (to 32), the
        // new store made (40), its tables written, the messages among them
        // (60 to 89), and 90 before the files take their names.
        EXPECT_EQ(finished.Values().back(), 90);
        // The thresholds pick a report from each stage: 20 lies within the reading and 75 within
        // the writing of the messages. The flag is true for the end report alone, since the
        // outputs have their names only by then.
        return std::vector<KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"with the backup's stores opened", AtReportFrom(6), false},
            {"while the messages are read", AtReportFrom(20), false},
            {"with the new store made", AtReportFrom(40), false},
            {"with the chats and users written", AtReportFrom(55), false},
            {"while the messages are written", AtReportFrom(75), false},
            {"at the last progress report", AtReportFrom(90), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
