#include "custom_src/whatsapp/paths/DbOneTableData.h"

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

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

int32_t SqliteDeclTypeToValueType(sqlite3_stmt* statement, int column) {
    const char* declared = sqlite3_column_decltype(statement, column);
    return DeclaredTypeToValueKind(declared ? declared : "");
}

uint32_t QueryDatabase(sqlite3* connection, const std::string& sql, DbOneTableData& table,
                       const std::vector<DbQueryValue>& parameters) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        CloseSqliteHandle(nullptr, statement);
        LogEx(kLogTag, LogLevel::kError, "%s: %s(%s)", "QueryDatabase", sqlite3_errmsg(connection), sql.c_str());
        return ResultCode::kPrepareFailed;
    }
    SqliteStatementPtr owner(statement);

    if (!BindSqlParams(statement, parameters)) {
        LogEx(kLogTag, LogLevel::kError, "%s: %s(%s)", "QueryDatabase", sqlite3_errmsg(connection), sql.c_str());
        return ResultCode::kBindFailed;
    }

    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const int count = sqlite3_column_count(statement);
        DbOneLineData line;
        line.fields.reserve(static_cast<size_t>(count));
        for (int column = 0; column < count; ++column) {
            DbOneFieldData cell;
            const char* name = sqlite3_column_name(statement, column);
            cell.name = name ? name : "";
            cell.valueType = sqlite3_column_type(statement, column);
            cell.declaredType = SqliteDeclTypeToValueType(statement, column);
            switch (cell.valueType) {
                case DbValueKind::kInteger:
                    cell.intValue = sqlite3_column_int64(statement, column);
                    break;
                case DbValueKind::kReal:
                    cell.realValue = sqlite3_column_double(statement, column);
                    break;
                case DbValueKind::kText:
                    cell.text = GetStmtColumnText(statement, column);
                    break;
                case DbValueKind::kBlob:
                    cell.blob = GetStmtColumnBlob(statement, column);
                    break;
                default:
                    break;
            }
            line.fields.push_back(std::move(cell));
        }
        table.lines.push_back(std::move(line));
    }
    if (step != SQLITE_DONE) {
        // A store that breaks off part way (a corrupt page, a truncated file) must
        // not pass for one that holds only the rows read so far.
        LogEx(kLogTag, LogLevel::kError, "%s: %s(%s)", "QueryDatabase", sqlite3_errmsg(connection), sql.c_str());
        return ResultCode::kQueryFailed;
    }
    return ResultCode::kSuccess;
}
