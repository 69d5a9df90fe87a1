#include "common/SQLite3Wrapper.h"

#include <cstdint>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/OpenConnectionRegistry.h"
#include "common/SqliteRaw.h"
#include "common/TextEncoding.h"

SQLite3Wrapper::SQLite3Wrapper(const std::string& dbPath) : path(dbPath) {}

SQLite3Wrapper::~SQLite3Wrapper() { Close(); }

SQLite3Wrapper::SQLite3Wrapper(SQLite3Wrapper&& other) noexcept
    : openTicks(other.openTicks), path(other.path), validUtf8Texts(other.validUtf8Texts), db(other.db), rc(other.rc) {
    other.db = nullptr;
}

SQLite3Wrapper& SQLite3Wrapper::operator=(SQLite3Wrapper&& other) noexcept {
    if (this == &other) return *this;
    Close();
    db = other.db;
    path = other.path;
    validUtf8Texts = other.validUtf8Texts;
    openTicks = other.openTicks;
    other.db = nullptr;
    return *this;
}

namespace {

// SQLite's name of the UTF-16 text encoding in this machine's byte order.
const char* NativeUtf16Encoding() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1 ? "UTF-16le" : "UTF-16be";
}

}  // namespace

int32_t SQLite3Wrapper::Open() {
    // Opening over a held connection would leak it and its pending statements.
    if (db && Close() != SQLITE_OK) return rc;
    // The path goes the way a UTF-16 open would take it (bytes that are not
    // UTF-8 left out), and a store created here gets the UTF-16 text encoding
    // of the machine's byte order, as a UTF-16 open gives it; an existing
    // store keeps its own. The connection serves one request on one thread,
    // so it goes without a lock of its own, which SQLite would otherwise take
    // around every bind, step and column read of a million-row write.
    const std::string openPath = Utf16ToUtf8(Utf8ToUtf16SkipInvalid(path));
    int result = sqlite3_open_v2(openPath.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    WatchForInterrupt(db);
    if (result == SQLITE_OK) {
        // Only a store without a schema takes it; an unreadable file fails
        // here as it would at its first statement, which then reports it.
        const std::string encoding = std::string("PRAGMA encoding = '") + NativeUtf16Encoding() + "'";
        sqlite3_exec(db, encoding.c_str(), nullptr, nullptr, nullptr);
    }
    openTicks = OpenConnectionRegistry::NextOpenTicks();
    rc = result;
    return rc;
}

int32_t SQLite3Wrapper::OpenOutput() {
    if (db && Close() != SQLITE_OK) return rc;
    // The names Open gives SQLite, whose logs take the store's name.
    const std::string openPath = Utf16ToUtf8(Utf8ToUtf16SkipInvalid(path));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (!RemoveLinkAtOutputPath(openPath + suffix)) {
            rc = SQLITE_CANTOPEN;
            return rc;
        }
    }
    return Open();
}

int32_t SQLite3Wrapper::OpenReadOnly() {
    if (db && Close() != SQLITE_OK) return rc;
    const int result = OpenSqliteSourceReadOnly(path, &db);
    openTicks = OpenConnectionRegistry::NextOpenTicks();
    rc = result;
    return rc;
}

int32_t SQLite3Wrapper::OpenReadOnly(const std::string& storePath) {
    if (db && Close() != SQLITE_OK) return rc;
    path = storePath;
    return OpenReadOnly();
}

int32_t SQLite3Wrapper::Close() {
    if (!db) {
        rc = SQLITE_OK;
        return rc;
    }
    int32_t outcome = sqlite3_close(db);
    if (outcome == SQLITE_BUSY) {
        // Statements still pending: finalize them all, then close again. Their
        // objects learn from the registry that the handles are gone.
        while (sqlite3_stmt* pending = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(pending);
        outcome = sqlite3_close(db);
    }
    // Marked even when the close failed: the pending handles are finalized either way.
    OpenConnectionRegistry::MarkClosed(db, openTicks);
    if (outcome == SQLITE_OK) db = nullptr;
    rc = outcome;
    return rc;
}

int32_t SQLite3Wrapper::CopyStoreTo(SQLite3Wrapper& target, int pagesPerStep,
                                   const std::function<bool()>& keepGoing) {
    if (!db || !target.db) {
        rc = SQLITE_MISUSE;
        return rc;
    }
    sqlite3_backup* copy = sqlite3_backup_init(target.db, "main", db, "main");
    if (!copy) {
        rc = sqlite3_errcode(target.db);
        return rc;
    }
    int step = SQLITE_OK;
    while (step == SQLITE_OK) {
        if (keepGoing && !keepGoing()) {
            sqlite3_backup_finish(copy);
            rc = SQLITE_INTERRUPT;
            return rc;
        }
        step = sqlite3_backup_step(copy, pagesPerStep);
    }
    const int finished = sqlite3_backup_finish(copy);
    rc = step == SQLITE_DONE ? finished : step;
    return rc;
}

std::string SQLite3Wrapper::GetErrorMessage() const {
    if (!db) return std::string();
    const char* message = sqlite3_errmsg(db);
    return message ? std::string(message) : std::string();
}

int32_t SQLite3Wrapper::BeginTransaction() {
    rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) lastFailure = rc;
    return rc;
}

