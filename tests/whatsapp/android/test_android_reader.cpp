// The Android msgstore.db reader and its manager, on real stores: the 2021
// fixture (legacy messages, with the "message" table dropped) and stores of
// the fixture's schema filled with one message per kind for the newer schema.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/ByteUtils.h"
#include "common/MediaNames.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/android/AnMediaForms.h"
#include "custom_src/whatsapp/android/WhatsappAnDbManager.h"

using namespace testsupport;
using Msg = WhatsappDataStorage::WhatsappMsg;
using Parser = WhatsappAnParserAlgorithm;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a void TEST body,
// ahead of any store building. In a helper it would leave the helper alone and the test would run
// on without its fixture.
#define REQUIRE_REAL_FIXTURES()                                     \
    if (!HasRealFixtures({"android-msgstore-2021.schema.sql"})) \
    GTEST_SKIP() << "the real msgstore fixtures are not present"

// Copies by the string's length, so embedded zero bytes survive if the std::string already holds
// them. A plain literal passed here ends at its first zero byte during the conversion to
// std::string.
std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// One conversion's read side over a store: the data manager, the manager with
// its reader, and every message read, kept by source row id across batches.
struct Reading {
    // Declaration order matters here: members are built top down, and dm takes the path of out
    // while manager takes the address of dm. Destruction runs the other way, so the manager goes
    // before its data manager and the output folder goes last. A copied Reading would leave its
    // manager pointing at the first one's dm.
    TempDir out;
    fs::path store;
    WhatsappDataManager dm;
    WhatsappAnDbManager manager;
    std::map<int32_t, Msg> messages;
    int pages = 0;
    size_t mostHeld = 0;

    // The default batch is larger than the fixtures' message counts, so a store is read in one
    // page unless a test asks for smaller pages; the paging test passes 3.
    explicit Reading(const fs::path& storePath, bool business = false, int32_t batch = 100000)
        : store(storePath), dm(storePath.parent_path().string(), out.str(), business), manager(nullptr, &dm) {
        // The parser holds a data manager pointer of its own beside the one given to the manager's
        // constructor. Whoever builds a manager by hand sets both, as the progress test does for
        // its second manager.
        manager.parser.data_manager = &dm;
        dm.batchSize = batch;
    }

    // Opens the store and fills the chat id to JID map that pages of the newer schema need. It
    // must come before Parser() and the first page, because OpenSourceStore also settles
    // has_message_table, which decides here and in ReadAll which schema is used.
    uint32_t Open() {
        uint32_t code = manager.OpenSourceStore(store.string());
        if (code != ResultCode::kSuccess) return code;
        // What the driver does before the first page, through the reader's own
        // connection (a second one would leave "-shm" files beside a WAL store).
        if (manager.has_message_table && dm.sourceDb.CheckTableExistFromDb("jid")) {
            // The check for "jid" above keeps this query from being prepared on a store without
            // that table, so Open still succeeds there and the missing table shows up as Parser's
            // own code. The inner join leaves out a chat whose JID row is missing, so such a chat
            // gets no entry in the map.
            SQLite3Statement chats =
                dm.sourceDb.CreateStatement("SELECT c._id, j.raw_string FROM chat c JOIN jid j on c.jid_row_id = j._id");
            while (chats.Step() == SQLITE_ROW)
                dm.chatJidMap[static_cast<int32_t>(chats.ColumnInt64(0))] = chats.GetColumnString(1);
        }
        return code;
    }

    // Parser, then pages until the read offset reaches the message count.
    uint32_t ReadAll() {
        uint32_t code = Open();
        if (code != ResultCode::kSuccess) return code;
        code = manager.Parser();
        if (code != ResultCode::kSuccess) return code;
        // The total counts the table's rows, including rows the reader later drops, because the
        // read offset moves over rows and not over messages kept. Counting kept messages would end
        // the loop below before the last rows were reached.
        dm.messageTotal = static_cast<int32_t>(dm.sourceDb.CountRows(manager.has_message_table ? "message" : "messages"));
        // A successful page moves readOffset on by the whole batch size, even when fewer rows were
        // left. Seven rows with a batch of 3 give offsets 3, 6 and 9, so three pages are read and
        // the loop ends with the offset past the total. An empty table gives no page.
        while (dm.readOffset < dm.messageTotal) {
            code = manager.ParserProtected();
            if (code != ResultCode::kSuccess) return code;
            ++pages;
            Collect();
        }
        return ResultCode::kSuccess;
    }

    // Copies the current batch out of the data manager, which lets go of it when the next page is
    // read. A source id that is already present counts as a failure, which catches overlapping
    // pages. A test that reads a store a second time must therefore clear messages first, or the
    // repeated rows would be reported as read twice.
    void Collect() {
        size_t held = 0;
        for (const auto& chat : dm.chats) {
            for (const auto& entry : chat.second->messages) {
                ++held;
                EXPECT_TRUE(messages.emplace(entry.second->sourceId, *entry.second).second)
                    << "message " << entry.second->sourceId << " read twice";
            }
        }
        // The largest number of messages held after one page. If batches piled up in the data
        // manager instead of being replaced, seven messages read in threes would show 3, 6 and 7
        // here rather than at most 3.
        mostHeld = std::max(mostHeld, held);
    }

