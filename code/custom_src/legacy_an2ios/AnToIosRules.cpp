// The small shared rules of the converter: times, contact cards, message status,
// file removal and two diagnostic helpers. Where the iOS store writer already
// holds a rule, the converter asks it, so both conversions write the same values.
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "common/ByteUtils.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"

namespace {

// The last Unix second the calendar conversion handles (the year 3000).
constexpr int64_t kLastConvertibleTime = 32536799999;
// Seconds from 1970-01-01 to 2001-01-01, the start of Core Data's clock.
constexpr int64_t kCoreDataEpoch = 978307200;

}  // namespace

int64_t UnixToCoreDataTime(int64_t seconds) { return seconds - kCoreDataEpoch; }

std::string FormatLocalTime(int64_t seconds, const std::string& format) {
    // Outside the calendar's range there is no local time to show: an empty text.
    if (seconds < 0 || seconds > kLastConvertibleTime) return std::string();
    return IosMessageRules::FormatLocalTime(seconds, format.c_str());
}

int32_t GetIOSMessageStatus(int64_t status, bool fromMe, bool isGroup) {
    return static_cast<int32_t>(IosMessageRules::ConvertMessageStatus(status, fromMe, isGroup));
}

std::string JoinVCardNames(const std::string& text) { return IosMessageRules::VCardNames(text); }

std::string ExtractVCards(const std::vector<char>& bytes) { return IosMessageRules::ExtractVCards(bytes); }

int32_t CountVcards(const std::string& text) { return IosMessageRules::VCardCount(text); }

bool RemoveFile(const std::string& path) {
    std::filesystem::path file;
    if (!TryMakeFsPath(path, file)) return false;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return !std::filesystem::exists(std::filesystem::symlink_status(file, ec));
}

int64_t CurrentUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

int32_t CheckDbTable(SQLite3Wrapper& db) {
    DbOneTableData tables;
    const uint32_t rc = QueryDatabase(db, "select tbl_name from sqlite_master where type = 'table'", tables);
    if (rc != ResultCode::kSuccess) {
        LogEx(kLogTag, LogLevel::kError, "%s: %d", "CheckDbTable", static_cast<int>(rc));
        return static_cast<int32_t>(rc);
    }
    std::vector<std::string> names;
    for (const DbOneLineData& row : tables.lines) {
        const DbOneFieldData* cell = nullptr;
        if (row.FindColumn("tbl_name", cell)) names.push_back(cell->text);
    }
    if (names.empty()) {
        FW_LOG_RAW(LogLevel::kFlow, "[Database is empty]");
    } else {
        FW_LOG_RAW(LogLevel::kFlow, "[%s]", JoinStrings(names, ",").c_str());
    }
    return 0;
}

int32_t AddEmptyWalEntry(const std::string& path) {
    const std::string placeholder = path + "-empty-wal";
    WriteBufferToFile({}, placeholder);
    GetAnToIosContext().mediaFiles.push_back({std::string(), placeholder, "ChatStorage.sqlite-wal"});
    return 0;
}

uint32_t AnToIosFailed(const char* name, uint32_t code) {
    LogEx(kLogTag, LogLevel::kError, "%s: %d", name, static_cast<int>(code));
    return code;
}

bool FindAnCells(const DbOneLineData& row, std::initializer_list<const char*> names,
                 std::vector<const DbOneFieldData*>& cells) {
    cells.clear();
    for (const char* name : names) {
        const DbOneFieldData* cell = nullptr;
        if (!row.FindColumn(name, cell)) return false;
        cells.push_back(cell);
    }
    return true;
}

struct AnPreparedLookups::Statements {
    struct Lookup {
        SQLite3Statement statement;
        StatementColumns columns;
    };
    SQLite3Wrapper* db = nullptr;
    std::unordered_map<std::string, Lookup> bySql;
};

namespace {

// The lookups of the one conversion that runs.
AnPreparedLookups::Statements* g_lookups = nullptr;

// The statement of `sql` on `db` prepared once while lookups are kept for that
// connection; null when they are not, or when it cannot be prepared (the plain
// query then meets the same fault and reports it as it always does).
AnPreparedLookups::Statements::Lookup* PreparedLookup(SQLite3Wrapper& db, const std::string& sql) {
    if (!g_lookups || g_lookups->db != &db) return nullptr;
    auto found = g_lookups->bySql.find(sql);
    if (found != g_lookups->bySql.end()) return &found->second;
    SQLite3Statement statement = db.CreateStatement(sql);
    if (!SqlOk(statement.Code()) || !statement.IsPrepared()) return nullptr;
    StatementColumns columns(statement);
    return &g_lookups->bySql.emplace(sql, AnPreparedLookups::Statements::Lookup{std::move(statement), std::move(columns)})
                .first->second;
}

}  // namespace

AnPreparedLookups::AnPreparedLookups(SQLite3Wrapper& db) : statements_(new Statements) {
    statements_->db = &db;
    previous_ = g_lookups;
    g_lookups = statements_.get();
}

AnPreparedLookups::~AnPreparedLookups() { g_lookups = previous_; }

uint32_t QueryAnFirstRow(SQLite3Wrapper& db, const std::string& sql, int64_t id, DbOneLineData& out) {
    AnPreparedLookups::Statements::Lookup* lookup = PreparedLookup(db, sql);
    if (!lookup) {
        DbOneTableData table;
        const uint32_t rc = QueryDatabase(db, sql, table, {id});
        if (rc == ResultCode::kSuccess && !table.lines.empty()) out = std::move(table.lines.front());
        return rc;
    }
    // As the plain query reads: every row stepped, the first kept, a step that
    // breaks off a failure (the rows read are no whole result).
    SQLite3Statement* statement = &lookup->statement;
    const auto fail = [&](uint32_t code) {
        statement->Reset();
        LogEx(kLogTag, LogLevel::kError, "%s: %s(%s)", "QueryDatabase", db.GetErrorMessage().c_str(), sql.c_str());
        return code;
    };
    statement->Reset();
    if (!BindSqlParams(*statement, {id})) return fail(ResultCode::kBindFailed);
    DbOneLineData first;
    bool found = false;
    if (const uint32_t code = ForEachRow(
            *statement,
            [&](SQLite3Statement& row) {
                if (found) return;
                ReadStatementRow(row, lookup->columns, first);
                found = true;
            },
            [&] { return fail(ResultCode::kQueryFailed); }))
        return code;
    // Done with its rows: no read lock kept on the store between two lookups.
    statement->Reset();
    if (found) out = std::move(first);
    return ResultCode::kSuccess;
}

DbOneTableData ParsedIosTable(const std::string& createSql) {
    DbOneTableData table;
    table.createSql = createSql;
    table.ParseTableName();
    table.ParseColumns();
    return table;
}

bool IsAnKindIn(int32_t kind, std::initializer_list<int32_t> kinds) {
    for (int32_t k : kinds)
        if (k == kind) return true;
    return false;
}

bool IsSameAnPerson(const AnUserRecord& a, const AnUserRecord& b) {
    return a.firstName == b.firstName && a.middleName == b.middleName && a.lastName == b.lastName && a.jid == b.jid;
}

void AppendAnField(std::vector<char>& to, char tag, const std::string& bytes) {
    to.push_back(tag);
    const std::vector<char> length = EncodeVarint(bytes.size());
    to.insert(to.end(), length.begin(), length.end());
    to.insert(to.end(), bytes.begin(), bytes.end());
}
