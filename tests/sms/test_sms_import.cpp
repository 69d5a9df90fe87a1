// RestoreSms end to end: a backup folder pair with a real iOS sms.db schema, the
// request text through the exported function (and the command-line host), the
// store read back with the joins an independent reader uses, and the write-back
// list parsed as JSON.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "HostSupport.h"
#include "IosBackupFixture.h"
#include "KilledRunSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/JsonHelpers.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

constexpr char kSmsId[] = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
constexpr char kPhotoId[] = "ab00000000000000000000000000000000000001";

// Extra schema some phones' stores have and the iOS 11 dump lacks.
constexpr char kRecoverableTable[] =
    "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, delete_date INTEGER, "
    "ck_sync_state INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id), CHECK (delete_date != 0));";
constexpr char kSyncColumns[] =
    "ALTER TABLE attachment ADD COLUMN sr_ck_sync_state INTEGER DEFAULT 0;"
    "ALTER TABLE attachment ADD COLUMN sr_ck_record_id TEXT;"
    "ALTER TABLE attachment ADD COLUMN sr_ck_server_change_token_blob BLOB;";

// Reads back what a phone would show: each message with its handle and chat.
constexpr char kMessagesInChats[] =
    "SELECT m.guid, m.text, ifnull(h.id, ''), c.chat_identifier, ifnull(c.display_name, ''), m.is_from_me, "
    "m.is_sent, m.is_read, m.date, m.date_read, m.error, ifnull(m.destination_caller_id, '') "
    "FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
    "JOIN chat c ON c.ROWID = cmj.chat_id LEFT JOIN handle h ON h.ROWID = m.handle_id ORDER BY m.ROWID";
constexpr char kAttachmentsOfMessages[] =
    "SELECT m.guid, a.guid, ifnull(a.filename, 'NULL'), ifnull(a.mime_type, 'NULL'), a.original_guid, "
    "ifnull(a.ck_record_id, 'NULL'), a.total_bytes, m.cache_has_attachments, m.has_dd_results, "
    "ifnull(m.attributedBody, 'NULL') FROM message m JOIN message_attachment_join j ON j.message_id = m.ROWID "
    "JOIN attachment a ON a.ROWID = j.attachment_id ORDER BY m.ROWID, a.ROWID";

struct Layout {
    bool snapshot = false;  // the stores lie one level deeper, under "Snapshot"
    bool nested = true;     // <two hex digits>/<id> rather than <id>
    bool manifest = true;
};

// An input backup (with Manifest.db) and an output backup copy, each holding sms.db.
class SmsBackup {
public:
    explicit SmsBackup(Layout layout = {}, const std::string& extraSql = "") : layout_(layout) {
        fs::path schema = FixturesDir() / "real" / "ios11-sms.schema.sql";
        if (!fs::exists(schema)) return;
        fs::path store = StorePath(OutFolder());
        fs::create_directories(store.parent_path());
        StoreFromSqlFile(store, schema);
        if (!extraSql.empty()) StoreFromSql(store, extraSql);
        CopyStoreToInput();
        if (layout.manifest) {
            StoreFromSqlFile(InFolder() / "Manifest.db", FixturesDir() / "real" / "ios-manifest-db.schema.sql");
            AddManifestRow(kSmsId, "HomeDomain", "Library/SMS/sms.db");
        }
        fs::create_directories(temp());
    }
    bool ready() const { return fs::exists(StorePath(OutFolder())); }

    // Replaces the output store (and the input's copy) by arbitrary bytes.
    void ReplaceStoreWith(const std::string& bytes) {
        WriteFile(StorePath(OutFolder()), bytes);
        CopyStoreToInput();
    }
    void ChangeStore(const std::string& sql) {
        StoreFromSql(StorePath(OutFolder()), sql);
        CopyStoreToInput();
    }
    void AddManifestRow(const std::string& id, const std::string& domain, const std::string& path) {
        Db manifest(InFolder() / "Manifest.db");
        manifest.Exec("INSERT INTO Files (fileID, domain, relativePath, flags) VALUES ('" + id + "', '" + domain +
                      "', '" + path + "', 1)");
    }

    fs::path in() const { return root_ / "in"; }
    fs::path out() const { return root_ / "out"; }
    fs::path temp() const { return root_ / "temp"; }
    fs::path root() const { return root_.path(); }
    fs::path InFolder() const { return layout_.snapshot ? in() / "Snapshot" : in(); }
    fs::path OutFolder() const { return layout_.snapshot ? out() / "Snapshot" : out(); }
    fs::path StorePath(const fs::path& folder) const {
        return layout_.nested ? folder / std::string(kSmsId, 2) / kSmsId : folder / kSmsId;
    }
    fs::path WorkingCopy() const { return StorePath(temp()); }

private:
    void CopyStoreToInput() {
        fs::path to = StorePath(InFolder());
        fs::create_directories(to.parent_path());
        fs::copy_file(StorePath(OutFolder()), to, fs::copy_options::overwrite_existing);
    }
    TempDir root_;
    Layout layout_;
};

struct Outcome {
    uint32_t code = 0;
    bool hasOutput = false;
    Json::Value output;
    ProgressRecord progress;
};

// The import of `text`; the progress is recorded with the stop and the hook
// `progress` asks for.
Outcome Import(const SmsBackup& backup, const std::string& text,
            const std::function<void(RestoreParam&)>& change = nullptr, const ProgressRecord& progress = {}) {
    std::string in = backup.in().string(), out = backup.out().string(), temp = backup.temp().string();
    RestoreParam request{};
    request.in_folder = in.c_str();
    request.out_folder = out.c_str();
    request.temp_folder = temp.c_str();
    request.data = text.data();
    request.data_len = static_cast<int32_t>(text.size());
    request.progress = &RecordProgress;
    if (change) change(request);
    Outcome outcome;
    outcome.progress = progress;
    {
        RecordingProgress recording(outcome.progress);
        outcome.code = RestoreSms(&request);
    }
    if (request.out_data) {
        outcome.hasOutput = true;
        std::string json(request.out_data, static_cast<size_t>(request.out_len));
        EXPECT_TRUE(ParseJsonFromString(json, &outcome.output, nullptr)) << json;
    }
    FreeRestoreData(&request);
    return outcome;
}

// The write-back list as "domain|device_path|local_path|type" lines.
std::set<std::string> Entries(const Json::Value& output) {
    std::set<std::string> entries;
    for (const auto& item : output["update_item"])
        entries.insert(item["domain"].asString() + "|" + item["device_path"].asString() + "|" +
                       item["local_path"].asString() + "|" + std::to_string(item["type"].asInt()));
    return entries;
}

