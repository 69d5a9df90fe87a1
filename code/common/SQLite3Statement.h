// One prepared SQLite statement, released when the object ends.
//
// The statement remembers its connection and that connection's opening tick
// count; on release it asks OpenConnectionRegistry whether the connection was
// closed meanwhile (closing finalizes every pending statement), and only
// finalizes a handle whose connection is still open.
//
// A walk over rows goes through ForEachRow (RestoreCommon.h); a single step
// through Next(), which gives the library's StepOutcome. Step() gives SQLite's
// own code, for this layer and the callers not yet moved to Next(). The
// integer and float column readers leave the value they read in Code() too,
// narrowed to 32 bits.
//
// SQLite's header stays included here: the column readers called for every
// column of every message are defined in this header, so that they cost what
// the SQLite calls cost. Code outside code/common names none of its
// constants (the layer_rules test reads the subsystem files themselves).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SqlOutcome.h"

class SQLite3Wrapper;

class SQLite3Statement {
public:
    int64_t openTicks = 0;
    std::string sql;

    SQLite3Statement() = default;
    explicit SQLite3Statement(const std::string& sql);
    ~SQLite3Statement();
    SQLite3Statement(const SQLite3Statement&) = delete;
    SQLite3Statement& operator=(const SQLite3Statement&) = delete;
    SQLite3Statement(SQLite3Statement&& other) noexcept;
    // Finalizes what this object holds, then takes the other's statement.
    SQLite3Statement& operator=(SQLite3Statement&& other) noexcept;

    // Prepares `sql` on `db`; enters the connection in the registry first.
    // A statement already held is released first. Returns and stores the code.
    int32_t Prepare(sqlite3* db, int64_t openTicks, const char** tail = nullptr);
    // The same on the wrapper's connection.
    int32_t Prepare(const SQLite3Wrapper& db, const char** tail = nullptr);
    // Releases the statement under the registry rules; 0 or sqlite3_finalize's code.
    int32_t Finalize();
    std::string GetSql() const { return sql; }
    // Whether a statement is held (prepared, and not finalized since).
    bool IsPrepared() const { return stmt != nullptr; }
    // SQLite's code of the last prepare, step, bind or numeric column read.
    int32_t Code() const { return rc; }
    // The code a failure line prints for this statement's last failure: Code(),
    // or SQLite's generic error when the failure left none (no statement could
    // be made: a closed connection, a text that holds no statement).
    int32_t FailureCode() const { return rc != SQLITE_OK ? rc : SQLITE_ERROR; }
    // The raw statement, for this layer's routines over raw handles only.
    sqlite3_stmt* Handle() const { return stmt; }
    // sqlite3_step into `rc`; SQLITE_MISUSE without a handle.
    int32_t Step() {
        rc = stmt ? sqlite3_step(stmt) : SQLITE_MISUSE;
        return rc;
    }
    // One step as the library's outcome: kRow with a row to read, kEnd past
    // the last (or when a write has run), kFailed otherwise, without a handle
    // too; Code() keeps SQLite's code.
    StepOutcome Next() {
        const int32_t code = Step();
        if (code == SQLITE_ROW) return StepOutcome::kRow;
        return code == SQLITE_DONE ? StepOutcome::kEnd : StepOutcome::kFailed;
    }
    // The connection's text of its last failure (sqlite3_errmsg), as the
    // wrapper's GetErrorMessage gives it; empty without a connection.
    std::string GetErrorMessage() const { return ErrorMessage(); }
    // Back to before the first row, bindings kept: 0 or SQLite's code (the
    // code of a failed step before it, too). 0 without a handle.
    int32_t Reset() { return stmt ? sqlite3_reset(stmt) : SQLITE_OK; }
    // Every parameter back to NULL.
    int32_t ClearBindings();

    // Positional reads of the current row, for loops over many rows that build
    // no SQLite3Row (columns count from 0). Without a handle: 0, empty, NULL.
    int ColumnCount() const;
    // The storage class: SqlType::kInteger ... SqlType::kNull. These few are
    // read for every column of every message: defined here, so they cost what
    // the SQLite calls cost.
    int32_t ColumnType(int i) const { return stmt ? sqlite3_column_type(stmt, i) : SqlType::kNull; }
    int64_t ColumnInt64(int i) const { return stmt ? sqlite3_column_int64(stmt, i) : 0; }
    double ColumnDouble(int i) const { return stmt ? sqlite3_column_double(stmt, i) : 0.0; }
    // The whole text, with any zero bytes in it; empty for NULL.
    std::string ColumnText(int i) const;
    // The same into `out`, reusing the memory it holds.
    void ColumnTextInto(int i, std::string& out) const;
    // The bytes of a blob (of any value, as SQLite gives them); empty for NULL.
    std::vector<char> ColumnBlob(int i) const;
    std::string ColumnName(int i) const;
    // The declared type of a table column; empty for an expression.
    std::string ColumnDeclType(int i) const;

    // Reading the current row (columns count from 0).
    void FetchColumn(SQLite3Row& row, int i);           // NULL adds nothing
    void FetchColumnWithNull(SQLite3Row& row, int i);   // NULL recorded as type 5
    SQLite3Row GetRow();                                // every column, FetchColumn
    SQLite3Row ReadRow();                               // every column, FetchColumnWithNull
    void ReadRow(SQLite3Row& row);                      // replaces `row` with ReadRow()
    void ReadColumn(int i, SQLite3Row& row);            // values only, no types
    std::vector<char> GetColumnBlob(int i);
    int32_t GetColumnInt(int i);
    std::string GetColumnString(int i);

