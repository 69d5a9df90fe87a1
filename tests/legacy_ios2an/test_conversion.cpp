// The legacy iOS-to-Android conversion through its entries on stores the tests
// build: what a msgstore.db holds for each kind of message, the Business
// labels, backups without a manifest, without templates or broken part-way,
// stops at every progress report, a commit that fails, the codes of bad
// arguments, and the developer tool.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include "KilledRunSupport.h"
#include "LegacyIos2AnFixture.h"
#include "common/ResultCodes.h"
#include "common/Sha1.h"
#include "custom_src/AdbCommand.h"

using namespace legacytest;

namespace {

const std::string kAlice = "491700000001@s.whatsapp.net";
const std::string kBob = "491700000002@s.whatsapp.net";
const std::string kCarol = "491700000003@s.whatsapp.net";
const std::string kGroup = "491700000001-1600000000@g.us";
const std::string kList = "1600000002@broadcast";
const std::string kPhotoPath = "Media/" + kAlice + "/a/b/photo.jpg";
const std::string kThumbPath = "Media/" + kAlice + "/a/b/photo.thumb";
const std::string kStickerPath = "Media/" + kAlice + "/c/d/sticker.webp";
const std::string kPhotoId = "0123456789abcdef0123456789abcdef01234567";
const std::string kThumbId = "1123456789abcdef0123456789abcdef01234567";
const std::string kStickerId = "2123456789abcdef0123456789abcdef01234567";

std::vector<unsigned char> Field(unsigned tag, const std::string& text) {
    std::vector<unsigned char> out(text.size() + 2);
    out[0] = static_cast<unsigned char>(tag);
    out[1] = static_cast<unsigned char>(text.size());
    for (size_t i = 0; i < text.size(); ++i) out[i + 2] = static_cast<unsigned char>(text[i]);
    return out;
}
std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A store with a one-to-one chat, a group, a broadcast list, the status feed
// and one message of each kind that brings rows of its own.
void FillStore(IosStore& store) {
    store.Add(IosSession{1, kAlice.c_str(), "Alice"});
    store.Add(IosSession{2, kGroup.c_str(), "Family", 1, 1});
    store.Add(IosSession{3, kList.c_str(), "List", 2});
    store.Add(IosSession{4, "status@broadcast", "Status"});
    store.AddGroupInfo(1, 2, kAlice.c_str());
    store.Add(IosMember{10, 2, kBob.c_str(), 1});
    store.Add(IosMember{11, 2, kCarol.c_str(), 0});
    store.Add(IosMember{12, 3, kBob.c_str(), 0});
    store.Add(IosMember{13, 3, kCarol.c_str(), 0});
    store.AddMemberChange(1, kGroup.c_str(), 600000000, 1, kBob.c_str(), "p1");
    store.AddMemberChange(2, kGroup.c_str(), 600000100, 2, kBob.c_str(), "p2");
    store.AddMemberChange(3, kGroup.c_str(), 600000200, 1, kBob.c_str(), "p3");

    store.Add(IosMessage{1, 1, 0, 0, 0, 0, 700000000.25, "m1", "Hello", nullptr, kAlice.c_str()});
    store.Add(IosMessage{2, 1, 0, 0, 1, 1, 700000001, "m2", "Hi", kAlice.c_str()});
    IosMessage photo{3, 1, 1, 0, 0, 0, 700000002, "m3", nullptr, nullptr, kAlice.c_str()};
    photo.mediaItem = 1;
    store.Add(photo);
    IosMedia photoItem{1, 3, "1234", 0, 0, 0, 0, kPhotoPath.c_str()};
    photoItem.thumbPath = kThumbPath.c_str();
    store.Add(photoItem);
    IosMessage cards{4, 1, 4, 0, 0, 0, 700000003, "m4", nullptr, nullptr, kAlice.c_str()};
    cards.mediaItem = 2;
    store.Add(cards);
    IosMedia cardItem{2, 4, "0", 0, 2};
    cardItem.vcardName = "Ann_$!<Home>!$_";
    cardItem.vcardString = "BEGIN:VCARD\nFN:Ann\nEND:VCARD_$!<VCard-Separator>!$_BEGIN:VCARD\nFN:Ben\nEND:VCARD";
    store.Add(cardItem);
    store.Add(IosMessage{5, 2, 0, 0, 0, 0, 700000010, "m5", "from bob", nullptr, kGroup.c_str(), 10});
    store.Add(IosMessage{6, 2, 6, 12, 0, 0, 700000011, "m6", nullptr, nullptr, kGroup.c_str()});
    // A missed video call naming two participants after its ";".
    store.Add(IosMessage{7, 1, 10, 4, 0, 0, 700000012, "m7", ("call;" + kBob + "," + kCarol).c_str(), nullptr,
                         kAlice.c_str()});
    IosMessage product{8, 1, 26, 0, 0, 0, 700000013, "m8", nullptr, nullptr, kAlice.c_str()};
    product.mediaItem = 3;
    store.Add(product);
    IosMedia productItem{3, 8, "0"};
    productItem.metadata = Join({Field(0x12, "3847562903847561"), Field(0x1A, "Lamp"), Field(0x2A, "EUR"),
                                 {0x30, 0x80, 0x94, 0xEB, 0xDC, 0x03}, {0x48, 0x02}, Field(0x12, kBob)});
    store.Add(productItem);
    // A reply quoting m1.
    IosMessage reply{9, 1, 0, 0, 1, 1, 700000014, "m9", "Reply", kAlice.c_str()};
    reply.mediaItem = 4;
    store.Add(reply);
    IosMedia quoteItem{4, 9, "0"};
    quoteItem.metadata = Field(0x2A, "m1");
    store.Add(quoteItem);
    store.Add(IosMessage{10, 3, 0, 0, 1, 1, 700000015, "m10", "to all", kList.c_str()});
    // A sticker whose name would climb out of the media folder.
    IosMessage sticker{11, 1, 15, 0, 0, 0, 700000016, "m11", nullptr, nullptr, kAlice.c_str()};
    sticker.mediaItem = 5;
    store.Add(sticker);
    IosMedia stickerItem{5, 11, "10", 0, 0, 0, 0, kStickerPath.c_str()};
    stickerItem.vcardName = "../../../../escape";
    store.Add(stickerItem);
    store.Add(IosMessage{12, 4, 0, 0, 0, 0, 700000017, "m12", "my status"});
}

// The store in `folder` with a manifest listing its media files, and those files.
void WriteBackup(const fs::path& backup, Layout layout, bool business = false, bool manifest = true) {
    const std::string storeId = business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId;
    {
        IosStore store(BackupStorePath(backup, storeId, layout));
        FillStore(store);
    }
    const fs::path folder = StoreFolder(backup, layout);
    const bool nested = layout == Layout::kNested;
    PutStoredFile(folder, kPhotoId, nested, "JPEG");
    PutStoredFile(folder, kThumbId, nested, "THUMB");
    PutStoredFile(folder, kStickerId, nested, "WEBP");
    if (!manifest) return;
    const std::string domain = business ? kBusinessSharedDomain : kWhatsappSharedDomain;
    WriteManifest(folder, {{storeId, domain, "ChatStorage.sqlite"},
                           {kPhotoId, domain, "Message/" + kPhotoPath},
                           {kThumbId, domain, "Message/" + kThumbPath},
                           {kStickerId, domain, "Message/" + kStickerPath}});
}

}  // namespace