    // A missing id records a failure and gives back an empty message, so the caller's remaining
    // checks still run instead of dereferencing the end of the map. The reference stays good while
    // further pages are collected, since a std::map does not move its entries, but not after
    // messages.clear().
    const Msg& At(int32_t id) {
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
    // Seven bits go into each byte, lowest first, and the high bit says that another byte follows.
    // 300 is 2 * 128 + 44, so the first byte is 44 with the high bit set (ac) and the second is
    // 02. The pair 127 and 128 is the step from one byte to two, and UINT64_MAX needs ten bytes:
    // nine of seven bits and one for the last bit.
    struct {
        uint64_t value;
        std::string hex;
    } varints[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {131, "8301"}, {300, "ac02"},
                   {16384, "808001"}, {UINT64_MAX, "ffffffffffffffffff01"}};
    for (const auto& v : varints) EXPECT_EQ(BytesToHex(Parser::_EncodeVarint(v.value)), v.hex) << v.value;

    // The key form is the byte 0a, the length as a varint, then the key bytes. 32 bytes give
    // length 20 in hex and 33 give 21, so the length comes from the input and is not a fixed 32.
    // The byte 0x11 prints as "11", hence twice as many '1' characters as key bytes. An empty key
    // still gets its tag and a zero length.
    EXPECT_EQ(BytesToHex(AnMediaForms::KeyForm(std::vector<char>(32, '\x11'))), "0a20" + std::string(64, '1'));
    EXPECT_EQ(BytesToHex(AnMediaForms::KeyForm(std::vector<char>(33, '\x11'))), "0a21" + std::string(66, '1'));
    EXPECT_EQ(BytesToHex(AnMediaForms::KeyForm({})), "0a00");
    // The path form is 22, the varint length, the path, then a closing 68 00. The four bytes of
    // the short path give 2204. The 200-byte path below passes 127 and so needs the two-byte
    // length c8 01, which a writer of single length bytes would get wrong.
    EXPECT_EQ(BytesToHex(AnMediaForms::DirectPathForm("/v/x")), "2204" + BytesToHex(Bytes("/v/x")) + "6800");
    const std::string longPath(200, 'p');
    EXPECT_EQ(BytesToHex(AnMediaForms::DirectPathForm(longPath)), "22c801" + BytesToHex(Bytes(longPath)) + "6800");

    // A short text is followed by its bytes at once; a long title keeps all of
    // its bytes behind a two-byte length.
    const std::string text(20, 't');
    const std::string title(300, 'T');
    // Text goes behind tag 0a and title behind tag 1a, each with its own varint length: 20 is 14
    // in hex, and 300 is ac 02. The next check swaps the sizes, a 200-byte text and a title of one
    // character, so that a long length is tried in both places.
    EXPECT_EQ(BytesToHex(AnMediaForms::LinkPreviewForm(text, title)),
              "0a14" + BytesToHex(Bytes(text)) + "1aac02" + BytesToHex(Bytes(title)));
    EXPECT_EQ(BytesToHex(AnMediaForms::LinkPreviewForm(std::string(200, 'd'), "x")),
              "0ac801" + BytesToHex(Bytes(std::string(200, 'd'))) + "1a0178");
}

TEST(AndroidReaderForms, MediaKindsAndPlainNames) {
    // Several message types share one media kind (1 and 25 give 0, 9 and 26 give 7, 15 and 64 give
    // 10). Type 0, unlisted types and negative ones fall to 16, the value that plain text messages
    // carry in the tests below.
    const std::map<int32_t, int32_t> kinds = {{1, 0},  {25, 0}, {2, 1},   {3, 2},  {4, 3},  {5, 5},  {9, 7},
                                              {26, 7}, {13, 8}, {14, 4},  {15, 10}, {64, 10}, {16, 6}, {20, 9},
                                              {23, 11}, {42, 13}, {43, 14}, {0, 16}, {7, 16}, {-1, 16}, {99, 16}};
    for (const auto& [waType, kind] : kinds) EXPECT_EQ(Parser::_GetAnMediaKind(waType), kind) << waType;

    // The test is on the name as one path component: either slash, a colon, an empty name and the
    // names "." and ".." are refused. Two dots inside a longer name are accepted, so a search for
    // ".." anywhere in the text would be too strict and fail the last case.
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
    BuildReal2021Store(dir / "real.db", true);
    const std::string real = ReadFile(dir / "real.db");
    // The damaged copies are cut from this store, so it has to be big enough for them to be what
    // they claim. With more than 8192 bytes, the half kept in "cut.db" is still longer than the
    // 4096 bytes that the overwriting loop treats as the first page.
    ASSERT_GT(real.size(), 8192u);
    WriteFile(dir / "text.db", "this is not a store");
    WriteFile(dir / "empty.db", "");
    // The start of this file is intact and its header still describes the full store, so looking
    // at the first bytes is not enough to tell it from a usable one.
    WriteFile(dir / "cut.db", real.substr(0, real.size() / 2));
    std::string badSchema = real;
    // The first 100 bytes are the SQLite file header and are left alone, so the file still passes
    // as a SQLite store. What is destroyed is the schema stored behind the header on the first
    // page.
    for (size_t i = 100; i < 4096 && i < badSchema.size(); ++i) badSchema[i] = '\xEE';  // page 1 destroyed
    WriteFile(dir / "schema.db", badSchema);

    struct {
        const char* file;
        uint32_t code;
    } cases[] = {{"real.db", ResultCode::kSuccess},         {"missing.db", ResultCode::kNotFound},
                 {"text.db", ResultCode::kStoreOpenFailed}, {"empty.db", ResultCode::kStoreOpenFailed},
                 {"cut.db", ResultCode::kStoreOpenFailed},  {"schema.db", ResultCode::kStoreOpenFailed}};
    // The empty file is worth a case because SQLite itself takes a file of zero bytes for a new,
    // empty database, so the refusal has to come from the opening code. A missing file has a code
    // of its own, apart from the one for a file that exists but cannot be used.
    for (const auto& c : cases) {
        Reading reading(dir / c.file);
        EXPECT_EQ(reading.Open(), c.code) << c.file;
        // A failed open must also leave the shared connection closed, so that later steps cannot
        // go on reading through a half-opened store.
        EXPECT_EQ(reading.dm.sourceDb.IsOpen(), c.code == ResultCode::kSuccess) << c.file;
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
    BuildReal2021Store(src / "msgstore.db", true);
    // As the app keeps it: in write-ahead-log mode, which a careless read-only
    // open would answer with new "-wal" and "-shm" files beside the source.
    Db(src / "msgstore.db").Exec("PRAGMA journal_mode=WAL");
    // The hash is taken after the temporary connection above has closed. Closing the last
    // connection to a store in write-ahead-log mode folds the log back and removes its side files,
    // which is why exactly one file is expected. The comparison after the read then covers changed
    // bytes as well as files that were added.
    const auto before = HashTree(src.path());
    ASSERT_EQ(before.size(), 1u);
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);
    EXPECT_EQ(HashTree(src.path()), before) << "the source store was changed";

    // Chats: all 21 ordinary, numbered 1.. by JID length.
    ASSERT_EQ(r.dm.chats.size(), 21u);
    // Pairs of chat number and JID length. Sorted by number, they must run 1, 2, 3 and so on
    // without a gap or a repeat, while the lengths never go down. The map itself is ordered by
    // JID, so its own order says nothing about the numbering.
    std::vector<std::pair<int32_t, size_t>> byNumber;
    for (const auto& [jid, chat] : r.dm.chats) {
        EXPECT_TRUE(chat->convert) << jid;
        byNumber.emplace_back(chat->number, jid.size());
    }
    std::sort(byNumber.begin(), byNumber.end());
    for (size_t i = 0; i < byNumber.size(); ++i) {
        EXPECT_EQ(byNumber[i].first, static_cast<int32_t>(i + 1));
        if (i) EXPECT_LE(byNumber[i - 1].second, byNumber[i].second);
    }
    auto text = r.dm.FindChat("0-Text@s.whatsapp.net", false);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->subject, "0-Text");
    EXPECT_EQ(text->messageCount, 6);
    EXPECT_EQ(r.manager.parser._GetMessageCountOfJid("0-Text@s.whatsapp.net"), 6);
    EXPECT_EQ(r.manager.parser._GetMessageCountOfJid("nobody@s.whatsapp.net"), 0);
    // The chat keeps its sort time in milliseconds, while the messages below carry whole seconds.
    // The two fields must not be compared or copied into one another without converting.
    EXPECT_EQ(text->sortTimestamp, 1600000000002);
    EXPECT_EQ(r.dm.FindChat("4917612345000-1234567890@g.us", false)->kind, 1);

    // Every message but the placeholder row (key "-1") and the four call rows
    // (media type 8: calls are no messages in the iOS store) is read, in one page.
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(r.messages.size(), 38u);
    for (const auto& entry : r.messages) EXPECT_NE(entry.second.chatJid, "8-Call@s.whatsapp.net") << entry.first;
    EXPECT_EQ(r.messages.count(1), 0u);

    const Msg& first = r.At(2001);
    EXPECT_EQ(first.kind, 0);
    EXPECT_EQ(first.text, "Hey was geht?");
    EXPECT_EQ(first.timestamp, 1420034400);
    EXPECT_EQ(first.partyJid, "0-Text@s.whatsapp.net");
    EXPECT_EQ(first.media.mediaKind, 16);
    EXPECT_EQ(r.At(2002).fromMe, 1);
    // The party is whoever wrote an incoming message. A message of one's own has none, so the
    // field stays empty instead of naming the chat.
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
    // The expected value goes through the same path function, so this checks which arguments the
    // reader hands over, the source path and the chat's JID, and not the form of the resulting
    // path.
    EXPECT_EQ(image.media.localPath,
              GetIOSMediaRelativePath(image.media.filePath, "1-Image-ThumbnailTable@s.whatsapp.net"));
    EXPECT_EQ(image.media.fileSize, 95495);
    // The media key field of the serialized media object, not the reference key
    // beside it (the same length): the key form of the 32 bytes.
    EXPECT_EQ(BytesToHex(image.media.mediaKey),
              "0a2013b3e3675a3a480afdda1d2486bd0059c0ea293060730cf727bd4468cd538610");
    EXPECT_EQ(r.At(101002).media.caption, "Image with Caption");

    const Msg& voice = r.At(200003);
    EXPECT_EQ(voice.media.mediaKind, 1);
    EXPECT_EQ(voice.media.filePath, "Media/WhatsApp Voice Notes/201735/PTT-20170831-WA0000.opus");

    const Msg& contact = r.At(400001);
    EXPECT_EQ(contact.media.mediaKind, 3);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(contact.media.data.rfind("BEGIN:VCARD", 0), 0u);
    const Msg& location = r.At(500001);
    EXPECT_EQ(location.media.mediaKind, 5);
    EXPECT_DOUBLE_EQ(location.media.latitude, 53.5704);
    EXPECT_DOUBLE_EQ(location.media.longitude, 9.95674);

