/*
 * Wraps one prepared statement from prepare through bind, step and column reads to release.
 * Prepare enters the connection in OpenConnectionRegistry under its handle and opening ticks, and
 * Finalize asks that registry before it touches the handle, since closing the connection may have
 * freed it. The binds and the numeric column reads share `rc` with Step, so a caller who needs a
 * step's code must take it before reading columns. BindRow joins reset, bind and step into one
 * call for writers of many rows.
 */
#include "common/SQLite3Statement.h"

// The storage classes are named once, in SqlType; they are SQLite's own numbers.
static_assert(SqlType::kInteger == SQLITE_INTEGER && SqlType::kFloat == SQLITE_FLOAT &&
                  SqlType::kText == SQLITE_TEXT && SqlType::kBlob == SQLITE_BLOB && SqlType::kNull == SQLITE_NULL,
              "SqlType follows SQLite's storage classes");
static_assert(SqlOk(SQLITE_OK) && !SqlOk(SQLITE_ERROR) && !SqlOk(SQLITE_ROW) && !SqlOk(SQLITE_DONE),
              "SqlOk knows SQLite's success alone");

#include <climits>
#include <cmath>

#include "common/Logging.h"
#include "common/OpenConnectionRegistry.h"
#include "common/SQLite3Wrapper.h"
#include "common/SqliteRaw.h"

namespace {

// Float columns leave their value in `rc` as well, truncated toward zero;
// values outside 32 bits are clamped instead of being undefined.
int32_t TruncateToInt32(double value) {
    // NaN must be handled first: it fails both comparisons below and would reach the cast, which
    // is undefined for it. Otherwise 3.9 gives 3, -3.9 gives -3 and 3e9 gives 2147483647.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// SQLite can return a null name, for instance when memory runs out, and building a std::string
// from null is undefined. Inside the class the call needs the leading `::`, because the member of
// the same name hides this function.
std::string ColumnName(sqlite3_stmt* stmt, int i) {
    const char* name = sqlite3_column_name(stmt, i);
    return name ? std::string(name) : std::string();
}

}  // namespace

SqlFailure KindOfFailure(int32_t code) {
    // The low byte of an extended code is its primary code. For example 2067 (a UNIQUE violation)
    // is 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT, so it counts as kConstraint.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return SqlFailure::kNone;
    case SQLITE_CONSTRAINT:
        return SqlFailure::kConstraint;
    case SQLITE_INTERRUPT:
        return SqlFailure::kInterrupted;
    case SQLITE_FULL:
        return SqlFailure::kDiskFull;
    default:
        return SqlFailure::kOther;
    }
}

// The texts from sqlite3_errstr are managed by SQLite, so the caller must not free them. They
// describe the kind only; the details of a failure are in ErrorMessage().
const char* SqlFailureText(SqlFailure kind) {
    switch (kind) {
    case SqlFailure::kNone:
        return "";
    case SqlFailure::kConstraint:
        return sqlite3_errstr(SQLITE_CONSTRAINT);
    case SqlFailure::kInterrupted:
        return sqlite3_errstr(SQLITE_INTERRUPT);
    case SqlFailure::kDiskFull:
        return sqlite3_errstr(SQLITE_FULL);
    case SqlFailure::kOther:
        break;
    }
    return sqlite3_errstr(SQLITE_ERROR);
}

SQLite3Statement::SQLite3Statement(const std::string& sqlText) : sql(sqlText) {}

SQLite3Statement::~SQLite3Statement() { Finalize(); }

// The registry entry made at Prepare passes on together with the handle, so no registry call is
// needed. Clearing the source's `stmt` is enough to make its destructor do nothing; its `sql` is
// copied, so the source can be prepared again.
SQLite3Statement::SQLite3Statement(SQLite3Statement&& other) noexcept
    : openTicks(other.openTicks), sql(other.sql), rc(other.rc), stmt(other.stmt), db(other.db) {
    other.stmt = nullptr;
}

SQLite3Statement& SQLite3Statement::operator=(SQLite3Statement&& other) noexcept {
    // Without this test a self-assignment would finalize the very statement it is meant to keep.
    if (this == &other) return *this;
    // Must come before the fields are replaced: the release looks up the old handle by the old
    // `db` and `openTicks`.
    Finalize();
    sql = other.sql;
    stmt = other.stmt;
    db = other.db;
    openTicks = other.openTicks;
    rc = other.rc;
    other.stmt = nullptr;
    return *this;
}

