// WhatsApp iOS to Android through the exported functions and the command-line
// host: the store of an iOS backup (flat, two-character folders, "Snapshot") in,
// a msgstore.db out that SQLite accepts, with every converted message once in
// its chat, its media list, and the source backup left exactly as it was.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "AndroidStoreChecks.h"
#include "IosStoreFixture.h"
#include "KilledRunSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "custom_src/AdbCommand.h"
#include "custom_src/whatsapp/RestoreiOS2AnWhatsapp.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string kAlice = "491700000001@s.whatsapp.net";
const std::string kBob = "491700000002@s.whatsapp.net";
const std::string kCarol = "491700000003@s.whatsapp.net";
const std::string kLid = "205690463334636@lid";
const std::string kGroup = "120363000000000001@g.us";
const std::string kPhotoPath = "Media/" + kAlice + "/a/b/photo.jpg";
const std::string kPhotoFileId = "0123456789abcdef0123456789abcdef01234567";


// One iOS-to-Android request on a backup folder.
struct Ios2An {
    TempDir backup;
    TempDir out;
    TempDir resources;
    ProgressRecord progress;
    std::string output;
    std::string outFolder = out.str();  // another folder (a small disk) may take its place

    Ios2An() { WriteTemplates(resources.path()); }

    uint32_t Run(bool business = false, int stopAt = -1, const char* resource = nullptr, const char* adb = "adb") {
        RestoreParam request{};
        request.type = 1;
        const std::string in = backup.str();
        const std::string res = resources.str();
        request.in_folder = in.c_str();
        request.out_folder = outFolder.c_str();
        request.resource_folder = resource ? resource : res.c_str();
        request.adb_folder = adb;
        progress.stopAt = stopAt;
        return RunWhatsAppRequest(request, business, &output, &progress);
    }

    fs::path Msgstore() const { return out / "msgstore.db"; }

    Json::Value MediaRestore() const {
        Json::Value document;
        EXPECT_TRUE(Json::Reader().parse(output, document)) << output;
        return document["media_restore"];
    }
};

void WriteBackupManifest(const fs::path& backup, const std::string& storeFileId, bool withPhoto) {
    std::vector<ManifestRow> rows = {{storeFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}};
    if (withPhoto) rows.push_back({kPhotoFileId, kWhatsappSharedDomain, "Message/" + kPhotoPath});
    WriteManifest(backup, rows);
}

// A store with a one-to-one chat, a group with a member whose JID is a hidden
// number ("lid"), the status feed and messages of the kinds that matter here.
void FillStandardStore(IosStore& store) {
    store.Add(IosSession{1, kAlice.c_str(), "Alice"});
    store.Add(IosSession{2, kGroup.c_str(), "Friends", 1, 1});
    store.Add(IosSession{3, "status@broadcast", "Status"});
    store.AddGroupInfo(1, 2, kBob.c_str());
    store.Add(IosMember{10, 2, kBob.c_str(), 1});
    store.Add(IosMember{11, 2, kLid.c_str(), 0});
    store.Add(IosMember{12, 2, kCarol.c_str(), 0, "0"});
    store.Add(IosMessage{1, 1, 0, 0, 1, 8, 700000000.5, "m1", "Hello", kAlice.c_str()});
    store.Add(IosMessage{2, 1, 0, 2, 0, 8, 700000001, "m2", "Hi", nullptr, kAlice.c_str()});
    store.Add(IosMessage{3, 1, 1, 2, 0, 8, 700000002, "m3", nullptr, nullptr, kAlice.c_str()});
    store.Add(IosMedia{1, 3, "1234", 0, 0, 0, 0, kPhotoPath.c_str()});
    store.Add(IosMessage{4, 1, 1, 2, 0, 8, 700000003, "m4", nullptr, nullptr, kAlice.c_str()});
    store.Add(IosMedia{2, 4, "0", 0, 0, 0, 0, "Media/never/downloaded.jpg"});
    store.Add(IosMessage{5, 2, 0, 2, 0, 8, 700000010, "m5", "from lid", nullptr, kGroup.c_str(), 11});
    store.Add(IosMessage{6, 2, 0, 2, 0, 8, 700000011, "m6", "from bob", nullptr, kGroup.c_str(), 10});
    store.Add(IosMessage{7, 2, 0, 0, 1, 8, 700000012, "m7", "own", kGroup.c_str()});
    // Disappearing messages switched with metadata too short to tell the
    // duration: an unrecognised kind, still from Bob.
    store.Add(IosMessage{8, 2, 28, 33, 0, 8, 700000013, "m8", nullptr, nullptr, kGroup.c_str(), 10});
    IosMedia setting{3, 8, "0"};
    setting.metadata = {0xA0, 0x02};
    store.Add(setting);
    // Left out: a description change, a deleted chat, the status feed.
    store.Add(IosMessage{9, 2, 6, 4, 0, 0, 700000014, "m9", nullptr, nullptr, kGroup.c_str(), 10});
    store.Add(IosMessage{10, 99, 0, 0, 0, 0, 700000015, "m10", "orphan"});
    store.Add(IosMessage{11, 3, 0, 0, 0, 0, 700000016, "m11", "status"});
}

// Coordinates of one written message: its chat's JID, text, direction, time,
// Android type and sender JID.
struct Written {
    std::string chat, text, fromMe, timestamp, type, sender;
};

std::map<std::string, Written> WrittenMessages(const fs::path& msgstore) {
    Db db(msgstore, true);
    std::map<std::string, Written> written;
    for (const auto& r : db.Rows(
             "SELECT m.key_id, ifnull(j.raw_string, ''), ifnull(m.text_data, ''), m.from_me, m.timestamp, "
             "m.message_type, ifnull(s.raw_string, '') FROM message m LEFT JOIN chat c ON c._id = m.chat_row_id "
             "LEFT JOIN jid j ON j._id = c.jid_row_id LEFT JOIN jid s ON s._id = m.sender_jid_row_id")) {
        EXPECT_TRUE(written.emplace(r[0], Written{r[1], r[2], r[3], r[4], r[5], r[6]}).second)
            << r[0] << " written twice";
    }
    return written;
}

// The nearest millisecond of a Core Data date.
int64_t UnixMs(double coreData) { return std::llround((coreData + 978307200.0) * 1000.0); }

}  // namespace