std::string Seed(const std::string& chatIdentifier, const std::string& guid) {
    return "INSERT INTO handle (id, service) VALUES ('" + chatIdentifier + "', 'SMS');"
           "INSERT INTO chat (guid, style, state, chat_identifier, service_name) VALUES ('SMS;-;" +
           chatIdentifier + "', 45, 3, '" + chatIdentifier + "', 'SMS');"
           "INSERT INTO message (guid, text, handle_id, date) VALUES ('" + guid + "', 'old', 1, 100);"
           "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (1, 1, 100);"
           "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1);";
}

#define SKIP_WITHOUT_FIXTURES(backup) \
    if (!(backup).ready()) GTEST_SKIP() << "../shared/fixtures/real/ios11-sms.schema.sql is not present"

}  // namespace

TEST(SmsImport, AddsConversationsToAWorkingCopyAndListsTheFiles) {
    SmsBackup backup({}, Seed("+15550001", "OLD-1"));
    SKIP_WITHOUT_FIXTURES(backup);
    WriteFile(backup.OutFolder() / "ab" / kPhotoId, "jpeg bytes");
    backup.AddManifestRow(kPhotoId, "MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.JPG");
    auto before = HashTree(backup.root() / "in");
    auto beforeOut = HashTree(backup.root() / "out");

    const std::string text = R"({"SMS_content": [
      {"chat_identifier": "+15550001", "room_name": "Alice", "content": [
        {"guid": "G-1", "text": "it's here", "date": 600000000000000000, "is_from_me": 0, "send_status": 3,
         "belong_number": "+15559999"},
        {"guid": "G-2", "text": "photo", "date": 600000000100000000, "is_from_me": true, "has_dd_results": 1,
         "attributedBody": "Qk9EWQ==",
         "media_info": [{"attach_guid": "A-1", "media_path": "~/Library/SMS/Attachments/ab/01/IMG_0001.JPG",
                         "mime_type": "image/jpeg", "uti": "public.jpeg", "transfer_name": "IMG_0001.JPG",
                         "total_bytes": 1234, "ck_record_id": "ck-1",
                         "media_backup_path": "ab/ab00000000000000000000000000000000000001"}]}]},
      {"chat_identifier": "", "members": [{"phone_number": "+1"}, {"phone_number": ""}, {"phone_number": "+2"}],
       "content": [{"text": "no guid", "date": 7, "is_from_me": "1"}]}]})";
    Outcome outcome = Import(backup, text);
    ASSERT_EQ(outcome.code, 0u);
    // Closed, with an empty log beside it for the backup.
    std::string working = backup.WorkingCopy().string();
    std::string wal = working + "-wal";
    EXPECT_FALSE(fs::exists(working + "-shm")) << "the working copy is still open";
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_EQ(fs::file_size(wal), 0u);
    // In write-ahead logging, as the phone keeps it: the header's read and write versions are 2.
    const std::string header = ReadFile(backup.WorkingCopy()).substr(0, 20);
    EXPECT_EQ(header.substr(18, 2), std::string("\x02\x02"));

    Db db(backup.WorkingCopy(), true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    auto rows = db.Rows(kMessagesInChats);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "OLD-1");
    EXPECT_EQ(rows[1], (std::vector<std::string>{"G-1", "it's here", "+15550001", "+15550001", "", "0", "0", "1",
                                                 "600000000000000000", "600000000000000100", "3", "+15559999"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"G-2", "photo", "+15550001", "+15550001", "", "1", "1", "0",
                                                 "600000000100000000", "0", "0", ""}));
    // A conversation without identifier goes under its members' numbers; a
    // message without guid gets a new upper-case one.
    EXPECT_TRUE(std::regex_match(rows[3][0], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << rows[3][0];
    EXPECT_EQ(rows[3][2], "+1;+2");
    EXPECT_EQ(rows[3][3], "+1;+2");
    EXPECT_EQ(rows[3][5], "1");
    // The existing handle and chat were reused, and the room name is the new chat's only.
    EXPECT_EQ(db.Int("SELECT count(*) FROM handle WHERE id = '+15550001'"), 1);
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat WHERE guid = 'SMS;-;+15550001'"), 1);
    EXPECT_EQ(db.Text("SELECT display_name FROM chat WHERE guid = 'SMS;-;+1;+2'"), "");
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat_handle_join"), 2);

    auto attachments = db.Rows(kAttachmentsOfMessages);
    ASSERT_EQ(attachments.size(), 1u);
    // The iOS 11 store lacks the newer sync columns: the short row, without ck_record_id.
    EXPECT_EQ(attachments[0],
              (std::vector<std::string>{"G-2", "A-1", "~/Library/SMS/Attachments/ab/01/IMG_0001.JPG", "image/jpeg",
                                        "A-1", "NULL", "1234", "1", "1", "BODY"}));

    // The backups themselves are untouched.
    EXPECT_EQ(HashTree(backup.root() / "in"), before);
    EXPECT_EQ(HashTree(backup.root() / "out"), beforeOut);

    // The list names the store, its empty log and the attachment, by the manifest.
    ASSERT_TRUE(outcome.hasOutput);
    EXPECT_EQ(Entries(outcome.output),
              (std::set<std::string>{"HomeDomain|Library/SMS||0", "HomeDomain|Library/SMS/sms.db|" + working + "|1",
                                     "HomeDomain|Library/SMS/sms.db-wal|" + wal + "|1", "MediaDomain|||0",
                                     "MediaDomain|Library||0", "MediaDomain|Library/SMS||0",
                                     "MediaDomain|Library/SMS/Attachments||0",
                                     "MediaDomain|Library/SMS/Attachments/ab||0",
                                     "MediaDomain|Library/SMS/Attachments/ab/01||0",
                                     "MediaDomain|Library/SMS/Attachments/ab/01/IMG_0001.JPG|" +
                                         (backup.OutFolder() / "ab" / kPhotoId).string() + "|1"}));

    // Progress counts messages as they are written, an equal step for each of
    // these three, and the commit and the check of the written copy take the
    // last part of the bar: start, three row reports, two closing reports, end.
    const std::vector<SeenReport>& reports = outcome.progress.reports;
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(outcome.progress.Kinds(), (std::vector<int32_t>{0, 1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(reports[0].Parsed()["total"].asDouble(), 3);
    EXPECT_EQ(reports[0].current, 0);
    EXPECT_GT(reports[1].current, 0);
    EXPECT_NEAR(reports[2].current, 2 * reports[1].current, 1e-9);
    EXPECT_NEAR(reports[3].current, 3 * reports[1].current, 1e-9);
    EXPECT_GT(reports[4].current, reports[3].current);
    EXPECT_GT(reports[5].current, reports[4].current);
    EXPECT_LT(reports[5].current, 3);
    EXPECT_EQ(reports[6].current, 3);
}

TEST(SmsImport, RequestTextsAndCodes) {
    struct Case {
        const char* label;
        std::string text;
        uint32_t code;
        std::function<void(RestoreParam&)> change;
    };
    const std::string good = R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X", "text": "t"}]}]})";
    const std::vector<Case> cases = {
        {"not JSON", "SMS please", 1302, nullptr},
        {"truncated", R"({"SMS_content": [{"chat_identifier": "+1")", 1302, nullptr},
        {"top level is a list", "[1, 2]", 1302, nullptr},
        {"conversations not a list", R"({"SMS_content": {"a": 1}})", 1302, nullptr},
        {"conversation not an object", R"({"SMS_content": ["+1"]})", 1302, nullptr},
        {"content not a list", R"({"SMS_content": [{"chat_identifier": "+1", "content": "hi"}]})", 1302, nullptr},
        {"identifier is a list", R"({"SMS_content": [{"chat_identifier": ["+1"], "content": []}]})", 1302, nullptr},
        {"date is a text",
         R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X", "date": "today"}]}]})", 1302,
         nullptr},
        {"date beyond 64 bits",
         R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X", "date": 1e30}]}]})", 1302, nullptr},
        {"media_info not a list",
         R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X", "media_info": {}}]}]})", 1302,
         nullptr},
        {"members not a list", R"({"SMS_content": [{"members": "+1", "content": []}]})", 1302, nullptr},
        {"a bad member in a later message",
         R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X"}, {"guid": "Y", "send_status": "x"}]}]})",
         1302, nullptr},
        {"nested past the reader's limit", R"({"SMS_content": )" + std::string(5000, '['), 1302, nullptr},
        {"a later message that is no JSON",
         R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X"}, {"guid": "Y", "x": [1,,2]}]}]})",
         1302, nullptr},
        {"a conversation that is no JSON around its messages",
         R"({"SMS_content": [{"chat_identifier": "+1" "room_name": "r", "content": [{"guid": "X"}]}]})", 1302,
         nullptr},
        {"text after the conversations that is no JSON", R"({"SMS_content": [], "x": [1,,2]})", 1302, nullptr},
        // JSON of another form: nothing to import is not a job done.
        {"no conversations", "{}", 1302, nullptr},
        {"another member only", R"({"x": 1})", 1302, nullptr},
        {"the iOS-to-iOS request text", R"({"whatsapp_chatsessions": [{"contact_id": "1@s.whatsapp.net"}]})", 1302,
         nullptr},
        {"the LINE request text", R"({"line_accounts": []})", 1302, nullptr},
        {"conversations given as null", R"({"SMS_content": null})", 0, nullptr},
        {"empty conversations", R"({"SMS_content": []})", 0, nullptr},
        {"good", good, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        const size_t logStart = LogSize();
        Outcome outcome = Import(backup, c.text, c.change);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.hasOutput, c.code == 0);
        // A refused text says why in a failure line: what is wrong, or what was expected.
        if (c.code == 1302) {
            const std::string log = LogSince(logStart);
            EXPECT_TRUE(log.find("SMS request refused") != std::string::npos ||
                        log.find("The request text is no JSON: ") != std::string::npos)
                << log;
        }
        if (!fs::exists(backup.WorkingCopy())) {
            EXPECT_NE(c.code, 0u);
            continue;
        }
        EXPECT_FALSE(fs::exists(backup.WorkingCopy().string() + "-shm")) << "the working copy is still open";
        Db db(backup.WorkingCopy(), true);
        // A refused text writes nothing: the import is one transaction.
        EXPECT_EQ(db.Int("SELECT count(*) FROM message"), c.label == std::string("good") ? 1 : 0);
    }
}

TEST(SmsImport, TriggersThatNeedPhoneFunctionsAreTakenOutAndPutBack) {
    // Two triggers call functions only the phone registers; two plain ones run here
    // too and must still fire during the import.
    SmsBackup backup({}, "CREATE TRIGGER after_insert_on_message AFTER INSERT ON message "
                         "BEGIN SELECT after_insert_message(NEW.ROWID); END;"
                         "CREATE TRIGGER count_insert_on_message AFTER INSERT ON message "
                         "BEGIN INSERT INTO kvtable (key, value) VALUES ('m' || NEW.guid, x'01'); END;"
                         "CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment "
                         "BEGIN SELECT delete_attachment_path(OLD.filename); END;"
                         "CREATE TRIGGER after_insert_on_chat_message_join AFTER INSERT ON chat_message_join "
                         "BEGIN UPDATE chat SET last_read_message_timestamp = NEW.message_date "
                         "WHERE ROWID = NEW.chat_id; END;");
    SKIP_WITHOUT_FIXTURES(backup);
    const char* triggers = "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid";
    std::vector<std::vector<std::string>> original;
    {
        Db source(backup.StorePath(backup.OutFolder()), true);
        original = source.Rows(triggers);
    }
    ASSERT_EQ(original.size(), 4u);
    size_t logStart = LogSize();

    Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [
        {"guid": "T-1", "text": "one", "date": 500}, {"guid": "T-2", "text": "two", "date": 900}]}]})");
    ASSERT_EQ(outcome.code, 0u);
    ASSERT_TRUE(outcome.hasOutput);

    Db db(backup.WorkingCopy());
    EXPECT_EQ(db.Rows(kMessagesInChats).size(), 2u);
    // The triggers that run here fired.
    EXPECT_EQ(db.Int("SELECT count(*) FROM kvtable WHERE key IN ('mT-1', 'mT-2')"), 2);
    EXPECT_EQ(db.Int("SELECT last_read_message_timestamp FROM chat WHERE guid = 'SMS;-;+1'"), 900);
    // Every trigger is back, in its order and with its text...
    EXPECT_EQ(db.Rows(triggers), original);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    // ... and active: a plain write on this side meets the phone-only function again.
    char* error = nullptr;
    EXPECT_NE(sqlite3_exec(db.handle(), "INSERT INTO message (guid) VALUES ('direct')", nullptr, nullptr, &error),
              SQLITE_OK);
    EXPECT_NE(std::string(error ? error : "").find("after_insert_message"), std::string::npos);
    sqlite3_free(error);
    std::string log = LogSince(logStart);
    EXPECT_NE(log.find("after_insert_on_message"), std::string::npos);
    EXPECT_NE(log.find("after_delete_on_attachment"), std::string::npos);
    EXPECT_EQ(log.find("{count_insert_on_message}"), std::string::npos);
}