    // The link preview: its form, and its thumbnail written from the JPEG start.
    const Msg& link = r.At(7001);
    EXPECT_EQ(link.kind, 0);
    EXPECT_EQ(link.media.metadata, AnMediaForms::LinkPreviewForm(link.text, ""));
    // The blob is fetched through the reader's own connection as the reference for the thumbnail
    // file. The file must hold the blob from its first JPEG start marker on, so bytes stored in
    // front of the marker are dropped.
    SQLite3Statement thumbImage = r.dm.sourceDb.CreateStatement("SELECT thumb_image FROM messages WHERE _id = 7001");
    ASSERT_EQ(thumbImage.Step(), SQLITE_ROW);
    const std::vector<char> blobBytes = thumbImage.GetColumnBlob(0);
    const std::string blob(blobBytes.begin(), blobBytes.end());
    // Written under its working name, it takes its own with the conversion's files.
    const fs::path thumb = r.out / "keyId-0006-001.thumb";
    EXPECT_FALSE(fs::exists(thumb));
    ASSERT_TRUE(r.dm.outputs.Commit());
    ASSERT_TRUE(fs::exists(thumb));
    EXPECT_EQ(ReadFile(thumb), blob.substr(blob.find("\xFF\xD8\xFF\xE0")));
    // Thumbnails are filed under chat, direction and key id together. The at() call throws when
    // there is no entry for that combination, which fails the test instead of quietly adding an
    // empty entry as operator[] would.
    const auto& entry = r.dm.thumbnailMap.at(
        WhatsappDataManager::ThumbnailKey("0-Link@s.whatsapp.net", r.At(7001).fromMe, "keyId-0006-001"));
    EXPECT_EQ(entry.local_path, thumb.string());
    EXPECT_EQ(entry.ios_path, GetIOSMediaRelativePath(thumb.string(), "0-Link@s.whatsapp.net"));
}

TEST(AndroidReaderLegacy, SystemRowsAndMalformedBlobs) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    // With the third argument false the store comes without the fixture's own chats and messages,
    // so the small row ids used below are free and the counts depend on this test's rows alone.
    BuildReal2021Store(src / "msgstore.db", true, false);
    // A serialized list of two JIDs: item count at byte 53, "t"-tagged items from 57.
    auto item = [](const std::string& s) {
        // One list item is the tag 't', the text length in two bytes with the high byte first,
        // then the text. The 16-character JIDs used here give 00 10 and an item of 19 bytes in
        // all.
        return std::string("t") + char(s.size() >> 8) + char(s.size() & 0xFF) + s;
    };
    const std::string list = std::string(53, '\0') + std::string("\0\0\0\x02", 4) + item("a@s.whatsapp.net") +
                             item("b@s.whatsapp.net");
    // The items start at 57 and the first one ends at 76, so 81 bytes leave five of the second:
    // its tag, its two length bytes and the two characters "b@". Its length still says 16, which a
    // parser that trusted it would read past the end of the blob.
    const std::string cutList = list.substr(0, 81);  // the count promises two, the bytes end in the second

    StoreFromSql(src / "msgstore.db", R"(
        INSERT INTO jid (_id, user, server, raw_string) VALUES (1, '1', 's.whatsapp.net', '1@s.whatsapp.net'),
            (2, '1-2', 'g.us', '1-2@g.us');
        INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (1, 1, 1), (2, 2, 1);
        INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES (2, 1, 0);
        CREATE TABLE blobs (id INTEGER PRIMARY KEY, b BLOB);
    )");
    {
        Db db(src / "msgstore.db");
        sqlite3_stmt* stmt = nullptr;
        // The samples hold zero bytes and bytes that are not text, so they go in through bound
        // parameters instead of SQL literals. The table "blobs" exists only to let the SQL below
        // pick them up by number.
        sqlite3_prepare_v2(db.handle(), "INSERT INTO blobs VALUES (?, ?)", -1, &stmt, nullptr);
        // The position in this list becomes the message id: blob n is the thumb_image of message
        // 100 + n. The first two also serve the system rows 1 and 4, so inserting a sample in
        // front would shift both uses.
        const std::vector<std::string> blobs = {
            list, cutList, "",  std::string("x"), "Media/WhatsApp Images/a.jpg without marker",
            std::string("/v/abc"), std::string("\x00\x05/v/abcdef", 10), std::string("\xFF\xFF/v/x", 6),
            std::string("pp..\x00\x20", 6), std::string("\x00\x20" "KEY" "pp" "tail", 11)};
        for (size_t i = 0; i < blobs.size(); ++i) {
            // A statement that has been stepped must be reset before it takes new bindings. The
            // empty sample is bound with a length of 0 and a pointer that is not null, so it is
            // stored as an empty blob and not as NULL.
            sqlite3_reset(stmt);
            sqlite3_bind_int(stmt, 1, static_cast<int>(i));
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
    // Marks the end of the log before the read, so that the searches below see the lines of this
    // read and not those of an earlier test.
    const size_t logStart = LogSize();
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);

    EXPECT_EQ(r.At(1).kind, 9);
    EXPECT_EQ(r.At(1).eventJids, "a@s.whatsapp.net;b@s.whatsapp.net");
    EXPECT_EQ(r.At(1).targetJid, r.At(1).eventJids);
    EXPECT_TRUE(r.dm.FindUser("a@s.whatsapp.net", false));  // participants of a group become users
    EXPECT_TRUE(r.dm.FindUser("3@s.whatsapp.net", false));  // so does the author
    // Rows 2 and 3 both lack a participant list and name the same actor, but action 12 is about
    // the people added and so has nothing to show, while action 4 falls back on the actor alone.
    // This is why row 2 vanishes and row 3 is kept.
    EXPECT_EQ(r.messages.count(2), 0u) << "a participant event naming nobody is dropped";
    EXPECT_NE(LogSince(logStart).find("participant_hash not found: msg_id(s2)"), std::string::npos);
    EXPECT_NE(LogSince(logStart).find("Unprocess msg: id(2)"), std::string::npos);
    EXPECT_EQ(r.At(3).eventJids, "3@s.whatsapp.net");
    // A cut list gives what it holds, and nothing past its end.
    EXPECT_EQ(r.At(4).eventJids.rfind("a@s.whatsapp.net", 0), 0u);
    EXPECT_EQ(r.At(4).eventJids.find("b@"), std::string::npos);
    // Several rows above have an empty remote_resource. None of them may lead to a user with an
    // empty id.
    EXPECT_FALSE(r.dm.FindUser("", false));
    EXPECT_EQ(r.At(5).kind, 17);                          // " +11" reads as 11; with action 0 that is 17
    EXPECT_EQ(r.At(6).kind, 0);                           // "x" reads as 0: a text
    EXPECT_EQ(r.messages.count(7), 0u);                   // no time
    EXPECT_EQ(r.messages.count(8), 0u);                   // the status feed
    EXPECT_EQ(r.At(9).kind, 0);                           // out of range reads as 0

    // Each sample is read as the image blob of message 100 + n. In 106 the two bytes before "/v/"
    // say 5, so the path is "/v/ab" although more characters follow. In 107 they say 65535 with
    // four bytes left, so nothing is taken. In 104 a path stands in the blob as bare text, and no
    // file path comes of it.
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
        {106, "", "2205" + BytesToHex(Bytes("/v/ab")) + "6800", ""},          // length 5 taken from the two bytes before
        {107, "", "", ""},                                             // a length past the end
        // No serialized object: no key (a length search used to take any bytes).
        {108, "", "", ""},
        {109, "", "", ""},
    };
    for (const auto& m : media) {
        SCOPED_TRACE(m.id);
        const Msg& msg = r.At(m.id);
        EXPECT_EQ(msg.media.mediaKind, 0);
        EXPECT_EQ(msg.media.filePath, m.filePath);
        EXPECT_EQ(BytesToHex(msg.media.metadata), m.metadataHex);
        EXPECT_EQ(BytesToHex(msg.media.mediaKey), m.keyHex);
        // Without a source path there is nothing to derive a target from, so the local path has to
        // stay empty too.
        EXPECT_EQ(msg.media.localPath, "");
    }
}

// ---------------------------------------------------------------------------
// The newer schema: the 2021 store's schema and chats, one message per kind.