int32_t SQLite3Wrapper::BeginImmediateTransaction() {
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) lastFailure = rc;
    return rc;
}

int32_t SQLite3Wrapper::Commit() {
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) lastFailure = rc;
    return rc;
}

int32_t SQLite3Wrapper::Rollback() {
    rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int64_t SQLite3Wrapper::CountRows(const std::string& table, const std::string& condition) {
    std::string sql = "SELECT COUNT(*) FROM " + table;
    if (!condition.empty()) sql += " WHERE " + condition;
    SQLite3Statement statement = CreateStatement(sql);
    if (statement.rc != SQLITE_OK) return 0;
    if (statement.Step() != SQLITE_ROW) return 0;
    return sqlite3_column_int64(statement.stmt, 0);
}

bool SQLite3Wrapper::CheckTableExistFromDb(const std::string& name) {
    return sqlhelpers_detail::CountTablesByName(db, name, "SQLite3Wrapper::CheckTableExistFromDb") != 0;
}

int32_t SQLite3Wrapper::CountTablesFromDb(const std::string& name) {
    return sqlhelpers_detail::CountTablesByName(db, name, "SQLite3Wrapper::CountTablesFromDb");
}

bool SQLite3Wrapper::KeepPrepared(SQLite3Statement& statement, const char* sql) {
    if (!db) return false;
    if (statement.db == db && statement.openTicks == openTicks) {
        if (statement.stmt) return true;
        if (statement.rc != SQLITE_OK && statement.sql == sql) return false;
    }
    statement = CreateStatement(sql);
    return statement.rc == SQLITE_OK && statement.stmt;
}

bool KeptStatement::Ready(SQLite3Wrapper& db, const char* sql, const char* name, const char* what) {
    if (db.KeepPrepared(statement, sql)) return true;
    if (name && !failureLogged) {
        failureLogged = true;
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! %s:{%s}", db.GetErrorMessage().c_str(),
                       what, sql);
    }
    return false;
}

bool SQLite3Wrapper::HasNativeUtf16Texts() {
    if (!db) return false;
    SQLite3Statement statement = CreateStatement("PRAGMA encoding");
    if (statement.rc != SQLITE_OK || statement.Step() != SQLITE_ROW) return false;
    return statement.GetColumnString(0) == NativeUtf16Encoding();
}

SQLite3Statement SQLite3Wrapper::CreateStatement(const std::string& sql) {
    SQLite3Statement statement(sql);
    statement.Prepare(db, openTicks, nullptr);
    return statement;
}

SQLite3Statement SQLite3Wrapper::PrepareInsert(const std::string& table, const SQLite3Row& row, bool orIgnore) {
    if (row.types.empty()) {
        // No column to insert: report misuse rather than prepare a malformed text.
        SQLite3Statement statement;
        statement.db = db;
        statement.openTicks = openTicks;
        statement.rc = SQLITE_MISUSE;
        return statement;
    }
    // Names are quoted: rows read from a store carry the store's own column names.
    std::string columns;
    std::string parameters;
    for (const auto& entry : row.types) {
        columns += QuoteIdentifier(entry.first) + ",";
        parameters += "?,";
    }
    columns.pop_back();
    parameters.pop_back();
    std::string sql = orIgnore ? "INSERT OR IGNORE INTO " : "INSERT INTO ";
    sql += QuoteIdentifier(table) + " (" + columns + ") VALUES (" + parameters + ")";
    SQLite3Statement statement(sql);
    statement.Prepare(db, openTicks, nullptr);
    return statement;
}

int32_t SQLite3Wrapper::ExecList(const std::vector<std::string>& sqlTexts) {
    for (const std::string& sql : sqlTexts) {
        rc = sqlite3_exec(db, sql.c_str(), &LogExecRow, nullptr, nullptr);
        if (rc != SQLITE_OK) return lastFailure = rc;
    }
    return SQLITE_OK;
}

int32_t SQLite3Wrapper::Exec(const std::string& sql) {
    rc = db ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) lastFailure = rc;
    return rc;
}

int SQLite3Wrapper::Changes() const { return db ? sqlite3_changes(db) : 0; }

int64_t SQLite3Wrapper::LastInsertRowId() const { return db ? sqlite3_last_insert_rowid(db) : 0; }

std::string SQLite3Wrapper::ErrorString(int32_t code) {
    const char* text = sqlite3_errstr(code);
    return text ? std::string(text) : std::string();
}

BorrowedConnection::BorrowedConnection(sqlite3* handle) {
    db = handle;
    // Its own tick count: its statements are told apart from those of any
    // wrapper that holds the same handle.
    openTicks = OpenConnectionRegistry::NextOpenTicks();
}

BorrowedConnection::~BorrowedConnection() {
    OpenConnectionRegistry::Erase(db, openTicks);
    db = nullptr;  // the owner closes it, not the base's destructor
}
