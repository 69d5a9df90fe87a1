// Positional readers of a statement's current row for the Android reader's
// per-message reads. They follow SQLite3Row's rules, so a message reads the
// same as through GetRow: a value counts only in its own storage class (an
// integer column holding text reads 0, a text column holding a number reads
// empty), texts end at their first zero byte, NULL gives nothing. Reading a
// million messages through rows of five maps each cost more than the rest of
// the reader.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/RestoreCommon.h"

namespace AnRowColumns {

// The storage class of the column (SQLITE_INTEGER ... SQLITE_NULL).
inline int TypeOf(sqlite3_stmt* stmt, int column) { return sqlite3_column_type(stmt, column); }

inline int64_t Int(sqlite3_stmt* stmt, int column) {
    return TypeOf(stmt, column) == SQLITE_INTEGER ? sqlite3_column_int64(stmt, column) : 0;
}

inline std::string Text(sqlite3_stmt* stmt, int column) {
    return TypeOf(stmt, column) == SQLITE_TEXT ? GetStmtColumnText(stmt, column) : std::string();
}

// Text into `out`, reusing the memory it holds.
inline void AssignText(sqlite3_stmt* stmt, int column, std::string& out) {
    const unsigned char* text = TypeOf(stmt, column) == SQLITE_TEXT ? sqlite3_column_text(stmt, column) : nullptr;
    if (text)
        out.assign(reinterpret_cast<const char*>(text));
    else
        out.clear();
}

inline std::vector<char> Blob(sqlite3_stmt* stmt, int column) {
    return TypeOf(stmt, column) == SQLITE_BLOB ? GetStmtColumnBlob(stmt, column) : std::vector<char>();
}

}  // namespace AnRowColumns
