// WhatsApp iOS to iOS (RestoreWhatsApp type 0) end to end through the exported
// function, on backups the tests build: the write-back list, the progress counted
// in messages, the "-wal" files, every failure code, and the source backup left
// exactly as it was.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HostSupport.h"
#include "IosBackupFixture.h"
#include "KilledRunSupport.h"
#include "RequestSupport.h"
#include "common/JsonHelpers.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

const std::string kChatId = "7c7fba66680ef796b916b067077cc246adacf01d";
const std::string kContactsId = "b8548dc30aa1030df0ce18ef08b882cf7ab5212f";
const std::string kShared = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";

std::string Id(char c) { return std::string(40, c); }

// The second backup's own message store (the target device's), a real one.
void PutDeviceStore(const fs::path& folder, bool nested) {
    const fs::path path = StoredPath(folder, kChatId, nested);
    fs::create_directories(path.parent_path());
    fs::copy_file(FixturesDir() / "real" / "ios15-ChatStorage.sqlite", path, fs::copy_options::overwrite_existing);
}

struct Entry {
    std::string domain;
    std::string devicePath;
    std::string localPath;
    int type;
    bool operator==(const Entry& o) const {
        return domain == o.domain && devicePath == o.devicePath && localPath == o.localPath && type == o.type;
    }
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.domain << " | " << e.devicePath << " | " << e.localPath << " | " << e.type << "}";
}

// A source backup, a second backup and a working folder.
class Ios2Ios : public ::testing::Test {
protected:
    TempDir dir;
    fs::path source = dir / "source";
    fs::path second = dir / "second";
    fs::path temp = dir / "temp";
    bool nested = true;

    void SetUp() override {
        REQUIRE_MANIFEST_SCHEMA();
        if (!fs::exists(FixturesDir() / "real" / "ios15-ChatStorage.sqlite"))
            GTEST_SKIP() << "shared fixture ios15-ChatStorage.sqlite is not present";
        fs::create_directories(temp);
    }

    // Lays out the source backup (manifest and stored copies) under `root`.
    void BuildSource(const fs::path& root) {
        WriteManifest(root, {
                                {kChatId, kShared, "ChatStorage.sqlite"},
                                {kContactsId, kShared, "ContactsV2.sqlite"},
                                {Id('1'), kShared, "Media/Profile/chat1.jpg"},
                                {Id('2'), kShared, "Media/Profile/chat1.thumb"},
                                {Id('3'), kShared, "Media/Profile/member.jpg"},
                                {Id('4'), kShared, "Message/Media/g/a/photo.jpg"},
                                {Id('5'), kShared, "Message/Media/g/a/photo.thumb"},
                                {Id('6'), kShared, "Message/../../escape.jpg"},
                                {Id('9'), kShared, "Message/Media/never-listed.jpg"},
                            });
        fs::path store = StoredPath(root, kChatId, nested);
        fs::create_directories(store.parent_path());
        fs::copy_file(FixturesDir() / "real" / "ios15-ChatStorage.sqlite", store);
        fs::path contacts = StoredPath(root, kContactsId, nested);
        fs::create_directories(contacts.parent_path());
        StoreFromSql(contacts, "CREATE TABLE ZWAADDRESSBOOKCONTACT (Z_PK INTEGER PRIMARY KEY, ZFULLNAME VARCHAR);"
                               "INSERT INTO ZWAADDRESSBOOKCONTACT VALUES (1, 'Ann');");
        for (char c : std::string("123456")) PutStoredFile(root, Id(c), nested, std::string("media ") + c);
    }

    std::string Media(char c) const { return StoredPath(source, Id(c), nested).string(); }

    // Chat 1: one-to-one, two messages (one with media, one without). Chat 2: a
    // group with a member photo, three messages, one of them with media whose
    // file the backup lacks and one whose manifest row climbs out of its domain.
    std::string Selection() const {
        Json::Value root;
        Json::Value chat1;
        chat1["contact_id"] = "15550001@s.whatsapp.net";
        chat1["is_group"] = "0";
        chat1["media_backup"] = Media('1');
        chat1["media_thumb_backup"] = Media('2');
        chat1["group_members"][0]["media_backup"] = Media('3');  // not read for a one-to-one chat
        Json::Value m1;
        m1["ZMEDIAITEM"] = 17;
        m1["media_backup"] = Media('4');
        m1["media_thumb_backup"] = Media('5');
        Json::Value m2;
        m2["ZMEDIAITEM"] = 0;
        m2["media_backup"] = Media('6');
        chat1["messages"].append(m1);
        chat1["messages"].append(m2);
        Json::Value chat2;
        chat2["contact_id"] = "1203630@g.us";
        chat2["is_group"] = 1;
        chat2["group_members"][0]["media_backup"] = Media('3');
        chat2["group_members"][0]["media_thumb_backup"] = "";
        Json::Value g1;
        g1["ZMEDIAITEM"] = 3;
        g1["media_backup"] = (source / "missing" / Id('7')).string();
        g1["media_thumb_backup"] = Media('6');
        Json::Value g2;
        g2["ZMEDIAITEM"] = 4;
        g2["media_backup"] = Media('4');  // the same file again
        g2["media_thumb_backup"] = (source / "no-separator-at-end") .string() + "/";
        chat2["messages"].append(g1);
        chat2["messages"].append(g2);
        chat2["messages"].append(Json::Value(Json::objectValue));
        root["whatsapp_chatsessions"].append(chat1);
        root["whatsapp_chatsessions"].append(chat2);
        root["other"] = "ignored";
        Json::StreamWriterBuilder w;
        return Json::writeString(w, root);
    }

