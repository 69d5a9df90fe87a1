/*
 * Runs a store's creation statements table by table and stops at the first failure.
 */
#include "custom_src/line/LineSchema.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"

uint32_t ExecuteLineSchema(SQLite3Wrapper& db, const LineSchemaList& schema, const char* operation) {
    for (const LineSchemaTable& table : schema) {
        for (const std::string& statement : table.statements) {
            // One statement a call, so the log can name the one that failed; nothing here undoes
            // the earlier ones.
            if (db.ExecList({statement}) != 0) {
                FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! Failed to execute {%s}",
                               db.GetErrorMessage().c_str(), statement.c_str());
                return ResultCode::kSchemaCreateFailed;
            }
        }
    }
    return ResultCode::kSuccess;
}
