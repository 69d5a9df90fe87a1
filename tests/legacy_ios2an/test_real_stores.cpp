// The legacy iOS-to-Android converter on real stores: the iOS 15 store of a
// phone in a backup whose manifest lists its media files and thumbnails, set
// against the class-based conversion of the same backup; and the real 2021
// Android store taken to iOS and back, set against the class-based round trip.
#include "LegacyIos2AnFixture.h"

#include "AndroidStoreChecks.h"

#include "common/Sha1.h"

using namespace legacytest;

namespace {

#define REQUIRE_REAL(name)                                                                              \
    do {                                                                                                \
        REQUIRE_MANIFEST_SCHEMA();                                                                      \
        if (!fs::exists(RealFixture(name))) GTEST_SKIP() << "the real fixture " << name << " is absent"; \
    } while (0)

// A made-up file id for a relative path of the app's domain.
std::string FileIdOf(const std::string& relative) { return GetSha1HexString(kWhatsappSharedDomain + std::string("-") + relative); }

// The real store in a nested backup; every media file and thumbnail the store
// names is listed in the manifest and stored with content of its own.
// Returns relative path -> stored content.
std::map<std::string, std::string> RealBackup(const fs::path& backup) {
    const fs::path store = StoredPath(backup, kWhatsappChatStorageFileId, true);
    fs::create_directories(store.parent_path());
    fs::copy_file(RealFixture("ios15-ChatStorage.sqlite"), store);
    std::vector<ManifestRow> rows = {{kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"}};
    std::map<std::string, std::string> contents;
    {
        Db db(store, true);
        for (const auto& r : db.Rows("SELECT ifnull(ZMEDIALOCALPATH, ''), ifnull(ZXMPPTHUMBPATH, '') FROM ZWAMEDIAITEM"))
            for (const std::string& path : r)
                if (!path.empty()) contents[path] = "content of " + path;
    }
    for (const auto& file : contents) {
        const std::string relative = "Message/" + file.first;
        rows.push_back({FileIdOf(relative), kWhatsappSharedDomain, relative});
        PutStoredFile(backup, FileIdOf(relative), true, file.second);
    }
    WriteManifest(backup, rows);
    return contents;
}

}  // namespace

TEST(LegacyIos2anReal, Ios15StoreMatchesTheClassBasedConversion) {
    REQUIRE_REAL("ios15-ChatStorage.sqlite");
    Legacy c;
    const auto contents = RealBackup(c.backup.path());
    const auto before = TreeState(c.backup.path());
    ASSERT_EQ(c.Run(), 0u) << c.output;
    EXPECT_EQ(TreeState(c.backup.path()), before) << "the backup was changed";
    ExpectSoundLegacyStore(c.Msgstore());

    TempDir classOut;
    ASSERT_EQ(RunClassBased(c.backup.path(), classOut.path(), c.resources.path()), 0u);
    const auto expected = ClassMessages(classOut / "msgstore.db");
    ASSERT_EQ(expected.size(), 32u);
    const auto written = LegacyMessages(c.Msgstore());
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& e : expected) {
        auto found = written.find(e.first);
        ASSERT_NE(found, written.end()) << e.first << " was not converted";
        ASSERT_EQ(found->second.size(), 1u) << e.first << " was written more than once";
        const LegacyMessage& w = found->second.front();
        EXPECT_EQ(w.chat, e.second.chat) << e.first;
        EXPECT_EQ(w.timestamp, e.second.timestamp) << e.first;
        EXPECT_EQ(w.fromMe, e.second.fromMe) << e.first;
        if (e.second.type == "0") EXPECT_EQ(w.data, e.second.text) << e.first;
    }

    Db db(c.Msgstore(), true);
    // The quote names a copy of the message it quotes.
    EXPECT_EQ(db.Rows("SELECT q.key_id, q.key_remote_jid, q.data FROM messages m JOIN messages_quotes q ON q._id = "
                      "m.quoted_row_id WHERE m.key_id = '3A05BCEAE15CB80C6E30'"),
              db.Rows("SELECT key_id, key_remote_jid, data FROM messages WHERE key_id = '3A26649A0A496377CB01'"));
    EXPECT_EQ(db.Int("SELECT count(*) FROM messages_quotes"), 1);
    // An image's raw_data is its thumbnail from the backup; its file is listed.
    Db src(StoredPath(c.backup.path(), kWhatsappChatStorageFileId, true), true);
    const Rows images = src.Rows("SELECT m.ZSTANZAID, i.ZXMPPTHUMBPATH, i.ZMEDIALOCALPATH FROM ZWAMESSAGE m JOIN "
                                 "ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE m.ZMESSAGETYPE = 1");
    ASSERT_EQ(images.size(), 2u);
    std::set<std::string> listed;
    const Json::Value media = c.MediaRestore();
    ExpectMediaListSound(media, c.backup.path(), false);
    for (const Json::Value& entry : media) listed.insert(entry["local_path"].asString());
    for (const auto& image : images) {
        EXPECT_EQ(db.Text("SELECT raw_data FROM messages WHERE key_id = '" + image[0] + "'"), contents.at(image[1]));
        EXPECT_TRUE(listed.count(StoredPath(c.backup.path(), FileIdOf("Message/" + image[2]), true).string()))
            << image[2];
        const std::string name = db.Text("SELECT media_name FROM messages WHERE key_id = '" + image[0] + "'");
        EXPECT_NE(name.find(GetSha1HexString(image[2]) + ".jpg"), std::string::npos) << name;
    }
    EXPECT_EQ(media.size(), 2u);
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat"), 5);
    // The app's own indexes of the tables this store has, and its views of the
    // chats and of the legacy messages over them; a reader of the old schema
    // that joins the app's side tables finds every message.
    EXPECT_EQ(ExpectAppIndexesAndViews(c.Msgstore()), 22u);
    ExpectOpenReadersReadEvery(c.Msgstore(), true, expected.size());
    EXPECT_EQ(db.Int("SELECT count(*) FROM group_participants"), src.Int("SELECT count(*) FROM ZWAGROUPMEMBER WHERE "
                                                                          "ZISACTIVE = 1"));
}

namespace {

// The real 2021 Android store with its legacy "messages"; the class-based
// reader skips chats without a sort time, and the empty newer table would hide
// the legacy rows.
void BuildLegacyAndroidStore(const fs::path& path) {
    fs::create_directories(path.parent_path());
    BuildReal2021Store(path, true);
}

}  // namespace

TEST(LegacyIos2anReal, AndroidStoreBackFromIosAsTheClassBasedRoundTripBringsIt) {
    REQUIRE_REAL("android-msgstore-2021.data.sql");
    TempDir android;
    BuildLegacyAndroidStore(android / "apps" / "com.whatsapp" / "db" / "msgstore.db");
    Legacy c;
    {
        RestoreParam request{};
        request.type = 2;
        const std::string in = android.str();
        const std::string out = c.backup.str();
        request.in_folder = in.c_str();
        request.out_folder = out.c_str();
        ASSERT_EQ(RunWhatsAppRequest(request, false), 0u);
    }
    // The converted store lies flat under its file id, without a manifest:
    // a backup whose media cannot be listed.
    const auto before = TreeState(c.backup.path());
    ASSERT_EQ(c.Run(), 0u) << c.output;
    EXPECT_EQ(TreeState(c.backup.path()), before);
    EXPECT_FALSE(fs::exists(c.backup / "Manifest.db"));
    ExpectSoundLegacyStore(c.Msgstore());
    EXPECT_TRUE(c.MediaRestore().isNull()) << c.output;

    TempDir classOut;
    ASSERT_EQ(RunClassBased(c.backup.path(), classOut.path(), c.resources.path()), 0u);
    const auto expected = ClassMessages(classOut / "msgstore.db");
    ASSERT_GT(expected.size(), 30u);
    const auto written = LegacyMessages(c.Msgstore());
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& e : expected) {
        auto found = written.find(e.first);
        ASSERT_NE(found, written.end()) << e.first << " was not converted";
        ASSERT_EQ(found->second.size(), 1u) << e.first;
        const LegacyMessage& w = found->second.front();
        EXPECT_EQ(w.chat, e.second.chat) << e.first;
        EXPECT_EQ(w.timestamp, e.second.timestamp) << e.first;
        EXPECT_EQ(w.fromMe, e.second.fromMe) << e.first;
        if (e.second.type == "0") EXPECT_EQ(w.data, e.second.text) << e.first;
    }
    // Readers that pick the schema by the legacy "messages" table read each
    // store in its own and find every message the round trip brought back.
    ExpectOpenReadersReadEvery(c.Msgstore(), true, expected.size());
    ExpectOpenReadersReadEvery(classOut / "msgstore.db", false, expected.size());
    // The same chats, by their JIDs.
    Db legacy(c.Msgstore(), true);
    Db classic(classOut / "msgstore.db", true);
    EXPECT_EQ(legacy.Rows("SELECT raw_string FROM jid j JOIN chat c ON c.jid_row_id = j._id ORDER BY 1"),
              classic.Rows("SELECT raw_string FROM jid j JOIN chat c ON c.jid_row_id = j._id ORDER BY 1"));
}