    // The position of the result column named `name`, or -1.
    int FindColumn(const std::string& name) const;
    // Positional readers of the current row by SQLite3Row's rules, for readers
    // of many rows that build no row maps: a value counts only in its own
    // storage class (an integer column holding text reads 0, a text column
    // holding a number reads empty), a text ends at its first zero byte. A
    // position of -1 (a column FindColumn did not find) reads as NULL.
    // Defined here, as the column readers above, for they are called for
    // every column of every message. The column is looked up once for its
    // type and its value (each column_* call looks it up again): a statement
    // is stepped and read by one thread, and its values are read before the
    // next step.
    int64_t TypedInt64(int i) const {
        sqlite3_value* value = TypedValue(i, SQLITE_INTEGER);
        return value ? sqlite3_value_int64(value) : 0;
    }
    // Into `out`, reusing the memory it holds.
    void TypedText(int i, std::string& out) const {
        out.clear();
        sqlite3_value* value = TypedValue(i, SQLITE_TEXT);
        // Appended to the emptied text: no overlap to allow for, as an assign must.
        if (const unsigned char* text = value ? sqlite3_value_text(value) : nullptr)
            out.append(reinterpret_cast<const char*>(text));
    }
    // The whole text, zero bytes and all, as GetRow reads it (empty for any
    // other storage class), into `out`.
    void TypedWholeText(int i, std::string& out) const;

    // Binding (positions count from 1). Without a handle nothing is bound and the
    // result is 0; otherwise the SQLite code is stored in `rc`, returned, and
    // logged when it is not 0.
    int32_t BindBlob(int pos, const std::vector<char>& bytes, sqlite3_destructor_type destructor = SQLITE_TRANSIENT);
    int32_t BindNull(int pos);
    int32_t BindText(int pos, const std::string& text, sqlite3_destructor_type destructor = SQLITE_TRANSIENT,
                     bool nullIfEmpty = false);
    // BindText with SQLITE_TRANSIENT.
    int32_t BindText(int pos, const std::string& text, bool nullIfEmpty) {
        return BindText(pos, text, SQLITE_TRANSIENT, nullIfEmpty);
    }
    int32_t BindInt64(int pos, int64_t value, const std::string& field = std::string());
    // The same with the column's name as a plain text, so that a writer binding
    // a million rows builds no name per value.
    int32_t BindInt64(int pos, int64_t value, const char* field);
    int32_t BindInt(int pos, int32_t value);
    int32_t BindDouble(int pos, double value);
    // Column `column` of `source`'s current row as it is stored (its storage
    // class and bytes kept), without a handle on either side NULL.
    int32_t BindColumnOf(int pos, const SQLite3Statement& source, int column);

    // NULL instead of a value that counts as empty when `nullIfEmpty` is set: no
    // bytes, no characters, 0, or |value| < 1e-15.
    int32_t BindBlobOrNull(int pos, const std::vector<char>& bytes, bool nullIfEmpty);
    int32_t BindDoubleOrNull(int pos, double value, bool nullIfEmpty);
    int32_t BindInt64OrNull(int pos, int64_t value, bool nullIfEmpty);
    int32_t BindIntOrNull(int pos, int32_t value, bool nullIfEmpty);
    int32_t BindTextOrNull(int pos, const std::string& text, bool nullIfEmpty);
    // As the OrNull forms, with a second failure line after the inner bind's own.
    int32_t BindInt64OrNullWithLog(int pos, int64_t value, bool nullIfZero);
    int32_t BindIntOrNullWithLog(int pos, int32_t value, bool nullIfZero);
    // The text (never NULL) with the given destructor.
    int32_t BindTextWithDestructor(int pos, const std::string& text, sqlite3_destructor_type destructor);
    // BindText and BindBlob with the library's name of the choice: kCopied is
    // SQLITE_TRANSIENT, kBorrowed SQLITE_STATIC.
    int32_t BindText(int pos, const std::string& text, BoundBytes bound, bool nullIfEmpty = false) {
        return BindText(pos, text, Destructor(bound), nullIfEmpty);
    }
    int32_t BindBlob(int pos, const std::vector<char>& bytes, BoundBytes bound) {
        return BindBlob(pos, bytes, Destructor(bound));
    }

    // Writes one row through a statement made by SQLite3Wrapper::PrepareInsert:
    // resets, binds every typed column in name order, steps once. Returns the
    // step's code (SQLITE_DONE when inserted) or the failing bind's code.
    int32_t BindRow(const SQLite3Row& row, bool nullIfEmpty);

    // --- Zero-length blobs ---
    // Binds a blob of no bytes (X''), which BindBlob of an empty vector binds as NULL.
    int32_t BindEmptyBlob(int pos);

private:
    friend class SQLite3Wrapper;
    int32_t rc = 0;
    sqlite3_stmt* stmt = nullptr;
    sqlite3* db = nullptr;  // not owned
    const char* ErrorMessage() const;
    static sqlite3_destructor_type Destructor(BoundBytes bound) {
        return bound == BoundBytes::kBorrowed ? SQLITE_STATIC : SQLITE_TRANSIENT;
    }
    void ReadValue(SQLite3Row& row, int i, bool typed, bool recordNull);
    // Column `i`'s value when it is of storage class `type`, else null (as for
    // a position of -1 or no statement).
    sqlite3_value* TypedValue(int i, int type) const {
        if (i < 0 || !stmt) return nullptr;
        sqlite3_value* value = sqlite3_column_value(stmt, i);
        return sqlite3_value_type(value) == type ? value : nullptr;
    }
};