    struct Outcome {
        uint32_t code;
        std::string text;
        ProgressRecord progress;
    };

    // A stop is asked for at the start report with `stopAtStart`; the reports
    // go to `record` when one is given.
    Outcome Run(const std::string& data, const char* tempFolder = nullptr, bool stopAtStart = false,
                ProgressRecord* record = nullptr) {
        std::string in = source.string();
        std::string out = second.string();
        std::string tmp = tempFolder ? tempFolder : temp.string();
        RestoreParam request{};
        request.type = 0;
        request.in_folder = in.c_str();
        request.out_folder = out.c_str();
        request.temp_folder = tmp.c_str();
        request.data = data.c_str();
        request.data_len = static_cast<int32_t>(data.size());
        request.progress = &RecordProgress;
        Outcome outcome;
        outcome.progress.stopAtStart = stopAtStart;
        {
            RecordingProgress recording(record ? *record : outcome.progress);
            outcome.code = RestoreWhatsApp(&request);
        }
        if (request.out_data) outcome.text.assign(request.out_data, request.out_len);
        FreeRestoreData(&request);
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        return outcome;
    }

    static std::vector<Entry> Entries(const std::string& text) {
        Json::Value root;
        EXPECT_TRUE(ParseJsonFromString(text, &root, nullptr)) << text;
        std::vector<Entry> entries;
        for (const Json::Value& e : root["update_item"])
            entries.push_back({e["domain"].asString(), e["device_path"].asString(), e["local_path"].asString(),
                               e["type"].asInt()});
        return entries;
    }

    std::string Wal(const std::string& id) const {
        return ((nested ? temp / id.substr(0, 2) : temp) / (id + "-wal")).string();
    }
};

}  // namespace

TEST_F(Ios2Ios, SelectedChatsBecomeTheWriteBackList) {
    BuildSource(source);
    PutDeviceStore(second, true);
    WriteFile(Wal(kChatId), "stale");  // an old working file is emptied
    auto before = TreeState(source);

    Outcome outcome = Run(Selection());
    ASSERT_EQ(outcome.code, ResultCode::kSuccess);
    std::vector<Entry> expected = {
        {kShared, "", "", 0},
        {kShared, "Media", "", 0},
        {kShared, "Media/Profile", "", 0},
        {kShared, "Media/Profile/chat1.jpg", Media('1'), 1},
        {kShared, "Media/Profile/chat1.thumb", Media('2'), 1},
        {kShared, "Message", "", 0},
        {kShared, "Message/Media", "", 0},
        {kShared, "Message/Media/g", "", 0},
        {kShared, "Message/Media/g/a", "", 0},
        {kShared, "Message/Media/g/a/photo.jpg", Media('4'), 1},
        {kShared, "Message/Media/g/a/photo.thumb", Media('5'), 1},
        {kShared, "Media/Profile/member.jpg", Media('3'), 1},
        {kShared, "ChatStorage.sqlite", StoredPath(source, kChatId, true).string(), 1},
        {kShared, "ContactsV2.sqlite", StoredPath(source, kContactsId, true).string(), 1},
        {kShared, "ChatStorage.sqlite-wal", Wal(kChatId), 1},
        {kShared, "ContactsV2.sqlite-wal", Wal(kContactsId), 1},
    };
    EXPECT_EQ(Entries(outcome.text), expected);
    // The write-back list is the styled form, non-ASCII escaped.
    EXPECT_EQ(outcome.text.rfind("{\n   \"update_item\" : \n   [\n      {\n         \"device_path\" : ", 0), 0u);

    // Progress counts messages (2 in chat 1, 3 in chat 2): the walk of the
    // request takes the first twentieth, the checks and lookups of its paths the
    // rest; the values rise from the start report to the end report of all 5.
    const std::vector<SeenReport>& reports = outcome.progress.reports;
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front().kind, 0);
    EXPECT_EQ(reports.back().kind, 2);
    EXPECT_EQ(reports.back().current, 5.0);
    EXPECT_DOUBLE_EQ(reports[1].current, 2 * 0.05);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].Parsed()["total"].asDouble(), 5.0) << i;
        if (i > 0)
            EXPECT_GT(reports[i].current, reports[i - 1].current) << i;
    }

    EXPECT_TRUE(fs::exists(Wal(kChatId)));
    EXPECT_EQ(fs::file_size(Wal(kChatId)), 0u);
    EXPECT_EQ(fs::file_size(Wal(kContactsId)), 0u);
    EXPECT_EQ(TreeState(source), before);
}

