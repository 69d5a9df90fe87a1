// The statement lists of the iOS stores: a created ChatStorage.sqlite must carry
// exactly the tables of the app's own store, with the same CREATE texts and its
// text encoding (UTF-8), the labels store must come out UTF-16le, and both in
// WAL mode.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "TestSupport.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

using namespace testsupport;

namespace {

// Creates a store the way the drivers do: UTF-16 open, then every statement.
void CreateFromList(const fs::path& path, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open16(path.u16string().c_str(), &db), SQLITE_OK);
    for (const std::string& sql : statements) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3_close(db);
}

std::map<std::string, std::string> TableTexts(Db& db) {
    std::map<std::string, std::string> texts;
    for (auto& row : db.Rows("SELECT name, sql FROM sqlite_master WHERE type='table'")) texts[row[0]] = row[1];
    return texts;
}

}  // namespace

TEST(WhatsappIosSchema, ChatStorageMatchesTheAppsOwnStore) {
    fs::path real = RealFixture("ios15-ChatStorage.sqlite");
    if (FixturesDir().empty() || !fs::exists(real)) GTEST_SKIP() << "real iOS store not present";
    TempDir dir;
    CreateFromList(dir / "store", WhatsappIosSchema::ChatStorageStatements());

    Db created(dir / "store", true);
    Db app(CopyFixture("real/ios15-ChatStorage.sqlite", dir), true);
    std::map<std::string, std::string> ours = TableTexts(created);
    std::map<std::string, std::string> theirs = TableTexts(app);
    EXPECT_EQ(ours.size(), 18u);
    // Same table set and, table by table, the same CREATE text (hence the same
    // columns, order and declared types), in the same text encoding.
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(created.Text("PRAGMA encoding"), app.Text("PRAGMA encoding"));
    // Each entity's column list matches what the app's store reports.
    for (const auto& table : WhatsappIosSchema::EntityTables()) {
        auto columns = app.Rows(std::string("SELECT name, type FROM pragma_table_info('") + table.table + "')");
        ASSERT_EQ(columns.size(), table.columns.size()) << table.table;
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i][0], table.columns[i].name) << table.table;
            EXPECT_EQ(columns[i][1], table.columns[i].type) << table.table;
        }
    }
}

TEST(WhatsappIosSchema, CreatedStoresAreWalWithoutIndexes) {
    TempDir dir;
    CreateFromList(dir / "standard", WhatsappIosSchema::ChatStorageStatements());
    CreateFromList(dir / "business", WhatsappIosSchema::BusinessChatStorageStatements());
    CreateFromList(dir / "labels", WhatsappIosSchema::LabelsStoreStatements());
    for (const char* name : {"standard", "business", "labels"}) {
        Db db(dir / name, true);
        EXPECT_EQ(db.Text("PRAGMA encoding"), std::string(name) == "labels" ? "UTF-16le" : "UTF-8") << name;
        EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal") << name;
        EXPECT_EQ(db.Int("SELECT count(*) FROM sqlite_master WHERE type <> 'table' AND name NOT LIKE 'sqlite_autoindex%'"), 0) << name;
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok") << name;
    }
    Db standard(dir / "standard", true);
    Db business(dir / "business", true);
    EXPECT_EQ(standard.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"),
              business.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
    Db labels(dir / "labels", true);
    EXPECT_EQ(labels.Rows("SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::vector<std::string>>{
                  {"ZWASMBLABEL"}, {"ZWASMBLABELEDENTITYPROXY"}, {"Z_1PROXIES"}, {"Z_METADATA"}, {"Z_MODELCACHE"},
                  {"Z_PRIMARYKEY"}, {"sqlite_autoindex_Z_1PROXIES_1"}}));
}