TEST(SmsImport, SnapshotLayoutWithoutManifest) {
    Layout layout;
    layout.snapshot = true;
    layout.nested = false;
    layout.manifest = false;
    SmsBackup backup(layout);
    SKIP_WITHOUT_FIXTURES(backup);
    // Without a manifest no attachment can be placed, so messages with
    // attachments (even an empty list) stay out; the others go in.
    Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [
        {"guid": "S-1", "text": "plain"},
        {"guid": "S-2", "text": "empty list", "media_info": []},
        {"guid": "S-3", "text": "photo", "media_info": [{"attach_guid": "A", "media_backup_path": "ab/x"}]}]}]})");
    ASSERT_EQ(outcome.code, 0u);
    std::string working = (backup.temp() / kSmsId).string();
    ASSERT_EQ(backup.WorkingCopy().string(), working);
    EXPECT_EQ(Entries(outcome.output),
              (std::set<std::string>{"HomeDomain|Library/SMS||0", "HomeDomain|Library/SMS/sms.db|" + working + "|1",
                                     "HomeDomain|Library/SMS/sms.db-wal|" + working + "-wal|1"}));
    Db db(working, true);
    auto rows = db.Rows(kMessagesInChats);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "S-1");
    EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 1);
    EXPECT_EQ(db.Int("SELECT count(*) FROM attachment"), 0);
}