TEST_F(Ios2Ios, StoresAreListedWhereTheSourceHoldsThem) {
    // Whatever the second backup's layout, the stores are listed at their stored
    // copies in the source; that layout only places the "-wal" files in temp.
    const struct {
        const char* label;
        bool sourceNested;
        bool secondNested;
    } cases[] = {{"flat source, nested second backup", false, true},
                 {"nested source, flat second backup", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::remove_all(second);
        fs::remove_all(temp);
        fs::create_directories(temp);
        nested = c.sourceNested;
        BuildSource(source);
        PutDeviceStore(second, c.secondNested);
        nested = c.secondNested;  // where Wal() looks
        Outcome outcome = Run("{\"whatsapp_chatsessions\": []}");
        ASSERT_EQ(outcome.code, ResultCode::kSuccess);
        std::vector<Entry> expected = {
            {kShared, "", "", 0},
            {kShared, "ChatStorage.sqlite", StoredPath(source, kChatId, c.sourceNested).string(), 1},
            {kShared, "ContactsV2.sqlite", StoredPath(source, kContactsId, c.sourceNested).string(), 1},
            {kShared, "ChatStorage.sqlite-wal", Wal(kChatId), 1},
            {kShared, "ContactsV2.sqlite-wal", Wal(kContactsId), 1},
        };
        EXPECT_EQ(Entries(outcome.text), expected);
        // Every file listed is there for the host to copy.
        for (const Entry& e : Entries(outcome.text))
            if (e.type == 1) EXPECT_TRUE(fs::is_regular_file(e.localPath)) << e;
        EXPECT_EQ(fs::exists(temp / kChatId.substr(0, 2)), c.secondNested);
        // Kind 0 and kind 2 only, with total 0 and no ratio.
        ASSERT_EQ(outcome.progress.reports.size(), 2u);
        EXPECT_EQ(outcome.progress.reports[0].kind, 0);
        EXPECT_EQ(outcome.progress.reports[1].kind, 2);
        EXPECT_FALSE(outcome.progress.reports[1].Parsed().isMember("ratio"));
        EXPECT_EQ(outcome.progress.reports[1].Parsed()["total"].asDouble(), 0.0);
    }
}

// The manifest of a source kept under "Snapshot" is the one beside its stores,
// else the backup folder's (a file id names the same file in both).
TEST_F(Ios2Ios, SourceUnderSnapshotReadsThatManifest) {
    for (bool manifestInBackupFolder : {false, true}) {
        SCOPED_TRACE(manifestInBackupFolder ? "manifest in the backup folder" : "manifest under Snapshot");
        fs::remove_all(source);
        BuildSource(source / "Snapshot");
        if (manifestInBackupFolder) fs::rename(source / "Snapshot" / "Manifest.db", source / "Manifest.db");
        PutDeviceStore(second, true);
        auto before = TreeState(source);
        Outcome outcome = Run(Selection());
        ASSERT_EQ(outcome.code, ResultCode::kSuccess);
        std::vector<Entry> entries = Entries(outcome.text);
        // The stores are named where they lie, under "Snapshot".
        EXPECT_NE(std::find(entries.begin(), entries.end(),
                            Entry{kShared, "ChatStorage.sqlite", StoredPath(source / "Snapshot", kChatId, true).string(),
                                  1}),
                  entries.end());
        EXPECT_NE(std::find(entries.begin(), entries.end(),
                            Entry{kShared, "ContactsV2.sqlite",
                                  StoredPath(source / "Snapshot", kContactsId, true).string(), 1}),
                  entries.end());
        // The media paths of the request name the source folder itself, where no
        // file lies: none of them is kept.
        EXPECT_EQ(entries.size(), 5u);
        for (const Entry& e : entries) EXPECT_EQ(e.devicePath.rfind("Media", 0), std::string::npos) << e;
        EXPECT_EQ(TreeState(source), before);
    }
}

TEST_F(Ios2Ios, StoresThatAreNoWholeSQLiteStoreAreNotWrittenBack) {
    const fs::path real = FixturesDir() / "real" / "ios15-ChatStorage.sqlite";
    const std::string realBytes = ReadFile(real);
    const struct {
        const char* label;
        const std::string* id;
        std::function<void(const fs::path&)> spoil;
        uint32_t code;
    } cases[] = {
        {"empty message store", &kChatId, [](const fs::path& p) { WriteFile(p, ""); }, ResultCode::kStoreOpenFailed},
        {"message store cut short", &kChatId,
         [&realBytes](const fs::path& p) { WriteFile(p, realBytes.substr(0, realBytes.size() / 2)); },
         ResultCode::kStoreOpenFailed},
        {"a folder in the message store's place", &kChatId,
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p / "inside");
         },
         ResultCode::kNotFound},
        {"text in the message store's place", &kChatId, [](const fs::path& p) { WriteFile(p, std::string(5000, 't')); },
         ResultCode::kStoreOpenFailed},
        {"contact store that is no store", &kContactsId, [](const fs::path& p) { WriteFile(p, "contacts"); },
         ResultCode::kStoreOpenFailed},
        {"empty contact store", &kContactsId, [](const fs::path& p) { WriteFile(p, ""); },
         ResultCode::kStoreOpenFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        BuildSource(source);
        PutDeviceStore(second, true);
        c.spoil(StoredPath(source, *c.id, true));
        auto before = TreeState(source);
        size_t logBefore = LogSize();
        Outcome outcome = Run(Selection());
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_TRUE(outcome.text.empty());
        EXPECT_NE(LogSince(logBefore).find(StoredPath(source, *c.id, true).string()), std::string::npos);
        EXPECT_EQ(TreeState(source), before);
    }

    // A backup without a contact store still writes the message store back; the
    // missing one is named in the log, not listed.
    fs::remove_all(source);
    BuildSource(source);
    fs::remove(StoredPath(source, kContactsId, true));
    size_t logBefore = LogSize();
    Outcome outcome = Run("{\"whatsapp_chatsessions\": []}");
    ASSERT_EQ(outcome.code, ResultCode::kSuccess);
    std::vector<Entry> expected = {
        {kShared, "", "", 0},
        {kShared, "ChatStorage.sqlite", StoredPath(source, kChatId, true).string(), 1},
        {kShared, "ChatStorage.sqlite-wal", Wal(kChatId), 1},
        {kShared, "ContactsV2.sqlite-wal", Wal(kContactsId), 1},
    };
    EXPECT_EQ(Entries(outcome.text), expected);
    EXPECT_NE(LogSince(logBefore).find("No store " + kContactsId), std::string::npos);
}

