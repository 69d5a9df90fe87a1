// The Android msgstore.db reader and its manager, on real stores: the 2021
// fixture (legacy messages, with the "message" table dropped) and stores of
// the fixture's schema filled with one message per kind for the newer schema.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "TestSupport.h"
#include "common/MediaNames.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/WhatsappAnDbManager.h"

using namespace testsupport;
using Msg = WhatsappDataStorage::WhatsappMsg;
using Parser = WhatsappAnParserAlgorithm;

namespace {

fs::path RealFixture(const std::string& name) { return FixturesDir() / "real" / name; }

// The empty folder is ruled out first, because joining "real" to an empty path would give a
// relative one, looked up in the working directory. GTEST_SKIP returns from the function it stands
// in, so use this directly in a test body, before anything touches a fixture.
#define REQUIRE_REAL_FIXTURES()                                                                     \
    if (FixturesDir().empty() || !fs::exists(RealFixture("android-msgstore-2021.schema.sql")))     \
    GTEST_SKIP() << "the real msgstore fixtures are not present"

// The 2021 store with a sort time on every chat (the reader leaves chats
// without one out) and, for the legacy path, without the "message" table.
void BuildRealStore(const fs::path& path, bool legacy, bool withData = true) {
    // Schema and rows go into the same file in two steps, since the rows need their tables first.
    // With `withData` false the tables stay empty for a test to fill with its own rows.
    StoreFromSqlFile(path, RealFixture("android-msgstore-2021.schema.sql"));
    if (withData) StoreFromSqlFile(path, RealFixture("android-msgstore-2021.data.sql"));
    Db db(path);
    // Milliseconds, with the row id added so that each chat gets its own value. For ids under 1000
    // the id is lost again when the time is cut to seconds, which is why a test can expect exactly
    // 1600000000.
    db.Exec("UPDATE chat SET sort_timestamp = 1600000000000 + _id");
    if (legacy) db.Exec("DROP TABLE message");
}

std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// Each byte gives exactly two lower-case digits, high half first (0xAC gives "ac"), so expected
// values can be joined from hex pieces and compared as plain strings.
std::string Hex(const std::vector<char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[(static_cast<uint8_t>(c) >> 4) & 15];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

// One conversion's read side over a store: the data manager, the manager with
// its reader, and every message read, kept by source row id across batches.
struct Reading {
    // The order of these members matters: `dm` is built from the path of `out`, and `manager` from
    // the address of `dm`. Destruction runs the other way, so the output folder is removed only
    // after both are gone.
    TempDir out;
    fs::path store;
    WhatsappDataManager dm;
    WhatsappAnDbManager manager;
    std::map<int32_t, Msg> messages;
    int pages = 0;
    size_t mostHeld = 0;

    // The default batch is far larger than the fixture, so its messages come in a single page. A
    // smaller `batch` makes ReadAll() go through several pages.
    explicit Reading(const fs::path& storePath, bool business = false, int32_t batch = 100000)
        : store(storePath), dm(storePath.parent_path().string(), out.str(), business), manager(nullptr, &dm) {
        manager.parser.data_manager = &dm;
        dm.batchSize = batch;
    }

    // Returns the manager's code unchanged on failure, before has_message_table is looked at. For
    // a store with the newer table it also fills chatJidMap, from chat row id to raw JID, which
    // has to be there before the first page is read. The inner join leaves out a chat whose jid
    // row is missing. The extra connection is read-only, as the source must not change.
    uint32_t Open() {
        uint32_t code = manager.OpenSourceStore(store.string());
        if (code != ResultCode::kSuccess) return code;
        // What the driver does before the first page.
        if (manager.has_message_table) {
            Db db(store, true);
            for (const auto& row : db.Rows("SELECT c._id, j.raw_string FROM chat c JOIN jid j on c.jid_row_id = j._id"))
                dm.chatJidMap[std::stoi(row[0])] = row[1];
        }
        return code;
    }

    // Parser, then pages until the read offset reaches the message count.
    uint32_t ReadAll() {
        // Any code other than kSuccess ends the read at once and is handed to the caller; messages
        // collected from earlier pages stay in `messages`.
        uint32_t code = Open();
        if (code != ResultCode::kSuccess) return code;
        code = manager.Parser();
        if (code != ResultCode::kSuccess) return code;
        Db db(store, true);
        // This counts table rows, including those the reader drops, such as the placeholder row of
        // the fixture. It can therefore be larger than the number of messages collected, and must
        // be set before the loop, which compares the read offset with it.
        dm.messageTotal =
            static_cast<int32_t>(db.Int(manager.has_message_table ? "SELECT count(*) FROM message"
                                                                  : "SELECT count(*) FROM messages"));
        // Only ParserProtected() moves the read offset here, so the loop ends only if each page
        // advances it. An empty table gives a total of 0 and no page is read.
        while (dm.readOffset < dm.messageTotal) {
            code = manager.ParserProtected();
            if (code != ResultCode::kSuccess) return code;
            ++pages;
            Collect();
        }
        return ResultCode::kSuccess;
    }

    // Runs after every page and copies what the data manager holds at that moment. A message still
    // held from an earlier page, or delivered a second time, fails the emplace and so the test,
    // which means each page has to start with the previous messages gone.
    void Collect() {
        size_t held = 0;
        for (const auto& chat : dm.chats) {
            for (const auto& entry : chat.second->messages) {
                ++held;
                EXPECT_TRUE(messages.emplace(entry.second->sourceId, *entry.second).second)
                    << "message " << entry.second->sourceId << " read twice";
            }
        }
        // Keeps the largest number of messages held after any one page, as opposed to the total
        // read.
        mostHeld = std::max(mostHeld, held);
    }

    const Msg& At(int32_t id) {
        // Static, so that the reference returned for a missing id stays valid after the call. The
        // test is marked as failed but goes on with an empty message, and the lookup adds nothing
        // to the map, so later size and count checks still hold.
        static const Msg none;
        auto found = messages.find(id);
        if (found == messages.end()) {
            ADD_FAILURE() << "message " << id << " was not read";
            return none;
        }
        return found->second;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Byte forms handed to the iOS writer.

TEST(AndroidReaderForms, VarintsAndFormsCarryRealLengths) {
    // Seven bits go into each byte, lowest first, and the high bit is set on all but the last. 300
    // is 2 * 128 + 44: 44 with the high bit is ac, then 02. The values sit around the steps in
    // length: 127 is the last of one byte, 16384 the first of three, and UINT64_MAX needs ten.
    struct {
        uint64_t value;
        std::string hex;
    } varints[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {131, "8301"}, {300, "ac02"},
                   {16384, "808001"}, {UINT64_MAX, "ffffffffffffffffff01"}};
    for (const auto& v : varints) EXPECT_EQ(Hex(Parser::_EncodeVarint(v.value)), v.hex) << v.value;

    // A key form is the tag 0a, the length and the bytes. The length follows the real key, 20 for
    // 32 bytes and 21 for 33, and an empty key still gets its tag and a zero length.
    EXPECT_EQ(Hex(Parser::KeyForm(std::vector<char>(32, '\x11'))), "0a20" + std::string(64, '1'));
    EXPECT_EQ(Hex(Parser::KeyForm(std::vector<char>(33, '\x11'))), "0a21" + std::string(66, '1'));
    EXPECT_EQ(Hex(Parser::KeyForm({})), "0a00");
    EXPECT_EQ(Hex(Parser::DirectPathForm("/v/x")), "2204" + Hex(Bytes("/v/x")) + "6800");
    // Above 127 the length takes two bytes: 200 is 128 + 72, written as c8 01. A form with a fixed
    // one-byte length would pass the short path above and fail here.
    const std::string longPath(200, 'p');
    EXPECT_EQ(Hex(Parser::DirectPathForm(longPath)), "22c801" + Hex(Bytes(longPath)) + "6800");

    // A short text is followed by its bytes at once; a long title keeps all of
    // its bytes behind a two-byte length.
    const std::string text(20, 't');
    // 300 needs the two length bytes ac 02, while the 20 bytes of text need only 14. The second
    // check swaps the roles, with the long value first, so each of the two fields is tried with
    // both lengths.
    const std::string title(300, 'T');
    EXPECT_EQ(Hex(Parser::LinkPreviewForm(text, title)),
              "0a14" + Hex(Bytes(text)) + "1aac02" + Hex(Bytes(title)));
    EXPECT_EQ(Hex(Parser::LinkPreviewForm(std::string(200, 'd'), "x")),
              "0ac801" + Hex(Bytes(std::string(200, 'd'))) + "1a0178");
}

TEST(AndroidReaderForms, MediaKindsAndPlainNames) {
    // Several source types share one kind, such as 1 and 25 or 9 and 26. Types without a kind of
    // their own, negative and unknown ones included, give 16, the same value a plain text message
    // carries in the legacy test.
    const std::map<int32_t, int32_t> kinds = {{1, 0},  {25, 0}, {2, 1},   {3, 2},  {4, 3},  {5, 5},  {9, 7},
                                              {26, 7}, {13, 8}, {14, 4},  {15, 10}, {64, 10}, {16, 6}, {20, 9},
                                              {23, 11}, {42, 13}, {43, 14}, {0, 16}, {7, 16}, {-1, 16}, {99, 16}};
    for (const auto& [waType, kind] : kinds) EXPECT_EQ(Parser::_GetAnMediaKind(waType), kind) << waType;

    // Separators of both path styles, a colon, the empty name and the two dot names are refused.
    // Two dots inside a longer name are ordinary characters, so "a..b.thumb" passes.
    struct {
        const char* name;
        bool plain;
    } names[] = {{"3EB0A1.thumb", true}, {"../x.thumb", false}, {"a/b.thumb", false}, {"a\\b.thumb", false},
                 {"C:x.thumb", false},   {"..", false},         {".", false},         {"", false},
                 {"/abs.thumb", false},  {"a..b.thumb", true}};
    for (const auto& n : names) EXPECT_EQ(Parser::IsPlainFileName(n.name), n.plain) << n.name;
}

// ---------------------------------------------------------------------------
// Opening the source store.

TEST(AndroidReaderOpen, OnlyUsableStoresAreOpened) {
    REQUIRE_REAL_FIXTURES();
    TempDir dir;
    BuildRealStore(dir / "real.db", true);
    const std::string real = ReadFile(dir / "real.db");
    // Makes sure that the halved copy below still has its first 4096 bytes whole, so it differs
    // from the real store by its missing pages and not by a damaged start.
    ASSERT_GT(real.size(), 8192u);
    WriteFile(dir / "text.db", "this is not a store");
    WriteFile(dir / "empty.db", "");
    WriteFile(dir / "cut.db", real.substr(0, real.size() / 2));
    std::string badSchema = real;
    // Starts at 100 because the SQLite file header takes the first 100 bytes. With the header kept
    // the file still looks like a database, and the failure comes from reading its schema.
    for (size_t i = 100; i < 4096 && i < badSchema.size(); ++i) badSchema[i] = '\xEE';  // page 1 destroyed
    WriteFile(dir / "schema.db", badSchema);

    // A missing file has its own code, apart from files that exist but cannot be used. "empty.db"
    // needs the reader's own check, since SQLite opens a file of zero bytes as a valid database
    // without tables.
    struct {
        const char* file;
        uint32_t code;
    } cases[] = {{"real.db", ResultCode::kSuccess},         {"missing.db", ResultCode::kNotFound},
                 {"text.db", ResultCode::kStoreOpenFailed}, {"empty.db", ResultCode::kStoreOpenFailed},
                 {"cut.db", ResultCode::kStoreOpenFailed},  {"schema.db", ResultCode::kStoreOpenFailed}};
    for (const auto& c : cases) {
        Reading reading(dir / c.file);
        EXPECT_EQ(reading.Open(), c.code) << c.file;
        EXPECT_EQ(reading.dm.sourceDb.db != nullptr, c.code == ResultCode::kSuccess) << c.file;
    }
    Reading legacy(dir / "real.db");
    ASSERT_EQ(legacy.Open(), ResultCode::kSuccess);
    EXPECT_FALSE(legacy.manager.has_message_table);
}

// ---------------------------------------------------------------------------
// The real 2021 store, legacy messages.

TEST(AndroidReaderLegacy, RealStoreIsReadWhole) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildRealStore(src / "msgstore.db", true);
    // The hashes are keyed by relative path, so the comparison after the read also catches a
    // journal, "-wal" or "-shm" file left beside the store, not just changed bytes in it.
    const auto before = HashTree(src.path());
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);
    EXPECT_EQ(HashTree(src.path()), before) << "the source store was changed";

    // Chats: all 21 ordinary, numbered 1.. by JID length.
    ASSERT_EQ(r.dm.chats.size(), 21u);
    std::vector<std::pair<int32_t, size_t>> byNumber;
    for (const auto& [jid, chat] : r.dm.chats) {
        EXPECT_TRUE(chat->convert) << jid;
        byNumber.emplace_back(chat->number, jid.size());
    }
    std::sort(byNumber.begin(), byNumber.end());
    // After sorting by number, position i must hold number i + 1, which rules out gaps and
    // duplicates. The JID lengths may repeat but never fall from one number to the next.
    for (size_t i = 0; i < byNumber.size(); ++i) {
        EXPECT_EQ(byNumber[i].first, static_cast<int32_t>(i + 1));
        if (i) EXPECT_LE(byNumber[i - 1].second, byNumber[i].second);
    }
    auto text = r.dm.FindChat("0-Text@s.whatsapp.net", false);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->subject, "0-Text");
    EXPECT_EQ(text->messageCount, 6);
    EXPECT_EQ(text->sortTimestamp, 1600000000);
    EXPECT_EQ(r.dm.FindChat("4917612345000-1234567890@g.us", false)->kind, 1);

    // Every message but the placeholder row (key "-1") is read, in one page.
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(r.messages.size(), 42u);
    EXPECT_EQ(r.messages.count(1), 0u);

    const Msg& first = r.At(2001);
    EXPECT_EQ(first.kind, 0);
    EXPECT_EQ(first.text, "Hey was geht?");
    EXPECT_EQ(first.timestamp, 1420034400);
    EXPECT_EQ(first.partyJid, "0-Text@s.whatsapp.net");
    EXPECT_EQ(first.media.mediaKind, 16);
    EXPECT_EQ(r.At(2002).fromMe, 1);
    EXPECT_EQ(r.At(2002).partyJid, "");
    EXPECT_EQ(r.At(5001).text, "Haha\xed\xa0\xbd");  // not UTF-8, kept byte for byte
    EXPECT_EQ(r.At(9000001).text, "Test &test & test && test &&&&");

    const Msg& quote = r.At(6002);
    EXPECT_EQ(quote.quotedKeyId, "keyId-0006-001");
    EXPECT_EQ(quote.quotedChatJid, "");  // quoted from the same chat

    // An image whose serialized media object names its file and key.
    const Msg& image = r.At(101001);
    EXPECT_EQ(image.media.mediaKind, 0);
    EXPECT_EQ(image.media.filePath, "Media/WhatsApp Images/IMG-20170630-WA0003.jpg");
    EXPECT_EQ(image.media.localPath,
              GetIOSMediaRelativePath(image.media.filePath, "1-Image-ThumbnailTable@s.whatsapp.net"));
    EXPECT_EQ(image.media.fileSize, 95495);
    ASSERT_EQ(image.media.mediaKey.size(), 2u + 33u);
    // The stored key is already in the form KeyForm() builds: tag 0a, then length 21, which is 33
    // in decimal, then the 33 key bytes. That makes the 35 bytes asserted above.
    EXPECT_EQ(Hex({image.media.mediaKey[0], image.media.mediaKey[1]}), "0a21");
    EXPECT_EQ(r.At(101002).media.caption, "Image with Caption");

    const Msg& voice = r.At(200003);
    EXPECT_EQ(voice.media.mediaKind, 1);
    EXPECT_EQ(voice.media.filePath, "Media/WhatsApp Voice Notes/201735/PTT-20170831-WA0000.opus");

    const Msg& contact = r.At(400001);
    EXPECT_EQ(contact.media.mediaKind, 3);
    EXPECT_EQ(contact.media.data.rfind("BEGIN:VCARD", 0), 0u);
    const Msg& location = r.At(500001);
    EXPECT_EQ(location.media.mediaKind, 5);
    EXPECT_DOUBLE_EQ(location.media.latitude, 53.5704);
    EXPECT_DOUBLE_EQ(location.media.longitude, 9.95674);

    // The link preview: its form, and its thumbnail written from the JPEG start.
    const Msg& link = r.At(7001);
    EXPECT_EQ(link.kind, 0);
    EXPECT_EQ(link.media.metadata, Parser::LinkPreviewForm(link.text, ""));
    Db db(src / "msgstore.db", true);
    const std::string blob = db.Text("SELECT thumb_image FROM messages WHERE _id = 7001");
    const fs::path thumb = r.out / "keyId-0006-001.thumb";
    ASSERT_TRUE(fs::exists(thumb));
    // Whatever precedes the JPEG marker in the column is left out of the written file. If the
    // column held no marker, substr would throw and fail the test.
    EXPECT_EQ(ReadFile(thumb), blob.substr(blob.find("\xFF\xD8\xFF\xE0")));
    const auto& entry = r.dm.thumbnailMap.at("keyId-0006-001");
    EXPECT_EQ(entry.local_path, thumb.string());
    EXPECT_EQ(entry.ios_path, GetIOSMediaRelativePath(thumb.string(), "0-Link@s.whatsapp.net"));
}

TEST(AndroidReaderLegacy, SystemRowsAndMalformedBlobs) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildRealStore(src / "msgstore.db", true, false);
    // A serialized list of two JIDs: item count at byte 53, "t"-tagged items from 57.
    auto item = [](const std::string& s) {
        return std::string("t") + char(s.size() >> 8) + char(s.size() & 0xFF) + s;
    };
    // The count needs its explicit size of 4, because a literal starting with a zero byte would
    // otherwise become an empty string.
    const std::string list = std::string(53, '\0') + std::string("\0\0\0\x02", 4) + item("a@s.whatsapp.net") +
                             item("b@s.whatsapp.net");
    // The first item fills bytes 57 to 75. Cutting at 81 leaves five bytes of the second: its tag,
    // its length of 16 and just "b@".
    const std::string cutList = list.substr(0, 81);  // the count promises two, the bytes end in the second