int32_t SQLite3Statement::Prepare(sqlite3* connection, int64_t ticks, const char** tail) {
    // The old statement has to go while `db` and `openTicks` still name its own connection.
    if (stmt) Finalize();
    db = connection;
    openTicks = ticks;
    // sqlite3_prepare_v2 takes the length as an int, so a longer text would be narrowed to a wrong
    // length. On this path `stmt` is null and `tail` is left unwritten.
    if (sql.size() > static_cast<size_t>(INT_MAX)) {
        rc = SQLITE_TOOBIG;
        return rc;
    }
    // `tail` receives a pointer into this object's `sql`, good only while that string is unchanged
    // and alive.
    rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, tail);
    // A text with only blanks or comments prepares with SQLITE_OK but yields no handle, hence the
    // test of `stmt` and not of `rc`. Registering only real handles pairs each entry with a later
    // Finalize.
    if (db && stmt) OpenConnectionRegistry::Register(db, openTicks);
    return rc;
}

int32_t SQLite3Statement::Prepare(const SQLite3Wrapper& connection, const char** tail) {
    return Prepare(connection.Handle(), connection.openTicks, tail);
}

// Overwrites `rc` even when no statement is held, so Code() must be read before the release. A
// result other than 0 usually repeats the error of the last step; the handle is gone all the same,
// and a second call does nothing but set `rc` to 0.
int32_t SQLite3Statement::Finalize() {
    int32_t result = 0;
    if (stmt) {
        switch (OpenConnectionRegistry::Find(db, openTicks)) {
        case OpenConnectionRegistry::State::kOpen:
            // The handle is finalized first and the entry released after, so the registry knows
            // the connection for as long as the statement lives.
            result = sqlite3_finalize(stmt);
            OpenConnectionRegistry::Release(db, openTicks);
            break;
        case OpenConnectionRegistry::State::kClosed:
            // The close already finalized this handle; passing it on would free it twice.
            OpenConnectionRegistry::Release(db, openTicks);
            break;
        // With no entry for the connection only the pointer is dropped; SQLite is not called.
        case OpenConnectionRegistry::State::kAbsent:
            break;
        }
        stmt = nullptr;
    }
    rc = result;
    return result;
}

int32_t SQLite3Statement::ClearBindings() { return stmt ? sqlite3_clear_bindings(stmt) : SQLITE_OK; }

int SQLite3Statement::ColumnCount() const { return stmt ? sqlite3_column_count(stmt) : 0; }

std::string SQLite3Statement::ColumnText(int i) const {
    if (!stmt) return std::string();
    // The order matters: sqlite3_column_text may convert the value to UTF-8, and only after that
    // does sqlite3_column_bytes give the length of the converted text.
    const unsigned char* text = sqlite3_column_text(stmt, i);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
}

void SQLite3Statement::ColumnTextInto(int i, std::string& out) const {
    const unsigned char* text = stmt ? sqlite3_column_text(stmt, i) : nullptr;
    if (text)
        out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    else
        out.clear();
}

std::vector<char> SQLite3Statement::ColumnBlob(int i) const {
    return stmt ? GetStmtColumnBlob(stmt, i) : std::vector<char>();
}

std::string SQLite3Statement::ColumnName(int i) const {
    const char* name = stmt ? sqlite3_column_name(stmt, i) : nullptr;
    return name ? std::string(name) : std::string();
}

std::string SQLite3Statement::ColumnDeclType(int i) const {
    const char* type = stmt ? sqlite3_column_decltype(stmt, i) : nullptr;
    return type ? std::string(type) : std::string();
}

// The text belongs to the connection, not to this statement: a later SQLite call on the same
// connection may change it or free it. Copy it if it must last.
const char* SQLite3Statement::ErrorMessage() const {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "";
}

