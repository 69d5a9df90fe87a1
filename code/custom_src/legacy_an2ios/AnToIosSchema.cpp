// The tables of the two stores the converter writes, their primary-key rows and
// the JID lookups of the row generators.
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace {

// Table name -> CREATE TABLE text of ChatStorage.sqlite: the app's own tables,
// column by column, as the statement list of the iOS store writer holds them.
std::map<std::string, std::string> ChatStorageTableSql() {
    // Builds the map by reading each statement's own text, so a table added to the writer's list
    // turns up here with no further change. The map sorts by name, which gives CreateTables its
    // order.
    std::map<std::string, std::string> tables;
    for (const std::string& sql : WhatsappIosSchema::ChatStorageStatements()) {
        // A prefix test: rfind with position 0 can match at the start alone. It passes over
        // statements of another sort, such as index creation, and is case-sensitive.
        if (sql.rfind("CREATE TABLE", 0) != 0) continue;
        DbOneTableData table;
        table.createSql = sql;
        table.ParseTableName();
        tables[table.tableName] = sql;
    }
    return tables;
}

// The label store shares its three bookkeeping tables with the chat store, so their text is copied
// from there and cannot drift apart. The label tables themselves are spelled out here.
std::map<std::string, std::string> LabelStoreTableSql() {
    std::map<std::string, std::string> tables = ChatStorageTableSql();
    std::map<std::string, std::string> labels;
    for (const char* bookkeeping : {"Z_METADATA", "Z_MODELCACHE", "Z_PRIMARYKEY"})
        labels[bookkeeping] = tables[bookkeeping];
    labels["ZWASMBLABEL"] =
        "CREATE TABLE ZWASMBLABEL ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCOLORID INTEGER, "
        "ZLABELID INTEGER, ZPREDEFINEDID INTEGER, ZNAME VARCHAR )";
    labels["ZWASMBLABELEDENTITYPROXY"] =
        "CREATE TABLE ZWASMBLABELEDENTITYPROXY ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZENTITYTYPE INTEGER, ZPROXYID INTEGER, ZDATE TIMESTAMP, ZENTITYKEY VARCHAR )";
    // The two-column primary key lets a label and a proxy be joined once; a second row with the
    // same pair is refused by SQLite.
    labels["Z_1PROXIES"] =
        "CREATE TABLE Z_1PROXIES ( Z_1LABELS INTEGER, Z_2PROXIES INTEGER, PRIMARY KEY (Z_1LABELS, Z_2PROXIES) )";
    return labels;
}

// Creates the tables in name order, each statement on its own.
uint32_t CreateTables(SQLite3Wrapper& db, const std::map<std::string, std::string>& tables, const char* caller) {
    for (const auto& entry : tables) {
        DbOneTableData ignored;
        // The first statement that fails ends the loop with its code. Tables created before it are
        // not dropped here.
        const uint32_t rc = QueryDatabase(db, entry.second, ignored);
        if (rc != ResultCode::kSuccess) {
            LogEx(kLogTag, LogLevel::kError, "%s: %d", caller, static_cast<int>(rc));
            return rc;
        }
    }
    return ResultCode::kSuccess;
}

// Writes one row per entity, replacing what the table held. Z_ENT is the entity's place in the
// list counted from 1, so the order of `entities` carries meaning and has to agree with the Z_ENT
// numbers the row generators write, such as 4 for a chat session. Z_MAX starts at 0 and is raised
// by UpdateIOSEntityMaxKey once an entity's rows exist.
uint32_t FillPrimaryKeyTable(SQLite3Wrapper& db, const std::string& createSql, const std::vector<std::string>& entities,
                             const char* caller) {
    DbOneTableData table;
    table.createSql = createSql;
    table.ParseTableName();
    table.ParseColumns();
    table.AddEmptyRows(static_cast<int32_t>(entities.size()));
    for (size_t i = 0; i < entities.size(); ++i) {
        DbOneLineData& row = table.lines[i];
        row.SetValue("Z_NAME", entities[i]);
        row.SetValue("Z_ENT", static_cast<int64_t>(i + 1));
        row.SetValue("Z_SUPER", int64_t{0});
        row.SetValue("Z_MAX", int64_t{0});
    }
    const uint32_t rc = table.WriteToTable(db, false);
    if (rc != ResultCode::kSuccess) LogEx(kLogTag, LogLevel::kError, "%s: %d", caller, static_cast<int>(rc));
    return rc;
}

// Places count from 1, and an unknown JID gives one past the end. With three JIDs the second
// answers 2 and a stranger 4, so a caller detects a miss by comparing with the list's size. Of
// equal JIDs the first wins.
int32_t PositionOf(const std::string& jid, const std::vector<std::string>& jids, const char* caller,
                   const char* what) {
    for (size_t i = 0; i < jids.size(); ++i)
        if (jids[i] == jid) return static_cast<int32_t>(i + 1);
    LogEx(kLogTag, LogLevel::kWarning, "%s: %s not found for jid(%s)", caller, what, jid.c_str());
    return static_cast<int32_t>(jids.size() + 1);
}

}  // namespace