TEST_F(Ios2Ios, RequestPathsOutsideTheSourceOrHoldingANulAreSkipped) {
    BuildSource(source);
    PutDeviceStore(second, true);
    // Files outside the source backup under ids its manifest lists, one of them
    // reached through a link inside the backup.
    TempDir elsewhere;
    WriteFile(elsewhere / Id('1'), "not the backup's");
    WriteFile(elsewhere / Id('4'), "not the backup's");
    WriteFile(elsewhere / Id('5'), "not the backup's");
    fs::create_directories(source / "ln");
    fs::create_symlink(elsewhere / Id('5'), source / "ln" / Id('5'));
    // A folder link inside the backup whose target lies inside it too.
    fs::create_directory_symlink(source / Id('2').substr(0, 2), source / "alias");

    Json::Value chat;
    chat["is_group"] = "0";
    // Cut at its NUL, the text names the outside file; whole it ends in an id.
    chat["media_backup"] = (elsewhere / Id('1')).string() + std::string(1, '\0') + "/" + Id('1');
    chat["media_thumb_backup"] = (source / "alias" / Id('2')).string();
    Json::Value outside;
    outside["ZMEDIAITEM"] = 1;
    outside["media_backup"] = (elsewhere / Id('4')).string();
    outside["media_thumb_backup"] = (source / "ln" / Id('5')).string();
    Json::Value inside;
    inside["ZMEDIAITEM"] = 2;
    inside["media_backup"] = (source / "." / Id('3').substr(0, 2) / "." / Id('3')).string();
    chat["messages"].append(outside);
    chat["messages"].append(inside);
    Json::Value root;
    root["whatsapp_chatsessions"].append(chat);
    size_t logBefore = LogSize();
    Outcome outcome = Run(Json::writeString(Json::StreamWriterBuilder(), root));
    ASSERT_EQ(outcome.code, ResultCode::kSuccess);

    std::vector<std::string> files;
    for (const Entry& e : Entries(outcome.text)) {
        if (e.type != 1) continue;
        EXPECT_EQ(e.localPath.find('\0'), std::string::npos) << e;
        EXPECT_EQ(e.localPath.find(elsewhere.str()), std::string::npos) << e;
        files.push_back(e.devicePath);
    }
    // Only the two files that resolve inside the backup are listed with the stores.
    EXPECT_EQ(files, (std::vector<std::string>{"Media/Profile/chat1.thumb", "Media/Profile/member.jpg",
                                               "ChatStorage.sqlite", "ContactsV2.sqlite", "ChatStorage.sqlite-wal",
                                               "ContactsV2.sqlite-wal"}));
    const std::string log = LogSince(logBefore);
    EXPECT_NE(log.find("Skip path holding a NUL character"), std::string::npos);
    EXPECT_NE(log.find("Skip path outside the backup {" + (elsewhere / Id('4')).string() + "}"), std::string::npos);
    EXPECT_NE(log.find("Skip path outside the backup {" + (source / "ln" / Id('5')).string() + "}"),
              std::string::npos);
}

