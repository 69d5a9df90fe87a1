// Positional readers of a statement's current row for the Android reader's
// per-message reads. They follow SQLite3Row's rules, so a message reads the
// same as through GetRow: a value counts only in its own storage class (an
// integer column holding text reads 0, a text column holding a number reads
// empty), texts are read whole (with any zero bytes in them), NULL gives nothing. Reading a
// million messages through rows of five maps each cost more than the rest of
// the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Statement.h"

namespace AnRowColumns {

// The storage class of the column (SqlType::kInteger ... SqlType::kNull).
inline int32_t TypeOf(const SQLite3Statement& row, int column) { return row.ColumnType(column); }

inline int64_t Int(const SQLite3Statement& row, int column) {
    return TypeOf(row, column) == SqlType::kInteger ? row.ColumnInt64(column) : 0;
}

inline std::string Text(const SQLite3Statement& row, int column) {
    return TypeOf(row, column) == SqlType::kText ? row.ColumnText(column) : std::string();
}

// Text into `out`, reusing the memory it holds.
inline void AssignText(const SQLite3Statement& row, int column, std::string& out) {
    if (TypeOf(row, column) == SqlType::kText)
        row.ColumnTextInto(column, out);
    else
        out.clear();
}

inline std::vector<char> Blob(const SQLite3Statement& row, int column) {
    return TypeOf(row, column) == SqlType::kBlob ? row.ColumnBlob(column) : std::vector<char>();
}

}  // namespace AnRowColumns