TEST(LegacyIos2an, EveryKindBringsItsRowsAndTheBackupStaysAsItWas) {
    REQUIRE_MANIFEST_SCHEMA();
    for (Layout layout : {Layout::kFlat, Layout::kNested, Layout::kSnapshot}) {
        SCOPED_TRACE(static_cast<int>(layout));
        Legacy c;
        WriteBackup(c.backup.path(), layout);
        const auto before = TreeState(c.backup.path());
        const size_t logStart = LogSize();
        ASSERT_EQ(c.Run(), 0u) << c.output;
        EXPECT_EQ(TreeState(c.backup.path()), before) << "the backup was changed";
        ExpectSoundLegacyStore(c.Msgstore());
        EXPECT_EQ(c.progress.Kinds().front(), 0);
        EXPECT_EQ(c.progress.Kinds().back(), 2);
        EXPECT_EQ(c.progress.Values().front(), 2);
        EXPECT_EQ(c.progress.Values().back(), 95);

        // Only the photo is listed; the sticker's name would leave the media folder.
        const Json::Value media = c.MediaRestore();
        ExpectMediaListSound(media, c.backup.path(), false);
        ASSERT_EQ(media.size(), 1u) << c.output;
        EXPECT_EQ(fs::path(media[0]["local_path"].asString()),
                  StoredPath(StoreFolder(c.backup.path(), layout), kPhotoId, layout == Layout::kNested));
        EXPECT_NE(LogSince(logStart).find("would leave the media folder"), std::string::npos);

        Db db(c.Msgstore(), true);
        const auto written = LegacyMessages(c.Msgstore());
        std::set<std::string> keys;
        for (const auto& w : written) keys.insert(w.first);
        EXPECT_EQ(keys, (std::set<std::string>{kAlice + "/m1", kAlice + "/m2", kAlice + "/m3", kAlice + "/m4",
                                               kGroup + "/m5", kGroup + "/m6", kAlice + "/m7", kAlice + "/m8",
                                               kAlice + "/m9", kList + "/m10", kAlice + "/m11"}));
        // The group-creation notice comes first, whatever its Z_PK.
        EXPECT_EQ(db.Text("SELECT key_id FROM messages WHERE _id = 2"), "m6");
        EXPECT_EQ(db.Text("SELECT timestamp FROM messages WHERE key_id = 'm1'"), "1678307200250");
        EXPECT_EQ(db.Text("SELECT remote_resource FROM messages WHERE key_id = 'm5'"), kBob);
        // The photo: its thumbnail from the backup and its Android path.
        EXPECT_EQ(db.Text("SELECT raw_data FROM messages WHERE key_id = 'm3'"), "THUMB");
        EXPECT_EQ(db.Int("SELECT length(thumb_image) FROM messages WHERE key_id = 'm3'"),
                  837 + 113 + static_cast<int64_t>(db.Text("SELECT media_name FROM messages WHERE key_id = 'm3'").size()));
        EXPECT_EQ(db.Text("SELECT media_wa_type FROM messages WHERE key_id = 'm3'"), "1");
        EXPECT_EQ(db.Rows("SELECT media_name IS NULL, media_wa_type FROM messages WHERE key_id = 'm11'"),
                  (Rows{{"1", "20"}}));
        // The contact cards: their names and a list stream of two cards.
        EXPECT_EQ(db.Rows("SELECT media_wa_type, media_name, substr(hex(raw_data), 95, 8) FROM messages WHERE key_id "
                          "= 'm4'"),
                  (Rows{{"14", "Ann", "00000002"}}));
        // The missed call and its two participants.
        EXPECT_EQ(db.Rows("SELECT m.key_id, c.video_call FROM missed_call_logs c JOIN messages m ON m._id = "
                          "c.message_row_id"),
                  (Rows{{"m7", "1"}}));
        EXPECT_EQ(db.Rows("SELECT jid, call_result FROM missed_call_log_participant ORDER BY jid"),
                  (Rows{{kBob, "2"}, {kCarol, "2"}}));
        // The product, owned by Bob's jid row.
        EXPECT_EQ(db.Rows("SELECT m.key_id, p.product_id, p.title, p.currency_code, p.amount_1000, "
                          "p.product_image_count, j.raw_string FROM message_product p JOIN messages m ON m._id = "
                          "p.message_row_id JOIN jid j ON j._id = p.business_owner_jid"),
                  (Rows{{"m8", "3847562903847561", "Lamp", "EUR", "1000000000", "2", kBob}}));
        // The reply names a copy of m1.
        EXPECT_EQ(db.Rows("SELECT q.key_id, q.data FROM messages m JOIN messages_quotes q ON q._id = m.quoted_row_id "
                          "WHERE m.key_id = 'm9'"),
                  (Rows{{"m1", "Hello"}}));
        // The broadcast list: its message names its members, its chat stays.
        EXPECT_EQ(db.Text("SELECT remote_resource FROM messages WHERE key_id = 'm10'"), kBob + "," + kCarol);
        EXPECT_EQ(db.Int("SELECT count(*) FROM chat_list WHERE key_remote_jid = '" + kList + "'"), 1);
        // The group: created in milliseconds, its members and its history.
        EXPECT_EQ(db.Rows("SELECT l.creation, c.created_timestamp, l.subject FROM chat_list l JOIN jid j ON "
                          "j.raw_string = l.key_remote_jid JOIN chat c ON c.jid_row_id = j._id WHERE l.key_remote_jid "
                          "= '" + kGroup + "'"),
                  (Rows{{"1600000000000", "1600000000000", "Family"}}));
        EXPECT_EQ(db.Rows("SELECT gjid, jid, admin FROM group_participants ORDER BY gjid, jid"),
                  (Rows{{kList, kBob, "0"}, {kList, kCarol, "0"}, {kGroup, kBob, "1"}, {kGroup, kCarol, "0"}}));
        EXPECT_EQ(db.Rows("SELECT timestamp, action, old_phash, new_phash FROM group_participants_history ORDER BY 1"),
                  (Rows{{"1578307200000", "1", "1:p1", "1:p2"}, {"1578307300000", "2", "1:p2", "1:p3"}}));
        EXPECT_EQ(db.Rows("SELECT j.type FROM jid j WHERE raw_string IN ('" + kAlice + "', '" + kGroup + "', '" +
                          kList + "') ORDER BY raw_string"),
                  (Rows{{"3"}, {"1"}, {"0"}}));
        EXPECT_EQ(db.Int("SELECT count(*) FROM jid WHERE raw_string = 'status@broadcast'"), 0);
    }
}

