// The Android msgstore.db the iOS-to-Android conversion writes from the WhatsApp
// and the Business statement lists, checked through sqlite_master, PRAGMAs and
// table_info.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AndroidStoreChecks.h"
#include "IosStoreFixture.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "lib_ferrywell.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

using namespace testsupport;

namespace {

// The msgstore.db the iOS-to-Android conversion writes, through the exported
// function, from a backup with one chat and one message.
fs::path WriteThroughTheConversion(const TempDir& dir, bool business) {
    const fs::path backup = dir / "backup";
    const fs::path out = dir / "out";
    const fs::path resources = dir / "resources";
    fs::create_directories(out);
    WriteTemplates(resources);
    const std::string storeId = business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId;
    {
        IosStore store(BackupStorePath(backup, storeId, Layout::kFlat));
        store.Add(IosSession{1, "491700000001@s.whatsapp.net", "Alice"});
        store.Add(IosMessage{1, 1, 0, 0, 1, 8, 700000000, "m1", "Hello", "491700000001@s.whatsapp.net"});
    }
    WriteManifest(backup, {{storeId, business ? kBusinessSharedDomain : kWhatsappSharedDomain, "ChatStorage.sqlite"}});
    EXPECT_EQ(RunClassBased(backup, out, resources, business), 0u);
    return out / "msgstore.db";
}

std::vector<std::string> CreateStatementsOf(const std::vector<std::string>& list) {
    std::vector<std::string> creates;
    for (const std::string& sql : list)
        if (sql.rfind("CREATE ", 0) == 0) creates.push_back(sql);
    return creates;
}

// Columns per table of the created store (the Business form of "labels").
const std::map<std::string, int> kColumns = {
    {"jid", 7}, {"chat", 28}, {"props", 3},
    {"message_streaming_sidecar", 4}, {"call_log", 19}, {"call_log_participant_v2", 4},
    {"message_call_log", 2}, {"missed_call_logs", 6},
    {"missed_call_log_participant", 4}, {"message_product", 10}, {"labels", 5}, {"labeled_jids", 3},
    {"message_ephemeral_setting", 4}, {"message", 21}, {"message_quoted", 12}, {"message_media", 39}, {"message_text", 10},
    {"message_location", 13}, {"message_vcard", 3}, {"group_past_participant_user", 5},
    {"group_participant_user", 6}, {"group_participant_device", 5}, {"message_system", 2},
    {"message_system_chat_participant", 2}, {"labeled_jid", 3}, {"message_view_once_media", 2},
    {"message_thumbnail", 2}, {"receipt_user", 6}, {"receipt_device", 4}, {"message_mentions", 3},
    {"deleted_chat_job", 10}, {"media_hash_thumbnail", 2}, {"message_forwarded", 2}, {"message_future", 4},
    {"message_revoked", 2}, {"message_system_group", 2}, {"message_system_number_change", 3},
    {"message_ephemeral", 3}, {"jid_map", 3},
};

}  // namespace

