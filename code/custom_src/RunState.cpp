#include "custom_src/RunState.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/SqliteRaw.h"

std::atomic<int32_t>& RunState::Value() {
    static std::atomic<int32_t> state{RunState::kIdle};
    return state;
}

std::atomic<bool>& RunState::StopLatch() {
    static std::atomic<bool> latch{false};
    return latch;
}

bool RunState::RequestStop() {
    int32_t expected = kRunning;
    // Only a running request is asked: a request that ends meanwhile has set
    // the state to idle, and the stop must not fall on the next one.
    if (!Value().compare_exchange_strong(expected, kStopRequested, std::memory_order_relaxed)) return false;
    StopLatch().store(true, std::memory_order_relaxed);
    return true;
}

void RunState::EndStopWait() { Value().store(kIdle, std::memory_order_relaxed); }

bool RunState::ShouldStop(const char* caller) {
    if (!StopRequested()) return false;
    FW_LOG_AS(caller, LogLevel::kFlow, "Now stop!!!");
    return true;
}

namespace {

bool StopRequestedNow() { return RunState::StopRequested(); }

// Every connection the library opens is watched for a stop, so that one long
// statement (an index build, a whole-table read) ends within a moment of it.
const bool kStopWatched = (SetSqliteInterruptCheck(&StopRequestedNow), true);

}  // namespace

uint32_t RunState::EndCode(const char* function, uint32_t code) {
    if (code == ResultCode::kSuccess || (code != ResultCode::kStopped && !StopRequested())) return code;
    if (code == ResultCode::kStopped)
        FW_LOG_FAIL_AS(function, LogLevel::kWarning, "Stopped as asked (StopRestoreData): the work was not done");
    else
        FW_LOG_FAIL_AS(function, LogLevel::kWarning,
                       "Stopped as asked (StopRestoreData): the work was not done (the step under way ended with %u)",
                       code);
    return ResultCode::kStopped;
}