namespace {

// A Business backup whose labels store (under "Snapshot") keys its labels 5, 9
// and 12 and puts them on two chats and one session the store does not have;
// the labels store's path.
fs::path WriteBusinessBackupWithLabels(const Legacy& c) {
    WriteBackup(c.backup.path(), Layout::kSnapshot, true);
    const fs::path labels = BackupStorePath(c.backup.path(), kBusinessLabelsFileId, Layout::kSnapshot);
    CreateLabelsStore(labels);
    Db db(labels);
    db.Exec("INSERT INTO ZWASMBLABEL (Z_PK, ZCOLORID, ZLABELID, ZPREDEFINEDID, ZNAME) VALUES "
            "(9, 3, 1, 0, 'Paid'), (5, 5, 2, 2, 'New customer'), (12, 7, 3, 0, 'Paid')");
    db.Exec("INSERT INTO ZWASMBLABELEDENTITYPROXY (Z_PK, ZENTITYKEY) VALUES "
            "(1, 'x-coredata://21D23562/WAChatSession/p1'), (2, 'x-coredata://21D23562/WAChatSession/p2'), "
            "(3, 'x-coredata://21D23562/WAChatSession/p77')");
    db.Exec("INSERT INTO Z_1PROXIES (Z_1LABELS, Z_2PROXIES) VALUES (5, 1), (9, 1), (9, 2), (12, 2), (5, 3)");
    return labels;
}

}  // namespace