TEST(Ios2an, EveryLayoutAndFlavourThroughTheExportedFunctions) {
    REQUIRE_MANIFEST_SCHEMA();
    for (bool business : {false, true}) {
        for (Layout layout : {Layout::kFlat, Layout::kNested, Layout::kSnapshot}) {
            SCOPED_TRACE(std::string(business ? "Business" : "WhatsApp") + ", layout " +
                         std::to_string(static_cast<int>(layout)));
            Ios2An c;
            const std::string storeId = business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId;
            {
                IosStore store(BackupStorePath(c.backup.path(), storeId, layout));
                FillStandardStore(store);
            }
            WriteBackupManifest(c.backup.path(), storeId, true);
            PutStoredFile(StoreFolder(c.backup.path(), layout), kPhotoFileId, layout == Layout::kNested, "JPEG");
            const auto before = TreeState(c.backup.path());

            ASSERT_EQ(c.Run(business), 0u);
            EXPECT_EQ(TreeState(c.backup.path()), before) << "the backup was changed";
            // The set-up (1 to 3) and the chats (to 6), a few percent as their
            // time is; the one batch read (a third of its share, 6 to 80) and
            // written, the steps after it (82), then the indexes by the rows of
            // their tables up to 99, and 100 once the store is final.
            const std::vector<double> prefix = {1, 2, 3, 4.8, 5.4, 6, 6 + 74.0 / 3, 80, 82};
            const std::vector<double> values = c.progress.Values();
            ASSERT_GT(values.size(), prefix.size() + 2);
            for (size_t i = 0; i < prefix.size(); ++i) EXPECT_NEAR(values[i], prefix[i], 1e-9) << i;
            ExpectRequestProgressShape(c.progress);
            EXPECT_EQ(values[values.size() - 2], 99);
            EXPECT_EQ(values.back(), 100);
            EXPECT_EQ(fs::directory_iterator(c.out.path())->path().filename(), "msgstore.db");
            // Closed cleanly: the write-ahead log was folded into the store.
            EXPECT_FALSE(fs::exists(c.Msgstore().string() + "-wal"));
            ExpectSoundAndroidStore(c.Msgstore());

            const auto written = WrittenMessages(c.Msgstore());
            std::set<std::string> keys;
            for (const auto& w : written) keys.insert(w.first);
            EXPECT_EQ(keys, (std::set<std::string>{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
            const Written& m1 = written.at("m1");
            EXPECT_EQ(m1.chat, kAlice);
            EXPECT_EQ(m1.text, "Hello");
            EXPECT_EQ(m1.fromMe, "1");
            EXPECT_EQ(m1.timestamp, std::to_string(UnixMs(700000000.5)));
            EXPECT_EQ(m1.sender, "");
            EXPECT_EQ(written.at("m2").fromMe, "0");
            EXPECT_EQ(written.at("m2").sender, "");  // the chat is the sender of a one-to-one message
            EXPECT_EQ(written.at("m3").type, "1");
            EXPECT_EQ(written.at("m4").type, "1");  // no file size, still the image message it was
            EXPECT_EQ(written.at("m5").sender, kLid);
            EXPECT_EQ(written.at("m5").chat, kGroup);
            EXPECT_EQ(written.at("m6").sender, kBob);
            EXPECT_EQ(written.at("m7").fromMe, "1");
            EXPECT_EQ(written.at("m7").sender, "");
            EXPECT_EQ(written.at("m8").fromMe, "0");  // an unrecognised kind keeps direction and sender
            EXPECT_EQ(written.at("m8").sender, kBob);

            Db db(c.Msgstore(), true);
            EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE name = 'labeled_jid'"), business ? 1 : 0);
            // The group with a "lid" member is a chat like any other; the member
            // has its jid row and participant row, but no device row.
            EXPECT_EQ(db.Int("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id WHERE j.raw_string = '" +
                             kGroup + "' AND c.hidden = 0"),
                      1);
            EXPECT_EQ(db.Int("SELECT type FROM jid WHERE raw_string = '" + kLid + "'"), 18);
            EXPECT_EQ(db.Rows("SELECT u.raw_string, p.rank FROM group_participant_user p JOIN jid u ON u._id = "
                              "p.user_jid_row_id ORDER BY 1"),
                      (Rows{{kLid, "0"}, {kBob, "2"}}));
            EXPECT_EQ(db.Rows("SELECT u.raw_string FROM group_participant_device d JOIN group_participant_user p ON "
                              "p._id = d.group_participant_row_id JOIN jid u ON u._id = p.user_jid_row_id"),
                      (Rows{{kBob}}));

            // The photo is listed for the host where the backup keeps it, under
            // "Snapshot" too.
            const Json::Value media = c.MediaRestore();
            ASSERT_TRUE(media.isArray()) << c.output;
            ASSERT_EQ(media.size(), 1u) << c.output;
            EXPECT_EQ(fs::path(media[0]["local_path"].asString()),
                      StoredPath(StoreFolder(c.backup.path(), layout), kPhotoFileId, layout == Layout::kNested));
            const std::string destination = media[0]["destination_path"].asString();
            const std::string root = business ? kAndroidBusinessRoot : kAndroidWhatsappRoot;
            EXPECT_EQ(destination.rfind(root + "Media/", 0), 0u) << destination;
            EXPECT_EQ(destination.find(".."), std::string::npos) << destination;
        }
    }
}

TEST(Ios2an, SkippedKindsAreLoggedOnceWithTheirCount) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        FillStandardStore(store);
        store.Add(IosMessage{20, 2, 6, 4, 0, 0, 700000020, "m20", nullptr, nullptr, kGroup.c_str(), 10});
    }
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    const size_t logStart = LogSize();
    ASSERT_EQ(c.Run(), 0u);
    const std::string log = LogSince(logStart);
    const std::string line = "Left out 2 group description changes (kind 8)";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));
    EXPECT_EQ(log.find("can't find chat id:99"), log.rfind("can't find chat id:99"));
}

TEST(Ios2an, RealStoreConvertsEveryMessageOnceInItsChat) {
    REQUIRE_MANIFEST_SCHEMA();
    const fs::path real = RealFixture("ios15-ChatStorage.sqlite");
    if (!fs::exists(real)) GTEST_SKIP() << "the real iOS store is not present";
    Ios2An c;
    const fs::path stored = StoredPath(c.backup.path(), kWhatsappChatStorageFileId, true);
    fs::create_directories(stored.parent_path());
    fs::copy_file(real, stored);
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    const auto before = TreeState(c.backup.path());
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(TreeState(c.backup.path()), before);
    ExpectSoundAndroidStore(c.Msgstore());

    // Every message of this store is of a kind that converts.
    Db src(StoredPath(c.backup.path(), kWhatsappChatStorageFileId, true), true);
    const Rows source = src.Rows(
        "SELECT m.ZSTANZAID, s.ZCONTACTJID, ifnull(m.ZTEXT, ''), m.ZISFROMME, cast(m.ZMESSAGEDATE AS real), "
        "m.ZMESSAGETYPE FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION");
    ASSERT_EQ(source.size(), 32u);
    const auto written = WrittenMessages(c.Msgstore());
    EXPECT_EQ(written.size(), source.size());
    for (const auto& s : source) {
        auto found = written.find(s[0]);
        ASSERT_NE(found, written.end()) << s[0] << " was not converted";
        const Written& w = found->second;
        EXPECT_EQ(w.chat, s[1]) << s[0];
        EXPECT_EQ(w.timestamp, std::to_string(UnixMs(std::stod(s[4])))) << s[0];
        if (s[5] == "0") {
            EXPECT_EQ(w.text, s[2]) << s[0];
            EXPECT_EQ(w.fromMe, s[3]) << s[0];
        } else {
            EXPECT_EQ(w.fromMe, s[5] == "1" || s[5] == "5" ? s[3] : "1") << s[0];
        }
    }
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat"), 5);
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat WHERE hidden != 0"), 0);
    // The app's own indexes of the written tables, and its views over them
    // (chat_view lists the five chats).
    EXPECT_EQ(ExpectAppIndexesAndViews(c.Msgstore()), 28u);
    // A reader that picks the schema by the legacy "messages" table and joins
    // the app's side tables reads the newer one, every message of it.
    ExpectOpenReadersReadEvery(c.Msgstore(), false, source.size());
    // The app keeps a media key as field 1 of ZMEDIAKEY; the Android store holds
    // the bare 32-byte key, with which a file not copied can be fetched again.
    const Rows keys = src.Rows(
        "SELECT m.ZSTANZAID, hex(substr(i.ZMEDIAKEY, 3, 32)) FROM ZWAMEDIAITEM i JOIN ZWAMESSAGE m ON m.Z_PK = "
        "i.ZMESSAGE WHERE i.ZMEDIAKEY IS NOT NULL AND hex(substr(i.ZMEDIAKEY, 1, 2)) = '0A20' ORDER BY 1");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(db.Rows("SELECT m.key_id, hex(d.media_key) FROM message_media d JOIN message m ON m._id = "
                      "d.message_row_id WHERE d.media_key IS NOT NULL ORDER BY 1"),
              keys);
}