TEST(SmsImport, ManifestWithoutTheStoresRowStillListsTheStore) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    {
        Db manifest(backup.InFolder() / "Manifest.db");
        manifest.Exec("DELETE FROM Files");
    }
    Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "M"}]}]})");
    ASSERT_EQ(outcome.code, 0u);
    std::string working = backup.WorkingCopy().string();
    EXPECT_EQ(Entries(outcome.output),
              (std::set<std::string>{"HomeDomain|Library/SMS||0", "HomeDomain|Library/SMS/sms.db|" + working + "|1",
                                     "HomeDomain|Library/SMS/sms.db-wal|" + working + "-wal|1"}));
}

TEST(SmsImport, RowIdsBeyond32BitsStillJoinTheMessageToItsChat) {
    // Row ids count on from the largest one a store holds.
    SmsBackup backup({}, "INSERT INTO handle (ROWID, id, service) VALUES (3000000000, '+9', 'SMS');"
                         "INSERT INTO chat (ROWID, guid, chat_identifier) VALUES (3000000000, 'SMS;-;+9', '+9');");
    SKIP_WITHOUT_FIXTURES(backup);
    const std::string text = R"({"SMS_content": [
        {"chat_identifier": "+1", "content": [{"guid": "N-1", "text": "new", "date": 5}]},
        {"chat_identifier": "+9", "content": [{"guid": "N-2", "text": "old chat", "date": 6}]}]})";
    ASSERT_EQ(Import(backup, text).code, 0u);
    Db db(backup.WorkingCopy(), true);
    auto rows = db.Rows("SELECT m.guid, h.id, c.chat_identifier FROM message m JOIN handle h ON h.ROWID = m.handle_id "
                        "JOIN chat_message_join j ON j.message_id = m.ROWID JOIN chat c ON c.ROWID = j.chat_id "
                        "JOIN chat_handle_join ch ON ch.chat_id = c.ROWID AND ch.handle_id = h.ROWID ORDER BY m.ROWID");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"N-1", "+1", "+1"}, {"N-2", "+9", "+9"}}));
}

TEST(SmsImport, DeletedMessages) {
    const std::string text = R"({"SMS_content": [{"chat_identifier": "+1", "content": [
        {"guid": "D-1", "text": "gone", "date": 900, "tag": "deleted"},
        {"guid": "P-1", "text": "kept", "date": 901, "tag": "other"},
        {"guid": "DUP", "text": "gone too", "date": 902, "tag": "deleted"}]}]})";
    {
        SCOPED_TRACE("store with recoverable messages");
        // A message of another conversation already holds the guid "DUP".
        SmsBackup backup({}, std::string(kRecoverableTable) + Seed("+9", "DUP"));
        SKIP_WITHOUT_FIXTURES(backup);
        ASSERT_EQ(Import(backup, text).code, 0u);
        Db db(backup.WorkingCopy(), true);
        // Deleted messages are stored but shown only as recoverable.
        auto shown = db.Rows("SELECT m.guid FROM message m JOIN chat_message_join j ON j.message_id = m.ROWID "
                             "JOIN chat c ON c.ROWID = j.chat_id WHERE c.chat_identifier = '+1'");
        EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"P-1"}}));
        EXPECT_EQ(db.Rows("SELECT m.guid, c.chat_identifier, r.delete_date FROM chat_recoverable_message_join r "
                          "JOIN message m ON m.ROWID = r.message_id JOIN chat c ON c.ROWID = r.chat_id"),
                  (std::vector<std::vector<std::string>>{{"D-1", "+1", "900"}}));
        // The older "DUP" of the other conversation is not marked deleted.
        EXPECT_EQ(db.Text("SELECT text FROM message WHERE guid = 'DUP'"), "old");
    }
    {
        SCOPED_TRACE("store without recoverable messages");
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        ASSERT_EQ(Import(backup, text).code, 0u);
        Db db(backup.WorkingCopy(), true);
        auto rows = db.Rows(kMessagesInChats);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "P-1");
        EXPECT_EQ(rows[0][2], "+1");
        EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 1);
    }
}

TEST(SmsImport, AttachmentRowsFollowTheStoresColumns) {
    const std::string text = R"({"SMS_content": [{"chat_identifier": "+1", "content": [
        {"guid": "M-1", "text": "two files", "has_dd_results": 1, "media_info": [
          {"attach_guid": "A-NEW", "media_path": "p1", "ck_record_id": "ck", "sr_ck_record_id": "sr",
           "sr_ck_sync_state": 2, "user_info": "AAEC"},
          {"attach_guid": "A-OLD", "media_path": "p2"},
          {"media_path": "p3"}, {"media_path": "p4"}]}]}]})";
    struct Case {
        const char* label;
        std::string extraSql;
        std::string ckRecord, srRecord, srState;
    };
    const std::vector<Case> cases = {
        {"iOS 11 columns", "", "NULL", "", ""},
        {"newer sync columns", kSyncColumns, "ck", "sr", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SmsBackup backup({}, c.extraSql +
                                 "INSERT INTO attachment (guid, filename, original_guid) VALUES ('A-OLD', 'old', "
                                 "'A-OLD');");
        SKIP_WITHOUT_FIXTURES(backup);
        ASSERT_EQ(Import(backup, text).code, 0u);
        Db db(backup.WorkingCopy(), true);
        auto rows = db.Rows(kAttachmentsOfMessages);
        ASSERT_EQ(rows.size(), 4u);
        // The existing attachment is linked, not written again.
        EXPECT_EQ(rows[0][1], "A-OLD");
        EXPECT_EQ(rows[0][2], "old");
        EXPECT_EQ(rows[1][1], "A-NEW");
        EXPECT_EQ(rows[1][5], c.ckRecord);
        // Attachments sent without a guid each keep a row of their own.
        EXPECT_NE(rows[2][1], rows[3][1]);
        EXPECT_EQ(rows[2][2], "p3");
        EXPECT_EQ(rows[3][2], "p4");
        EXPECT_EQ(rows[2][1], rows[2][4]);
        EXPECT_EQ(db.Int("SELECT count(*) FROM attachment"), 4);
        EXPECT_EQ(db.Text("SELECT hex(user_info) FROM attachment WHERE guid = 'A-NEW'"), "000102");
        for (const auto& row : rows) {
            EXPECT_EQ(row[7], "1");
            EXPECT_EQ(row[8], "1");
        }
        if (!c.srRecord.empty()) {
            EXPECT_EQ(db.Rows("SELECT sr_ck_record_id, sr_ck_sync_state FROM attachment WHERE guid = 'A-NEW'"),
                      (std::vector<std::vector<std::string>>{{c.srRecord, c.srState}}));
        }
    }
}