TEST(LegacyIos2an, BusinessLabelsKeyedFiveAndNine) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    WriteBusinessBackupWithLabels(c);
    const auto before = TreeState(c.backup.path());
    ASSERT_EQ(c.Run(true), 0u) << c.output;
    EXPECT_EQ(TreeState(c.backup.path()), before);
    ExpectSoundLegacyStore(c.Msgstore());
    ExpectMediaListSound(c.MediaRestore(), c.backup.path(), true);
    EXPECT_EQ(c.MediaRestore().size(), 1u);
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Rows("SELECT label_name, predefined_id, color_id FROM labels ORDER BY _id"),
              (Rows{{"New customer", "2", "5"}, {"Paid", "NULL", "3"}}));
    // Each chat under the label it had, by name; the repeated name joins the first.
    EXPECT_EQ(db.Rows("SELECT l.label_name, x.jid FROM labeled_jids x JOIN labels l ON l._id = x.label_id ORDER BY "
                      "1, 2"),
              (Rows{{"New customer", kAlice}, {"Paid", kGroup}, {"Paid", kAlice}}));
}

// A labels store one of whose tables cannot be read (its page zeroed), or its
// list of tables, fails the conversion with the store's code: the label
// conversion went on as if the table had ended there (or the store had not
// opened), the chats lost their labels and the result was 0. No store, no
// list, the folders as they were. A labels store that is not there, or has no
// join table, still costs the labels alone (the Business tests show it).
TEST(LegacyIos2an, ALabelsTableThatCannotBeReadFailsTheConversion) {
    REQUIRE_MANIFEST_SCHEMA();
    for (const char* table : {"ZWASMBLABEL", "ZWASMBLABELEDENTITYPROXY", "Z_1PROXIES", "sqlite_schema"}) {
        SCOPED_TRACE(std::string(table) + " zeroed");
        Legacy c;
        const fs::path labels = WriteBusinessBackupWithLabels(c);
        if (std::string(table) == "sqlite_schema")
            ZeroSchemaLeaf(labels);
        else
            ZeroPage(labels, TablePages(labels, table).front());
        const auto backupBefore = TreeState(c.backup.path());
        const auto before = TreeState(c.out.path());
        const size_t logStart = LogSize();
        EXPECT_EQ(c.Run(true), ResultCode::kQueryFailed);
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find("Sqlite3(ios_label_db) error message:{database disk image is malformed}"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(c.output.empty()) << c.output;
        ExpectOutputAsBefore(c.out.path(), before);
        EXPECT_EQ(TreeState(c.backup.path()), backupBefore);
    }
}

TEST(LegacyIos2an, BackupWithoutManifestConvertsWithoutMedia) {
    REQUIRE_MANIFEST_SCHEMA();
    for (bool business : {false, true}) {
        Legacy c;
        WriteBackup(c.backup.path(), Layout::kNested, business, false);
        const auto before = TreeState(c.backup.path());
        ASSERT_EQ(c.Run(business), 0u) << c.output;
        EXPECT_EQ(TreeState(c.backup.path()), before);
        EXPECT_FALSE(fs::exists(c.backup / "Manifest.db"));
        ExpectSoundLegacyStore(c.Msgstore());
        EXPECT_TRUE(c.MediaRestore().isNull()) << c.output;
        Db db(c.Msgstore(), true);
        EXPECT_EQ(db.Int("SELECT raw_data IS NULL FROM messages WHERE key_id = 'm3'"), 1);
        EXPECT_EQ(LegacyMessages(c.Msgstore()).size(), 11u);
    }
}

TEST(LegacyIos2an, WithoutTemplateFilesTheBlobsAreLeftEmpty) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    WriteBackup(c.backup.path(), Layout::kFlat);
    TempDir empty;
    const size_t logStart = LogSize();
    ASSERT_EQ(c.RunWith(false, empty.str()), 0u) << c.output;
    ExpectSoundLegacyStore(c.Msgstore());
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Rows("SELECT key_id FROM messages WHERE thumb_image IS NOT NULL OR (raw_data IS NOT NULL AND key_id "
                      "!= 'm3')"),
              Rows{});
    EXPECT_EQ(LegacyMessages(c.Msgstore()).size(), 11u);
    const std::string log = LogSince(logStart);
    EXPECT_EQ(log.find("\"media_new\""), log.rfind("\"media_new\""));
    EXPECT_NE(log.find("\"multcard\""), std::string::npos);
}