namespace {

// Chat 2 is a chat with one person, 9002 a group, 9100 a broadcast list and 9101 the status feed;
// message 27 points at a chat that does not exist. The side tables refer to messages by row id, so
// the numbers 1 to 29 tie these inserts to the cases of the test below. The title of message 23 is
// one 'T' joined to 299 more, which is the 300-character title expected there.
const char* const kNewSchemaMessages = R"(
    INSERT INTO jid (_id, user, server, raw_string) VALUES (9100, '4917612345000', 'broadcast', '4917612345000@broadcast'),
        (9101, 'status', 'broadcast', 'status@broadcast');
    INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (9100, 9100, 1), (9101, 9101, 1);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, timestamp, received_timestamp,
                         message_type, text_data, status, starred, recipient_count) VALUES
        (1, 2, 0, 'n1', NULL, 1420034400999, 1420034401500, 0, 'Hallo', 13, 1, 0),
        (2, 9002, 0, 'n2', 9001, 1420034400000, 0, 0, 'in group', 0, 0, 0),
        (3, 9002, 1, 'n3', NULL, 1420034400000, 0, 0, 'own', 0, 0, 3),
        (4, 2, 0, 'n4', NULL, 1420034400000, 0, 1, 'the caption', 0, 0, 0),
        (5, 2, 0, 'n5', NULL, 1420034400000, 0, 2, NULL, 0, 0, 0),
        (6, 2, 0, 'n6', NULL, 1420034400000, 0, 2, NULL, 0, 0, 0),
        (7, 2, 0, 'n7', NULL, 1420034400000, 0, 4, NULL, 0, 0, 0),
        (8, 2, 0, 'n8', NULL, 1420034400000, 0, 14, NULL, 0, 0, 0),
        (9, 2, 0, 'n9', NULL, 1420034400000, 0, 5, NULL, 0, 0, 0),
        (10, 2, 0, 'n10', NULL, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (11, 2, 0, 'n11', NULL, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (12, 2, 1, 'n12', NULL, 1420034400000, 0, 0, 'abc', 0, 0, 0),
        (13, 2, 1, 'n13', NULL, 1420034400000, 0, 0, 'zzz', 0, 0, 0),
        (14, 9002, 0, 'n14', 9001, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (15, 9002, 0, 'n15', 9001, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (16, 9100, 1, 'n16', NULL, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (17, 9100, 1, 'n17', NULL, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (18, 2, 1, 'n18', NULL, 1420034400000, 0, 0, 'reply', 0, 0, 0),
        (19, 2, 1, 'n19', NULL, 1420034400000, 0, 0, 'reply 2', 0, 0, 0),
        (20, 2, 0, 'n20', NULL, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (21, 2, 0, 'n21', NULL, 1420034400000, 0, 42, NULL, 0, 0, 0),
        (22, 2, 0, 'n22', NULL, 1420034400000, 0, 0, NULL, 0, 0, 0),
        (23, 2, 0, 'n23', NULL, 1420034400000, 0, 0, 'see https://x.example', 0, 0, 0),
        (24, 2, 0, '../../evil', NULL, 1420034400000, 0, 0, 'see https://y.example', 0, 0, 0),
        (25, 2, 0, 'n25', NULL, 0, 0, 0, 'no time', 0, 0, 0),
        (26, 9101, 0, 'n26', NULL, 1420034400000, 0, 0, 'status', 0, 0, 0),
        (27, 77777, 0, 'n27', NULL, 1420034400000, 0, 0, 'no chat', 0, 0, 0),
        (28, 2, 0, 'n28', NULL, 1420034400000, 0, 20, NULL, 0, 0, 0),
        (29, 2, 0, 'n29', NULL, -1999, 0, 0, 'before 1970', 0, 0, 0);
    INSERT INTO message_media (message_row_id, chat_row_id, file_path, media_key, direct_path, file_length,
                               mime_type, file_hash, message_url, media_name, media_duration) VALUES
        (4, 2, 'Media/WhatsApp Images/IMG-4.jpg', X'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f',
         '/v/t62.7118-24/abc', 1234, 'image/jpeg', 'hash4', 'https://mmg.example/4', NULL, 0),
        (5, 2, 'Media/WhatsApp Voice Notes/PTT-5', NULL, NULL, 10, 'audio/ogg', NULL, NULL, NULL, 7),
        (6, 2, 'Media/WhatsApp Audio/AUD-6.opus', NULL, NULL, 10, 'audio/ogg', NULL, NULL, NULL, 8),
        (23, 2, NULL, NULL, NULL, 0, NULL, NULL, 'https://x.example', 'T' || printf('%.299c', 'T'), 0),
        (24, 2, NULL, NULL, NULL, 0, NULL, NULL, 'https://y.example', 'Title', 0);
    INSERT INTO message_system_value_change VALUES (4, 'old name');
    INSERT INTO message_vcard (message_row_id, vcard) VALUES (7, 'BEGIN:VCARD A END:VCARD'),
        (7, 'BEGIN:VCARD B END:VCARD'), (8, 'BEGIN:VCARD C END:VCARD'), (8, 'BEGIN:VCARD D END:VCARD');
    INSERT INTO message_location (message_row_id, chat_row_id, latitude, longitude, place_name, place_address, url)
        VALUES (9, 2, 52.5, 13.4, 'Cafe', 'Street 1', 'https://maps.example/9');
    INSERT INTO missed_call_logs (message_row_id, timestamp, video_call) VALUES (10, 1, 1), (11, 1, 0);
    INSERT INTO call_log (jid_row_id, from_me, call_id, timestamp, video_call) VALUES (2, 1, 'call:abc', 1, 1);
    INSERT INTO message_system (message_row_id, action_type) VALUES (12, 70), (13, 70), (14, 10), (15, 12),
        (16, 12), (17, 4), (20, 56), (22, 0), (23, 0), (24, 0);
    INSERT INTO message_system_chat_participant VALUES (14, 9003), (14, 9000), (15, 9003);
    INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES (9002, 9001, 0);
    INSERT INTO message_quoted (message_row_id, chat_row_id, parent_message_chat_row_id, from_me, sender_jid_row_id,
                                key_id) VALUES (18, 2, 2, 0, NULL, 'q18'), (19, 9002, 2, 0, 9001, 'q19');
    INSERT INTO message_ephemeral_setting (message_row_id, setting_duration) VALUES (20, 604800);
    INSERT INTO message_view_once_media VALUES (21, 1);
    INSERT INTO message_template (message_row_id, content_text_data) VALUES (22, 'Template body');
    INSERT INTO message_thumbnail VALUES (23, X'0000FFD8FFE0AABB'), (24, X'FFD8FFE0CCDD');
)";

// These stand at namespace scope, so the check lambdas can use them without a capture. The path
// and title built inside the test are locals, which is why cases 4 and 23 capture by reference.
const std::string kText = "0-Text@s.whatsapp.net";
const std::string kGroup = "4917612345000-1234567890@g.us";
const std::string kMember = "4917612345000@s.whatsapp.net";

}  // namespace

TEST(AndroidReaderNewSchema, EveryMessageKind) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    const fs::path store = src / "msgstore.db";
    BuildReal2021Store(store, false);
    StoreFromSql(store, kNewSchemaMessages);
    const auto before = HashTree(src.path());
    const size_t logStart = LogSize();

    Reading r(store);
    ASSERT_EQ(r.Open(), ResultCode::kSuccess);
    ASSERT_TRUE(r.manager.has_message_table);
    // The driver enters the thumbnails of "message_thumbnail" before the first
    // page, under the message's chat, direction and key id.
    const std::string chat2 =
        Db(store, true).Text("SELECT raw_string FROM jid JOIN chat ON chat.jid_row_id = jid._id WHERE chat._id = 2");
    const auto key = [&chat2](const char* keyId) { return WhatsappDataManager::ThumbnailKey(chat2, 0, keyId); };
    // Only the local path is filled in, as the driver would leave it; the iOS path has to be added
    // by the reader once it knows the media file. The entry is made between two opens, since
    // ReadAll opens the store again, so it must also survive a reopening.
    r.dm.thumbnailMap[key("n4")].local_path = "n4-local.thumb";
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);
    EXPECT_EQ(HashTree(src.path()), before) << "the source store was changed";
    // This counts rows of the chat, not messages that are read. Chat 2 holds 1, 4 to 13, 18 to 25,
    // 28 and 29, which makes 21, and message 25 is among them although it is dropped for having no
    // time.
    EXPECT_EQ(r.dm.FindChat(kText, false)->messageCount, 21);

    // Used twice: as the image's own local path in case 4, and after the loop as the base of its
    // thumbnail path, which keeps the folder and the first 36 characters of the file name and ends
    // in ".thumb".
    const std::string image4 = GetIOSMediaRelativePath("Media/WhatsApp Images/IMG-4.jpg", kText);
    const std::string title(300, 'T');
    struct Case {
        int id;
        std::function<void(const Msg&)> check;
    } cases[] = {
        {1, [](const Msg& m) {
             EXPECT_EQ(m.kind, 1);
             EXPECT_EQ(m.text, "Hallo");
             // Milliseconds become seconds by dropping the rest: 1420034400999 gives 1420034400,
             // and the received time ending in 1500 gives a value one second later. Rounding to
             // the nearest second would make the first one too large by one.
             EXPECT_EQ(m.timestamp, 1420034400);
             EXPECT_EQ(m.receivedTime, 1420034401);
             EXPECT_EQ(m.status, 13);
             EXPECT_EQ(m.starred, 1);
             EXPECT_EQ(m.partyJid, kText);
             EXPECT_EQ(m.chatJid, kText);
             EXPECT_EQ(m.media.mediaKind, 16);
             EXPECT_TRUE(m.media.metadata.empty());
         }},
        {2, [](const Msg& m) {
             EXPECT_EQ(m.senderJid, kMember);
             // In a group the party is the sender from the message's sender row. Message 1 has no
             // sender row, as it belongs to a chat with one person, and there the chat's own JID
             // takes that place.
             EXPECT_EQ(m.partyJid, kMember);
         }},
        {3, [](const Msg& m) {
             EXPECT_EQ(m.fromMe, 1);
             EXPECT_EQ(m.partyJid, "");
             EXPECT_EQ(m.recipientCount, 3);
         }},
        {4, [&](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 0);
             EXPECT_EQ(m.media.name, "old name");  // from the value change, as the media row has none
             // An image's caption is its message's text, whatever name its media has.
             EXPECT_EQ(m.media.caption, "the caption");
             EXPECT_EQ(m.media.fileSize, 1234);
             EXPECT_EQ(m.media.mimeType, "image/jpeg");
             EXPECT_EQ(m.media.hash, "hash4");
             EXPECT_EQ(m.media.url, "https://mmg.example/4");
             EXPECT_EQ(m.media.filePath, "Media/WhatsApp Images/IMG-4.jpg");
             EXPECT_EQ(m.media.localPath, image4);
             // The 32 key bytes from the media row follow the tag 0a and the length 20 in hex. The
             // direct path on the next line has 18 characters, which is the 12 after its tag 22.
             EXPECT_EQ(BytesToHex(m.media.mediaKey), "0a20000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
             EXPECT_EQ(BytesToHex(m.media.metadata), "2212" + BytesToHex(Bytes("/v/t62.7118-24/abc")) + "6800");
         }},
        {5, [](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 1);
             EXPECT_EQ(m.media.filePath, "Media/WhatsApp Voice Notes/PTT-5");
             // The source file of this voice note has no extension. The local path gets ".mp3"
             // added while filePath keeps the name as stored, since that is where the file is
             // found. Message 6 shows the other case: a name that already ends in ".opus" is left
             // as it is.
             EXPECT_EQ(m.media.localPath, GetIOSMediaRelativePath("Media/WhatsApp Voice Notes/PTT-5.mp3", kText));
             EXPECT_EQ(m.media.localPath.substr(m.media.localPath.size() - 4), ".mp3");
             EXPECT_EQ(m.media.duration, 7);
         }},
        {6, [](const Msg& m) {
             EXPECT_EQ(m.media.localPath, GetIOSMediaRelativePath("Media/WhatsApp Audio/AUD-6.opus", kText));
         }},
        {7, [](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 3);
             // The cards of one message are joined in row order with nothing between them. For
             // type 4 the result is stored as text and repeated in the message text, while type 14
             // in the next case keeps the same kind of join as raw bytes.
             EXPECT_EQ(m.media.data, "BEGIN:VCARD A END:VCARDBEGIN:VCARD B END:VCARD");
             EXPECT_EQ(m.text, m.media.data);
         }},
        {8, [](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 4);
             EXPECT_EQ(m.media.rawData, Bytes("BEGIN:VCARD C END:VCARDBEGIN:VCARD D END:VCARD"));
         }},
        {9, [](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 5);
             EXPECT_DOUBLE_EQ(m.media.latitude, 52.5);
             EXPECT_DOUBLE_EQ(m.media.longitude, 13.4);
             EXPECT_EQ(m.media.name, "Cafe\nStreet 1");
             EXPECT_EQ(m.media.url, "https://maps.example/9");
         }},
        {10, [](const Msg& m) { EXPECT_EQ(m.kind, 16); }},
        {11, [](const Msg& m) { EXPECT_EQ(m.kind, 15); }},
        {12, [](const Msg& m) {
             // Messages 12 and 13 both have action 70 and differ in their text. The text 'abc'
             // matches the call log entry 'call:abc', which gives kind 34 and clears fromMe. 'zzz'
             // has no entry, so message 13 gets kind 38 and stays an own message.
             EXPECT_EQ(m.kind, 34);
             EXPECT_EQ(m.fromMe, 0);
         }},
        {13, [](const Msg& m) {
             EXPECT_EQ(m.kind, 38);
             EXPECT_EQ(m.fromMe, 1);
         }},
        {14, [](const Msg& m) {
             EXPECT_EQ(m.kind, 14);
             // For action 10 the acting member comes first, followed by the participants in the
             // order of their rows. Message 15, with action 12, leaves the actor out and names
             // just the participant.
             EXPECT_EQ(m.eventJids, kMember + ";TestCaseTextWithSmileysAndImages@s.whatsapp.net;&Ampersand@s.whatsapp.net");
             EXPECT_EQ(m.targetJid, m.eventJids);
         }},
        {15, [](const Msg& m) {
             EXPECT_EQ(m.kind, 9);
             EXPECT_EQ(m.targetJid, "TestCaseTextWithSmileysAndImages@s.whatsapp.net");
         }},
        {16, [](const Msg& m) {
             EXPECT_EQ(m.kind, 5);  // action 12 in a broadcast list
             EXPECT_TRUE(m.isBroadcast);
         }},
        {17, [](const Msg& m) { EXPECT_EQ(m.kind, 4); }},
        {18, [](const Msg& m) {
             // The quoted row has no sender and is not from the owner, so the sender is taken to
             // be the chat itself. The quoted chat equals the message's own chat and is therefore
             // left empty. Message 19 sits in the same chat but quotes from the group, so there
             // both the member and the group are named.
             EXPECT_EQ(m.quotedKeyId, "q18");
             EXPECT_EQ(m.quotedSenderJid, kText);
             EXPECT_EQ(m.quotedChatJid, "");
         }},
        {19, [](const Msg& m) {
             EXPECT_EQ(m.quotedKeyId, "q19");
             EXPECT_EQ(m.quotedSenderJid, kMember);
             EXPECT_EQ(m.quotedChatJid, kGroup);
         }},
        {20, [](const Msg& m) {
             EXPECT_EQ(m.kind, 26);
             EXPECT_EQ(m.text, "604800");
         }},
        {21, [](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 13);
             EXPECT_TRUE(m.isViewOnce);
             // This message has no media row at all. It still gets the two forms with zero
             // lengths, in contrast to message 1, a text, whose metadata is empty.
             EXPECT_EQ(BytesToHex(m.media.mediaKey), "0a00");
             EXPECT_EQ(BytesToHex(m.media.metadata), "22006800");
         }},
        {22, [](const Msg& m) {
             // The row has no text_data, so the text comes from the template table. Its
             // message_system row with action 0 gives kind 0, whereas message 1, which has no such
             // row, comes out as kind 1.
             EXPECT_EQ(m.kind, 0);
             EXPECT_EQ(m.text, "Template body");
         }},
        {23, [&](const Msg& m) {
             EXPECT_EQ(m.kind, 0);
             EXPECT_EQ(m.media.metadata, AnMediaForms::LinkPreviewForm("see https://x.example", title));
         }},
        {28, [](const Msg& m) {
             EXPECT_EQ(m.media.mediaKind, 9);
             EXPECT_EQ(BytesToHex(m.media.mediaKey), "0a00");
         }},
        {29, [](const Msg& m) { EXPECT_EQ(m.timestamp, -1); }},  // toward zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        c.check(r.At(c.id));
    }
    // Message 25 has no time, 26 belongs to the status feed and 27 to a chat that does not exist.
    // They are left out of the messages without making the page fail.
    for (int skipped : {25, 26, 27}) EXPECT_EQ(r.messages.count(skipped), 0u) << skipped;

    // Users: group authors and the participants an event names.
    for (const char* jid : {kMember.c_str(), "TestCaseTextWithSmileysAndImages@s.whatsapp.net",
                            "&Ampersand@s.whatsapp.net"})
        EXPECT_TRUE(r.dm.FindUser(jid, false)) << jid;

    // The media's thumbnail, entered by the driver, moves beside the media file.
    EXPECT_EQ(r.dm.thumbnailMap.at(key("n4")).ios_path, image4.substr(0, image4.rfind('/') + 1 + 36) + ".thumb");

    // The link preview's thumbnail from its JPEG start (under its final name
    // once the conversion's files take theirs); the one of an unusable key id
    // is not written anywhere.
    ASSERT_TRUE(r.dm.outputs.Commit());
    // The stored blob has two zero bytes before the marker, so six of its eight bytes are written.
    // The length is given explicitly so that the expected string does not depend on where a
    // literal would end.
    EXPECT_EQ(ReadFile(r.out / "n23.thumb"), std::string("\xFF\xD8\xFF\xE0\xAA\xBB", 6));
    EXPECT_EQ(r.dm.thumbnailMap.at(key("n23")).local_path, (r.out / "n23.thumb").string());
    // The two entries are n4, entered by this test, and n23, added by the reader. Message 24 must
    // not leave an entry behind, since that would point to a file that was not written.
    EXPECT_EQ(r.dm.thumbnailMap.size(), 2u);
    // This is where '../../evil' with ".thumb" added would end up when joined to the output
    // folder. Two levels up lies outside the folder listed below, so it needs a check of its own.
    // The message itself is still read and keeps its link preview; only the thumbnail is skipped.
    EXPECT_FALSE(fs::exists(r.out.path().parent_path().parent_path() / "evil.thumb"));
    EXPECT_EQ(r.At(24).media.metadata, AnMediaForms::LinkPreviewForm("see https://y.example", "Title"));
    EXPECT_NE(LogSince(logStart).find("Skip link preview thumbnail"), std::string::npos);
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(r.out.path())) written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"n23.thumb"}));
}