// The one reader behind the row functions. `typed` chooses between the setters and the Put forms,
// and `recordNull` decides whether a NULL leaves a trace. If two result columns share a name, the
// later one replaces the value of the earlier.
void SQLite3Statement::ReadValue(SQLite3Row& row, int i, bool typed, bool recordNull) {
    if (!stmt) return;
    // The type is asked before the value, because a converting read can change what
    // sqlite3_column_type reports.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
        int64_t value = sqlite3_column_int64(stmt, i);
        // Keeps the low 32 bits: 4294967301 leaves 5 in `rc`. Text, blob and NULL columns leave
        // `rc` alone.
        rc = static_cast<int32_t>(value);
        if (typed)
            row.SetInt64(::ColumnName(stmt, i), value);
        else
            row.PutInt64(::ColumnName(stmt, i), value);
        break;
    }
    case SQLITE_FLOAT: {
        double value = sqlite3_column_double(stmt, i);
        rc = TruncateToInt32(value);
        if (typed)
            row.SetDouble(::ColumnName(stmt, i), value);
        else
            row.PutDouble(::ColumnName(stmt, i), value);
        break;
    }
    case SQLITE_TEXT: {
        std::string text = GetStmtColumnText(stmt, i);
        if (typed)
            row.SetText(::ColumnName(stmt, i), text);
        else
            row.PutText(::ColumnName(stmt, i), text);
        break;
    }
    case SQLITE_BLOB: {
        // The untyped branch moves the bytes into the map, where PutBlob would copy them.
        std::vector<char> bytes = GetStmtColumnBlob(stmt, i);
        if (typed)
            row.SetBlob(::ColumnName(stmt, i), bytes);
        else
            row.blobs[::ColumnName(stmt, i)] = std::move(bytes);
        break;
    }
    case SQLITE_NULL:
        if (recordNull) row.SetNull(::ColumnName(stmt, i));
        break;
    default:
        break;
    }
}

void SQLite3Statement::FetchColumn(SQLite3Row& row, int i) { ReadValue(row, i, true, false); }
void SQLite3Statement::FetchColumnWithNull(SQLite3Row& row, int i) { ReadValue(row, i, true, true); }
void SQLite3Statement::ReadColumn(int i, SQLite3Row& row) { ReadValue(row, i, false, false); }

// A NULL column is missing from the result, which matters when the row is written back: for a = 1,
// b = NULL this row has one typed column, the one from ReadRow() has two.
SQLite3Row SQLite3Statement::GetRow() {
    SQLite3Row row;
    const int count = stmt ? sqlite3_column_count(stmt) : 0;
    for (int i = 0; i < count; ++i) FetchColumn(row, i);
    return row;
}

SQLite3Row SQLite3Statement::ReadRow() {
    SQLite3Row row;
    const int count = stmt ? sqlite3_column_count(stmt) : 0;
    for (int i = 0; i < count; ++i) FetchColumnWithNull(row, i);
    return row;
}

void SQLite3Statement::ReadRow(SQLite3Row& row) { row = ReadRow(); }

std::vector<char> SQLite3Statement::GetColumnBlob(int i) {
    return stmt ? GetStmtColumnBlob(stmt, i) : std::vector<char>();
}

// Unlike TypedInt64 this converts, so a column holding the text "12" reads as 12. A value of 101
// makes Code() look like SQLITE_DONE.
int32_t SQLite3Statement::GetColumnInt(int i) {
    rc = stmt ? sqlite3_column_int(stmt, i) : 0;
    return rc;
}

std::string SQLite3Statement::GetColumnString(int i) { return stmt ? GetStmtColumnText(stmt, i) : std::string(); }

// Compares names exactly, case included, and the first of several equal names wins. Each
// comparison builds a string, so look positions up once before a loop over rows.
int SQLite3Statement::FindColumn(const std::string& name) const {
    for (int i = 0; i < ColumnCount(); ++i)
        if (ColumnName(i) == name) return i;
    return -1;
}

void SQLite3Statement::TypedWholeText(int i, std::string& out) const {
    out.clear();
    sqlite3_value* value = TypedValue(i, SQLITE_TEXT);
    const unsigned char* text = value ? sqlite3_value_text(value) : nullptr;
    if (text) out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value)));
}

int32_t SQLite3Statement::BindBlob(int pos, const std::vector<char>& bytes, sqlite3_destructor_type destructor) {
    if (!stmt) return 0;
    // No data pointer for an empty vector: SQLite binds NULL then.
    rc = sqlite3_bind_blob64(stmt, pos, bytes.empty() ? nullptr : bytes.data(), bytes.size(), destructor);
    if (rc != SQLITE_OK)
        // Only the length: blobs hold media keys.
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind blob failed!!! pos:{%d}, val:{%zu bytes}, sqlite error message:{%s}",
                   pos, bytes.size(), ErrorMessage());
    return rc;
}

// `source` must stand on a row. Its storage class comes along with the value, so an integer stays
// an integer without a detour through a typed read.
int32_t SQLite3Statement::BindColumnOf(int pos, const SQLite3Statement& source, int column) {
    if (!stmt) return 0;
    if (!source.stmt) return BindNull(pos);
    rc = sqlite3_bind_value(stmt, pos, sqlite3_column_value(source.stmt, column));
    if (rc != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind value failed!!! pos:{%d}, sqlite error message:{%s}", pos,
                   ErrorMessage());
    return rc;
}