TEST(AndroidSchema, ListsHaveTheirLengthsAndStartWithThePragmas) {
    const auto& plain = WhatsappAndroidSchema::Statements();
    const auto& business = WhatsappAndroidSchema::BusinessStatements();
    ASSERT_EQ(plain.size(), 52u);
    ASSERT_EQ(business.size(), 53u);
    const std::vector<std::string> pragmas = {
        "PRAGMA encoding = \"UTF-8\";", "PRAGMA auto_vacuum = 1;", "PRAGMA schema_version = 56",
        "PRAGMA user_version = 1", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=OFF"};
    for (size_t i = 0; i < pragmas.size(); ++i) {
        EXPECT_EQ(plain[i], pragmas[i]);
        EXPECT_EQ(business[i], pragmas[i]);
    }
    EXPECT_EQ(&WhatsappAndroidSchema::StatementsFor(true), &business);
    EXPECT_EQ(&WhatsappAndroidSchema::StatementsFor(false), &plain);
}

TEST(AndroidSchema, WrittenStoresHoldExactlyTheirListsTables) {
    REQUIRE_MANIFEST_SCHEMA();
    for (bool business : {false, true}) {
        SCOPED_TRACE(business ? "business" : "whatsapp");
        TempDir dir;
        const auto& list = WhatsappAndroidSchema::StatementsFor(business);
        const fs::path written = WriteThroughTheConversion(dir, business);
        ASSERT_TRUE(fs::exists(written));
        Db db(written);
        EXPECT_EQ(db.Int("SELECT count(*) FROM message WHERE key_id = 'm1'"), 1);

        // Every CREATE text of the list is the store's, verbatim, in list order,
        // followed by the app's indexes built once the rows were in, and the
        // conversion made nothing else (beside the sequence table SQLite adds
        // for AUTOINCREMENT).
        std::vector<std::string> stored;
        for (const auto& row : db.Rows("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name != 'sqlite_sequence' ORDER BY rowid"))
            stored.push_back(row[0]);
        std::vector<std::string> created = CreateStatementsOf(list);
        const auto& indexes = WhatsappAndroidSchema::IndexesAfterRowsFor(business);
        ASSERT_EQ(indexes.size(), business ? 21u : 20u);
        created.insert(created.end(), indexes.begin(), indexes.end());
        EXPECT_EQ(stored, created);
        EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')"), 0);

        EXPECT_EQ(db.Text("PRAGMA encoding"), "UTF-8");
        EXPECT_EQ(db.Int("PRAGMA auto_vacuum"), 1);
        EXPECT_EQ(db.Int("PRAGMA user_version"), 1);
        EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");
        // The cookie was set to 56 before the first CREATE; each CREATE raised it by one.
        EXPECT_EQ(db.Int("PRAGMA schema_version"), 56 + static_cast<int64_t>(created.size()));
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");

        // No legacy table beside the newer ones (kColumns lists none).
        for (const auto& [table, columns] : kColumns) {
            SCOPED_TRACE(table);
            int64_t have = db.Int("SELECT count(*) FROM pragma_table_info('" + table + "')");
            if (table == "labeled_jid" && !business) {
                EXPECT_EQ(have, 0);
            } else if (table == "labels" && !business) {
                EXPECT_EQ(have, 4);
            } else {
                EXPECT_EQ(have, columns);
            }
        }
        EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE type='table' AND name != 'sqlite_sequence'"),
                  static_cast<int64_t>(kColumns.size()) - (business ? 0 : 1));
        if (business) {
            db.Exec("INSERT INTO labels (label_name) VALUES ('New customer')");
            EXPECT_EQ(db.Int("SELECT sort_id FROM labels"), 0);
        }
        // The unique indexes are real: a second jid row with the same raw string is refused.
        db.Exec("INSERT INTO jid (raw_string) VALUES ('1@s.whatsapp.net')");
        EXPECT_NE(sqlite3_exec(db.handle(), "INSERT INTO jid (raw_string) VALUES ('1@s.whatsapp.net')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
}

// Set against the app's own 2021 store: a reply's quote is read from
// "message_quoted", which the written store holds column for column; the chat
// and missed-call tables have every column of the app's (which its chat_view
// reads); the store carries the app's indexes of its tables (28, 29 with
// Business labels) and its views over them; and the side tables readers join
// are there in the app's texts, so that a reader that picks its schema by the
// legacy "messages" table reads the newer one, the message in it.
TEST(AndroidSchema, TablesIndexesAndViewsAreTheAppsOwn) {
    REQUIRE_MANIFEST_SCHEMA();
    const fs::path schema = RealFixture("android-msgstore-2021.schema.sql");
    if (FixturesDir().empty() || !fs::exists(schema)) GTEST_SKIP() << "the real Android schema is not present";
    TempDir dir;
    StoreFromSqlFile(dir / "real.db", schema);
    Db real(dir / "real.db", true);
    for (bool business : {false, true}) {
        SCOPED_TRACE(business ? "business" : "whatsapp");
        TempDir conversion;
        const fs::path path = WriteThroughTheConversion(conversion, business);
        Db written(path, true);
        const std::string columns =
            "SELECT name, type, \"notnull\", pk FROM pragma_table_info('message_quoted') ORDER BY cid";
        ASSERT_FALSE(real.Rows(columns).empty());
        EXPECT_EQ(written.Rows(columns), real.Rows(columns));
        for (const char* table : {"chat", "missed_call_logs"}) {
            const std::string byName = std::string("SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk FROM "
                                                   "pragma_table_info('") + table + "') ORDER BY name";
            EXPECT_EQ(written.Rows(byName), real.Rows(byName)) << table;
        }
        EXPECT_EQ(ExpectAppIndexesAndViews(path), business ? 29u : 28u);
        ExpectOpenReadersReadEvery(path, false, 1);
    }
}

// The reader the written stores are checked with reads a store the app itself
// wrote: the real 2021 store, whose history is in "messages", in the old
// schema, every one of its 42 messages once.
TEST(AndroidSchema, TheOpenReadersQueryReadsTheAppsOwnStore) {
    if (!HasRealFixtures({"android-msgstore-2021.schema.sql", "android-msgstore-2021.data.sql"}))
        GTEST_SKIP() << "the real Android store is not present";
    TempDir dir;
    BuildReal2021Store(dir / "msgstore.db", false);
    const OpenReading reading = ReadAsOpenReaders(dir / "msgstore.db");
    EXPECT_TRUE(reading.oldSchema);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.ids.size(), 42u);
    EXPECT_EQ(reading.rows, 42u);
}
