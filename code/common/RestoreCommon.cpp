/*
 * Opens stores read-only, judges whether they are whole, and runs the short prepare, bind, step
 * and finalize sequences that callers need on a raw handle or through the wrapper. A prepare on a
 * raw handle mostly goes through PrepareRaw and parameter lists go through BindSqlParams, so a
 * failure at either point ends the query before a row is read. The one piece of shared state is
 * the interrupt check: WatchForInterrupt hooks it into a connection, and SQLite then asks it while
 * statements run. Error texts are taken from the connection, so they have to be read before
 * another call on it replaces them.
 */
#include "common/RestoreCommon.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/Base64.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/TextEncoding.h"

namespace {

// Gives "" rather than null, so the result can go straight to a %s or into a std::string.
const char* MessageOf(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "";
}

// Clears *stmt first, so a caller may finalize it after any failure; finalizing a null statement
// does nothing.
int PrepareRaw(sqlite3* db, const std::string& sql, sqlite3_stmt** stmt) {
    *stmt = nullptr;
    // SQLite takes the length as an int, and a size beyond that would turn negative, which it
    // reads as "up to the first zero byte". The connection is not touched here, so its error
    // message does not tell of this refusal.
    if (sql.size() > static_cast<size_t>(INT32_MAX)) return SQLITE_TOOBIG;
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), stmt, nullptr);
}

// SQLite returns a null name when it runs out of memory, and a std::string must not be built from
// null.
std::string ColumnName(sqlite3_stmt* stmt, int i) {
    const char* name = sqlite3_column_name(stmt, i);
    return name ? std::string(name) : std::string();
}

const char* const kCountTablesSql = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND tbl_name = ?";

}  // namespace

// Binds the list in order from position 1, as SQLite counts: {7, "a"} gives ?1 = 7 and ?2 = 'a'.
// It stops at the first failure and leaves the earlier values bound. A list longer than the
// statement's parameters fails with a range error, while a shorter one leaves the rest as they
// were, NULL on a fresh statement.
bool BindSqlParams(sqlite3_stmt* stmt, const SqlParams& parameters) {
    int pos = 1;
    for (const SqlParam& parameter : parameters) {
        int result;
        if (const int64_t* number = std::get_if<int64_t>(&parameter)) {
            result = sqlite3_bind_int64(stmt, pos, *number);
        } else {
            const std::string& text = std::get<std::string>(parameter);
            // SQLITE_TRANSIENT has SQLite copy the text, so the parameter list may go away before
            // the statement is stepped.
            result = sqlite3_bind_text64(stmt, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (result != SQLITE_OK) return false;
        ++pos;
    }
    return true;
}


// Doubles each quote inside the name, so that it cannot end the identifier early: a"b becomes
// "a""b".
std::string QuoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Compares the first 16 bytes, the closing zero included, with the header of an SQLite 3 file. A
// file shorter than that, an empty one too, answers false, as does a path that cannot be converted
// or read. Nothing after the header is looked at.
bool IsSqliteFile(const std::string& path) {
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    try {
        const std::filesystem::path file = std::filesystem::u8path(path);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return false;
        std::ifstream in(file, std::ios::binary);
        char header[16] = {};
        if (!in.read(header, sizeof header)) return false;
        return std::memcmp(header, kHeader, sizeof header) == 0;
    } catch (...) {
        return false;
    }
}

const char* SourceStoreProblem(SQLite3Wrapper& db, const std::string& path) {
    SQLite3Statement schema = db.CreateStatement("SELECT name FROM sqlite_master");
    // A statement that prepared starts as if on a row, so the loop below takes its first step; one
    // that did not prepare skips the loop and fails the test after it.
    int step = schema.Code() == SQLITE_OK ? SQLITE_ROW : schema.Code();
    while (step == SQLITE_ROW) step = schema.Step();
    if (step != SQLITE_DONE) return "its schema cannot be read";
    int64_t pages = 0;
    int64_t pageSize = 0;
    if (GetIntFieldValue(db, "PRAGMA page_count", pages) != ResultCode::kSuccess ||
        GetIntFieldValue(db, "PRAGMA page_size", pageSize) != ResultCode::kSuccess)
        return "its size cannot be read";
    try {
        std::error_code ec;
        const auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
        if (ec) return "its size cannot be read";
        // With a log beside the store the page count may include pages that are still only in the
        // log, so the file may rightly be shorter than the count says.
        if (std::filesystem::exists(std::filesystem::u8path(path + "-wal"), ec)) return nullptr;
        // Ten pages of 4096 bytes need 40960 bytes, so a file of 36864 is reported. A longer file
        // passes. The product is taken in 64 bits, as a large store exceeds 32.
        if (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) > size) return "the file is cut short";
    } catch (...) {
        return "its size cannot be read";
    }
    return nullptr;
}

// Builds the "file:" form that lets open parameters follow the path. Bytes outside the plain set
// are percent-encoded, among them '?', '#' and '%', which would otherwise start the query, start a
// fragment or be read as an escape.
std::string SqliteFileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file:";
#if defined(_WIN32)
    // A drive letter needs a slash in front to be an absolute URI path: "C:\a b.db" becomes
    // "file:/C:/a%20b.db".
    if (path.size() >= 2 && path[1] == ':') uri += '/';
#endif
    // A path that starts with two separators (a network share, "\\server\share\...",
    // on the field platform) would hand SQLite the server as the URI's authority,
    // which it refuses; an empty authority in front keeps the whole path a path.
    auto separator = [](char c) {
#if defined(_WIN32)
        if (c == '\\') return true;
#endif
        return c == '/';
    };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) uri += "//";
    // Taken as unsigned, since a UTF-8 byte above 127 could be negative as a char and would then
    // index outside the hex digits below.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
