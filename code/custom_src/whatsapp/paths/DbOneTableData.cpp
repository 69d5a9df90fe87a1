/*
 * Runs SQL and turns each result row into named, typed cells. QueryDatabaseRows prepares the
 * statement, binds the parameters, reads the column names and declared kinds once, then steps
 * through the rows and hands each to a callback. The table form of QueryDatabase is such a
 * callback that keeps every row, and the raw-handle form wraps the connection and goes the same
 * way. A callback's false and a failed step come back as different codes, so a caller can tell a
 * deliberate end from a broken read.
 */
#include "custom_src/whatsapp/paths/DbOneTableData.h"

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

// The pointer leads into this row's own fields, so it is good only while the row lives and its
// fields stay unchanged. When no name matches, `cell` keeps its earlier value; test the result
// before using it.
bool DbOneLineData::FindColumn(const std::string& name, const DbOneFieldData*& cell) const {
    for (const DbOneFieldData& field : fields) {
        if (field.name == name) {
            cell = &field;
            return true;
        }
    }
    LogEx(kLogTag, LogLevel::kError, "No such column: %s", name.c_str());
    return false;
}

// Order decides when a type holds several words: "INTEGER TEXT" gives the integer kind. "BIGINT"
// or "integer" matches no word and gives kNull.
int32_t DeclaredTypeToValueKind(const std::string& type) {
    // Substring matches, case-sensitive, first word of this list wins: that is how
    // stores written by the converters spell their types.
    static const struct {
        const char* word;
        int32_t kind;
    } kWords[] = {
        {"INTEGER", DbValueKind::kInteger}, {"BOOLEAN", DbValueKind::kInteger}, {"VARCHAR", DbValueKind::kText},
        {"TEXT", DbValueKind::kText},       {"REAL", DbValueKind::kReal},       {"TIMESTAMP", DbValueKind::kReal},
        {"FLOAT", DbValueKind::kReal},      {"BLOB", DbValueKind::kBlob},
    };
    for (const auto& entry : kWords) {
        if (type.find(entry.word) != std::string::npos) return entry.kind;
    }
    return DbValueKind::kNull;
}

int32_t SqliteDeclTypeToValueType(const SQLite3Statement& statement, int column) {
    return DeclaredTypeToValueKind(statement.ColumnDeclType(column));
}

StatementColumns::StatementColumns(const SQLite3Statement& statement) {
    const int count = statement.ColumnCount();
    names.reserve(static_cast<size_t>(count));
    declaredTypes.reserve(static_cast<size_t>(count));
    // Both vectors grow together, so one index serves the name and the kind of a column.
    for (int column = 0; column < count; ++column) {
        names.push_back(statement.ColumnName(column));
        declaredTypes.push_back(SqliteDeclTypeToValueType(statement, column));
    }
}

void ReadStatementRow(SQLite3Statement& statement, const StatementColumns& columns, DbOneLineData& line) {
    const int count = static_cast<int>(columns.names.size());
    line.fields.clear();
    line.fields.reserve(static_cast<size_t>(count));
    for (int column = 0; column < count; ++column) {
        DbOneFieldData cell;
        cell.name = columns.names[static_cast<size_t>(column)];
        // The storage class belongs to the value, not the column: SQLite may hold text in a column
        // declared INTEGER. The switch therefore goes by this class, and the declared kind is only
        // stored beside it.
        cell.valueType = statement.ColumnType(column);
        cell.declaredType = columns.declaredTypes[static_cast<size_t>(column)];
        switch (cell.valueType) {
            case DbValueKind::kInteger:
                cell.intValue = statement.ColumnInt64(column);
                break;
            case DbValueKind::kReal:
                cell.realValue = statement.ColumnDouble(column);
                break;
            case DbValueKind::kText:
                cell.text = statement.GetColumnString(column);
                break;
            case DbValueKind::kBlob:
                cell.blob = statement.GetColumnBlob(column);
                break;
            // A NULL keeps the cell's defaults (0, empty text, empty blob), so valueType alone
            // tells it from a real zero or empty value.
            default:
                break;
        }
        line.fields.push_back(std::move(cell));
    }
}

uint32_t QueryDatabaseRows(SQLite3Wrapper& db, const std::string& sql,
                           const std::function<bool(DbOneLineData&)>& onRow,
                           const std::vector<DbQueryValue>& parameters) {
    // Reads the connection's error text at the moment of failure, before another call on it can
    // replace the message.
    const auto fail = [&](uint32_t code) {
        LogEx(kLogTag, LogLevel::kError, "%s: %s(%s)", "QueryDatabase", db.GetErrorMessage().c_str(), sql.c_str());
        return code;
    };
    SQLite3Statement statement = db.CreateStatement(sql);
    if (!SqlOk(statement.Code())) return fail(ResultCode::kPrepareFailed);
    if (!BindSqlParams(statement, parameters)) return fail(ResultCode::kBindFailed);

    const StatementColumns columns(statement);
    // A store that breaks off part way (a corrupt page, a truncated file) must
    // not pass for one that holds only the rows read so far.
    return ForEachRow(statement, [&](SQLite3Statement& row) -> uint32_t {
        // A new row object for each step lets the callback move the cells out without affecting
        // the next row.
        DbOneLineData line;
        ReadStatementRow(row, columns, line);
        return onRow(line) ? ResultCode::kSuccess : ResultCode::kStopped;
    }, [&] { return fail(ResultCode::kQueryFailed); });
}

uint32_t QueryDatabase(SQLite3Wrapper& db, const std::string& sql, DbOneTableData& table,
                       const std::vector<DbQueryValue>& parameters) {
    return QueryDatabaseRows(
        db, sql,
        [&table](DbOneLineData& line) {
            // Moving is allowed because the row is not used again after the callback returns.
            table.lines.push_back(std::move(line));
            return true;
        },
        parameters);
}

uint32_t QueryDatabase(sqlite3* connection, const std::string& sql, DbOneTableData& table,
                       const std::vector<DbQueryValue>& parameters) {
    BorrowedConnection db(connection);
    return QueryDatabase(db, sql, table, parameters);
}