TEST(LegacyIos2an, RefusedRepeatsBringNoRowsOfTheirOwn) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        FillStore(store);
        // Repeats of m2, m7, m8 and m9's keys in the same chat and direction:
        // the table keeps the first of each, and nothing may hang on a repeat.
        store.Add(IosMessage{20, 1, 26, 0, 1, 1, 700000020, "m2", nullptr, kAlice.c_str()});
        store.db().Exec("UPDATE ZWAMESSAGE SET ZMEDIAITEM = 3 WHERE Z_PK = 20");
        store.Add(IosMessage{21, 1, 10, 4, 1, 0, 700000021, "m7", ("call;" + kBob).c_str(), nullptr, kAlice.c_str()});
        store.Add(IosMessage{22, 1, 0, 0, 1, 1, 700000022, "m9", "Again", kAlice.c_str()});
        store.db().Exec("UPDATE ZWAMESSAGE SET ZMEDIAITEM = 4 WHERE Z_PK = 22");
    }
    ASSERT_EQ(c.Run(), 0u) << c.output;
    ExpectSoundLegacyStore(c.Msgstore());
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM messages WHERE key_id IN ('m2', 'm7', 'm9')"), 3);
    EXPECT_EQ(db.Rows("SELECT m.key_id FROM message_product p JOIN messages m ON m._id = p.message_row_id"),
              (Rows{{"m8"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM missed_call_logs"), 1);
    EXPECT_EQ(db.Int("SELECT count(*) FROM missed_call_log_participant"), 2);
    EXPECT_EQ(db.Int("SELECT count(*) FROM messages_quotes"), 1);
}

TEST(LegacyIos2an, StoreBrokenPartWayFailsAndLeavesTheOutputAsItWas) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    const fs::path path = c.backup / kWhatsappChatStorageFileId;
    {
        IosStore store(path);
        FillStore(store);
        store.db().Exec("BEGIN");
        for (int i = 100; i < 3100; ++i)
            store.Add(IosMessage{i, 1, 0, 0, 0, 0, 700001000.0 + i, ("x" + std::to_string(i)).c_str(),
                                 std::string(300, 'a' + i % 26).c_str()});
        store.db().Exec("COMMIT");
        store.db().Exec("PRAGMA journal_mode=DELETE");
    }
    // Overwrite pages in the second half of the file, where the later messages lie.
    {
        const auto size = fs::file_size(path);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size * 3 / 4 / 4096 * 4096));
        const std::string garbage(4096 * 3, '\x5A');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // The chats read whole; the messages' read ends in an error part-way.
    const auto before = TreeState(c.out.path());
    EXPECT_EQ(c.Run(), ResultCode::kQueryFailed);
    EXPECT_TRUE(c.output.empty());
    ExpectOutputAsBefore(c.out.path(), before);
}

TEST(LegacyIos2an, StopAtEveryReportLeavesTheOutputAsItWas) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy full;
    WriteBackup(full.backup.path(), Layout::kNested);
    ASSERT_EQ(full.Run(), 0u);
    const std::vector<double> values = full.progress.Values();
    const size_t reports = values.size();
    ASSERT_GT(reports, 10u);
    for (size_t at = 1; at <= reports; ++at) {
        SCOPED_TRACE("stop at report " + std::to_string(at) + " (" + std::to_string(values[at - 1]) + ")");
        Legacy c;
        WriteBackup(c.backup.path(), Layout::kNested);
        const auto before = TreeState(c.out.path());
        EXPECT_EQ(c.Run(false, static_cast<int>(at)), ResultCode::kStopped);
        EXPECT_TRUE(c.output.empty());
        EXPECT_EQ(c.progress.Values().size(), at);
        EXPECT_EQ(c.progress.Kinds().back(), 2);
        ExpectOutputAsBefore(c.out.path(), before);
    }
}