namespace {

// A Business backup with two labels named as given, linked to Alice and the group.
void BusinessBackupWithLabels(Ios2An& c, const char* second, Layout layout = Layout::kNested) {
    {
        IosStore store(BackupStorePath(c.backup.path(), kBusinessChatStorageFileId, layout));
        FillStandardStore(store);
    }
    WriteBackupManifest(c.backup.path(), kBusinessChatStorageFileId, false);
    const fs::path labels = BackupStorePath(c.backup.path(), kBusinessLabelsFileId, layout);
    CreateLabelsStore(labels);
    Db db(labels);
    db.Exec("INSERT INTO ZWASMBLABEL (Z_PK, ZCOLORID, ZLABELID, ZPREDEFINEDID, ZNAME) VALUES "
            "(1, 3, 1, 1, 'New customer'), (2, 5, 2, 0, " + Lit(second) + ")");
    db.Exec("INSERT INTO ZWASMBLABELEDENTITYPROXY (Z_PK, ZENTITYKEY) VALUES "
            "(1, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p1'), "
            "(2, 'x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p2')");
    db.Exec("INSERT INTO Z_1PROXIES (Z_1LABELS, Z_2PROXIES) VALUES (1, 1), (2, 1), (2, 2)");
}

}  // namespace

// A chat store kept under "Snapshot" whose labels store lies in the backup
// folder itself: the labels are read from there.
TEST(Ios2an, LabelsStoreOutsideTheSnapshotIsRead) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    BusinessBackupWithLabels(c, "Paid", Layout::kSnapshot);
    fs::rename(BackupStorePath(c.backup.path(), kBusinessLabelsFileId, Layout::kSnapshot),
               BackupStorePath(c.backup.path(), kBusinessLabelsFileId, Layout::kFlat));
    ASSERT_EQ(c.Run(true), 0u);
    EXPECT_EQ(Db(c.Msgstore(), true).Rows("SELECT label_id, jid FROM labeled_jids ORDER BY 1, 2"),
              (Rows{{"1", kAlice}, {"2", kGroup}, {"2", kAlice}}));
}

TEST(Ios2an, BusinessLabelsReachTheAndroidStore) {
    REQUIRE_MANIFEST_SCHEMA();
    // A backup kept under "Snapshot" keeps its labels store there too.
    Ios2An snapshot;
    BusinessBackupWithLabels(snapshot, "Paid", Layout::kSnapshot);
    ASSERT_EQ(snapshot.Run(true), 0u);
    EXPECT_EQ(Db(snapshot.Msgstore(), true).Int("SELECT count(*) FROM labeled_jids"), 3);

    Ios2An c;
    BusinessBackupWithLabels(c, "Paid");
    ASSERT_EQ(c.Run(true), 0u);
    ExpectSoundAndroidStore(c.Msgstore());
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Rows("SELECT _id, label_name, color_id, predefined_id FROM labels ORDER BY _id"),
              (Rows{{"1", "New customer", "3", "1"}, {"2", "Paid", "5", "0"}}));
    EXPECT_EQ(db.Rows("SELECT label_id, jid FROM labeled_jids ORDER BY 1, 2"),
              (Rows{{"1", kAlice}, {"2", kGroup}, {"2", kAlice}}));
    EXPECT_EQ(db.Rows("SELECT l.label_id, j.raw_string FROM labeled_jid l JOIN jid j ON j._id = l.jid_row_id "
                      "ORDER BY 1, 2"),
              (Rows{{"1", kAlice}, {"2", kGroup}, {"2", kAlice}}));

    // Two labels of one name, which the store keeps once: both are kept, the
    // second under its name with a number added (told in the log), each with
    // its chats, and the conversion succeeds.
    Ios2An twice;
    BusinessBackupWithLabels(twice, "New customer");
    const size_t logStart = LogSize();
    ASSERT_EQ(twice.Run(true), 0u);
    EXPECT_NE(LogSince(logStart).find("shares its name with another"), std::string::npos);
    ExpectSoundAndroidStore(twice.Msgstore());
    Db both(twice.Msgstore(), true);
    EXPECT_EQ(both.Rows("SELECT _id, label_name FROM labels ORDER BY _id"),
              (Rows{{"1", "New customer"}, {"2", "New customer (2)"}}));
    EXPECT_EQ(both.Rows("SELECT label_id, jid FROM labeled_jids ORDER BY 1, 2"),
              (Rows{{"1", kAlice}, {"2", kGroup}, {"2", kAlice}}));
    EXPECT_EQ(WrittenMessages(twice.Msgstore()).size(), 8u);
}

