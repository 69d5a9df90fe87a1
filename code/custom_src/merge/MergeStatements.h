// The failure lines and the update step the merge's reader and writer share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

namespace MergeStatements {

// "Sqlite error message:{...} !!! <what>:{sql}" in the failure form; 1304.
uint32_t PrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql,
                       const char* what = "Prepare Failed, sql");
// "Sqlite error message:{...} !!! Query Failed" in the failure form; 1307.
uint32_t QueryFailed(const char* name, SQLite3Wrapper& db);
// "Bind args failed!!!", after the bind's own line; 1305.
uint32_t BindFailed(const char* name);
// One step of an UPDATE, which must complete; the statement is reset for its
// next use. 0 or 1307.
uint32_t StepUpdate(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement);
// Binds the two integers (the value, then the row's key) and steps the
// UPDATE. 0, 1305 or 1307.
uint32_t UpdateRow(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement, int32_t value, int32_t key);

// Runs the query `sql` on `db` and hands every row to `row`. 0, 1304 (the
// PrepareFailed line with `what`), 1307 (the QueryFailed line) or 1315 when a
// stop is asked for (checked before every row).
uint32_t ForEachRow(const char* name, SQLite3Wrapper& db, const std::string& sql,
                    const std::function<void(const SQLite3Statement&)>& row, const char* what = "Prepare Failed, sql");

}  // namespace MergeStatements