TEST(AndroidReaderNewSchema, MissingSideTablesLeaveDefaults) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    const fs::path store = src / "msgstore.db";
    BuildReal2021Store(store, false);
    StoreFromSql(store, kNewSchemaMessages);
    StoreFromSql(store, R"(
        DROP TABLE message_media; DROP TABLE message_quoted; DROP TABLE missed_call_logs;
        DROP TABLE message_system_chat_participant; DROP TABLE message_thumbnail; DROP TABLE message_vcard;
        DROP TABLE message_location; DROP TABLE message_view_once_media; DROP TABLE message_template;
        DROP TABLE call_log; DROP TABLE message_ephemeral_setting; DROP TABLE message_system_value_change;
    )");
    const size_t logStart = LogSize();
    Reading r(store);
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);
    // Of the 29 messages the same three are missing as with the full schema: 25, 26 and 27. The
    // absent side tables empty some fields but must not cost a message.
    EXPECT_EQ(r.messages.size(), 26u);
    EXPECT_EQ(r.At(10).kind, 1);   // no missed-call row any more
    EXPECT_EQ(r.At(13).kind, 38);  // no call log
    EXPECT_EQ(r.At(18).quotedKeyId, "");
    EXPECT_EQ(r.At(7).media.data, "");
    EXPECT_EQ(r.At(4).media.filePath, "");
    // A missing table is reported once, not once per message.
    const std::string log = LogSince(logStart);
    // Part of the text of the lookup query as it appears in the logged failure. Searching again
    // from one character after the first hit shows whether the failure was logged a second time.
    const std::string quoted = "message_quoted WHERE message_row_id";
    const size_t first = log.find(quoted);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(quoted, first + 1), std::string::npos);
}