TEST(SmsImport, EachRequestStartsFromAFreshCopy) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    ASSERT_EQ(Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "FIRST"}]}]})").code, 0u);
    // Leave a valid log with one more row beside the old copy, as an interrupted
    // earlier session could: it must not replay over the next fresh copy.
    std::string working = backup.WorkingCopy().string();
    {
        Db old(working);
        old.Exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO message (guid) VALUES ('STALE');");
        fs::copy_file(working + "-wal", working + "-wal.kept", fs::copy_options::overwrite_existing);
    }
    fs::rename(working + "-wal.kept", working + "-wal");
    ASSERT_GT(fs::file_size(working + "-wal"), 0u);

    ASSERT_EQ(Import(backup, R"({"SMS_content": [{"chat_identifier": "+2", "content": [{"guid": "SECOND"}]}]})").code, 0u);
    Db db(working, true);
    EXPECT_EQ(db.Rows("SELECT guid FROM message"), (std::vector<std::vector<std::string>>{{"SECOND"}}));
    EXPECT_EQ(fs::file_size(working + "-wal"), 0u);
}

TEST(SmsImport, AttachmentPathsStayInsideTheBackup) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    // Three files, each known to the manifest; only the one inside the backup copy may be listed.
    const std::string inside = "ab00000000000000000000000000000000000001";
    const std::string above = "ab00000000000000000000000000000000000002";
    const std::string absolute = "ab00000000000000000000000000000000000003";
    WriteFile(backup.OutFolder() / "ab" / inside, "1");
    WriteFile(backup.root() / above, "2");
    WriteFile(backup.root() / "elsewhere" / absolute, "3");
    for (const auto& id : {inside, above, absolute})
        backup.AddManifestRow(id, "MediaDomain", "Library/SMS/Attachments/" + id);
    size_t logStart = LogSize();
    std::string text = R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "M", "media_info": [
        {"attach_guid": "A1", "media_backup_path": "ab/)" + inside + R"("},
        {"attach_guid": "A2", "media_backup_path": "../)" + above + R"("},
        {"attach_guid": "A3", "media_backup_path": ")" + (backup.root() / "elsewhere" / absolute).string() + R"("}
    ]}]}]})";
    Outcome outcome = Import(backup, text);
    ASSERT_EQ(outcome.code, 0u);
    std::set<std::string> listed;
    for (const auto& item : outcome.output["update_item"]) listed.insert(item["device_path"].asString());
    EXPECT_EQ(listed.count("Library/SMS/Attachments/" + inside), 1u);
    EXPECT_EQ(listed.count("Library/SMS/Attachments/" + above), 0u);
    EXPECT_EQ(listed.count("Library/SMS/Attachments/" + absolute), 0u);
    std::string log = LogSince(logStart);
    EXPECT_NE(log.find("../" + above), std::string::npos);
    EXPECT_NE(log.find(absolute + "} refused"), std::string::npos);
    // The rows are written all the same: only the files stay where they are.
    Db db(backup.WorkingCopy(), true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM attachment"), 3);
}

TEST(SmsImport, FailuresAreReturnedWithoutAList) {
    struct Case {
        const char* label;
        std::function<void(SmsBackup&)> spoil;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"store without a message table", [](SmsBackup& b) { b.ChangeStore("DROP TABLE message;"); }, 1307},
        {"message table of another shape",
         [](SmsBackup& b) {
             b.ChangeStore("DROP TABLE message; CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT);");
         },
         1306},
        {"not a store at all", [](SmsBackup& b) { b.ReplaceStoreWith(std::string(8192, 'z')); }, 1300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        c.spoil(backup);
        auto before = HashTree(backup.root() / "out");
        Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X"}]}]})");
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_EQ(HashTree(backup.root() / "out"), before);
        // The connection was closed: SQLite leaves no shared-memory file behind.
        EXPECT_FALSE(fs::exists(backup.WorkingCopy().string() + "-shm"));
    }
    {
        SCOPED_TRACE("working folder is the backup copy itself");
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        auto before = HashTree(backup.root() / "out");
        std::string out = backup.out().string();
        Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X"}]}]})",
                                 [&out](RestoreParam& r) { r.temp_folder = out.c_str(); });
        EXPECT_EQ(outcome.code, 1303u);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_EQ(HashTree(backup.root() / "out"), before);
    }
    {
        SCOPED_TRACE("no store in the output backup");
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        fs::remove_all(backup.out());
        fs::create_directories(backup.out());
        size_t logBefore = LogSize();
        Outcome outcome = Import(backup, R"({"SMS_content": []})");
        EXPECT_EQ(outcome.code, 1308u);
        EXPECT_NE(LogSince(logBefore).find("holds no SMS store"), std::string::npos);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_FALSE(fs::exists(backup.WorkingCopy()));
    }
}