TEST(LegacyIos2an, FailedCommitIsTheResult) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    WriteBackup(c.backup.path(), Layout::kFlat);
    // At the last report before the commit no file may grow any more, so the
    // write-ahead log cannot take the transaction's pages.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    const fs::path staged = c.out / "msgstore.db.partial";
    const fs::path wal = staged.string() + "-wal";
    const auto before = TreeState(c.out.path());
    bool limited = false;
    c.progress.onReport = [&](const SeenReport& report) {
        if (report.kind != 1 || report.current != 95 || limited) return;
        rlimit limit = saved;
        limit.rlim_cur = static_cast<rlim_t>(std::max<uintmax_t>(fs::file_size(wal), fs::file_size(staged)));
        limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    const uint32_t code = c.Run();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_TRUE(limited);
    EXPECT_EQ(code, ResultCode::kInsertFailed);
    EXPECT_TRUE(c.output.empty());
    ExpectOutputAsBefore(c.out.path(), before);
}

TEST(LegacyIos2an, BadArgumentsAndBackupsGiveTheirCodes) {
    REQUIRE_MANIFEST_SCHEMA();
    struct Case {
        const char* what;
        bool business;
        std::function<void(Legacy&)> prepare;
        std::function<uint32_t(Legacy&)> run;
        uint32_t code;
    };
    auto standard = [](Legacy& c) { WriteBackup(c.backup.path(), Layout::kFlat); };
    auto run = [](bool business) { return [business](Legacy& c) { return c.Run(business); }; };
    const std::vector<Case> cases = {
        {"no resource folder", false, standard, [](Legacy& c) { return c.RunWith(false, ""); },
         ResultCode::kArgumentMissing},
        {"no store", false, [](Legacy&) {}, run(false), ResultCode::kNotFound},
        {"the other edition's store", true, standard, run(true), ResultCode::kNotFound},
        {"no output folder", false,
         [&](Legacy& c) {
             standard(c);
             fs::remove_all(c.out.path());
         },
         run(false), ResultCode::kNotFound},
        {"no output folder, Business", true,
         [&](Legacy& c) {
             WriteBackup(c.backup.path(), Layout::kFlat, true);
             fs::remove_all(c.out.path());
         },
         run(true), ResultCode::kNotFound},
        {"a store that is no SQLite store", false,
         [](Legacy& c) { WriteFile(c.backup / kWhatsappChatStorageFileId, std::string(4096, 'x')); }, run(false),
         ResultCode::kStoreOpenFailed},
        {"a store that is no SQLite store, Business", true,
         [](Legacy& c) { WriteFile(c.backup / kBusinessChatStorageFileId, std::string(4096, 'x')); }, run(true),
         ResultCode::kStoreOpenFailed},
        {"a manifest that is no SQLite store", false,
         [&](Legacy& c) {
             standard(c);
             WriteFile(c.backup / "Manifest.db", "not a store");
         },
         run(false), ResultCode::kStoreOpenFailed},
        {"a msgstore.db already there", false,
         [&](Legacy& c) {
             standard(c);
             WriteFile(c.out / "msgstore.db", "someone else's store");
         },
         run(false), ResultCode::kAndroidStoreInitFailed},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Legacy c;
        t.prepare(c);
        const auto before = TreeState(c.backup.path());
        EXPECT_EQ(t.run(c), t.code);
        EXPECT_TRUE(c.output.empty());
        EXPECT_EQ(TreeState(c.backup.path()), before);
        const std::vector<int32_t> kinds = c.progress.Kinds();
        EXPECT_EQ(kinds.front(), 0);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
        EXPECT_EQ(kinds.back(), 2);
    }
    // The store found there is left exactly as it was.
    Legacy c;
    WriteBackup(c.backup.path(), Layout::kFlat);
    WriteFile(c.out / "msgstore.db", "someone else's store");
    c.Run();
    EXPECT_EQ(ReadFile(c.out / "msgstore.db"), "someone else's store");
}