TEST_F(Ios2Ios, FailureCodes) {
    BuildSource(source);
    PutDeviceStore(second, true);
    auto before = TreeState(source);

    // Text that is no JSON, and JSON whose values have kinds the walk cannot read.
    const char* bad[] = {
        "{\"whatsapp_chatsessions\": [",
        "[1, 2]",
        "null",
        "{\"whatsapp_chatsessions\": {\"a\": {}}}",
        "{\"whatsapp_chatsessions\": [5]}",
        "{\"whatsapp_chatsessions\": [{\"messages\": \"many\"}]}",
        "{\"whatsapp_chatsessions\": [{\"messages\": [{\"ZMEDIAITEM\": \"1\"}]}]}",
        "{\"whatsapp_chatsessions\": [{\"messages\": [{\"ZMEDIAITEM\": 1, \"media_backup\": []}]}]}",
        "{\"whatsapp_chatsessions\": [{\"contact_id\": {\"x\": 1}}]}",
        "{\"whatsapp_chatsessions\": [{\"is_group\": \"1\", \"group_members\": 3}]}",
        "{\"whatsapp_chatsessions\": [{\"is_group\": \"1\", \"group_members\": [{\"media_thumb_backup\": {}}]}]}",
        // JSON of another form: the chats are what the request is about.
        "{}",
        "{\"x\": 1}",
        "{\"SMS_content\": [{\"chat_identifier\": \"+1\", \"content\": []}]}",
        "{\"line_accounts\": []}",
    };
    const size_t badLog = LogSize();
    for (const char* text : bad) {
        const size_t logBefore = LogSize();
        Outcome outcome = Run(text);
        EXPECT_EQ(outcome.code, ResultCode::kJsonParseFailed) << text;
        EXPECT_TRUE(outcome.text.empty()) << text;
        const std::string log = LogSince(logBefore);
        EXPECT_TRUE(log.find("Bad request text: ") != std::string::npos ||
                    log.find("The request text is no JSON: ") != std::string::npos)
            << text << "\n" << log;
    }
    EXPECT_NE(LogSince(badLog).find("Bad request text: it has no \"whatsapp_chatsessions\", the list of chats to write back"),
              std::string::npos);
    // A one-to-one chat's members are not read, whatever their kind.
    EXPECT_EQ(Run("{\"whatsapp_chatsessions\": [{\"is_group\": 0, \"group_members\": 3}]}").code,
              ResultCode::kSuccess);

    // No working folder: 1303 before anything is done.
    {
        std::string in = source.string(), out = second.string(), data = "{}";
        RestoreParam request{};
        request.in_folder = in.c_str();
        request.out_folder = out.c_str();
        request.data = data.c_str();
        request.data_len = 2;
        EXPECT_EQ(RestoreWhatsApp(&request), ResultCode::kArgumentMissing);
        EXPECT_EQ(request.out_data, nullptr);
    }

    // A working folder that is not there: 1308 before anything is listed.
    fs::path missingTemp = dir / "no-such-temp";
    {
        // The second backup flat, so no working subfolder is made.
        TempDir flat;
        PutDeviceStore(flat.path(), false);
        std::string in = source.string(), out = flat.str(), tmp = missingTemp.string(), data = "{}";
        RestoreParam request{};
        request.in_folder = in.c_str();
        request.out_folder = out.c_str();
        request.temp_folder = tmp.c_str();
        request.data = data.c_str();
        request.data_len = 2;
        size_t logBefore = LogSize();
        EXPECT_EQ(RestoreWhatsApp(&request), ResultCode::kNotFound);
        EXPECT_EQ(request.out_data, nullptr);
        EXPECT_NE(LogSince(logBefore).find("temp_folder " + tmp + " does not exist"), std::string::npos);
        EXPECT_FALSE(fs::exists(missingTemp));
    }
    // The "-wal" files cannot be made (a folder lies at a name): 1311, and the
    // list built so far is not handed out.
    {
        TempDir flat, temp;
        PutDeviceStore(flat.path(), false);
        fs::create_directories(temp.path() / (kChatId + "-wal"));
        std::string in = source.string(), out = flat.str(), tmp = temp.str(), data = "{\"whatsapp_chatsessions\": []}";
        RestoreParam request{};
        request.in_folder = in.c_str();
        request.out_folder = out.c_str();
        request.temp_folder = tmp.c_str();
        request.data = data.c_str();
        request.data_len = static_cast<int32_t>(data.size());
        size_t logBefore = LogSize();
        EXPECT_EQ(RestoreWhatsApp(&request), ResultCode::kWalCreateFailed);
        EXPECT_EQ(request.out_data, nullptr);
        EXPECT_EQ(request.out_len, 0);
        EXPECT_NE(LogSince(logBefore).find("Fail to generate wal and shm file"), std::string::npos);
    }

    // Stop requested during the walk: 1315, kinds 0 and 2 sent, no output.
    Outcome stopped = Run(Selection(), nullptr, true);
    EXPECT_EQ(stopped.code, ResultCode::kStopped);
    EXPECT_TRUE(stopped.text.empty());
    ASSERT_EQ(stopped.progress.reports.size(), 2u);
    EXPECT_EQ(stopped.progress.reports[0].kind, 0);
    EXPECT_EQ(stopped.progress.reports[1].kind, 2);
    EXPECT_EQ(stopped.progress.reports[1].current, 0.0);

    EXPECT_EQ(TreeState(source), before);
}