// The request text read a message at a time gives what it gives read whole: the
// same text with a comment (which only the whole reading takes) writes the same rows.
TEST(SmsImport, ReadInPiecesOrWholeTheSameRows) {
    // Brackets, quotes and escapes inside texts, members the import does not
    // read (lists and objects among them), a member given twice (the last one
    // counts), a conversation without "content", and the members around the lists.
    const std::string text = R"({"version": [1, {"a": "]"}], "SMS_content": [{"content": [{"guid": "lost"}]}],
      "SMS_content": [
        {"chat_identifier": "+1", "content": [{"guid": "not read"}], "room_name": "R \"q\" [x]",
         "content": [
           {"guid": "A", "text": "a ] } \\ \" [ { , \u00e9 \ud83d\ude00", "date": 1.9e3, "is_from_me": "1",
            "extra": {"deep": [[[{"x": null}]]]}, "send_status": true},
           {"guid": "B", "text": "", "date": -5, "is_from_me": false, "attributedBody": "Qk9EWQ==",
            "media_info": [{"attach_guid": "AT", "media_backup_path": "", "total_bytes": 12.7}]},
           {"guid": "C", "text": "x", "text": "y"}
         ]},
        {"members": [{"phone_number": "+2"}, {"phone_number": "+3"}], "room_name": null},
        {"chat_identifier": "+4", "content": []},
        {"chat_identifier": 42, "content": [{"guid": "D", "tag": "deleted"}, {"guid": "E", "tag": "kept"}]}
      ],
      "after": "}"})";
    auto rowsOf = [](const Outcome& outcome, const SmsBackup& backup) {
        EXPECT_EQ(outcome.code, 0u);
        Db db(backup.WorkingCopy(), true);
        auto rows = db.Rows(kMessagesInChats);
        for (auto& row : db.Rows(kAttachmentsOfMessages)) rows.push_back(row);
        for (auto& row : db.Rows("SELECT guid, chat_identifier, ifnull(display_name, 'NULL') FROM chat")) rows.push_back(row);
        return rows;
    };
    SmsBackup pieces, whole;
    SKIP_WITHOUT_FIXTURES(pieces);
    size_t logStart = LogSize();
    const auto inPieces = rowsOf(Import(pieces, text), pieces);
    EXPECT_EQ(LogSince(logStart).find("read whole"), std::string::npos);
    logStart = LogSize();
    const auto read = rowsOf(Import(whole, text + " // the end"), whole);
    EXPECT_NE(LogSince(logStart).find("read whole"), std::string::npos);
    EXPECT_EQ(inPieces, read);
    ASSERT_EQ(inPieces.size() > 4, true);
    EXPECT_EQ(inPieces[0][0], "A");
    EXPECT_EQ(inPieces[0][1], "a ] } \\ \" [ { , \xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(inPieces[2][1], "y");
}

// `conversations` conversations of `each` messages, with texts long enough that
// a few thousand of them outgrow a small disk.
std::string ManyMessages(int conversations, int each) {
    std::string text = R"({"SMS_content": [)";
    for (int c = 0; c < conversations; ++c) {
        text += std::string(c ? "," : "") + R"({"chat_identifier": "+4915100)" + std::to_string(c) + R"(", "content": [)";
        for (int m = 0; m < each; ++m)
            text += std::string(m ? "," : "") + R"({"guid": "G-)" + std::to_string(c) + "-" + std::to_string(m) +
                    R"(", "text": ")" + std::string(300, 'a' + m % 26) + R"(", "date": )" +
                    std::to_string(694224000000000000LL + m) + R"(, "is_from_me": )" + std::to_string(m % 2) + "}";
        text += "]}";
    }
    return text + "]}";
}

// What a request that does not succeed leaves, and what the same request does a
// second time: temp_folder (and the backups) exactly as before the request, an
// earlier working copy included, no list, and the log naming the cause; a second
// run gives what the first gave.
TEST(SmsImport, StopsFailuresAndSecondRuns) {
    const int kConversations = 3, kEach = 1000;
    const std::string text = ManyMessages(kConversations, kEach);
    struct Case {
        const char* label;
        bool firstRun;     // the same request succeeded once before, into the same temp_folder
        bool smallDisk;    // temp_folder is a small disk of its own
        std::function<bool(SmsBackup&, SmallDisk&)> before;  // after the first run; false: cannot be set up
        int stopAt;        // a stop is asked for at this progress report (0: none)
        uint32_t code;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"stop mid-run", true, false, nullptr, 20, 1315, "Now stop!!!"},
        {"disk full", false, true,
         [](SmsBackup& b, SmallDisk& disk) {
             disk.Fill(fs::file_size(b.StorePath(b.OutFolder())) / 1024 + 256);
             return true;
         },
         0, 1306, "} is full"},
        {"read-only temp_folder", true, true, [](SmsBackup&, SmallDisk& disk) { return disk.MakeReadOnly(); }, 0,
         1317, "} is read-only"},
        {"a store of another app",  false, false,
         [](SmsBackup& b, SmallDisk&) {
             b.ReplaceStoreWith(ReadFile(RealFixture("ios15-ChatStorage.sqlite")));
             return true;
         },
         0, 1307, "is no SMS store: it has no table message, handle, chat, chat_message_join, chat_handle_join, "
                   "attachment, message_attachment_join (its tables: ZWABLACKLISTITEM, ZWACHATPROPERTIES, "},
        {"second run", true, false, nullptr, 0, 0, "End RestoreSms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        SmallDisk disk(4096);
        if (c.smallDisk && !disk.ok()) {
            std::printf("skipped \"%s\": %s\n", c.label, SmallDisk::SkipReason());
            continue;
        }
        const fs::path temp = c.smallDisk ? disk.path() : backup.temp();
        const std::string tempText = temp.string();
        auto inTemp = [&tempText](RestoreParam& r) { r.temp_folder = tempText.c_str(); };
        Outcome first;
        if (c.firstRun) {
            first = Import(backup, text, inTemp);
            ASSERT_EQ(first.code, 0u);
        }
        if (c.before && !c.before(backup, disk)) {
            std::printf("skipped \"%s\": cannot be set up here\n", c.label);
            continue;
        }
        const auto tempBefore = HashTree(temp), outBefore = HashTree(backup.out());
        const size_t logStart = LogSize();
        ProgressRecord stopping;
        stopping.stopAt = c.stopAt;
        Outcome outcome = Import(backup, text, inTemp, stopping);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_NE(LogSince(logStart).find(c.logLine), std::string::npos) << LogSince(logStart);
        EXPECT_EQ(HashTree(backup.out()), outBefore);
        ExpectRequestProgressShape(outcome.progress);
        const std::vector<double> values = outcome.progress.Values();
        if (c.code != 0) {
            EXPECT_FALSE(outcome.hasOutput);
            EXPECT_EQ(HashTree(temp), tempBefore);
            continue;
        }
        // The second run started again from the backup's store: each message once,
        // the same list; and its progress rose with the messages, not by conversation.
        EXPECT_EQ(Entries(outcome.output), Entries(first.output));
        Db db(c.smallDisk ? disk.path() / std::string(kSmsId, 2) / kSmsId : backup.WorkingCopy(), true);
        EXPECT_EQ(db.Int("SELECT count(*) FROM message"), kConversations * kEach);
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
        EXPECT_GT(values.size(), 50u);
    }
}