    StoreFromSql(src / "msgstore.db", R"(
        INSERT INTO jid (_id, user, server, raw_string) VALUES (1, '1', 's.whatsapp.net', '1@s.whatsapp.net'),
            (2, '1-2', 'g.us', '1-2@g.us');
        INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (1, 1, 1), (2, 2, 1);
        INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES (2, 1, 0);
        CREATE TABLE blobs (id INTEGER PRIMARY KEY, b BLOB);
    )");
    {
        // The block closes this writing connection before the reader opens the store.
        Db db(src / "msgstore.db");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db.handle(), "INSERT INTO blobs VALUES (?, ?)", -1, &stmt, nullptr);
        // The position in this list becomes the blob's id, and message 100 + id carries it as an
        // image, so the order must match the `media` table below. Blobs 0 and 1 are also used by
        // the system rows 1 and 4.
        const std::vector<std::string> blobs = {
            list, cutList, "",  std::string("x"), "Media/WhatsApp Images/a.jpg without marker",
            std::string("/v/abc"), std::string("\x00\x05/v/abcdef", 10), std::string("\xFF\xFF/v/x", 6),
            std::string("pp..\x00\x20", 6), std::string("\x00\x20" "KEY" "pp" "tail", 11)};
        for (size_t i = 0; i < blobs.size(); ++i) {
            // A statement that has been stepped must be reset before new values can be bound;
            // otherwise the binds fail and the old values stay.
            sqlite3_reset(stmt);
            sqlite3_bind_int(stmt, 1, static_cast<int>(i));
            // The size is passed because several blobs contain zero bytes. The empty string is
            // bound as a blob of length zero, which is not the same as the NULL that rows 2 and 3
            // get.
            sqlite3_bind_blob(stmt, 2, blobs[i].data(), static_cast<int>(blobs[i].size()), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        db.Exec(R"(
            INSERT INTO messages (_id, key_remote_jid, key_from_me, key_id, timestamp, media_wa_type, media_size,
                                  remote_resource, thumb_image)
            SELECT 100 + id, '1-2@g.us', 0, 'k' || id, 1000, '1', 10, '3@s.whatsapp.net', b FROM blobs;
            -- system rows of a group: added participants (action 12 -> kind 9), one given as the actor alone
            INSERT INTO messages (_id, key_remote_jid, key_from_me, key_id, timestamp, media_wa_type, media_size,
                                  remote_resource, thumb_image) VALUES
                (1, '1-2@g.us', 0, 's1', 1000, '0', 12, '3@s.whatsapp.net', (SELECT b FROM blobs WHERE id = 0)),
                (2, '1-2@g.us', 0, 's2', 1000, '0', 12, '3@s.whatsapp.net', NULL),
                (3, '1-2@g.us', 0, 's3', 1000, '0', 4, '3@s.whatsapp.net', NULL),
                (4, '1-2@g.us', 0, 's4', 1000, '0', 12, '3@s.whatsapp.net', (SELECT b FROM blobs WHERE id = 1)),
                (5, '1-2@g.us', 0, 's5', 1000, ' +11', 0, '', NULL),
                (6, '1@s.whatsapp.net', 0, 's6', 1000, 'x', 0, '', NULL),
                (7, '1@s.whatsapp.net', 0, 's7', 0, '0', 0, '', NULL),
                (8, 'status@broadcast', 0, 's8', 1000, '0', 0, '', NULL),
                (9, '1@s.whatsapp.net', 0, 's9', 1000, '99999999999999999999999', 0, '', NULL);
        )");
    }
    // Other tests of this process write to the same log, so the searches below look only at what
    // is added from here on.
    const size_t logStart = LogSize();
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);