TEST(LegacyIos2an, DeveloperToolRunsTheDirectionAndStopsWhereAsked) {
    REQUIRE_MANIFEST_SCHEMA();
    for (bool stop : {false, true}) {
        Legacy c;
        WriteBackup(c.backup.path(), Layout::kNested, true);
        std::vector<std::string> args = {"ios-to-android", "--business", "--in",       c.backup.str(),
                                         "--out",          c.out.str(),  "--resource", c.resources.str()};
        if (stop) {
            args.push_back("--stop-at");
            args.push_back("50");
        }
        std::string output;
        const auto before = TreeState(c.out.path());
        ASSERT_EQ(AdbCommand(FERRYWELL_LEGACY_PATH, args, output, true), 0);
        if (stop) {
            EXPECT_NE(output.find("result: 1315 (stopped): Stopped as asked (StopRestoreData)"), std::string::npos)
                << output;
            EXPECT_EQ(output.find("\"media_restore\""), std::string::npos) << output;
            ExpectOutputAsBefore(c.out.path(), before);
        } else {
            EXPECT_NE(output.find("result: 0 (success)\n"), std::string::npos) << output;
            EXPECT_NE(output.find("/sdcard/WhatsApp Business/Media/WhatsApp Business Images/"), std::string::npos)
                << output;
            EXPECT_NE(output.find("progress: 2 100\n"), std::string::npos) << output;
            ExpectSoundLegacyStore(c.Msgstore());
        }
    }
}