TEST(SmsImport, CommandLineHost) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    fs::path requestFile = backup.root() / "request.json";
    WriteFile(requestFile, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "H-1", "text": "hi"}]}]})");
    fs::path logFolder = backup.root() / "log";
    fs::create_directories(logFolder);
    std::vector<std::string> args = {FERRYWELL_HOST_PATH, "--lib",  FERRYWELL_LIBRARY_PATH, "--log",
                                     logFolder.string(),  "--request", "sms", "--in", backup.in().string(),
                                     "--out", backup.out().string(), "--temp", backup.temp().string(),
                                     "--data-file", requestFile.string()};
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string stdoutText;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) stdoutText.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Json::Value output;
    ASSERT_TRUE(ParseJsonFromString(stdoutText, &output, nullptr)) << stdoutText;
    EXPECT_EQ(Entries(output).count("HomeDomain|Library/SMS/sms.db|" + backup.WorkingCopy().string() + "|1"), 1u);
    Db db(backup.WorkingCopy(), true);
    EXPECT_EQ(db.Rows(kMessagesInChats).size(), 1u);
}

namespace {

// Many rows in a table the import never touches: its pages are the last of the file.
constexpr char kDeletedFiller[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
    "INSERT INTO deleted_messages (guid) SELECT printf('DELETED-%06d-%s', i, hex(randomblob(40))) FROM n;";

// Overwrites the page `fromEnd` pages before the store's last one with bytes no
// page holds, as a failing disk or a broken copy leaves it.
void DamagePage(const fs::path& store, int64_t fromEnd) {
    int64_t pages = 0, pageSize = 0;
    {
        Db db(store, true);
        pages = db.Int("PRAGMA page_count");
        pageSize = db.Int("PRAGMA page_size");
    }
    ASSERT_GT(pages, fromEnd + 2);
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((pages - 1 - fromEnd) * pageSize);
    const std::string garbage(static_cast<size_t>(pageSize), '\xFF');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace

// A store with damaged pages is not imported into (1300), and one damaged while
// the import ran is not handed back as written (1306): no list either way.
TEST(SmsImport, DamagedStoresAreNeitherImportedIntoNorHandedBack) {
    const std::string text = R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X", "text": "a"}]},
        {"chat_identifier": "+2", "content": [{"guid": "Y", "text": "b"}]}]})";
    {
        SCOPED_TRACE("damaged in the backup");
        SmsBackup backup({}, kDeletedFiller);
        SKIP_WITHOUT_FIXTURES(backup);
        DamagePage(backup.StorePath(backup.OutFolder()), 1);
        const auto before = HashTree(backup.root() / "out");
        size_t logStart = LogSize();
        Outcome outcome = Import(backup, text);
        EXPECT_EQ(outcome.code, 1300u);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_NE(LogSince(logStart).find("is damaged"), std::string::npos);
        EXPECT_EQ(HashTree(backup.root() / "out"), before);
        EXPECT_FALSE(fs::exists(backup.WorkingCopy().string() + "-shm"));
    }
    {
        SCOPED_TRACE("damaged while the import ran");
        SmsBackup backup({}, kDeletedFiller);
        SKIP_WITHOUT_FIXTURES(backup);
        // The import writes under the working name until the copy is checked.
        const fs::path working = backup.WorkingCopy().string() + ".partial";
        bool damaged = false;
        ProgressRecord damaging;
        damaging.onReport = [&](const SeenReport& report) {
            if (report.kind != 1 || damaged) return;
            DamagePage(working, 1);
            damaged = true;
        };
        size_t logStart = LogSize();
        Outcome outcome = Import(backup, text, nullptr, damaging);
        EXPECT_EQ(outcome.code, 1306u);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_NE(LogSince(logStart).find("The written SMS store"), std::string::npos);
    }
    {
        SCOPED_TRACE("a whole store with the same rows");
        SmsBackup backup({}, kDeletedFiller);
        SKIP_WITHOUT_FIXTURES(backup);
        EXPECT_EQ(Import(backup, text).code, 0u);
    }
}

// A link planted at the working copy's place is replaced: the file it names
// outside the working folder stays as it was.
TEST(SmsImport, LinksPlantedInTheWorkingFolderAreReplacedNotFollowed) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    TempDir outside;
    WriteFile(outside / "store", "keep me");
    WriteFile(outside / "log", "keep me");
    const std::string working = backup.WorkingCopy().string();
    fs::create_directories(backup.WorkingCopy().parent_path());
    fs::create_symlink(outside / "store", working);
    fs::create_symlink(outside / "log", working + "-wal");
    Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X"}]}]})");
    ASSERT_EQ(outcome.code, 0u);
    EXPECT_EQ(ReadFile(outside / "store"), "keep me");
    EXPECT_EQ(ReadFile(outside / "log"), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(working)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(working + "-wal")));
    EXPECT_EQ(Db(backup.WorkingCopy(), true).Int("SELECT count(*) FROM message"), 1);
}