TEST_F(Ios2Ios, MissingStoresAndManifest) {
    // The second backup lacks ChatStorage.sqlite: 1308.
    BuildSource(source);
    fs::create_directories(second);
    EXPECT_EQ(Run(Selection()).code, ResultCode::kNotFound);

    // The source lacks its manifest: 1308, and no manifest is created.
    PutDeviceStore(second, true);
    fs::remove(source / "Manifest.db");
    auto before = TreeState(source);
    Outcome outcome = Run(Selection());
    EXPECT_EQ(outcome.code, ResultCode::kNotFound);
    EXPECT_TRUE(outcome.text.empty());
    EXPECT_FALSE(fs::exists(source / "Manifest.db"));
    EXPECT_EQ(TreeState(source), before);

    // A manifest that is no SQLite store: 1300.
    WriteFile(source / "Manifest.db", "this is not a database, just text of some length to fill a header");
    before = TreeState(source);
    size_t logBefore = LogSize();
    EXPECT_EQ(Run(Selection()).code, ResultCode::kStoreOpenFailed);
    EXPECT_NE(LogSince(logBefore).find("Fail to open " + (source / "Manifest.db").string()), std::string::npos);
    EXPECT_EQ(TreeState(source), before);
}

TEST_F(Ios2Ios, WalModeManifestIsOnlyRead) {
    BuildSource(source);
    PutDeviceStore(second, true);
    {
        Db db(source / "Manifest.db");
        EXPECT_EQ(db.Text("PRAGMA journal_mode=WAL;"), "wal");
    }
    auto before = TreeState(source);
    EXPECT_EQ(Run(Selection()).code, ResultCode::kSuccess);
    EXPECT_EQ(TreeState(source), before);
}

TEST_F(Ios2Ios, LinksPlantedInTheWorkingFolderAreReplacedNotFollowed) {
    BuildSource(source);
    PutDeviceStore(second, true);
    TempDir outside;
    WriteFile(outside / "victim", "keep me");
    fs::create_directories(fs::path(Wal(kChatId)).parent_path());
    fs::create_directories(fs::path(Wal(kContactsId)).parent_path());
    fs::create_symlink(outside / "victim", Wal(kChatId));
    fs::create_symlink(outside / "absent", Wal(kContactsId));
    ASSERT_EQ(Run(Selection()).code, ResultCode::kSuccess);
    EXPECT_EQ(ReadFile(outside / "victim"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "absent"));
    for (const std::string& id : {kChatId, kContactsId}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Wal(id)))) << id;
        EXPECT_EQ(fs::file_size(Wal(id)), 0u) << id;
    }
}