#if defined(_WIN32)
        if (c == '\\') {
            uri.push_back('/');
            continue;
        }
        plain = plain || c == ':';
#endif
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

namespace {

// Shared by every watched connection and read at each progress call, so setting it also reaches
// connections opened earlier. Null means no statement is interrupted.
bool (*g_interruptCheck)() = nullptr;

// A nonzero answer makes SQLite break off the running statement with SQLITE_INTERRUPT.
int InterruptWhenAsked(void*) { return g_interruptCheck && g_interruptCheck() ? 1 : 0; }

}  // namespace

void SetSqliteInterruptCheck(bool (*check)()) { g_interruptCheck = check; }

// Has SQLite call the check about every 10,000 virtual machine steps. A connection holds a single
// progress handler, so this replaces whatever was set before.
void WatchForInterrupt(sqlite3* db) {
    if (db) sqlite3_progress_handler(db, 10000, &InterruptWhenAsked, nullptr);
}

// Chooses between two ways to open by what lies beside the store. SQLite usually hands back a
// connection even when the open fails, to carry the error, so the caller has to close *db whatever
// the result.
int OpenSqliteSourceReadOnly(const std::string& path, sqlite3** db) {
    *db = nullptr;
    bool journalBeside = false;
    try {
        std::error_code ec;
        journalBeside = std::filesystem::exists(std::filesystem::u8path(path + "-wal"), ec) ||
                        std::filesystem::exists(std::filesystem::u8path(path + "-journal"), ec);
    } catch (...) {
        journalBeside = true;  // cannot tell: take the open that reads a journal
    }
    // A source connection serves one request on one thread, so it goes without
    // a lock of its own: SQLite would take it around every column read, bind
    // and step, several times per message read.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    int result;
    if (journalBeside) {
        result = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    } else {
        // immutable=1 tells SQLite that the file cannot change, so it takes no locks and looks for
        // no journal. That is why this form is used only when no journal was found: its contents
        // would be ignored.
        const std::string uri = SqliteFileUri(path) + "?mode=ro&immutable=1";
        result = sqlite3_open_v2(uri.c_str(), db, flags | SQLITE_OPEN_URI, nullptr);
    }
    WatchForInterrupt(*db);
    return result;
}

