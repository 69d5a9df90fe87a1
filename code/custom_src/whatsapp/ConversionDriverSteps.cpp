/*
 * Shared control flow for the conversion drivers, kept free of state: what changes lives in the
 * data manager and in the callbacks passed in. Set-up steps run first, then the batch loop, and
 * CloseStores last. Stops and failures travel back as result codes, and the first one ends the
 * work.
 */
#include "custom_src/whatsapp/ConversionDriverSteps.h"

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"

namespace ConversionDriverSteps {

std::string Name(const char* logName, const char* operation) { return std::string(logName) + "::" + operation; }

bool StopRequested(const char* logName, const char* operation) {
    // The plain flag is tested first, so the log name is built only once a stop is pending.
    return RunState::StopRequested() && RunState::ShouldStop(Name(logName, operation).c_str());
}

uint32_t SetUpStep(const char* logName, const std::string& name, const std::function<uint32_t()>& step,
                   const char* failure, ProgressHandle progress, double percent) {
    if (StopRequested(logName, "_InitObjectResource")) return ResultCode::kStopped;
    const uint32_t rc = step();
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "%s", failure);
        return rc;
    }
    ProgressReport::Update(progress, 100, percent);
    return ResultCode::kSuccess;
}

uint32_t RunBatches(const char* logName, const std::string& name, WhatsappDataManager& dm,
                    const std::function<uint32_t()>& read, const std::function<uint32_t()>& write,
                    const std::function<void()>& afterBatch) {
    // Compared unsigned, so a count of 3,000,000,000, negative as int32_t, still counts as large.
    // `read` must advance readOffset, or the loop never ends.
    while (static_cast<uint32_t>(dm.messageTotal) > static_cast<uint32_t>(dm.readOffset)) {
        for (const std::function<uint32_t()>* part : {&read, &write}) {
            if (StopRequested(logName, "_RunRestore")) return ResultCode::kStopped;
            const uint32_t rc = (*part)();
            if (rc != ResultCode::kSuccess) {
                FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Convert failed.");
                return rc;
            }
        }
        // Reached only after both parts succeeded; calling an empty std::function would throw.
        if (afterBatch) afterBatch();
    }
    return ResultCode::kSuccess;
}

void CloseStores(WhatsappDataManager& dm) {
    dm.sourceDb.Close();
    dm.manifestDb.Close();
    // The mode can only change on an open connection, hence before Close; a target never opened or
    // already closed is skipped.
    if (dm.targetDb.IsOpen()) SetJournalMode(dm.targetDb, "wal");
    dm.targetDb.Close();
    dm.labelsDb.Close();
}

}  // namespace ConversionDriverSteps