int32_t SQLite3Statement::BindNull(int pos) {
    if (!stmt) return 0;
    rc = sqlite3_bind_null(stmt, pos);
    if (rc != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind null failed!!! pos:{%d}, sqlite error message:{%s}", pos,
                   ErrorMessage());
    return rc;
}

// With SQLITE_STATIC SQLite keeps only the pointer, so the caller's string must stay alive and
// unchanged until the parameter is bound again or the statement is finalized.
int32_t SQLite3Statement::BindText(int pos, const std::string& text, sqlite3_destructor_type destructor,
                                   bool nullIfEmpty) {
    if (!stmt) return 0;
    // BindNull leaves its code in `rc`, which the shared check below reads; a failure on this path
    // is therefore logged twice. Without `nullIfEmpty` an empty text is bound as '', not NULL.
    if (nullIfEmpty && text.empty())
        BindNull(pos);
    else
        rc = sqlite3_bind_text64(stmt, pos, text.data(), text.size(), destructor, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        // Only the length: texts hold the messages.
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind text failed!!! pos:{%d}, val:{%zu bytes}, sqlite error message:{%s}",
                   pos, text.size(), ErrorMessage());
    return rc;
}

int32_t SQLite3Statement::BindInt64(int pos, int64_t value, const std::string& field) {
    return BindInt64(pos, value, field.c_str());
}

// `field` serves the failure line only; the position alone decides which parameter is set.
int32_t SQLite3Statement::BindInt64(int pos, int64_t value, const char* field) {
    if (!stmt) return 0;
    rc = sqlite3_bind_int64(stmt, pos, value);
    if (rc != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError,
                   "sqlite3 bind int64 failed!!! pos:{%d},field:{%s} val:{%lld}, sqlite error message:{%s}", pos,
                   field ? field : "", static_cast<long long>(value), ErrorMessage());
    return rc;
}

int32_t SQLite3Statement::BindInt(int pos, int32_t value) {
    if (!stmt) return 0;
    rc = sqlite3_bind_int(stmt, pos, value);
    if (rc != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind int failed!!! pos:{%d}, val:{%d}, sqlite error message:{%s}", pos,
                   value, ErrorMessage());
    return rc;
}

int32_t SQLite3Statement::BindDouble(int pos, double value) {
    if (!stmt) return 0;
    rc = sqlite3_bind_double(stmt, pos, value);
    if (rc != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind double failed!!! pos:{%d}, val:{%f}, sqlite error message:{%s}",
                   pos, value, ErrorMessage());
    return rc;
}

// The flag makes no difference to the stored value here: BindBlob turns an empty vector into NULL
// as well.
int32_t SQLite3Statement::BindBlobOrNull(int pos, const std::vector<char>& bytes, bool nullIfEmpty) {
    if (nullIfEmpty && bytes.empty()) return BindNull(pos);
    return BindBlob(pos, bytes, SQLITE_TRANSIENT);
}

int32_t SQLite3Statement::BindDoubleOrNull(int pos, double value, bool nullIfEmpty) {
    // A tolerance instead of a test for 0: 5e-16 becomes NULL, 1e-14 is kept. NaN fails the
    // comparison and goes on to BindDouble, where SQLite stores it as NULL.
    if (nullIfEmpty && std::fabs(value) < 1e-15) return BindNull(pos);
    return BindDouble(pos, value);
}

int32_t SQLite3Statement::BindInt64OrNull(int pos, int64_t value, bool nullIfEmpty) {
    if (nullIfEmpty && value == 0) return BindNull(pos);
    return BindInt64(pos, value, std::string());
}

int32_t SQLite3Statement::BindIntOrNull(int pos, int32_t value, bool nullIfEmpty) {
    if (nullIfEmpty && value == 0) return BindNull(pos);
    return BindInt(pos, value);
}

int32_t SQLite3Statement::BindTextOrNull(int pos, const std::string& text, bool nullIfEmpty) {
    if (nullIfEmpty && text.empty()) return BindNull(pos);
    // The flag is false because the line above has settled the question; an empty text that gets
    // here is stored as ''.
    return BindText(pos, text, SQLITE_TRANSIENT, false);
}

