/*
 * Keeps a cache of each loaded table's column names and answers from it which columns SQL may
 * name. Load has to run for a table before the other methods are asked about it: they look only in
 * the cache, so a table never loaded gets the same answers as an absent one. The lists they build
 * follow the order of the caller's list, which lets callers read results by position.
 */
#include "custom_src/merge/BackupColumns.h"

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

uint32_t BackupColumns::Load(const std::string& table, const char* operation) {
    // An absent table is cached too, as an empty set, so asking again runs no query.
    if (tables_.count(table)) return ResultCode::kSuccess;
    // The table name is a bound value: pragma_table_info gives no row for a
    // table the store does not have.
    SQLite3Statement statement = db_.CreateStatement("SELECT name FROM pragma_table_info(?)");
    if (!statement.IsPrepared()) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! Columns of {%s} not readable",
                       db_.GetErrorMessage().c_str(), table.c_str());
        return ResultCode::kPrepareFailed;
    }
    if (!SqlOk(statement.BindText(1, table))) return ResultCode::kBindFailed;
    std::set<std::string> names;
    if (const uint32_t code = ForEachRow(
            statement, [&names](const SQLite3Statement& row) { names.insert(row.ColumnText(0)); },
            [&] {
                FW_LOG_FAIL_AS(operation, LogLevel::kError,
                               "Sqlite error message:{%s} !!! Columns of {%s} not readable",
                               db_.GetErrorMessage().c_str(), table.c_str());
                return ResultCode::kQueryFailed;
            }))
        return code;
    // Stored only after the whole read succeeded; a failed one leaves no entry, and the next Load
    // tries again.
    tables_[table] = std::move(names);
    return ResultCode::kSuccess;
}

bool BackupColumns::HasTable(const std::string& table) const {
    const auto found = tables_.find(table);
    // An SQLite table has at least one column, so an empty set can only mean that there is no such
    // table.
    return found != tables_.end() && !found->second.empty();
}

bool BackupColumns::HasColumn(const std::string& table, const std::string& column) const {
    const auto found = tables_.find(table);
    return found != tables_.end() && found->second.count(column) != 0;
}

std::vector<const char*> BackupColumns::Present(const std::string& table,
                                                const std::vector<const char*>& columns) const {
    std::vector<const char*> present;
    for (const char* column : columns)
        if (HasColumn(table, column)) present.push_back(column);
    return present;
}

std::string BackupColumns::SelectList(const std::string& table, const std::vector<const char*>& columns,
                                      const std::string& prefix) const {
    std::string list;
    // With the list {a, b}, a table that has only a, and the prefix "m.", the result is m.a, NULL
    // AS b, with both names quoted.
    for (const char* column : columns) {
        if (!list.empty()) list += ", ";
        if (HasColumn(table, column))
            list += prefix + QuoteIdentifier(column);
        else
            list += "NULL AS " + QuoteIdentifier(column);
    }
    return list;
}