// A two-character folder in the working folder that is a link to a folder
// elsewhere is refused (1312): nothing is written through it, neither there
// nor where it points, and the link stays as it was.
TEST(SmsImport, ALinkedTwoCharacterFolderIsRefusedAndNothingIsWrittenThroughIt) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& outside)> fill;  // what lies where the link points
        bool dangling;
        bool toTheBackup;  // the link names the backup's own two-character folder
    };
    const std::vector<Case> cases = {
        {"a link to an empty folder", [](const fs::path&) {}, false, false},
        {"a link to a folder holding a working copy",
         [](const fs::path& outside) { WriteFile(outside / kSmsId, "an earlier copy"); }, false, false},
        {"a dangling link", [](const fs::path&) {}, true, false},
        {"a link to the backup's own folder", [](const fs::path&) {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        TempDir elsewhere;
        const fs::path outside = c.toTheBackup ? backup.StorePath(backup.OutFolder()).parent_path() : elsewhere.path();
        c.fill(outside);
        const fs::path link = backup.WorkingCopy().parent_path();
        fs::create_directory_symlink(c.dangling ? outside / "gone" : outside, link);
        const auto outsideBefore = TreeState(outside), tempBefore = TreeState(backup.temp());
        const size_t logStart = LogSize();
        Outcome outcome = Import(backup, R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X"}]}]})");
        EXPECT_EQ(outcome.code, 1312u);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_NE(LogSince(logStart).find("{" + link.string() + "} is a symbolic link: nothing is written through it"),
                  std::string::npos)
            << LogSince(logStart);
        EXPECT_EQ(TreeState(outside), outsideBefore);
        EXPECT_FALSE(fs::exists(outside / "gone"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(TreeState(backup.temp()), tempBefore);
    }
}

// After its last message the import still commits, folds in and checks the
// written copy: those steps report as they go, and a stop at any of their
// reports ends the request at the next step (no report after the stop's but
// the end), with 1315, no list, temp_folder as it was and no failure line.
TEST(SmsImport, AStopInTheClosingStepsEndsTheRequestThere) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    const std::string text = ManyMessages(3, 1000);
    const Outcome whole = Import(backup, text);
    ASSERT_EQ(whole.code, 0u);
    const std::vector<double> values = whole.progress.Values();
    const double total = whole.progress.reports.front().Parsed()["total"].asDouble();
    // The closing steps take the bar on from where the last message left it.
    ASSERT_GE(values.size(), 12u);
    const int reports = static_cast<int>(values.size());
    EXPECT_LT(values[reports - 4], values.back());
    EXPECT_LT(values.back(), total);
    fs::remove_all(backup.temp());
    fs::create_directories(backup.temp());
    for (int stopAt = reports - 9; stopAt <= reports; ++stopAt) {
        SCOPED_TRACE(stopAt);
        const auto tempBefore = TreeState(backup.temp());
        const size_t logStart = LogSize();
        ProgressRecord stopping;
        stopping.stopAt = stopAt;
        Outcome outcome = Import(backup, text, nullptr, stopping);
        EXPECT_EQ(outcome.code, 1315u);
        EXPECT_FALSE(outcome.hasOutput);
        EXPECT_EQ(TreeState(backup.temp()), tempBefore);
        // The stop's report is the last progress report: the step under way ended there.
        EXPECT_EQ(static_cast<int>(outcome.progress.Values().size()), stopAt);
        EXPECT_EQ(outcome.progress.Kinds().back(), 2);
        const std::string log = LogSince(logStart);
        EXPECT_NE(log.find("Now stop!!!"), std::string::npos);
        // The one failure line is the stop's own, the reason a host shows.
        EXPECT_EQ(FailureLines(log),
                  std::vector<std::string>{"Stopped as asked (StopRestoreData): the work was not done"})
            << log;
    }
}

// What the host prints after "result:" for the ways an import fails: the
// code's name and the cause, from the last failure line the request logged,
// never a message's text.
TEST(SmsImport, TheHostPrintsTheCauseOfEachFailure) {
    const std::string good = R"({"SMS_content": [{"chat_identifier": "+1", "content": [{"guid": "X", "text": "private words"}]}]})";
    struct Case {
        const char* label;
        std::string text;
        int disk;  // temp_folder is a small disk: 1 read-only, 2 full
        std::function<void(SmsBackup&)> spoil;
        uint32_t code;
        std::string reason;  // what the result line must hold after the code's name
    };
    const std::vector<Case> cases = {
        {"not JSON", "SMS please", 0, nullptr, 1302, "The request text is no JSON: Line 1, Column 1"},
        {"another request's text", R"({"whatsapp_chatsessions": []})", 0, nullptr, 1302,
         "SMS request refused: it has no \"SMS_content\", the list of conversations to import"},
        {"not an SQLite store", good, 0, [](SmsBackup& b) { b.ReplaceStoreWith(std::string(8192, 'z')); }, 1300,
         "is no SQLite store"},
        {"a store of another app", good, 0, [](SmsBackup& b) { b.ChangeStore("DROP TABLE chat_handle_join;"); },
         1307, "is no SMS store; nothing imported"},
        {"a linked two-character folder", good, 0,
         [](SmsBackup& b) { fs::create_directory_symlink(b.root(), b.WorkingCopy().parent_path()); }, 1312,
         "is a symbolic link: nothing is written through it"},
        // Nested: the two-character folder is the first thing that cannot be made.
        {"a read-only temp_folder", good, 1, nullptr, 1312, "} is read-only"},
        {"a full temp_folder", ManyMessages(3, 1000), 2, nullptr, 1306, "} is full: the work needs more room than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SmsBackup backup;
        SKIP_WITHOUT_FIXTURES(backup);
        if (c.spoil) c.spoil(backup);
        SmallDisk disk(4096);
        std::string temp = backup.temp().string();
        if (c.disk) {
            if (!disk.ok()) {
                std::printf("skipped \"%s\": %s\n", c.label, SmallDisk::SkipReason());
                continue;
            }
            if (c.disk == 1) ASSERT_TRUE(disk.MakeReadOnly());
            if (c.disk == 2) disk.Fill(fs::file_size(backup.StorePath(backup.OutFolder())) / 1024 + 256);
            temp = disk.str();
        }
        const fs::path requestFile = backup.root() / "request.json";
        WriteFile(requestFile, c.text);
        TempDir log;
        const HostRun run = RunHost({"--log", log.str(), "--request", "sms", "--in", backup.in().string(), "--out",
                                     backup.out().string(), "--temp", temp, "--data-file", requestFile.string()});
        ExpectResultLine(run, c.code, c.reason);
        EXPECT_EQ(run.err.find("private words"), std::string::npos) << run.err;
    }
}

// An import killed at any moment (the process ended at once at a report)
// leaves no working copy under its name until the whole, checked one takes
// it, and the backups as they were; the next import clears what the killed one
// left (its copy under the working name, a journal left hot beside it) and
// gives the finished import's copy and list.
TEST(SmsImport, AKilledImportLeavesNoPartCopyAndTheNextOneImports) {
    SmsBackup backup;
    SKIP_WITHOUT_FIXTURES(backup);
    const std::string text = ManyMessages(3, 1000);
    KilledRequest request;
    request.root = backup.root();
    request.writes = {backup.temp()};
    request.setUp = [&] { fs::create_directories(backup.temp()); };
    request.run = [&](ProgressRecord& progress, std::string& output) {
        const Outcome outcome = Import(backup, text, nullptr, progress);
        progress = outcome.progress;
        output = outcome.hasOutput ? Json::writeString(Json::StreamWriterBuilder(), outcome.output) : "";
        return outcome.code;
    };
    // In shares of the bar: the rows to 86 %, the commit to 92 %, the check of
    // the written copy to 99 %.
    ExpectKilledRunsLeaveWholeOutputs(request, [](const ProgressRecord&) {
        return std::vector<KillPoint>{
            {"at the start report", AtStartReport(), false},
            {"among the first rows", AtShareFrom(1), false},
            {"among the rows", AtShareFrom(40), false},
            {"with every row written", AtShareFrom(86), false},
            {"with the rows committed", AtShareFrom(92), false},
            {"while the written copy is checked", AtShareFrom(95), false},
            {"with the written copy checked", AtShareFrom(99), false},
            {"at the end report", AtEndReport(), true},
        };
    });
}