// Has to run before the row generators: they take their table layouts from `context.tableSql`, and
// a lookup there before it is filled yields an empty text, hence a table without name or columns.
uint32_t InitIosDatabase(SQLite3Wrapper& db) {
    AnToIosContext& context = GetAnToIosContext();
    context.tableSql = ChatStorageTableSql();
    return CreateTables(db, context.tableSql, "InitIosDatabase");
}

// Fills `labelTableSql`, which GenerateIOSLabelPrimaryKeyTable reads, so this call comes first.
uint32_t InitIosLableDatabase(SQLite3Wrapper& db) {
    AnToIosContext& context = GetAnToIosContext();
    context.labelTableSql = LabelStoreTableSql();
    return CreateTables(db, context.labelTableSql, "InitIosLableDatabase");
}

uint32_t GenerateIOSPrimaryKeyTable(SQLite3Wrapper& db) {
    std::vector<std::string> entities;
    for (const WhatsappIosSchema::EntityTable& table : WhatsappIosSchema::EntityTables())
        entities.push_back(table.entity);
    return FillPrimaryKeyTable(db, GetAnToIosContext().tableSql["Z_PRIMARYKEY"], entities,
                               "GenerateIOSPrimaryKeyTable");
}

// The order gives WASMBLabel the number 1 and WASMBLabeledEntityProxy 2, the same numbers that the
// join table carries in Z_1PROXIES, Z_1LABELS and Z_2PROXIES.
uint32_t GenerateIOSLabelPrimaryKeyTable(SQLite3Wrapper& db) {
    return FillPrimaryKeyTable(db, GetAnToIosContext().labelTableSql["Z_PRIMARYKEY"],
                               {"WASMBLabel", "WASMBLabeledEntityProxy"}, "GenerateIOSLabelPrimaryKeyTable");
}

// Changes an existing row and adds none: an entity without a row in Z_PRIMARYKEY leaves the table
// as it is and still counts as success. The key table therefore has to be filled first.
uint32_t UpdateIOSDatabasePrimaryKey(SQLite3Wrapper& db, const std::string& entity, uint64_t zMax) {
    FW_LOG_AS("UpdateIOSDatabasePrimaryKey", LogLevel::kTrace, "Enter...");
    uint32_t result = ResultCode::kSuccess;
    SQLite3Statement update = db.CreateStatement("UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_NAME = ?");
    if (!SqlOk(update.Code()) || !update.IsPrepared()) {
        FW_LOG_FAIL_AS("UpdateIOSDatabasePrimaryKey", LogLevel::kWarning,
                       "sqlite statement prepare fail! error message: %s\nsql:{%s}", db.GetErrorMessage().c_str(),
                       update.GetSql().c_str());
        result = ResultCode::kPrepareFailed;
    } else if (!SqlOk(update.BindInt64(1, static_cast<int64_t>(zMax), "Z_MAX")) ||
               !SqlOk(update.BindText(2, entity)) || update.Next() != StepOutcome::kEnd) {
        FW_LOG_FAIL_AS("UpdateIOSDatabasePrimaryKey", LogLevel::kWarning,
                       "update sql fail! error message: %s\nsql:{%s}", db.GetErrorMessage().c_str(),
                       update.GetSql().c_str());
        result = ResultCode::kStepFailed;
    }
    FW_LOG_AS("UpdateIOSDatabasePrimaryKey", LogLevel::kTrace, "End return %d ...", static_cast<int>(result));
    return result;
}

// Core Data hands out new keys from Z_MAX, so it must not lie below a key in use. The largest key
// is read back instead of counting rows because keys can have gaps: rows 1 and 3 need 3, not 2. An
// empty table gives 0, and a negative key is raised to 0 before the unsigned cast.
uint32_t UpdateIOSEntityMaxKey(SQLite3Wrapper& db, const std::string& entity, const std::string& table) {
    int64_t largest = 0;
    const uint32_t rc =
        GetIntFieldValue(db, "SELECT ifnull(MAX(Z_PK), 0) FROM " + QuoteIdentifier(table), largest);
    if (rc != ResultCode::kSuccess) return rc;
    return UpdateIOSDatabasePrimaryKey(db, entity, static_cast<uint64_t>(largest < 0 ? 0 : largest));
}

// The number is a place among the chats the context holds at this moment, not a ZWACHATSESSION
// key; LookupChatSessionPk gives that one.
int32_t JidToChatId(std::string jid) {
    std::vector<std::string> jids;
    for (const AnChatRecord& chat : GetAnToIosContext().chats) jids.push_back(chat.jid);
    return PositionOf(jid, jids, "JidToChatId", "Chat");
}

// The place doubles as the group's Z_PK in ZWAGROUPINFO, so `groupList` must keep its order
// between writing the sessions and writing the group rows.
int32_t JidToGroupId(std::string jid) {
    return PositionOf(jid, GetAnToIosContext().groupList, "JidToGroupId", "Group");
}

std::string JidUserPart(const std::string& jid) { return jid.substr(0, jid.find('@')); }
