// The generic table model: the result of any query held in memory as rows of
// named cells. Each cell keeps the column's declared kind, the value's storage
// class and the value itself; no conversion between storage classes happens, so
// a reader asking for an integer of a value stored as text gets 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/RestoreCommon.h"
#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"

// SQLite's own numbering of storage classes (SqlType); for a declared type, 5
// also means "none or not recognised".
namespace DbValueKind {
constexpr int32_t kInteger = SqlType::kInteger;
constexpr int32_t kReal = SqlType::kFloat;
constexpr int32_t kText = SqlType::kText;
constexpr int32_t kBlob = SqlType::kBlob;
constexpr int32_t kNull = SqlType::kNull;
}  // namespace DbValueKind

struct DbOneFieldData {
    std::string name;
    int32_t declaredType = DbValueKind::kNull;
    int32_t valueType = DbValueKind::kNull;
    std::string text;
    int64_t intValue = 0;
    double realValue = 0;
    std::vector<char> blob;
};

struct DbOneLineData {
    std::vector<DbOneFieldData> fields;

    // The first cell named exactly `name` (names need not be unique, as in a join).
    // Logs "No such column: %s" and gives false when there is none.
    bool FindColumn(const std::string& name, const DbOneFieldData*& cell) const;

    // Write side (the legacy Android-to-iOS converter builds its rows with it):
    // stores the value in the cell of that column when the column's declared
    // kind takes it (text and bytes their own kind, numbers an integer or real
    // column); false, with a log line and the cell unchanged, otherwise.
    bool SetValue(const std::string& name, const std::string& text);
    bool SetValue(const std::string& name, const char* text) { return SetValue(name, std::string(text)); }
    bool SetValue(const std::string& name, const std::vector<char>& bytes);
    bool SetValue(const std::string& name, double value);
    bool SetValue(const std::string& name, int64_t value);
    bool SetValue(const std::string& name, int32_t value) { return SetValue(name, static_cast<int64_t>(value)); }
};

struct DbOneTableData {
    std::vector<DbOneLineData> lines;
    // Used by the writers that build tables from rows; the query side leaves them alone.
    std::string createSql;
    std::vector<int32_t> columnTypes;
    std::vector<std::string> columnNames;
    std::string tableName;

    // Write side. The table's name from a one-line CREATE TABLE text (left as it
    // was when the text does not match).
    void ParseTableName();
    // Appends one column per comma-separated piece between the first "(" and the
    // last ")": its first word, and the kind of the first type word found in it.
    void ParseColumns();
    // Appends `count` rows of NULL cells, one per column.
    void AddEmptyRows(int32_t count);
    // Writes every row in one transaction: creates the table when it is missing,
    // empties it first unless `append`. 0; 1315 after a stop request, 1304 when the
    // INSERT cannot be prepared, 1306 when a row is refused; on any failure no row
    // of this write stays (and an emptied table is whole again). With `rowIds`,
    // the rowid each row got, in row order, once the write has succeeded.
    uint32_t WriteToTable(SQLite3Wrapper& db, bool append, std::vector<int64_t>* rowIds = nullptr);
};

// A value bound to one statement parameter, in order: an integer or a text.
using DbQueryValue = SqlParam;

// Appends the rows of one SELECT to `table` (never clears it). Values from stores
// or requests reach the statement only as bound parameters. Returns 0, 1304 when
// the statement cannot be prepared (table untouched), 1305 when a parameter cannot
// be bound, or 1307 when a step fails part way: the rows read so far stay in the
// table but the caller must not take them for the whole result.
uint32_t QueryDatabase(SQLite3Wrapper& db, const std::string& sql, DbOneTableData& table,
                       const std::vector<DbQueryValue>& parameters = {});
struct sqlite3;
// The same on a raw handle that someone else opened and closes.
uint32_t QueryDatabase(sqlite3* connection, const std::string& sql, DbOneTableData& table,
                       const std::vector<DbQueryValue>& parameters = {});

// The same rows one at a time, none of them kept: `onRow` gets each (it may
// take the row's cells); when it returns false the query ends there with 1315.
uint32_t QueryDatabaseRows(SQLite3Wrapper& db, const std::string& sql,
                           const std::function<bool(DbOneLineData&)>& onRow,
                           const std::vector<DbQueryValue>& parameters = {});

// The names and declared kinds of a prepared statement's result columns, the
// same for all its rows: read once, not once a row.
struct StatementColumns {
    explicit StatementColumns(const SQLite3Statement& statement);
    std::vector<std::string> names;
    std::vector<int32_t> declaredTypes;
};

// The current row of a stepped statement as a row of cells (each with its
// column's name, declared kind and the value's storage class), replacing what
// `line` held.
void ReadStatementRow(SQLite3Statement& statement, const StatementColumns& columns, DbOneLineData& line);

// Value kind of a declared column type: the first of the words INTEGER, BOOLEAN,
// VARCHAR, TEXT, REAL, TIMESTAMP, FLOAT, BLOB found anywhere in it
// (case-sensitive); 5 when none is.
int32_t DeclaredTypeToValueKind(const std::string& type);
// Value kind of the declared type of result column `column` of a prepared statement.
int32_t SqliteDeclTypeToValueType(const SQLite3Statement& statement, int column);