TEST(Ios2an, BadBackupsAndArgumentsGiveTheirCodes) {
    REQUIRE_MANIFEST_SCHEMA();
    struct Case {
        const char* what;
        std::function<void(Ios2An&)> prepare;
        uint32_t code;
    };
    auto standard = [](Ios2An& c) {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        FillStandardStore(store);
    };
    const std::vector<Case> cases = {
        {"no store in the backup", [](Ios2An& c) { WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false); },
         ResultCode::kNotFound},
        {"a store that is no SQLite store",
         [](Ios2An& c) {
             WriteFile(c.backup / kWhatsappChatStorageFileId, std::string(4096, 'x'));
             WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
         },
         ResultCode::kStoreOpenFailed},
        {"a store cut short",
         [&](Ios2An& c) {
             standard(c);
             const fs::path path = c.backup / kWhatsappChatStorageFileId;
             fs::resize_file(path, fs::file_size(path) / 2);
             WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
         },
         ResultCode::kStoreOpenFailed},
        {"a Manifest.db that is no SQLite store",
         [&](Ios2An& c) {
             standard(c);
             WriteFile(c.backup / "Manifest.db", "not a manifest");
         },
         ResultCode::kStoreOpenFailed},
        {"no output folder", [&](Ios2An& c) { standard(c); fs::remove_all(c.out.path()); }, ResultCode::kNotFound},
        {"another app's store under the file id",
         [](Ios2An& c) {
             StoreFromSqlFile(c.backup / kWhatsappChatStorageFileId, RealFixture("ios11-sms.schema.sql"));
             WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
         },
         ResultCode::kPrepareFailed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ios2An c;
        k.prepare(c);
        const auto before = TreeState(c.backup.path());
        EXPECT_EQ(c.Run(), k.code);
        EXPECT_TRUE(c.output.empty());
        EXPECT_EQ(TreeState(c.backup.path()), before);
    }

    // Without Manifest.db the conversion still runs, and no manifest appears.
    Ios2An noManifest;
    standard(noManifest);
    EXPECT_EQ(noManifest.Run(), 0u);
    EXPECT_FALSE(fs::exists(noManifest.backup / "Manifest.db"));
    EXPECT_EQ(WrittenMessages(noManifest.Msgstore()).size(), 8u);

    // An empty resource folder text: 1303 before anything is opened or sent.
    Ios2An noResources;
    standard(noResources);
    EXPECT_EQ(noResources.Run(false, -1, ""), ResultCode::kArgumentMissing);
    EXPECT_TRUE(noResources.progress.Values().empty());
    EXPECT_FALSE(fs::exists(noResources.Msgstore()));
    // Without adb_folder the request does nothing, and the log says why.
    const size_t logStart = LogSize();
    EXPECT_EQ(noResources.Run(false, -1, nullptr, nullptr), 0u);
    EXPECT_FALSE(fs::exists(noResources.Msgstore()));
    EXPECT_NE(LogSince(logStart).find("Nothing done: type 1 needs resource_folder and adb_folder"), std::string::npos);

    // A Business request on a standard backup finds no Business store.
    Ios2An wrongFlavour;
    standard(wrongFlavour);
    EXPECT_EQ(wrongFlavour.Run(true), ResultCode::kNotFound);
}

TEST(Ios2an, MissingAndShortTemplatesCostNoMessage) {
    REQUIRE_MANIFEST_SCHEMA();
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant == 0 ? "no templates" : variant == 1 ? "templates too short" : "full templates");
        Ios2An c;
        fs::remove_all(c.resources.path());
        fs::create_directories(c.resources.path());
        if (variant > 0) WriteTemplates(c.resources.path(), variant == 1);
        {
            IosStore store(c.backup / kWhatsappChatStorageFileId);
            FillStandardStore(store);
        }
        WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, true);
        PutStoredFile(c.backup.path(), kPhotoFileId, false, "JPEG");
        ASSERT_EQ(c.Run(), 0u);
        EXPECT_EQ(WrittenMessages(c.Msgstore()).size(), 8u);
        EXPECT_EQ(c.MediaRestore().size(), 1u);
        ExpectSoundAndroidStore(c.Msgstore());
    }

    // The driver keeps each file's bytes as they are; a missing file is empty.
    TempDir backup, out, resources;
    WriteFile(resources / "broadcast_info", std::string("\x00\x01\x02", 3));
    WriteFile(resources / "media_new_info", std::string(999, 'm'));
    {
        IosStore store(backup / kWhatsappChatStorageFileId);
        FillStandardStore(store);
    }
    WhatsappiOS2An::RestoreiOS2AnWhatsapp driver(backup.str(), out.str(), resources.str(), nullptr);
    ASSERT_EQ(driver._InitObjectResource(), 0u);
    const auto& templates = driver.DataManager()->thumbnailConfig;
    EXPECT_EQ(templates.size(), 5u);
    EXPECT_EQ(templates.at("broadcast"), (std::vector<char>{0, 1, 2}));
    EXPECT_EQ(templates.at("media_new"), std::vector<char>(999, 'm'));
    for (const char* key : {"multcard", "system", "undownload"}) EXPECT_TRUE(templates.at(key).empty()) << key;
}

TEST(Ios2an, StoreValuesNeverLeaveTheMediaRoot) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    const std::string climbing = "Media/" + kAlice + "/../../../../etc/passwd";
    const std::string slashExtension = "Media/" + kAlice + "/a/b/x.j/../../pg";
    const char* const ids[] = {"1111111111111111111111111111111111111111", "2222222222222222222222222222222222222222"};
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        store.Add(IosSession{1, kAlice.c_str(), "Alice"});
        store.Add(IosSession{2, "../../evil@s.whatsapp.net", "Evil"});
        store.Add(IosMessage{1, 1, 1, 2, 0, 8, 700000000, "p1"});
        store.Add(IosMedia{1, 1, "10", 0, 0, 0, 0, climbing.c_str()});
        store.Add(IosMessage{2, 2, 1, 2, 0, 8, 700000001, "p2"});
        IosMedia hostile{2, 2, "10", 0, 0, 0, 0, slashExtension.c_str()};
        hostile.vcardName = "../../x/../y";
        store.Add(hostile);
    }
    WriteManifest(c.backup.path(), {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"},
                                    {ids[0], kWhatsappSharedDomain, "Message/" + climbing},
                                    {ids[1], kWhatsappSharedDomain, "Message/" + slashExtension}});
    for (const char* id : ids) PutStoredFile(c.backup.path(), id, false, "JPEG");
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(WrittenMessages(c.Msgstore()).size(), 2u);
    const Json::Value media = c.MediaRestore();
    ASSERT_EQ(media.size(), 2u) << c.output;
    for (const auto& item : media) {
        const std::string destination = item["destination_path"].asString();
        EXPECT_EQ(destination.rfind(std::string(kAndroidWhatsappRoot) + "Media/", 0), 0u) << destination;
        EXPECT_EQ(destination.find(".."), std::string::npos) << destination;
        EXPECT_EQ(fs::path(item["local_path"].asString()).parent_path(), c.backup.path());
    }
}