TEST(AndroidReaderNewSchema, MissingCoreTablesFailWithTheirCodes) {
    REQUIRE_REAL_FIXTURES();
    struct {
        const char* drop;
        // The code expected from Parser(), followed by the one from the first page. The two steps
        // need different tables: losing "jid" or the participant table fails the first, while
        // "message_system" is not needed until messages are read.
        uint32_t parser;
        uint32_t page;
    } cases[] = {
        {"DROP TABLE jid", ResultCode::kPrepareFailed, ResultCode::kSuccess},
        {"DROP TABLE group_participant_user", ResultCode::kPrepareFailed, ResultCode::kSuccess},
        {"DROP TABLE message_system", ResultCode::kSuccess, ResultCode::kPrepareFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        TempDir src;
        BuildReal2021Store(src / "msgstore.db", false);
        StoreFromSql(src / "msgstore.db", kNewSchemaMessages);
        StoreFromSql(src / "msgstore.db", c.drop);
        Reading r(src / "msgstore.db");
        ASSERT_EQ(r.Open(), ResultCode::kSuccess);
        EXPECT_EQ(r.manager.Parser(), c.parser);
        // The page is requested even where Parser() failed, to show that the two codes do not
        // depend on each other.
        EXPECT_EQ(r.manager.ParserProtected(), c.page);
        // A page that succeeds moves the offset by the whole batch size, not by the rows it found.
        // A page that fails leaves it at 0, so its rows are not counted as read.
        EXPECT_EQ(r.dm.readOffset, c.page == ResultCode::kSuccess ? r.dm.batchSize : 0);
    }
}

// ---------------------------------------------------------------------------
// Chats, groups and labels on stores of the 2021 schema with rows of our own.
// Chat row ids differ from JID row ids here, as they do in real stores.

namespace {

// Shared by the three chat tests below. Chat 9 points at a JID row that does not exist, and JID
// 114 is a group without a chat. Chat 10 has no sort time, and its newer message (7000) has the
// lower row id, so taking the last row instead of the latest time would give 6000.
const char* const kChatRows = R"(
    INSERT INTO jid (_id, user, server, raw_string) VALUES
        (101, '123', 's.whatsapp.net', '123@s.whatsapp.net'), (102, '1-1', 'g.us', '1-1@g.us'),
        (103, '1-2', 'g.us', '1-2@g.us'), (104, '123', 'broadcast', '123@broadcast'),
        (105, 'status', 'broadcast', 'status@broadcast'), (106, 'Server', 's.whatsapp.net', 'Server@s.whatsapp.net'),
        (107, '9', 's.whatsapp.net', '9' || char(1) || '@s.whatsapp.net'), (108, '1', 'temp', '1@temp'),
        (109, '4', 's.whatsapp.net', '4@s.whatsapp.net'), (110, '5', 's.whatsapp.net', '5@s.whatsapp.net'),
        (111, '6', 's.whatsapp.net', '6@s.whatsapp.net'), (112, 'status_me', '', 'status_me'),
        (113, '7', 's.whatsapp.net', '7@s.whatsapp.net'), (114, '9-9', 'g.us', '9-9@g.us');
    INSERT INTO chat (_id, jid_row_id, subject, archived, unseen_row_count, sort_timestamp) VALUES
        (1, 101, NULL, 1, 4, 1999), (2, 102, 'Temperance society', NULL, NULL, 5000), (3, 103, 'Broadcast team', 0, 0, 1),
        (4, 104, 'list', 0, 0, 1), (5, 105, '', 0, 0, 1), (6, 106, '', 0, 0, 1), (7, 107, '', 0, 0, 1),
        (8, 108, '', 0, 0, 1), (9, 999, 'no jid row', 0, 0, 1), (10, 109, 'no time', 0, 0, NULL),
        (11, 110, 'Five', 0, 0, -1999), (12, 111, 'Six', 0, 0, 1);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp, message_type) VALUES
        (1, 2, 0, 'a', 1, 0), (2, 2, 0, 'b', 1, 0), (3, 1, 0, 'c', 1, 0), (4, 10, 0, 'd', 7000, 0),
        (5, 10, 1, 'e', 6000, 0);
)";

}  // namespace

