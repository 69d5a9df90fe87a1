/*
 * Each row reuses the held statement or replaces it, is then bound and stepped, and leaves its
 * stored-row count for Changes, which stays 0 when the call fails.
 */
#include "custom_src/AnInsertStep.h"

#include <sqlite3.h>

#include <utility>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

AnInsertStep::AnInsertStep(SQLite3Wrapper& db, std::string table, const char* operation, bool orIgnore)
    : db_(db), table_(std::move(table)), operation_(operation), orIgnore_(orIgnore) {}

uint32_t AnInsertStep::Put(const SQLite3Row& row, const std::string& detail) {
    changes_ = 0;
    // Rows of one step carry the same columns; should one differ, the INSERT is
    // built again for it rather than binding values to the wrong columns.
    bool sameColumns = prepared_ && columns_.size() == row.types.size();
    if (sameColumns) {
        // Equal sizes keep i++ inside columns_: after a row with columns a, b, one with a, c
        // differs at index 1 and gets a new INSERT.
        size_t i = 0;
        for (const auto& entry : row.types)
            if (entry.first != columns_[i++]) {
                sameColumns = false;
                break;
            }
    }
    if (!sameColumns) {
        statement_ = db_.PrepareInsert(table_, row, orIgnore_);
        if (statement_.rc != SQLITE_OK || !statement_.stmt) {
            FW_LOG_FAIL_AS(operation_, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed, sql:{%s}",
                           GetSqliteErrorMessage(db_).c_str(), statement_.sql.c_str());
            // The old statement is already overwritten, so the next Put must prepare again even
            // for columns that worked before.
            prepared_ = false;
            return ResultCode::kPrepareFailed;
        }
        prepared_ = true;
        columns_.clear();
        for (const auto& entry : row.types) columns_.push_back(entry.first);
    }
    if (statement_.BindRow(row, true) != SQLITE_DONE) {
        FW_LOG_FAIL_AS(operation_, LogLevel::kError, "Sqlite error message:{%s} !!! Insert failed!%s row:%s",
                       GetSqliteErrorMessage(db_).c_str(), detail.c_str(), row.ToJsonStringForLog().c_str());
        return ResultCode::kInsertFailed;
    }
    // SQLite keeps this count per connection, so it is read before another write through db_
    // replaces it.
    changes_ = sqlite3_changes(db_.db);
    return ResultCode::kSuccess;
}