// What a request leaves in out_folder: a whole msgstore.db when it succeeds
// (a second run the same one), else the folder as it was, an earlier
// msgstore.db of it included, with a log line that names the cause.
TEST(Ios2an, StoppedOrFailedRequestsLeaveTheOutputFolderAsItWas) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir templates;
    {
        IosStore store(templates / "standard");
        FillStandardStore(store);
    }
    WriteBackupManifest(templates.path(), kWhatsappChatStorageFileId, false);
    auto standard = [&](Ios2An& c) { fs::copy_file(templates / "standard", c.backup / kWhatsappChatStorageFileId); };
    Ios2An full;
    standard(full);
    ASSERT_EQ(full.Run(), 0u);
    const size_t reports = full.progress.Values().size();
    const Rows firstRun = Db(full.Msgstore(), true).Rows("SELECT * FROM message ORDER BY _id");

    enum class Disk { kNone, kFull, kReadOnly };
    struct Case {
        std::string what;
        int stopAt;  // a stop at this report, or -1
        std::function<void(Ios2An&)> source;
        Disk disk;   // out_folder on a small disk, full or read-only
        uint32_t code;
        std::string log;
    };
    // Texts enough to fill what the new store's tables leave of a small disk.
    auto large = [](Ios2An& c) {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        store.Add(IosSession{1, kAlice.c_str(), "Alice"});
        const std::string text(700, 't');
        store.db().Exec("BEGIN");
        for (int i = 1; i <= 3000; ++i) {
            const std::string key = "k" + std::to_string(i);
            store.Add(IosMessage{i, 1, 0, 0, i % 2, 8, 700000000.0 + i, key.c_str(), text.c_str()});
        }
        store.db().Exec("COMMIT");
    };
    auto otherApp = [](Ios2An& c) {
        StoreFromSql(c.backup / kWhatsappChatStorageFileId,
                     "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
                     "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);"
                     "INSERT INTO message (text) VALUES ('not WhatsApp');");
    };
    std::vector<Case> cases = {
        {"a full disk", -1, large, Disk::kFull, ResultCode::kInsertFailed, "database or disk is full"},
        {"a read-only output folder", -1, standard, Disk::kReadOnly, ResultCode::kStoreOpenFailed, "is read-only"},
        {"a store of another app under the file id", -1, otherApp, Disk::kNone, ResultCode::kPrepareFailed,
         "is no WhatsApp store: it has no ZWACHATSESSION table"},
    };
    // A stop after any report but the last: in the set-up, the batch, the steps
    // after it and the index build.
    for (int at = 1; at < static_cast<int>(reports); ++at)
        cases.push_back({"stop at report " + std::to_string(at), at, standard, Disk::kNone, ResultCode::kStopped,
                         "Now stop!!!"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ios2An c;
        std::unique_ptr<SmallDisk> disk;
        if (k.disk != Disk::kNone) {
            disk = std::make_unique<SmallDisk>(4096);
            if (!disk->ok()) {
                std::cout << "[ SKIPPED  ] " << k.what << ": " << SmallDisk::SkipReason() << std::endl;
                continue;
            }
            c.outFolder = disk->str();
        }
        const fs::path out = fs::u8path(c.outFolder);
        // An earlier conversion's store, which only a whole new one replaces.
        StoreFromSql(out / "msgstore.db", "CREATE TABLE earlier (x)");
        k.source(c);
        fs::copy_file(templates / "Manifest.db", c.backup / "Manifest.db");
        if (k.disk == Disk::kFull) disk->Fill(1024);
        if (k.disk == Disk::kReadOnly) ASSERT_TRUE(disk->MakeReadOnly());
        const auto before = HashTree(out);
        const size_t logStart = LogSize();
        EXPECT_EQ(c.Run(false, k.stopAt), k.code);
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        EXPECT_TRUE(c.output.empty());
        EXPECT_EQ(HashTree(out), before);
        EXPECT_NE(LogSince(logStart).find(k.log), std::string::npos) << LogSince(logStart);
        if (k.stopAt > 0) {
            EXPECT_EQ(c.progress.Values().size(), static_cast<size_t>(k.stopAt));
            // The reason a host shows is the stop, not a step it broke off.
            const std::vector<std::string> failures = FailureLines(LogSince(logStart));
            ASSERT_FALSE(failures.empty());
            EXPECT_EQ(failures.back().rfind("Stopped as asked (StopRestoreData): the work was not done", 0), 0u)
                << failures.back();
        }
    }

    // A second run into the same folder: the same store, replacing the first.
    // (The reads of the first one left its "-wal" and "-shm", which go with it.)
    ASSERT_EQ(full.Run(), 0u);
    EXPECT_EQ(HashTree(full.out.path()).size(), 1u);
    EXPECT_EQ(Db(full.Msgstore(), true).Rows("SELECT * FROM message ORDER BY _id"), firstRun);
    ExpectSoundAndroidStore(full.Msgstore());
}

TEST(Ios2an, AStoreWhoseMessagesCannotBeCountedFails) {
    REQUIRE_MANIFEST_SCHEMA();
    // A store whose message pages are damaged: counting its messages fails, and
    // the request says so instead of converting nothing and reporting success.
    // The pages that hold the filler texts get a page type no b-tree page has.
    Ios2An c;
    const fs::path path = c.backup / kWhatsappChatStorageFileId;
    const std::string marker = "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ";
    {
        IosStore store(path);
        FillStandardStore(store);
        store.db().Exec("BEGIN");
        for (int i = 100; i < 400; ++i) {
            const std::string key = "filler" + std::to_string(i);
            store.Add(IosMessage{i, 1, 0, 0, 0, 8, 700000100.0 + i, key.c_str(), marker.c_str()});
        }
        store.db().Exec("COMMIT");
    }
    {
        Db db(path);
        db.Exec("PRAGMA journal_mode=DELETE");
    }
    const size_t pageSize = static_cast<size_t>(Db(path, true).Int("PRAGMA page_size"));
    std::string bytes = ReadFile(path);
    int damaged = 0;
    for (size_t page = pageSize; page + pageSize <= bytes.size(); page += pageSize) {
        if (bytes.substr(page, pageSize).find(marker) == std::string::npos) continue;
        bytes[page] = '\x01';
        ++damaged;
    }
    ASSERT_GT(damaged, 1);
    WriteFile(path, bytes);
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    const auto before = TreeState(c.backup.path());
    const size_t logStart = LogSize();
    EXPECT_EQ(c.Run(), ResultCode::kQueryFailed);
    EXPECT_NE(LogSince(logStart).find("_GetNeedDealMessageCount](", 0), std::string::npos);
    EXPECT_TRUE(c.output.empty());
    EXPECT_EQ(TreeState(c.backup.path()), before);
}

namespace {

// A copy of the real iOS 15 store as the WhatsApp store of a nested backup.
bool PutRealStore(Ios2An& c) {
    const fs::path real = RealFixture("ios15-ChatStorage.sqlite");
    if (!fs::exists(real)) return false;
    const fs::path stored = StoredPath(c.backup.path(), kWhatsappChatStorageFileId, true);
    fs::create_directories(stored.parent_path());
    fs::copy_file(real, stored);
    fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write);
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    return true;
}

// ZMETADATA bytes: fields of one-byte tags (two for field 19) with their lengths.
std::vector<unsigned char> Field(std::vector<unsigned char> tag, const std::string& content) {
    tag.push_back(static_cast<unsigned char>(content.size()));
    tag.insert(tag.end(), content.begin(), content.end());
    return tag;
}
std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Each reply as an independent reader of the newer schema finds its quote:
// the reply's key, the quoted key, text, direction and sender, the chats of
// the quoted message and of the reply, and whether the quote's time is that of
// the quoted message's own row.
Rows QuotesOf(const fs::path& msgstore) {
    Db db(msgstore, true);
    return db.Rows(
        "SELECT m.key_id, q.key_id, ifnull(q.text_data, ''), q.from_me, ifnull(s.raw_string, ''), qj.raw_string, "
        "pj.raw_string, q.message_type, ifnull(q.timestamp = (SELECT o.timestamp FROM message o WHERE o.chat_row_id "
        "= q.chat_row_id AND o.key_id = q.key_id), 0) FROM message m JOIN message_quoted q ON q.message_row_id = "
        "m._id JOIN chat qc ON qc._id = q.chat_row_id JOIN jid qj ON qj._id = qc.jid_row_id JOIN chat pc ON pc._id "
        "= q.parent_message_chat_row_id JOIN jid pj ON pj._id = pc.jid_row_id LEFT JOIN jid s ON s._id = "
        "q.sender_jid_row_id ORDER BY m.key_id");
}

}  // namespace