TEST(AndroidReaderChats, ValidityComesFromTheJid) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildReal2021Store(src / "msgstore.db", false, false);
    StoreFromSql(src / "msgstore.db", kChatRows);
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.Open(), ResultCode::kSuccess);
    // Runs the chat step by itself, without the groups and labels that Parser() would read as
    // well.
    ASSERT_EQ(r.manager.parser.GetChat(false), ResultCode::kSuccess);

    struct {
        std::string jid;
        bool convert;
        // The group JIDs have 8 characters and come first, then the three with 16, then the one
        // with 18. Chat row 1 is therefore number 6, and ties such as rows 2 and 3 keep their row
        // order. Chats that are not converted keep number 0 and leave no gap in the numbering.
        int32_t number;  // by JID length, then row id, over the valid chats
        std::string subject;
        int32_t kind;
        int64_t messages;
        int64_t sortMs;  // kept whole: the iOS chat's last date keeps its milliseconds
    } cases[] = {
        {"1-1@g.us", true, 1, "Temperance society", 1, 2, 5000},
        {"1-2@g.us", true, 2, "Broadcast team", 1, 0, 1},
        // Without a sort time: it sorts by its newest message.
        {"4@s.whatsapp.net", true, 3, "no time", 0, 2, 7000},
        {"5@s.whatsapp.net", true, 4, "Five", 0, 0, -1999},
        {"6@s.whatsapp.net", true, 5, "Six", 0, 0, 1},
        {"123@s.whatsapp.net", true, 6, "123", 0, 1, 1999},
        {"123@broadcast", false, 0, "list", 2, 0, 1},
        {"status@broadcast", false, 0, "status", 2, 0, 1},
        {"Server@s.whatsapp.net", false, 0, "Server", 0, 0, 1},
        {"9\x01@s.whatsapp.net", false, 0, "9\x01", 0, 0, 1},
        {"1@temp", false, 0, "1", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        auto chat = r.dm.FindChat(c.jid, false);
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->convert, c.convert);
        EXPECT_EQ(chat->number, c.number);
        // An empty or NULL subject is replaced by the part of the JID before the '@', which is how
        // "123" and "status" arise. This holds for chats that are not converted too.
        EXPECT_EQ(chat->subject, c.subject);
        EXPECT_EQ(chat->kind, c.kind);
        EXPECT_EQ(chat->messageCount, c.messages);
        EXPECT_EQ(chat->sortTimestamp, c.sortMs);
    }
    // Refused: the chat whose JID row is missing.
    EXPECT_EQ(r.dm.chats.size(), std::size(cases));
    auto first = r.dm.FindChat("123@s.whatsapp.net", false);
    EXPECT_EQ(first->archived, 1);
    EXPECT_EQ(first->unseenCount, 4);
}

TEST(AndroidReaderChats, GroupsParticipantsAndCreators) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildReal2021Store(src / "msgstore.db", false, false);
    StoreFromSql(src / "msgstore.db", std::string(kChatRows) + R"(
        INSERT INTO group_participants (gjid, jid, admin) VALUES ('1-2@g.us', 'x@s.whatsapp.net', 0),
            ('1-2@g.us', '', 1), ('1-1@g.us', '123@s.whatsapp.net', 1);
        INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, rank) VALUES
            (102, 101, 0), (102, 109, 1), (102, 110, 2), (102, 112, 0), (102, 111, 1),
            (103, 109, 1), (114, 113, 0);
    )");
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.Open(), ResultCode::kSuccess);
    ASSERT_EQ(r.manager.Parser(), ResultCode::kSuccess);

    // The legacy table is read first, so its group is numbered first.
    auto second = r.dm.FindGroup("1-2@g.us", false);
    auto first = r.dm.FindGroup("1-1@g.us", false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->number, 1);
    EXPECT_EQ(first->number, 2);
    // Members come from both tables: one from the legacy rows, which hold JIDs as text, and one
    // from the newer rows, which hold row ids (103 for the group, 109 for the user). The legacy
    // row with an empty JID has admin level 1 but becomes neither member nor creator.
    EXPECT_EQ(second->members, (std::map<std::string, int32_t>{{"x@s.whatsapp.net", 0}, {"4@s.whatsapp.net", 1}}));
    EXPECT_EQ(second->creatorJid, "4@s.whatsapp.net");
    // The first row of a participant keeps its level; a level-2 participant is
    // the creator even after a level-1 one was taken; "status_me" is left out.
    EXPECT_EQ(first->members, (std::map<std::string, int32_t>{{"123@s.whatsapp.net", 1},
                                                              {"4@s.whatsapp.net", 1},
                                                              {"5@s.whatsapp.net", 2},
                                                              {"6@s.whatsapp.net", 1}}));
    EXPECT_EQ(first->creatorJid, "5@s.whatsapp.net");
    // A group without a chat row is skipped, and its participant becomes no user.
    EXPECT_FALSE(r.dm.FindGroup("9-9@g.us", false));
    EXPECT_FALSE(r.dm.FindUser("7@s.whatsapp.net", false));
    for (const char* jid : {"x@s.whatsapp.net", "123@s.whatsapp.net", "4@s.whatsapp.net", "5@s.whatsapp.net"}) {
        auto user = r.dm.FindUser(jid, false);
        ASSERT_TRUE(user) << jid;
        EXPECT_EQ(user->user, std::string(jid).substr(0, std::string(jid).find('@')));
    }
    EXPECT_FALSE(r.dm.FindUser("status_me", false));
}

TEST(AndroidReaderChats, BusinessLabels) {
    REQUIRE_REAL_FIXTURES();
    struct {
        const char* name;
        bool business;
        const char* rows;
        std::map<int32_t, std::string> labels;  // key -> "name/predefined/color/sort"
        // The two tables of assignments are alternatives. In the first case both have rows, and
        // the one by JID row (label 1 on row 103) does not show up in the result; in the second
        // the text table is empty and the row ids are used. Row 9999 has no JID and is dropped.
        std::map<std::string, std::set<int32_t>> assigned;
    } cases[] = {
        // The 2021 labels table has no "sort_id": the labels are read with order 0.
        {"assignments by JID text", true,
         "INSERT INTO labels VALUES (1, 'New customer', 1, 2), (2, 'VIP', 0, 5);"
         "INSERT INTO labeled_jids (label_id, jid) VALUES (1, '123@s.whatsapp.net'), (2, '123@s.whatsapp.net'),"
         " (2, '1-1@g.us');"
         "INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (1, 103);",
         {{1, "New customer/1/2/0"}, {2, "VIP/0/5/0"}},
         {{"123@s.whatsapp.net", {1, 2}}, {"1-1@g.us", {2}}}},
        {"assignments by JID row", true,
         "ALTER TABLE labels ADD COLUMN sort_id INTEGER NOT NULL DEFAULT 0;"
         "INSERT INTO labels VALUES (1, 'New customer', 1, 2, 7);"
         "INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (1, 103), (1, 9999);",
         {{1, "New customer/1/2/7"}},
         {{"1-2@g.us", {1}}}},
        {"not a Business conversion", false, "INSERT INTO labels VALUES (1, 'New customer', 1, 2);"
         "INSERT INTO labeled_jids (label_id, jid) VALUES (1, '123@s.whatsapp.net');", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir src;
        BuildReal2021Store(src / "msgstore.db", false, false);
        StoreFromSql(src / "msgstore.db", std::string(kChatRows) + c.rows);
        Reading r(src / "msgstore.db", c.business);
        ASSERT_EQ(r.Open(), ResultCode::kSuccess);
        ASSERT_EQ(r.manager.Parser(), ResultCode::kSuccess);
        std::map<int32_t, std::string> labels;
        for (const auto& [key, label] : r.dm.labels)
            labels[key] = label.label_name + "/" + std::to_string(label.predefined_id) + "/" +
                          std::to_string(label.color_id) + "/" + std::to_string(label.sort_id);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(r.dm.labeledJids, c.assigned);
    }
}

// ---------------------------------------------------------------------------
// Paging.

TEST(AndroidReaderPaging, PagesFollowTheRowIdsAndHoldOneBatch) {
    REQUIRE_REAL_FIXTURES();
    // Inserted out of order and with gaps, so neither insertion order nor simple arithmetic on ids
    // gives the right pages. In row id order they are 1, 2, 3, then 5, 7, 9, then 11.
    const int ids[] = {5, 1, 9, 3, 7, 11, 2};
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "new");
        TempDir src;
        BuildReal2021Store(src / "msgstore.db", legacy, false);
        std::string sql =
            "INSERT INTO jid (_id, user, server, raw_string) VALUES (50, '1', 's.whatsapp.net', '1@s.whatsapp.net');"
            "INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (60, 50, 1);";
        for (int id : ids) {
            const std::string n = std::to_string(id);
            sql += legacy ? "INSERT INTO messages (_id, key_remote_jid, key_from_me, key_id, timestamp, data, "
                            "media_wa_type) VALUES (" + n + ", '1@s.whatsapp.net', 0, 'k" + n + "', 1000, 't" + n +
                                "', '0');"
                          : "INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp, text_data, "
                            "message_type) VALUES (" + n + ", 60, 0, 'k" + n + "', 1000, 't" + n + "', 0);";
        }
        StoreFromSql(src / "msgstore.db", sql);

        Reading all(src / "msgstore.db", false, 3);
        ASSERT_EQ(all.ReadAll(), ResultCode::kSuccess);
        EXPECT_EQ(all.pages, 3);
        // Three full steps of 3, although there are just seven rows: the offset is a position
        // counted in batches and may pass the total.
        EXPECT_EQ(all.dm.readOffset, 9);
        EXPECT_LE(all.mostHeld, 3u);
        std::set<int32_t> read;
        for (const auto& entry : all.messages) read.insert(entry.first);
        EXPECT_EQ(read, (std::set<int32_t>{1, 2, 3, 5, 7, 9, 11}));
        // A page past the end completes empty and still advances the offset.
        EXPECT_EQ(all.manager.ParserProtected(), ResultCode::kSuccess);
        EXPECT_EQ(all.dm.readOffset, 12);

        // An offset set from outside starts at that place of the row id order.
        Reading moved(src / "msgstore.db", false, 3);
        ASSERT_EQ(moved.Open(), ResultCode::kSuccess);
        ASSERT_EQ(moved.manager.Parser(), ResultCode::kSuccess);
        // The offset counts rows and is not an id. Skipping three rows leaves 5, 7 and 9 for the
        // next page, whereas reading it as the id range 4 to 6 would find message 5 alone.
        moved.dm.readOffset = 3;
        ASSERT_EQ(moved.manager.ParserProtected(), ResultCode::kSuccess);
        moved.Collect();
        std::set<int32_t> page;
        for (const auto& entry : moved.messages) page.insert(entry.first);
        EXPECT_EQ(page, (std::set<int32_t>{5, 7, 9}));
    }
}

