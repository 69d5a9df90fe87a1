/*
 * Gives the merge's SQL calls one way to fail: a failed prepare, bind or step is logged under the
 * caller's name and its code returned.
 */
#include "custom_src/merge/MergeStatements.h"

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

namespace MergeStatements {

uint32_t PrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql, const char* what) {
    return LogPrepareFailed(name, db, sql, what);
}

uint32_t QueryFailed(const char* name, SQLite3Wrapper& db) { return LogQueryFailed(name, db, kQueryFailedText); }

uint32_t StepUpdate(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement) {
    // Only kEnd passes, so a returned row counts as failure, while an UPDATE matching no row still
    // gives 0.
    const bool done = statement.Next() == StepOutcome::kEnd;
    // Reset on both paths, since SQLite refuses new bindings on a statement still mid-run.
    statement.Reset();
    return done ? ResultCode::kSuccess : QueryFailed(name, db);
}

uint32_t UpdateRow(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement, int32_t value, int32_t key) {
    if (!SqlOk(statement.BindInt(1, value)) || !SqlOk(statement.BindInt(2, key))) return LogBindFailed(name);
    return StepUpdate(name, db, statement);
}

}  // namespace MergeStatements