TEST(Ios2an, RepliesKeepTheirQuote) {
    REQUIRE_MANIFEST_SCHEMA();
    // The real store: one reply, quoting the message before it, with the app's
    // copy of the quoted text in its metadata.
    Ios2An real;
    if (!PutRealStore(real)) GTEST_SKIP() << "the real iOS store is not present";
    ASSERT_EQ(real.Run(), 0u);
    ExpectSoundAndroidStore(real.Msgstore());
    const std::string partner = "19198887386@s.whatsapp.net";
    EXPECT_EQ(QuotesOf(real.Msgstore()),
              (Rows{{"3A05BCEAE15CB80C6E30", "3A26649A0A496377CB01", "Makes sense with all the test data you generate.",
                     "0", "", partner, partner, "0", "1"}}));

    // Replies of every sort in a store of the app's layout.
    Ios2An c;
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        store.Add(IosSession{1, kAlice.c_str(), "Alice"});
        store.Add(IosSession{2, kGroup.c_str(), "Friends", 1, 1});
        store.Add(IosMember{10, 2, kBob.c_str(), 0});
        store.Add(IosMessage{1, 1, 0, 0, 1, 8, 700000000, "q1", "first", kAlice.c_str()});
        store.Add(IosMessage{3, 2, 0, 0, 0, 8, 700000002, "q3", "group hello", nullptr, kGroup.c_str(), 10});
        struct Reply {
            int pk, session, fromMe;
            const char* key;
            std::vector<unsigned char> metadata;
        };
        const std::vector<Reply> replies = {
            // An own message quoted, by key alone.
            {2, 1, 0, "r2", Field({0x2A}, "q1")},
            // Bob's group message quoted by the device's user.
            {4, 2, 1, "r4", Join({Field({0x2A}, "q3"), Field({0x32}, kBob)})},
            // A message the store no longer holds: what the reply keeps of it.
            {5, 1, 0, "r5",
             Join({Field({0x2A}, "gone"), Field({0x1A}, kAlice),
                   Field({0x9A, 0x01}, std::string("\x0A\x0Dvanished text", 15))})},
            // A message further on in the store.
            {6, 1, 1, "r6", Field({0x2A}, "q7")},
            // A message of another chat, quoted in the group.
            {8, 2, 1, "r8", Join({Field({0x2A}, "q1"), Field({0x32}, kAlice), Field({0x3A}, kAlice)})},
        };
        int media = 1;
        for (const Reply& r : replies) {
            store.Add(IosMessage{r.pk, r.session, 0, 0, r.fromMe, 8, 700000000.0 + r.pk, r.key, "reply"});
            IosMedia item{media++, r.pk, "0"};
            item.metadata = r.metadata;
            store.Add(item);
        }
        store.Add(IosMessage{7, 1, 0, 0, 0, 8, 700000007, "q7", "later"});
    }
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    ASSERT_EQ(c.Run(), 0u);
    ExpectSoundAndroidStore(c.Msgstore());
    EXPECT_EQ(QuotesOf(c.Msgstore()), (Rows{
                                          {"r2", "q1", "first", "1", "", kAlice, kAlice, "0", "1"},
                                          {"r4", "q3", "group hello", "0", kBob, kGroup, kGroup, "0", "1"},
                                          {"r5", "gone", "vanished text", "0", "", kAlice, kAlice, "0", "0"},
                                          {"r6", "q7", "later", "0", "", kAlice, kAlice, "0", "1"},
                                          {"r8", "q1", "first", "1", "", kAlice, kGroup, "0", "1"},
                                      }));
    // The store keeps its quotes in the newer table alone (it has no legacy
    // one); the lookup that found the quoted messages left nothing behind.
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE name = 'messages_quotes'"), 0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'message_quoted' AND type = 'index'"), 0);
}

