// The failure lines and the update step the merge's reader and writer share.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

namespace MergeStatements {

// The merge's own texts of the failure lines LogPrepareFailed and
// LogQueryFailed give (its row walks pass them to ForEachRow).
constexpr const char* kPrepareFailedText = "Prepare Failed, sql";
constexpr const char* kQueryFailedText = "Query Failed";

// "Sqlite error message:{...} !!! <what>:{sql}" in the failure form; 1304.
uint32_t PrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql,
                       const char* what = kPrepareFailedText);
// "Sqlite error message:{...} !!! Query Failed" in the failure form; 1307.
uint32_t QueryFailed(const char* name, SQLite3Wrapper& db);
// One step of an UPDATE, which must complete; the statement is reset for its
// next use. 0 or 1307.
uint32_t StepUpdate(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement);
// Binds the two integers (the value, then the row's key) and steps the
// UPDATE. 0, 1305 or 1307.
uint32_t UpdateRow(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement, int32_t value, int32_t key);

}  // namespace MergeStatements