    EXPECT_EQ(r.At(1).kind, 9);
    EXPECT_EQ(r.At(1).eventJids, "a@s.whatsapp.net;b@s.whatsapp.net");
    EXPECT_EQ(r.At(1).targetJid, r.At(1).eventJids);
    EXPECT_TRUE(r.dm.FindUser("a@s.whatsapp.net", false));  // participants of a group become users
    EXPECT_TRUE(r.dm.FindUser("3@s.whatsapp.net", false));  // so does the author
    EXPECT_EQ(r.messages.count(2), 0u) << "a participant event naming nobody is dropped";
    EXPECT_NE(LogSince(logStart).find("participant_hash not found: msg_id(s2)"), std::string::npos);
    EXPECT_NE(LogSince(logStart).find("Unprocess msg: id(2)"), std::string::npos);
    // Like row 2 this row has no list, but with action 4 the author in remote_resource stands in
    // as the one the event is about, so the row is kept.
    EXPECT_EQ(r.At(3).eventJids, "3@s.whatsapp.net");
    // A cut list gives what it holds, and nothing past its end.
    EXPECT_EQ(r.At(4).eventJids.rfind("a@s.whatsapp.net", 0), 0u);
    // The two bytes of the second JID that did survive the cut must not turn up as a shortened
    // name; an incomplete item is left out entirely.
    EXPECT_EQ(r.At(4).eventJids.find("b@"), std::string::npos);
    EXPECT_FALSE(r.dm.FindUser("", false));
    EXPECT_EQ(r.At(5).kind, 17);                          // " +11" reads as 11; with action 0 that is 17
    EXPECT_EQ(r.At(6).kind, 0);                           // "x" reads as 0: a text
    EXPECT_EQ(r.messages.count(7), 0u);                   // no time
    EXPECT_EQ(r.messages.count(8), 0u);                   // the status feed
    EXPECT_EQ(r.At(9).kind, 0);                           // out of range reads as 0