// ---------------------------------------------------------------------------
// The manager: stop requests, progress and the writer slot.

TEST(AndroidReaderManager, ProgressStopAndMissingWriter) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildReal2021Store(src / "msgstore.db", true);
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.Open(), ResultCode::kSuccess);

    ProgressRecord progress;
    // The manager takes the address of this function pointer and not the function itself, so the
    // variable has to outlive the manager that uses it.
    ProgressCallback callback = &RecordProgress;
    WhatsappAnDbManager withProgress(&callback, &r.dm);
    withProgress.parser.data_manager = &r.dm;
    // Set by hand because the store was opened through the other manager, and the flag belongs to
    // the manager that did the opening. The connection itself is in the shared data manager, so
    // this one can read without opening anything.
    withProgress.has_message_table = false;
    {
        RecordingProgress recording(progress);
        EXPECT_EQ(withProgress.Parser(), ResultCode::kSuccess);
    }
    std::vector<std::string> texts;
    // Other kinds of report may be recorded as well; only the texts of kind 1 are compared, in the
    // order they arrived.
    for (const SeenReport& report : progress.reports)
        if (report.kind == 1) texts.push_back(report.text);
    EXPECT_EQ(texts, (std::vector<std::string>{MakeProgressJson(100, 30), MakeProgressJson(100, 34),
                                               MakeProgressJson(100, 35)}));

    const size_t logStart = LogSize();
    // The run state is shared by the whole process, not held by one manager, so it must be set
    // back to idle before anything else runs. The checks in between use EXPECT for that reason: an
    // ASSERT would return early and leave later tests stopped.
    RunState::Set(RunState::kStopRequested);
    EXPECT_EQ(r.manager.Parser(), ResultCode::kStopped);
    EXPECT_EQ(r.manager.ParserProtected(), ResultCode::kStopped);
    EXPECT_EQ(r.manager.Convert(), ResultCode::kStopped);
    RunState::Set(RunState::kIdle);
    // A stopped page has read nothing, so the offset stays where it was and no rows are lost when
    // reading goes on.
    EXPECT_EQ(r.dm.readOffset, 0);
    EXPECT_NE(LogSince(logStart).find("[WhatsappAnDbManager::ParserProtected]"), std::string::npos);
    EXPECT_NE(LogSince(logStart).find("Now stop!!!"), std::string::npos);

    // In this direction the writer has no data manager: it refuses instead of writing.
    EXPECT_EQ(r.manager.Convert(), ResultCode::kArgumentMissing);
    EXPECT_EQ(r.manager.ConvertProtected(), ResultCode::kArgumentMissing);
    EXPECT_NE(LogSince(logStart).find("No data manager for the msgstore.db writer"), std::string::npos);

    // Without its data manager the reader refuses instead of crashing.
    WhatsappAnDbManager bare(nullptr, nullptr);
    EXPECT_EQ(bare.Parser(), ResultCode::kArgumentMissing);
    EXPECT_EQ(bare.ParserProtected(), ResultCode::kArgumentMissing);
    EXPECT_EQ(bare.OpenSourceStore((src / "msgstore.db").string()), ResultCode::kArgumentMissing);
}

TEST(AndroidReaderNewSchema, SourceOpenedAgainIsReadThroughFreshStatements) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildReal2021Store(src / "msgstore.db", false);
    StoreFromSql(src / "msgstore.db", kNewSchemaMessages);
    Reading r(src / "msgstore.db");
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);
    // Kept as a copy, because the messages are cleared before the store is read again.
    const std::string firstKey = BytesToHex(r.At(4).media.mediaKey);

    // The cached per-message statements belonged to the first connection.
    ASSERT_EQ(r.manager.OpenSourceStore((src / "msgstore.db").string()), ResultCode::kSuccess);
    // Three things are put back before the second read: the batch held by the data manager, the
    // collected copies, which would otherwise count as read twice, and the offset, which would
    // start behind the last row. Parser() is not repeated, as the chats from the first read are
    // still there.
    r.dm.ReleaseMessages();
    r.messages.clear();
    r.dm.readOffset = 0;
    ASSERT_EQ(r.manager.ParserProtected(), ResultCode::kSuccess);
    r.Collect();
    EXPECT_EQ(BytesToHex(r.At(4).media.mediaKey), firstKey);
    EXPECT_EQ(r.At(7).media.data, "BEGIN:VCARD A END:VCARDBEGIN:VCARD B END:VCARD");
    EXPECT_EQ(r.At(18).quotedKeyId, "q18");
}

TEST(AndroidReaderNewSchema, LookupMissingOnOneSourceIsTriedAgainOnTheNext) {
    REQUIRE_REAL_FIXTURES();
    TempDir src;
    BuildReal2021Store(src / "without.db", false);
    // Both stores get the same messages and chats and differ in this one table. The chats read
    // from the first store therefore fit the second, and a difference in the result can come only
    // from the quote lookup.
    StoreFromSql(src / "without.db", std::string(kNewSchemaMessages) + "DROP TABLE message_quoted;");
    BuildReal2021Store(src / "with.db", false);
    StoreFromSql(src / "with.db", kNewSchemaMessages);

    Reading r(src / "without.db");
    ASSERT_EQ(r.ReadAll(), ResultCode::kSuccess);
    EXPECT_EQ(r.At(18).quotedKeyId, "");
    EXPECT_EQ(r.At(19).quotedKeyId, "");

    // The failure belonged to the first store; the second has the table.
    ASSERT_EQ(r.manager.OpenSourceStore((src / "with.db").string()), ResultCode::kSuccess);
    r.dm.ReleaseMessages();
    r.messages.clear();
    r.dm.readOffset = 0;
    ASSERT_EQ(r.manager.ParserProtected(), ResultCode::kSuccess);
    r.Collect();
    EXPECT_EQ(r.At(18).quotedKeyId, "q18");
    EXPECT_EQ(r.At(19).quotedKeyId, "q19");
}