// What the second backup's store must be, and what a stop, a read-only working
// folder and a second run leave: the whole list and its "-wal" files, or the
// working folder as it was.
TEST_F(Ios2Ios, SecondStoreStopReadOnlyWorkingFolderAndASecondRun) {
    BuildSource(source);
    PutDeviceStore(second, true);
    const Outcome first = Run(Selection());
    ASSERT_EQ(first.code, ResultCode::kSuccess);
    const auto firstTemp = TreeState(temp);
    const fs::path secondStore = StoredPath(second, kChatId, true);
    const fs::path sourceStore = StoredPath(source, kChatId, true);
    const auto otherApp = [](const fs::path& p) {
        fs::remove(p);
        StoreFromSqlFile(p, RealFixture("ios11-sms.schema.sql"));
    };

    struct Case {
        const char* name;
        std::function<void()> spoil;
        int disk;  // the working folder is a small disk: 1 read-only, 2 full
        bool stop;
        uint32_t code;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"second run", [] {}, 0, false, ResultCode::kSuccess, ""},
        {"the second backup's store is a folder",
         [&] {
             fs::remove(secondStore);
             fs::create_directories(secondStore / "inside");
         },
         0, false, ResultCode::kNotFound, secondStore.string()},
        {"the second backup's store is no SQLite store", [&] { WriteFile(secondStore, std::string(5000, 't')); }, 0,
         false, ResultCode::kStoreOpenFailed, "Not an SQLite store: " + secondStore.string()},
        {"the second backup's store is another app's", [&] { otherApp(secondStore); }, 0, false,
         ResultCode::kStoreOpenFailed,
         secondStore.string() + " is no WhatsApp store: it has no ZWACHATSESSION table"},
        {"the source's store is another app's", [&] { otherApp(sourceStore); }, 0, false,
         ResultCode::kStoreOpenFailed,
         sourceStore.string() + " is no WhatsApp store: it has no ZWACHATSESSION table"},
        {"stop", [] {}, 0, true, ResultCode::kStopped, "Now stop!!!"},
        {"read-only working folder", [] {}, 1, false, ResultCode::kWalCreateFailed,
         "Fail to generate wal and shm file"},
        // The "-wal" files are empty: a full disk still takes them.
        {"full working folder", [] {}, 2, false, ResultCode::kSuccess, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        fs::remove_all(second);
        BuildSource(source);
        PutDeviceStore(second, true);
        c.spoil();
        std::unique_ptr<SmallDisk> disk;
        std::string tempFolder = temp.string();
        if (c.disk) {
            disk = std::make_unique<SmallDisk>(64);
            if (!disk->ok()) {
                std::printf("skipped %s: %s\n", c.name, SmallDisk::SkipReason());
                continue;
            }
            if (c.disk == 1) ASSERT_TRUE(disk->MakeReadOnly());
            if (c.disk == 2) disk->Fill();
            tempFolder = disk->str();
        }
        const auto tempBefore = TreeState(tempFolder);
        size_t logBefore = LogSize();
        Outcome outcome = Run(Selection(), tempFolder.c_str(), c.stop);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_NE(LogSince(logBefore).find(c.log), std::string::npos) << LogSince(logBefore);
        if (c.code == ResultCode::kSuccess && disk) {
            for (const std::string& id : {kChatId, kContactsId}) {
                const fs::path wal = fs::path(tempFolder) / id.substr(0, 2) / (id + "-wal");
                EXPECT_EQ(fs::file_size(wal), 0u) << wal;
                EXPECT_NE(outcome.text.find(wal.string()), std::string::npos) << wal;
            }
        } else if (c.code == ResultCode::kSuccess) {
            EXPECT_EQ(outcome.text, first.text);
            EXPECT_EQ(TreeState(temp), firstTemp);
        } else {
            EXPECT_TRUE(outcome.text.empty());
            EXPECT_EQ(TreeState(tempFolder), tempBefore);
        }
        // Before every case but the second run, the working folder is emptied.
        fs::remove_all(temp);
        fs::create_directories(temp);
    }
}