TEST(Ios2an, MissedCallsPointAtTheirMessages) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    const std::string others = "x;" + kBob + "," + kCarol + "," + kBob;
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        store.Add(IosSession{1, kAlice.c_str(), "Alice"});
        store.Add(IosSession{2, kGroup.c_str(), "Friends", 1, 1});
        store.Add(IosMember{10, 2, kBob.c_str(), 0});
        store.Add(IosMember{11, 2, kCarol.c_str(), 0});
        store.Add(IosMessage{1, 1, 0, 0, 0, 8, 700000000, "t1", "before the calls"});
        store.Add(IosMessage{2, 1, 10, 1, 0, 0, 700000001.25, "c1"});               // missed voice call
        store.Add(IosMessage{3, 1, 10, 4, 0, 0, 700000002.5, "c2"});                // missed video call
        store.Add(IosMessage{4, 2, 10, 4, 0, 0, 700000003, "c3", others.c_str(), nullptr, kGroup.c_str(), 10});
        store.Add(IosMessage{5, 1, 10, 41, 0, 0, 700000004, "c4"});                 // a call: not converted
        store.Add(IosMessage{6, 1, 0, 0, 1, 8, 700000005, "t2", "after the calls"});
    }
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    const size_t logStart = LogSize();
    ASSERT_EQ(c.Run(), 0u);
    ExpectSoundAndroidStore(c.Msgstore());
    Db db(c.Msgstore(), true);
    // Each missed call is a message of its chat with its time, and its log row
    // points at that message.
    EXPECT_EQ(db.Rows("SELECT m.key_id, j.raw_string, m.message_type, m.from_me, ifnull(s.raw_string, ''), "
                      "l.video_call, l.timestamp = m.timestamp, m.timestamp FROM missed_call_logs l JOIN message m ON "
                      "m._id = l.message_row_id JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON j._id = "
                      "c.jid_row_id LEFT JOIN jid s ON s._id = m.sender_jid_row_id ORDER BY 1"),
              (Rows{{"c1", kAlice, "10", "0", "", "0", "1", std::to_string(UnixMs(700000001.25))},
                    {"c2", kAlice, "10", "0", "", "1", "1", std::to_string(UnixMs(700000002.5))},
                    {"c3", kGroup, "10", "0", kBob, "1", "1", std::to_string(UnixMs(700000003))}}));
    EXPECT_EQ(db.Rows("SELECT m.key_id, p.jid, p.call_result FROM missed_call_log_participant p JOIN missed_call_logs "
                      "l ON l._id = p.call_logs_row_id JOIN message m ON m._id = l.message_row_id ORDER BY p._id"),
              (Rows{{"c3", kBob, "2"}, {"c3", kCarol, "2"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE key_id = 'c4'"), 0);
    EXPECT_NE(LogSince(logStart).find("left out: kind 34: 1"), std::string::npos);
}

TEST(Ios2an, AChatsLastMessageIsItsNewest) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    const std::string dave = "491700000004@s.whatsapp.net";
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        store.Add(IosSession{1, kAlice.c_str(), "Alice"});
        store.Add(IosSession{2, kBob.c_str(), "Bob"});
        store.Add(IosSession{3, kCarol.c_str(), "Carol"});
        store.Add(IosSession{4, dave.c_str(), "Dave"});
        // Three messages in one second: the last place in the chat is the newest.
        for (int pk = 1; pk <= 3; ++pk) {
            const std::string key = "a" + std::to_string(pk);
            IosMessage m{pk, 1, 0, 0, 0, 8, 700000100, key.c_str(), "same second"};
            m.sort = pk;
            store.Add(m);
        }
        // Rows out of time order: the newest time wins over a later row or place.
        IosMessage b1{10, 2, 0, 0, 0, 8, 700000200, "b1", "newest"};
        b1.sort = 2;
        IosMessage b2{11, 2, 0, 0, 0, 8, 700000200, "b2", "same time, earlier place"};
        b2.sort = 1;
        IosMessage b3{12, 2, 0, 0, 0, 8, 700000199, "b3", "earlier time, later place"};
        b3.sort = 3;
        for (const IosMessage& m : {b1, b2, b3}) store.Add(m);
        // One time and one place: the later row.
        IosMessage c1{20, 3, 0, 0, 0, 8, 700000300, "c1", "one"};
        IosMessage c2{21, 3, 0, 0, 0, 8, 700000300, "c2", "two"};
        store.Add(c1);
        store.Add(c2);
    }
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    ASSERT_EQ(c.Run(), 0u);
    ExpectSoundAndroidStore(c.Msgstore());
    Db db(c.Msgstore(), true);
    EXPECT_EQ(db.Rows("SELECT j.raw_string, ifnull(d.key_id, ''), ifnull(l.key_id, ''), c.sort_timestamp FROM chat c "
                      "JOIN jid j ON j._id = c.jid_row_id LEFT JOIN message d ON d._id = c.display_message_row_id "
                      "LEFT JOIN message l ON l._id = c.last_message_row_id ORDER BY 1"),
              (Rows{{kAlice, "a3", "a3", std::to_string(UnixMs(700000100))},
                    {kBob, "b1", "b1", std::to_string(UnixMs(700000200))},
                    {kCarol, "c2", "c2", std::to_string(UnixMs(700000300))},
                    {dave, "", "", "0"}}));
}

namespace {

// Gives every page of a table of the store a page type no b-tree page has, so
// that SQLite cannot read a row of it.
void DamageTable(const fs::path& store, const std::string& table) {
    int64_t pageSize = 0;
    std::vector<int64_t> pages;
    {
        Db db(store, true);
        pageSize = db.Int("PRAGMA page_size");
        for (const auto& row : db.Rows("SELECT pageno FROM dbstat WHERE name = " + Lit(table)))
            pages.push_back(std::stoll(row[0]));
        if (pages.empty()) pages.push_back(db.Int("SELECT rootpage FROM sqlite_master WHERE name = " + Lit(table)));
    }
    ASSERT_FALSE(pages.empty() || pages[0] == 0) << table;
    std::string bytes = ReadFile(store);
    for (int64_t page : pages) {
        const size_t at = static_cast<size_t>((page - 1) * pageSize) + (page == 1 ? 100 : 0);
        ASSERT_LT(at, bytes.size());
        bytes[at] = '\x01';
    }
    WriteFile(store, bytes);
}

}  // namespace

// A page of the store that cannot be read fails the request (1307): no chat,
// member, media item or message is left out while the request reports success.
TEST(Ios2an, ADamagedPageFailsTheRequest) {
    REQUIRE_MANIFEST_SCHEMA();
    // Every table the conversion reads rows of.
    for (const char* table :
         {"ZWACHATSESSION", "ZWAGROUPMEMBER", "ZWAGROUPINFO", "ZWAMESSAGEDATAITEM", "ZWAMEDIAITEM", "ZWAMESSAGE"}) {
        SCOPED_TRACE(table);
        Ios2An c;
        if (!PutRealStore(c)) GTEST_SKIP() << "the real iOS store is not present";
        DamageTable(StoredPath(c.backup.path(), kWhatsappChatStorageFileId, true), table);
        const auto before = TreeState(c.backup.path());
        const size_t logStart = LogSize();
        EXPECT_EQ(c.Run(), ResultCode::kQueryFailed);
        EXPECT_EQ(TreeState(c.backup.path()), before);
        EXPECT_NE(LogSince(logStart).find("Query failed"), std::string::npos);
        EXPECT_TRUE(c.output.empty());
    }

    // A Business labels store that cannot be read: its labels would be lost.
    Ios2An labels;
    BusinessBackupWithLabels(labels, "Paid");
    DamageTable(BackupStorePath(labels.backup.path(), kBusinessLabelsFileId, Layout::kNested), "ZWASMBLABEL");
    EXPECT_EQ(labels.Run(true), ResultCode::kQueryFailed);

    // One whose list of tables cannot be read (a leaf of it zeroed, in a store
    // whose list fills more than a page) fails every statement as a store
    // without the labels tables would: it passed for one, the labels lost with
    // a success.
    Ios2An schema;
    BusinessBackupWithLabels(schema, "Paid");
    ZeroSchemaLeaf(BackupStorePath(schema.backup.path(), kBusinessLabelsFileId, Layout::kNested));
    const auto before = TreeState(schema.backup.path());
    const size_t logStart = LogSize();
    EXPECT_EQ(schema.Run(true), ResultCode::kQueryFailed);
    EXPECT_NE(LogSince(logStart).find("[WhatsappIosParserAlgorithm::GetIosBusinessLable]"), std::string::npos);
    EXPECT_EQ(TreeState(schema.backup.path()), before);
    EXPECT_TRUE(schema.output.empty());
}

TEST(Ios2an, CommandLineHostConvertsABackup) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    {
        IosStore store(StoredPath(c.backup.path(), kWhatsappChatStorageFileId, true));
        FillStandardStore(store);
    }
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, true);
    PutStoredFile(c.backup.path(), kPhotoFileId, true, "JPEG");
    TempDir log;
    std::string output;
    ASSERT_EQ(AdbCommand(FERRYWELL_HOST_PATH,
                         {"--lib", FERRYWELL_LIBRARY_PATH, "--log", log.str(), "--request", "whatsapp", "--type", "1",
                          "--in", c.backup.str(), "--out", c.out.str(), "--resource", c.resources.str(), "--adb",
                          "adb"},
                         output, true),
              0)
        << output;
    EXPECT_NE(output.find("\"media_restore\""), std::string::npos) << output;
    EXPECT_NE(output.find("result: 0 (success)\n"), std::string::npos) << output;
    EXPECT_EQ(WrittenMessages(c.Msgstore()).size(), 8u);
}