// An empty vector is passed as a null pointer, which SQLite binds as NULL, so it becomes NULL
// whichever way nullIfEmpty is set. TryBindBase64BlobOrNull differs here.
int BindBlobOrNull(sqlite3_stmt* stmt, int pos, const std::vector<char>& bytes, bool nullIfEmpty) {
    if (nullIfEmpty && bytes.empty()) return sqlite3_bind_null(stmt, pos);
    return sqlite3_bind_blob64(stmt, pos, bytes.empty() ? nullptr : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// Counts values within 1e-15 of zero as empty, so 1e-16 becomes NULL here, while
// TryBindDoubleOrNull gives up only an exact zero.
int BindDoubleOrNull(sqlite3_stmt* stmt, int pos, double value, bool nullIfEmpty) {
    if (nullIfEmpty && std::fabs(value) < 1e-15) return sqlite3_bind_null(stmt, pos);
    return sqlite3_bind_double(stmt, pos, value);
}

int BindInt64OrNull(sqlite3_stmt* stmt, int pos, int64_t value, bool nullIfEmpty) {
    if (nullIfEmpty && value == 0) return sqlite3_bind_null(stmt, pos);
    return sqlite3_bind_int64(stmt, pos, value);
}

int BindIntOrNull(sqlite3_stmt* stmt, int pos, int32_t value, bool nullIfEmpty) {
    if (nullIfEmpty && value == 0) return sqlite3_bind_null(stmt, pos);
    return sqlite3_bind_int(stmt, pos, value);
}

// The length is passed along, so text with a zero character inside is bound whole. With
// nullIfEmpty off, empty text is stored as '' and not as NULL.
int BindTextOrNull(sqlite3_stmt* stmt, int pos, const std::string& text, bool nullIfEmpty) {
    if (nullIfEmpty && text.empty()) return sqlite3_bind_null(stmt, pos);
    return sqlite3_bind_text64(stmt, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The emptiness test looks at the encoded text, not at the decoded bytes: text that is not empty
// but decodes to nothing is bound as a zero-length blob even with nullIfEmpty set.
bool TryBindBase64BlobOrNull(const std::string& base64, int pos, sqlite3_stmt* stmt, bool nullIfEmpty) {
    if (nullIfEmpty && base64.empty()) return sqlite3_bind_null(stmt, pos) == SQLITE_OK;
    const std::string bytes = Base64Decode(base64);
    // data() is never null, so no bytes bind as a zero-length blob, not NULL.
    return sqlite3_bind_blob64(stmt, pos, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool TryBindDoubleOrNull(double value, int pos, sqlite3_stmt* stmt, bool nullIfEmpty) {
    if (nullIfEmpty && value == 0.0) return sqlite3_bind_null(stmt, pos) == SQLITE_OK;
    return sqlite3_bind_double(stmt, pos, value) == SQLITE_OK;
}

bool TryBindInt64OrNull(int64_t value, int pos, sqlite3_stmt* stmt, bool nullIfEmpty) {
    if (nullIfEmpty && value == 0) return sqlite3_bind_null(stmt, pos) == SQLITE_OK;
    return sqlite3_bind_int64(stmt, pos, value) == SQLITE_OK;
}

bool TryBindTextOrNull(const std::string& text, int pos, sqlite3_stmt* stmt, bool nullIfEmpty) {
    return BindTextOrNull(stmt, pos, text, nullIfEmpty) == SQLITE_OK;
}

// Fills positions from `first` up to but not including `end`, and stops at whichever runs out
// first. With first 2, end 5 and values {7, 9}, ?2 is 7, ?3 is 9 and ?4 is left alone; the answer
// is still true. Values beyond the range are dropped without a sign.
bool BindIntList(int first, int end, const std::vector<int32_t>& values, sqlite3_stmt* stmt) {
    size_t index = 0;
    for (int pos = first; pos < end && index < values.size(); ++pos, ++index)
        if (sqlite3_bind_int(stmt, pos, values[index]) != SQLITE_OK) return false;
    return true;
}

// Walks the range as BindIntList does. An empty string is bound as NULL, which equals nothing in
// SQL, so in an IN list it matches no row.
bool BindTextList(int first, int end, const std::vector<std::string>& values, sqlite3_stmt* stmt) {
    size_t index = 0;
    for (int pos = first; pos < end && index < values.size(); ++pos, ++index)
        if (BindTextOrNull(stmt, pos, values[index], true) != SQLITE_OK) return false;
    return true;
}

bool CheckIsFieldExist(sqlite3* db, const std::string& table, const std::string& field) {
    const std::string sql = "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?";
    sqlite3_stmt* stmt = nullptr;
    if (PrepareRaw(db, sql, &stmt) != SQLITE_OK) {
        FW_LOG_AS("CheckIsFieldExist", LogLevel::kWarning, "Query failed! sql:{%s}, Sqlite3 error message:{%s}",
                  sql.c_str(), MessageOf(db));
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_bind_text64(stmt, 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text64(stmt, 2, field.data(), field.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return count != 0;
}

namespace sqlhelpers_detail {

// Counts tables only, not views, and compares the name with regard to case. A failure counts as 0,
// so callers cannot tell it from a missing table except by the log line, which a failed prepare
// writes under `caller`.
int32_t CountTablesByName(sqlite3* db, const std::string& name, const char* caller) {
    const std::string sql = kCountTablesSql;
    sqlite3_stmt* stmt = nullptr;
    if (PrepareRaw(db, sql, &stmt) != SQLITE_OK) {
        FW_LOG_AS(caller, LogLevel::kWarning, "Query failed! sql:{%s}, Sqlite3 error message:{%s}", sql.c_str(),
                  MessageOf(db));
        sqlite3_finalize(stmt);
        return 0;
    }
    sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return count;
}

}  // namespace sqlhelpers_detail

bool CheckIsTableExist(sqlite3* db, const std::string& name) {
    return sqlhelpers_detail::CountTablesByName(db, name, "CheckIsTableExist") != 0;
}

bool CheckIsTableExist(SQLite3Wrapper& db, const std::string& name) {
    SQLite3Statement statement = db.CreateStatement(kCountTablesSql);
    if (statement.Code() != SQLITE_OK) {
        FW_LOG_AS("CheckIsTableExist", LogLevel::kWarning, "Query failed! sql:{%s}, Sqlite3 error message:{%s}",
                  statement.sql.c_str(), GetSqliteErrorMessage(db).c_str());
        return false;
    }
    statement.BindText(1, name, SQLITE_TRANSIENT, false);
    // A step that fails reads as "no such table" here and leaves no log line.
    if (statement.Step() != SQLITE_ROW) return false;
    return sqlite3_column_int(statement.Handle(), 0) != 0;
}

uint32_t GetIntFieldValue(SQLite3Wrapper& db, const std::string& sql, int64_t& out, const SqlParams& parameters) {
    SQLite3Statement statement = db.CreateStatement(sql);
    if (statement.Code() != SQLITE_OK) {
        FW_LOG_AS("GetIntFieldValue", LogLevel::kWarning, "Prepare stmt failed! sql:{%s}, Sqlite3 error message:{%s}",
                  sql.c_str(), GetSqliteErrorMessage(db).c_str());
        return ResultCode::kPrepareFailed;
    }
    if (!BindSqlParams(statement.Handle(), parameters)) return ResultCode::kBindFailed;
    const int step = statement.Step();
    if (step == SQLITE_ROW || step == SQLITE_DONE) {
        // A first column that is NULL also reads as 0, so the caller cannot tell it from a stored
        // zero or from no row at all.
        out = step == SQLITE_ROW ? sqlite3_column_int64(statement.Handle(), 0) : 0;
        return ResultCode::kSuccess;
    }
    FW_LOG_AS("GetIntFieldValue", LogLevel::kWarning, "Query failed! sql:{%s}, Sqlite3 error message:{%s}", sql.c_str(),
              GetSqliteErrorMessage(db).c_str());
    return ResultCode::kQueryFailed;
}

// Follows the wrapper form above step by step, but logs only a failed prepare; bind and step
// failures show in the code alone. Each way out finalizes the statement, and the connection stays
// the caller's.
uint32_t GetIntFieldValue(sqlite3* db, const std::string& sql, int64_t& out, const SqlParams& parameters) {
    sqlite3_stmt* stmt = nullptr;
    if (PrepareRaw(db, sql, &stmt) != SQLITE_OK) {
        FW_LOG_FAIL_AS("GetIntFieldValue", LogLevel::kError, "Sqlite statement prepare fail! Error message: {%s}",
                       MessageOf(db));
        CloseSqliteHandle(nullptr, stmt);
        return ResultCode::kPrepareFailed;
    }
    if (!BindSqlParams(stmt, parameters)) {
        sqlite3_finalize(stmt);
        return ResultCode::kBindFailed;
    }
    const int step = sqlite3_step(stmt);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        sqlite3_finalize(stmt);
        return ResultCode::kQueryFailed;
    }
    out = step == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return ResultCode::kSuccess;
}

// Logs nothing, so the code is the only sign of a failure. All paths meet at one finalize.
uint32_t GetIntValueBySql(sqlite3* db, const std::string& sql, int32_t& out, const SqlParams& parameters) {
    sqlite3_stmt* stmt = nullptr;
    uint32_t code;
    if (PrepareRaw(db, sql, &stmt) != SQLITE_OK) {
        code = ResultCode::kPrepareFailed;
    } else if (!BindSqlParams(stmt, parameters)) {
        code = ResultCode::kBindFailed;
    } else {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW || step == SQLITE_DONE) {
            // sqlite3_column_int keeps the low 32 bits: 4294967297 would come out as 1. Larger
            // numbers belong with GetIntFieldValue.
            out = step == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
            code = ResultCode::kSuccess;
        } else {
            code = ResultCode::kQueryFailed;
        }
    }
    CloseSqliteHandle(nullptr, stmt);
    return code;
}

// Either argument may be null; with a null `db` this only finalizes the statement. The result
// mixes two kinds of code: the library's kCloseFailed when the close fails, else what
// sqlite3_finalize gave, which is the error of the statement's last step.
int CloseSqliteHandle(sqlite3* db, sqlite3_stmt* stmt) {
    const int provisional = stmt ? sqlite3_finalize(stmt) : SQLITE_OK;
    if (!db) return provisional;
    int closed = sqlite3_close(db);
    // sqlite3_close refuses while statements are open. Finalizing one takes it off the
    // connection's list, so asking for the first again and again empties it. Statement pointers
    // still held elsewhere are invalid afterwards.
    if (closed == SQLITE_BUSY) {
        while (sqlite3_stmt* pending = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(pending);
        closed = sqlite3_close(db);
    }
    // Any failing close is reported, not only one that stayed busy.
    if (closed != SQLITE_OK) {
        // A connection whose close failed is still open, so its message can be read here.
        FW_LOG_RAW(LogLevel::kError, "sqlite close error, error meesage:{%s}", MessageOf(db));
        return static_cast<int>(ResultCode::kCloseFailed);
    }
    return provisional;
}

// Reads the connection's current error, so it must be called before anything else runs on `db`.
uint32_t LogPrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql, const char* what) {
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! %s:{%s}", db.GetErrorMessage().c_str(), what,
                   sql.c_str());
    return ResultCode::kPrepareFailed;
}

uint32_t LogQueryFailed(const char* name, SQLite3Wrapper& db, const char* what) {
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! %s", db.GetErrorMessage().c_str(), what);
    return ResultCode::kQueryFailed;
}

uint32_t LogBindFailed(const char* name) {
    FW_LOG_AS(name, LogLevel::kError, "Bind args failed!!!");
    return ResultCode::kBindFailed;
}

// `out` is replaced even when the answer is false.
bool PrepareOrLog(SQLite3Wrapper& db, const std::string& sql, const std::string& name, SQLite3Statement& out,
                  const char* what) {
    out = db.CreateStatement(sql);
    // SQLite prepares empty or comment-only SQL with success but no statement, so the handle is
    // tested as well as the code.
    if (out.Code() == SQLITE_OK && out.Handle()) return true;
    LogPrepareFailed(name.c_str(), db, sql, what);
    return false;
}

bool SetJournalMode(sqlite3* db, const char* mode) {
    if (!db || !mode) return false;
    const std::string sql = std::string("PRAGMA journal_mode=") + mode;
    sqlite3_stmt* stmt = nullptr;
    bool set = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* now = sqlite3_column_text(stmt, 0);
        set = now && sqlite3_stricmp(reinterpret_cast<const char*>(now), mode) == 0;
    }
    // Comes after the comparison because `now` points into memory the statement owns.
    sqlite3_finalize(stmt);
    return set;
}

uint32_t CreateEmptyWalFile(const std::string& dbPath) {
    // Named the way the store's own connection names its log (bytes that are
    // not UTF-8 left out), and made afresh: never through a link planted there.
    const std::string name = Utf16ToUtf8(Utf8ToUtf16SkipInvalid(dbPath + "-wal"));
    return WriteOutputFile(name, nullptr, 0) ? ResultCode::kSuccess : ResultCode::kWalCreateFailed;
}

// Has the shape of a sqlite3_exec row callback, where any answer but 0 would abort the statement.
// An SQL NULL arrives as a null pointer and is printed as the word NULL.
int LogExecRow(void* /*unused*/, int columnCount, char** values, char** names) {
    for (int i = 0; i < columnCount; ++i)
        FW_LOG_RAW(LogLevel::kFlow, "%s = %s\n", names && names[i] ? names[i] : "",
                   values && values[i] ? values[i] : "NULL");
    return 0;
}

std::string GetSqliteErrorMessage(const SQLite3Wrapper& db) { return db.GetErrorMessage(); }

std::string GetSqliteErrorMessage(sqlite3* db) { return MessageOf(db); }

// Copies the bytes, since SQLite's pointer lasts only until the statement moves on. NULL and a
// zero-length blob both come back as an empty vector.
std::vector<char> GetStmtColumnBlob(sqlite3_stmt* stmt, int i) {
    if (!stmt) return {};
    const char* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
    const int length = sqlite3_column_bytes(stmt, i);
    if (!data || length <= 0) return {};
    return std::vector<char>(data, data + length);
}

std::string GetStmtColumnText(sqlite3_stmt* stmt, int i) {
    if (!stmt) return std::string();
    // Whole, by its byte count: a message text may hold a zero character, and
    // what follows it is part of the message.
    const unsigned char* text = sqlite3_column_text(stmt, i);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                : std::string();
}

// Stores the column under its name in the form SQLite holds it. A NULL adds no entry, so a name
// missing from the row is how a reader learns of it, while an empty blob does leave an empty
// entry.
void ReadStmtColumn(sqlite3_stmt* stmt, int i, SQLite3Row& row) {
    if (!stmt) return;
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        row.PutInt64(ColumnName(stmt, i), sqlite3_column_int64(stmt, i));
        break;
    case SQLITE_FLOAT:
        row.PutDouble(ColumnName(stmt, i), sqlite3_column_double(stmt, i));
        break;
    case SQLITE_TEXT:
        row.PutText(ColumnName(stmt, i), GetStmtColumnText(stmt, i));
        break;
    case SQLITE_BLOB:
        row.blobs[ColumnName(stmt, i)] = GetStmtColumnBlob(stmt, i);
        break;
    default:
        break;
    }
}

// Every way of failing returns some text other than "ok", so a caller need only compare with that
// word. The argument 1 stops the check at the first problem.
std::string QuickCheckStore(SQLite3Wrapper& db) {
    SQLite3Statement check = db.CreateStatement("PRAGMA quick_check(1)");
    if (check.Code() != SQLITE_OK) return db.GetErrorMessage();
    if (check.Step() != SQLITE_ROW) return db.GetErrorMessage();
    return check.GetColumnString(0);
}

namespace {

// What the progress callback needs, passed through SQLite as a plain pointer. It refers to the
// caller's function without owning it, so it is good only while the check runs.
struct CheckSteps {
    const std::function<void(int64_t)>* onSteps;
    int64_t steps = 0;
};

// Adds one before reporting, so a check of about 25,000 steps reports 1 and then 2. It also asks
// the interrupt check, as it stands in for the handler that normally does. The function it calls
// must not throw, since it runs inside SQLite's C code.
int CountCheckSteps(void* context) {
    auto* counted = static_cast<CheckSteps*>(context);
    (*counted->onSteps)(++counted->steps);
    return InterruptWhenAsked(nullptr);
}

}  // namespace

std::string QuickCheckStore(SQLite3Wrapper& db, const std::function<void(int64_t steps)>& onSteps) {
    // With nobody to tell, or no open connection to hook into, the plain check gives the result.
    if (!onSteps || !db.IsOpen()) return QuickCheckStore(db);
    CheckSteps counted{&onSteps};
    sqlite3_progress_handler(db.Handle(), 10000, &CountCheckSteps, &counted);
    const std::string result = QuickCheckStore(db);
    // Back to the watch every connection has.
    WatchForInterrupt(db.Handle());
    return result;
}
