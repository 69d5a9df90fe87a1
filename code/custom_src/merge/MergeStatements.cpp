#include "custom_src/merge/MergeStatements.h"

#include <sqlite3.h>

#include "common/Logging.h"
#include "common/ResultCodes.h"

namespace MergeStatements {

uint32_t PrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql, const char* what) {
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! %s:{%s}", db.GetErrorMessage().c_str(), what,
                   sql.c_str());
    return ResultCode::kPrepareFailed;
}

uint32_t QueryFailed(const char* name, SQLite3Wrapper& db) {
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Query Failed", db.GetErrorMessage().c_str());
    return ResultCode::kQueryFailed;
}

uint32_t BindFailed(const char* name) {
    FW_LOG_AS(name, LogLevel::kError, "Bind args failed!!!");
    return ResultCode::kBindFailed;
}

uint32_t StepUpdate(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement) {
    const int32_t step = statement.Step();
    statement.Reset();
    return step == SQLITE_DONE ? ResultCode::kSuccess : QueryFailed(name, db);
}

uint32_t UpdateRow(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement, int32_t value, int32_t key) {
    if (statement.BindInt(1, value) != SQLITE_OK || statement.BindInt(2, key) != SQLITE_OK) return BindFailed(name);
    return StepUpdate(name, db, statement);
}

uint32_t ForEachRow(const char* name, SQLite3Wrapper& db, const std::string& sql,
                    const std::function<void(const SQLite3Statement&)>& row, const char* what) {
    SQLite3Statement query = db.CreateStatement(sql);
    if (query.rc != SQLITE_OK || !query.stmt) return PrepareFailed(name, db, sql, what);
    int32_t step;
    while ((step = query.Step()) == SQLITE_ROW) row(query);
    return step == SQLITE_DONE ? ResultCode::kSuccess : QueryFailed(name, db);
}

}  // namespace MergeStatements