// Rows the app's unique keys cannot both hold cost the row, never the whole
// conversion: an own message and a system message with one key id in a chat
// (both written from the device's user, without a sender), and group members
// whose JIDs get no "jid" row (they would share the group's member key).
TEST(Ios2an, RowsTheUniqueKeysRefuseAreLeftOutNotTheConversion) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        FillStandardStore(store);
        store.Add(IosMessage{30, 2, 0, 0, 1, 8, 700000030, "clash", "own", kGroup.c_str()});
        store.Add(IosMessage{31, 2, 6, 1, 0, 0, 700000031, "clash", "New subject", nullptr, kGroup.c_str()});
        store.Add(IosMessage{32, 1, 0, 0, 1, 8, 700000032, "clash2", "own", kAlice.c_str()});
        store.Add(IosMessage{33, 1, 10, 2, 0, 0, 700000033, "clash2", nullptr, nullptr, kAlice.c_str()});
        store.Add(IosMember{13, 2, "nobody", 0});
        store.Add(IosMember{14, 2, "nobody either", 0});
    }
    WriteBackupManifest(c.backup.path(), kWhatsappChatStorageFileId, false);
    const size_t logStart = LogSize();
    ASSERT_EQ(c.Run(), 0u) << LogSince(logStart);
    ExpectSoundAndroidStore(c.Msgstore());
    Db db(c.Msgstore(), true);
    // The first of each pair is kept.
    EXPECT_EQ(db.Rows("SELECT _id, key_id, text_data FROM message WHERE key_id LIKE 'clash%' ORDER BY _id"),
              (Rows{{"30", "clash", "own"}, {"32", "clash2", "own"}}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE name = 'message_key_index'"), 1);
    EXPECT_EQ(db.Int("SELECT count(*) FROM group_participant_user WHERE user_jid_row_id = 0"), 0);
    EXPECT_GT(db.Int("SELECT count(*) FROM group_participant_user"), 0);
}

// The messages are written in batches smaller than the data manager's, yet
// the media list stays the one a full batch gives: chat by chat, each chat's
// files in the order of its messages, though the messages alternate chats.
TEST(Ios2an, TheMediaListGoesChatByChatAcrossSmallBatches) {
    REQUIRE_MANIFEST_SCHEMA();
    Ios2An c;
    const std::string chats[] = {kBob, kAlice, kCarol};  // sessions 1 to 3, not in JID order
    std::vector<ManifestRow> manifest = {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}};
    std::map<std::pair<std::string, int>, std::string> expected;  // (chat JID, message) -> file id
    {
        IosStore store(c.backup / kWhatsappChatStorageFileId);
        for (int session = 1; session <= 3; ++session)
            store.Add(IosSession{session, chats[session - 1].c_str(), "Chat"});
        const int messages = 9000;  // more than two of the writer's batches
        int media = 0;
        store.db().Exec("BEGIN");
        for (int pk = 1; pk <= messages; ++pk) {
            const int session = 1 + pk % 3;
            const std::string& jid = chats[session - 1];
            const std::string stanza = "k" + std::to_string(pk);
            if (pk % 97 != 0) {
                store.Add(IosMessage{pk, session, 0, 0, 0, 8, 700000000.0 + pk, stanza.c_str(), "text", nullptr,
                                     jid.c_str()});
                continue;
            }
            store.Add(IosMessage{pk, session, 1, 0, 0, 8, 700000000.0 + pk, stanza.c_str(), nullptr, nullptr,
                                 jid.c_str()});
            const std::string path = "Media/" + jid + "/a/b/" + std::to_string(pk) + ".jpg";
            store.Add(IosMedia{++media, pk, "10", 0, 0, 0, 0, path.c_str()});
            char id[41];
            std::snprintf(id, sizeof id, "%040d", pk);
            manifest.push_back({id, kWhatsappSharedDomain, "Message/" + path});
            PutStoredFile(c.backup.path(), id, false, "JPEG");
            expected[{jid, pk}] = id;
        }
        store.db().Exec("COMMIT");
    }
    WriteManifest(c.backup.path(), manifest);
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(WrittenMessages(c.Msgstore()).size(), 9000u);
    const Json::Value media = c.MediaRestore();
    ASSERT_EQ(media.size(), expected.size()) << c.output;
    Json::ArrayIndex i = 0;
    for (const auto& entry : expected) {
        EXPECT_EQ(fs::path(media[i]["local_path"].asString()).filename().string(), entry.second)
            << "entry " << i << " of chat " << entry.first.first;
        ++i;
    }
}

// A conversion killed at any moment (the process ended at once at a report)
// leaves no msgstore.db under its name until the whole one takes it; the next
// run clears the working store the killed one left and converts, into a folder
// a finished run filled too, the same store and list.
TEST(Ios2an, AKilledConversionLeavesNoPartStoreAndTheNextOneConverts) {
    REQUIRE_MANIFEST_SCHEMA();
    for (const bool business : {false, true}) {
        SCOPED_TRACE(business ? "Business" : "WhatsApp");
        const std::string storeId = business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId;
        TempDir root;
        KilledRequest request;
        request.root = root.path();
        const fs::path backup = root / "backup", out = root / "out", resources = root / "resources";
        request.writes = {out};
        request.setUp = [&] {
            fs::remove_all(backup);
            fs::remove_all(resources);
            fs::create_directories(out);
            WriteTemplates(resources);
            IosStore store(backup / storeId);
            FillStandardStore(store);
            store.db().Exec("BEGIN");
            for (int i = 100; i < 3100; ++i) {
                const std::string key = "k" + std::to_string(i);
                store.Add(IosMessage{i, 1 + i % 2, 0, 0, i % 3 == 0, 8, 700000100.0 + i, key.c_str(), "text"});
            }
            store.db().Exec("COMMIT");
            store.Close();
            WriteBackupManifest(backup, storeId, true);
            PutStoredFile(backup, kPhotoFileId, false, "JPEG");
        };
        request.run = [&](ProgressRecord& progress, std::string& output) {
            RestoreParam param{};
            param.type = 1;
            const std::string in = backup.string(), outFolder = out.string(), res = resources.string();
            param.in_folder = in.c_str();
            param.out_folder = outFolder.c_str();
            param.resource_folder = res.c_str();
            param.adb_folder = "adb";
            return RunWhatsAppRequest(param, business, &output, &progress);
        };
        ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
            // The set-up to 6, the batch read and written to 80, the steps after
            // it (82), the indexes to 99, and 100 once the store has its name.
            EXPECT_EQ(finished.Values().back(), 100);
            return std::vector<KillPoint>{
                {"at the start report", AtStartReport(), false},
                {"with the new store made", AtReportFrom(2), false},
                {"among the chats", AtReportFrom(5), false},
                {"with the batch read", AtReportFrom(30), false},
                {"with the batch written", AtReportFrom(80), false},
                {"among the index builds", AtReportFrom(90), false},
                {"at the last index build", AtReportFrom(99), false},
                {"once the store has its name", AtReportFrom(100), true},
                {"at the end report", AtEndReport(), true},
            };
        });
    }
}
