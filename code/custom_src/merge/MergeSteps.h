// The steps both merges take inside their one transaction, run as tables in
// order: what a step does, the line a failure of it logs, and where the
// progress stands once it has passed. A failed step ends its merge the same
// way in both, and so does the commit that makes a merge whole.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "common/ProgressReport.h"
#include "common/SQLite3Transaction.h"
#include "common/SQLite3Wrapper.h"

namespace MergeSteps {

struct Step {
    std::function<uint32_t()> run;
    // Logged when the step fails (its code other than 0).
    const char* failed;
    // Where the progress stands once the step has passed, in percent; 0 when
    // the step moves the progress itself or leaves it where it is.
    double progress = 0;
    // Logged once the step has passed, as "<done>, total count: {<*count>}".
    const char* done = nullptr;
    const int64_t* count = nullptr;
};

// What a merge returns for a step that gave `code`: a stop is no failure, it
// ends the merge with 1315 and no line (a statement it broke off reports that
// it was interrupted); else `line` under `operation`, then, when the disk of
// the store `db` had no room for a write, the line that says so (the last,
// the reason a host shows) and 1306; else `code`.
uint32_t Failed(SQLite3Wrapper& db, uint32_t code, const char* line, const char* operation);

// Runs `steps` in order; the first that fails ends the run with what Failed
// makes of its code. 0 once every step has passed.
uint32_t Run(std::initializer_list<Step> steps, SQLite3Wrapper& db, ProgressHandle progress, const char* operation);

// Commits the merge in `db`: not when the store would have no room to take it
// in from its log (MergeStores::RoomToCommit: 1306), nor after a stop (the
// last moment a stop leaves the store as it was: 1315); a commit that fails
// logs "Sqlite error message:{...} !!! <failedText>" and gives 1306. 0 once
// the merge is whole.
uint32_t Commit(SQLite3Transaction& transaction, SQLite3Wrapper& db, const char* failedText, const char* operation);

}  // namespace MergeSteps