// A stop asked while a long request text is read (the first report comes from
// that reading) ends the request there: 1315, no list, the working folder as
// it was. Read to its end, the same text gives the list of the chats it names.
TEST_F(Ios2Ios, AStopWhileALongRequestTextIsReadEndsTheRequest) {
    BuildSource(source);
    PutDeviceStore(second, true);
    Json::Value root;
    ASSERT_TRUE(ParseJsonFromString(Selection(), &root, nullptr));
    Json::Value& chat = root["whatsapp_chatsessions"].append(Json::Value(Json::objectValue));
    chat["contact_id"] = "15550002@s.whatsapp.net";
    chat["is_group"] = "0";
    Json::Value plain;
    plain["ZMEDIAITEM"] = 0;
    for (int i = 0; i < 100000; ++i) chat["messages"].append(plain);
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), root);
    ASSERT_GT(text.size(), 1024u * 1024);

    const Outcome read = Run(text);
    ASSERT_EQ(read.code, ResultCode::kSuccess);
    EXPECT_EQ(Entries(read.text), Entries(Run(Selection()).text));

    const auto tempBefore = TreeState(temp);
    const size_t logBefore = LogSize();
    const Outcome stopped = Run(text, nullptr, true);
    EXPECT_EQ(stopped.code, ResultCode::kStopped);
    EXPECT_TRUE(stopped.text.empty());
    const std::string log = LogSince(logBefore);
    EXPECT_NE(log.find("Stopped reading the request text at byte "), std::string::npos) << log;
    EXPECT_EQ(log.find("Stopped reading the request text at byte 0 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Request text read"), std::string::npos) << log;
    EXPECT_EQ(stopped.progress.Kinds(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(TreeState(temp), tempBefore);
}

// A two-character folder of the working folder that is a link to a folder
// elsewhere is refused (1312): no "-wal" file is written through it, no list
// handed out, and the link stays as it was.
TEST_F(Ios2Ios, ALinkedTwoCharacterFolderIsRefusedAndNothingIsWrittenThroughIt) {
    BuildSource(source);
    PutDeviceStore(second, true);
    struct Case {
        const char* label;
        std::string linked;  // the file id whose two-character folder is the link
        bool dangling;
    };
    const std::vector<Case> cases = {
        {"the message store's folder", kChatId, false},
        {"the contact store's folder", kContactsId, false},
        {"a dangling link", kChatId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(temp);
        fs::create_directories(temp);
        TempDir outside;
        const fs::path link = temp / c.linked.substr(0, 2);
        fs::create_directory_symlink(c.dangling ? outside / "gone" : outside.path(), link);
        const auto tempBefore = TreeState(temp);
        const size_t logBefore = LogSize();
        const Outcome outcome = Run(Selection());
        EXPECT_EQ(outcome.code, ResultCode::kFolderCreateFailed);
        EXPECT_TRUE(outcome.text.empty());
        EXPECT_NE(LogSince(logBefore).find("{" + link.string() + "} is a symbolic link"), std::string::npos)
            << LogSince(logBefore);
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(TreeState(temp), tempBefore);
    }
}

// What the host prints after "result:" for the ways iOS to iOS fails: the
// code's name and the cause, a read-only working folder told from a full one.
TEST_F(Ios2Ios, TheHostPrintsTheCauseOfEachFailure) {
    using Spoil = std::function<void(const fs::path& temp)>;
    struct Case {
        const char* label;
        std::string text;  // empty: the chats of Selection()
        std::optional<DiskState> disk;  // the working folder is a small disk in that state
        Spoil spoil;
        uint32_t code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"whatsapp_chatsessions\": [", {}, nullptr, 1302, "The request text is no JSON: Line 1, Column"},
        {"another request's text", "{\"SMS_content\": []}", {}, nullptr, 1302,
         "Bad request text: it has no \"whatsapp_chatsessions\", the list of chats to write back"},
        {"a read-only working folder", "", DiskState::kReadOnly, nullptr, 1311, "} is read-only"},
        {"a working folder without room for another file", "", DiskState::kNoRoomForAFile, nullptr, 1311,
         "} is full (no room for another file)"},
        {"a folder at a log's name", "", {},
         [](const fs::path& t) { fs::create_directories(t / kChatId.substr(0, 2) / (kChatId + "-wal")); }, 1311,
         "-wal} cannot be made: a folder lies at its name"},
        {"a linked two-character folder", "", {},
         [this](const fs::path& t) { fs::create_directory_symlink(dir.path(), t / kChatId.substr(0, 2)); }, 1312,
         "is a symbolic link: nothing is written through it"},
    };
    BuildSource(source);
    PutDeviceStore(second, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(temp);
        fs::create_directories(temp);
        const std::unique_ptr<SmallDisk> disk = c.disk ? DiskFor(*c.disk, c.label) : nullptr;
        if (c.disk && !disk) continue;
        const fs::path tempFolder = disk ? disk->path() : temp;
        if (c.spoil) c.spoil(tempFolder);
        const fs::path requestFile = dir / "request.json";
        WriteFile(requestFile, c.text.empty() ? Selection() : c.text);
        TempDir log;
        ExpectResultLine(RunHost({"--log", log.str(), "--request", "whatsapp", "--type", "0", "--in", source.string(),
                                  "--out", second.string(), "--temp", tempFolder.string(), "--data-file",
                                  requestFile.string()}),
                         c.code, c.reason);
    }
}

// A request killed at any moment (the process ended at once at a report)
// leaves no "-wal" file under its name until the whole list is made; the next
// run clears the working files the killed one left and gives the list.
TEST_F(Ios2Ios, AKilledRequestLeavesNoPartFileAndTheNextOneGivesTheList) {
    KilledRequest request;
    request.root = dir.path();
    request.writes = {temp};
    request.setUp = [&] {
        fs::remove_all(source);
        fs::remove_all(second);
        BuildSource(source);
        PutDeviceStore(second, true);
        fs::create_directories(temp);
    };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        const Outcome outcome = Run(Selection(), nullptr, false, &progress);
        output = outcome.text;
        return outcome.code;
    };
    // A report for each step the request walks (the request text, the chats'
    // media, the checks and lookups of their paths, the list): a kill at each.
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord& finished) {
        EXPECT_GE(finished.Values().size(), 3u);
        return AtEveryReport(finished);
    });
}