TEST(LegacyIos2an, ManifestRowsThatNameNoStoredFileAreNotFollowed) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        FillStore(store);
    }
    // The photo's rows name ids that are no file ids; a file lies where they would lead.
    WriteFile(c.out / "outside", "NOT FROM THE BACKUP");
    WriteManifest(c.backup.path(), {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"},
                                    {"../" + c.out.path().filename().string() + "/outside", kWhatsappSharedDomain,
                                     "Message/" + kPhotoPath},
                                    {"/etc/hostname", kWhatsappSharedDomain, "Message/" + kThumbPath}});
    ASSERT_EQ(c.Run(), 0u) << c.output;
    ExpectSoundLegacyStore(c.Msgstore());
    EXPECT_TRUE(c.MediaRestore().isNull()) << c.output;
    EXPECT_EQ(Db(c.Msgstore(), true).Int("SELECT raw_data IS NULL FROM messages WHERE key_id = 'm3'"), 1);
}

TEST(LegacyIos2an, StoreWithItsLogBesideItIsReadWholeAndTheBackupGainsNothing) {
    REQUIRE_MANIFEST_SCHEMA();
    Legacy c;
    TempDir work;
    const fs::path stored = c.backup / kWhatsappChatStorageFileId;
    {
        IosStore store(work / "ChatStorage.sqlite");
        store.db().Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        FillStore(store);
        // Copied while open: the messages lie in the log only.
        fs::copy_file(work / "ChatStorage.sqlite", stored);
        fs::copy_file(work / "ChatStorage.sqlite-wal", stored.string() + "-wal");
    }
    ASSERT_GT(fs::file_size(stored.string() + "-wal"), 0u);
    WriteManifest(c.backup.path(), {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}});
    const auto before = TreeState(c.backup.path());
    ASSERT_EQ(c.Run(), 0u) << c.output;
    EXPECT_EQ(TreeState(c.backup.path()), before) << "the backup was changed";
    ExpectSoundLegacyStore(c.Msgstore());
    EXPECT_EQ(LegacyMessages(c.Msgstore()).size(), 11u);
}

// The developer tool's ios-to-android, through its entry, killed at any moment
// (the process ended at once at a report): no msgstore.db under its name until
// the whole one takes it, the backup and a file of the host's own as they
// were; the next run clears the working store the killed one left and
// converts, the same store and list; one after a finished run leaves that
// store as it is (1305).
TEST(LegacyIos2an, AKilledConversionLeavesNoPartStoreAndTheNextOneConverts) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir root;
    const fs::path backup = root / "backup", out = root / "out", resources = root / "resources";
    KilledRequest request;
    request.root = root.path();
    request.writes = {out};
    request.afterFinished = ResultCode::kAndroidStoreInitFailed;
    request.setUp = [&] {
        fs::remove_all(backup);
        fs::remove_all(resources);
        WriteTemplates(resources);
        WriteBackup(backup, Layout::kNested);
        // 3,000 texts with Alice besides: reports while the messages are written.
        Db(BackupStorePath(backup, kWhatsappChatStorageFileId, Layout::kNested))
            .Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO "
                  "ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMESSAGETYPE, ZGROUPEVENTTYPE, ZISFROMME, "
                  "ZMESSAGESTATUS, ZMESSAGEDATE, ZSTANZAID, ZTEXT, ZTOJID, ZFROMJID, ZSORT, ZSTARRED) SELECT 100 + i, "
                  "9, 1, 1, 0, 0, i % 2, 0, 700000100 + i, 'k' || i, 'text ' || i, CASE WHEN i % 2 = 1 THEN '" +
                  kAlice + "' END, CASE WHEN i % 2 = 0 THEN '" + kAlice + "' END, 1, 0 FROM n");
        WriteFile(out / "host-notes.txt", "the host's own file");
    };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        return RunLegacyEntry(false, backup.string(), out.string(), resources.string(), progress, output);
    };
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        // The new store made (2), the chats and groups (to 30), the messages
        // (to 80), the chats' last rows (85, 90), the empty lists (95).
        EXPECT_EQ(finished.Values().back(), 95);
        return std::vector<KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"with the new store made", AtReportFrom(2), false},
            {"with the groups written", AtReportFrom(20), false},
            {"while the messages are written", AtReportFrom(50), false},
            {"with the chats updated", AtReportFrom(85), false},
            {"at the last progress report", AtReportFrom(95), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