int32_t SQLite3Statement::BindInt64OrNullWithLog(int pos, int64_t value, bool nullIfZero) {
    if (!stmt) return 0;
    int32_t result = (nullIfZero && value == 0) ? BindNull(pos) : BindInt64(pos, value, std::string());
    if (result != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind int64 failed!!! pos:{%d}, val:{%lld}, sqlite error message:{%s}",
                   pos, static_cast<long long>(value), ErrorMessage());
    return result;
}

int32_t SQLite3Statement::BindIntOrNullWithLog(int pos, int32_t value, bool nullIfZero) {
    if (!stmt) return 0;
    int32_t result = (nullIfZero && value == 0) ? BindNull(pos) : BindInt(pos, value);
    if (result != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind int failed!!! pos:{%d}, val:{%d}, sqlite error message:{%s}", pos,
                   value, ErrorMessage());
    return result;
}

int32_t SQLite3Statement::BindTextWithDestructor(int pos, const std::string& text, sqlite3_destructor_type destructor) {
    if (!stmt) return 0;
    rc = sqlite3_bind_text64(stmt, pos, text.data(), text.size(), destructor, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        // Only the length: texts hold the messages.
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind text failed!!! pos:{%d}, val:{%zu bytes}, sqlite error message:{%s}",
                   pos, text.size(), ErrorMessage());
    return rc;
}

// Positions follow the name order of `types`: with types for "b" and "a", "a" goes to 1 and "b" to
// 2, so the statement must list its columns in that order. Each row sent through one statement
// needs the same set of names. A name too many fails with SQLITE_RANGE; with one too few the later
// values shift down, and the last parameter keeps the value of the row before, since a reset does
// not clear bindings.
int32_t SQLite3Statement::BindRow(const SQLite3Row& row, bool nullIfEmpty) {
    if (!stmt) {
        rc = SQLITE_MISUSE;
        return rc;
    }
    // The reset's code only repeats the failure of the previous step, which the
    // call that stepped has returned already. Treating it as this row's failure
    // would drop this row unseen by a writer that goes on after a failed row.
    sqlite3_reset(stmt);
    rc = SQLITE_OK;

    // Having a named empty vector lets the conditional below yield a reference, so a large blob is
    // not copied before SQLite makes its own copy.
    static const std::vector<char> kNoBytes;
    int pos = 1;
    for (const auto& [name, type] : row.types) {
        int32_t result = SQLITE_OK;
        switch (type) {
        case SqlType::kInteger:
            // A typed name without a value in its map binds 0 here, and likewise 0.0 for a float.
            result = BindInt64(pos, row.GetInt64(name), name);
            break;
        case SqlType::kFloat:
            result = BindDouble(pos, row.GetDouble(name));
            break;
        case SqlType::kText: {
            auto it = row.texts.find(name);
            // The conditional makes a temporary string that ends with this statement, so SQLite
            // must take its own copy; SQLITE_STATIC would leave it a dangling pointer.
            result = BindText(pos, it == row.texts.end() ? std::string() : it->second, SQLITE_TRANSIENT, nullIfEmpty);
            break;
        }
        case SqlType::kBlob: {
            auto it = row.blobs.find(name);
            result = BindBlob(pos, it == row.blobs.end() ? kNoBytes : it->second, SQLITE_TRANSIENT);
            break;
        }
        case SqlType::kNull:
            result = BindNull(pos);
            break;
        // An unknown type binds nothing but still uses up its position, so the columns after it
        // stay aligned.
        default:
            rc = SQLITE_OK;
            break;
        }
        // The row is given up before the step, so nothing of it is written; the next call starts
        // again with a reset. The log gets the column names only, not the values.
        if (result != SQLITE_OK) {
            std::string names;
            for (const auto& entry : row.types) names += entry.first + "  ";
            FW_LOG_RAW(LogLevel::kFlow, "\n[%s]\n", names.c_str());
            return result;
        }
        ++pos;
    }
    // A completed insert gives SQLITE_DONE (101), so this result must not be tested against 0. A
    // constraint violation shows up here, not in the binds.
    rc = sqlite3_step(stmt);
    return rc;
}

// BindRow does not use this: an empty blob in a row is stored as NULL. A writer that must keep X''
// apart from NULL has to bind that position itself.
int32_t SQLite3Statement::BindEmptyBlob(int pos) {
    if (!stmt) return 0;
    rc = sqlite3_bind_zeroblob(stmt, pos, 0);
    if (rc != SQLITE_OK)
        FW_LOG_RAW(LogLevel::kError, "sqlite3 bind blob failed!!! pos:{%d}, val:{0 bytes}, sqlite error message:{%s}",
                   pos, ErrorMessage());
    return rc;
}
