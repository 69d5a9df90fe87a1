#include "custom_src/merge/MergeSteps.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/SqlOutcome.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeStores.h"

namespace MergeSteps {

uint32_t Failed(SQLite3Wrapper& db, uint32_t code, const char* line, const char* operation) {
    if (code == ResultCode::kStopped || RunState::ShouldStop(operation)) return ResultCode::kStopped;
    // The step's line first: the disk's, when it had no room, is the last,
    // the reason a host shows.
    FW_LOG_FAIL_AS(operation, LogLevel::kError, "%s", line);
    return MergeStores::NameFullDisk(db, code, operation);
}

uint32_t Run(std::initializer_list<Step> steps, SQLite3Wrapper& db, ProgressHandle progress, const char* operation) {
    for (const Step& step : steps) {
        if (const uint32_t code = step.run()) return Failed(db, code, step.failed, operation);
        if (step.done)
            FW_LOG_AS(operation, LogLevel::kFlow, "%s, total count: {%d}", step.done, static_cast<int>(*step.count));
        if (step.progress > 0) ProgressReport::Update(progress, 100, step.progress);
    }
    return ResultCode::kSuccess;
}

uint32_t Commit(SQLite3Transaction& transaction, SQLite3Wrapper& db, const char* failedText, const char* operation) {
    if (const uint32_t code = MergeStores::RoomToCommit(db, operation)) return code;
    // The last moment a stop leaves the store as it was: once committed, the
    // merge is whole and is reported so.
    if (RunState::ShouldStop(operation)) return ResultCode::kStopped;
    if (!SqlOk(transaction.Commit())) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! %s", db.GetErrorMessage().c_str(),
                       failedText);
        return MergeStores::NameFullDisk(db, ResultCode::kInsertFailed, operation);
    }
    return ResultCode::kSuccess;
}

}  // namespace MergeSteps