    // Every row must still be read as an image, whatever its blob holds; only the parts that
    // cannot be found stay empty. In row 106 the bytes 00 05 before "/v/" limit the path to
    // "/v/ab" although more follows. In row 109 the key lies between 00 20 and "pp", giving length
    // 03. Row 108 has the start mark but nothing after it, so it gets an empty key form, while
    // rows without the mark get no form at all.
    struct {
        int id;
        std::string filePath;
        std::string metadataHex;
        std::string keyHex;
    } media[] = {
        {100, "", "", ""},
        {101, "", "", ""},
        {102, "", "", ""},
        {103, "", "", ""},
        {104, "", "", ""},
        {105, "", "", ""},                                             // "/v/" with nothing before it
        {106, "", "2205" + Hex(Bytes("/v/ab")) + "6800", ""},          // length 5 taken from the two bytes before
        {107, "", "", ""},                                             // a length past the end
        {108, "", "", "0a00"},                                         // the key runs to the end: empty
        {109, "", "", "0a03" + Hex(Bytes("KEY"))},
    };
    for (const auto& m : media) {
        SCOPED_TRACE(m.id);
        const Msg& msg = r.At(m.id);
        EXPECT_EQ(msg.media.mediaKind, 0);
        EXPECT_EQ(msg.media.filePath, m.filePath);
        EXPECT_EQ(Hex(msg.media.metadata), m.metadataHex);
        EXPECT_EQ(Hex(msg.media.mediaKey), m.keyHex);
        // None of the ten rows yields a file path, so no local path may be made up for them
        // either.
        EXPECT_EQ(msg.media.localPath, "");
    }
}
