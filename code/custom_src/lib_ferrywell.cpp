// The exported functions: the frame every request shares (log lines, progress
// copy, emptied output fields, run state) and the three functions that do no
// request work. No exception leaves any of them.
#include "../../include/lib_ferrywell.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "../common/Logging.h"
#include "../common/ProgressReport.h"
#include "../common/ResultCodes.h"
#include "../platform/PlatformSleep.h"
#include "RunState.h"

namespace {

constexpr const char* kVersionText = "4, 0, 430-D-394f57c";
constexpr const char* kLogFileName = "TidewellData.log";

// The log id of the first successful InitRestoreData; empty until then.
std::string& LogMarker() {
    static std::string marker;
    return marker;
}

const char* Text(const char* value) { return value ? value : "(null)"; }

void EmptyOutput(RestoreParam* request) {
    request->out_data = nullptr;
    request->out_len = 0;
}

// Sets the run state to running for the life of one request and back to idle on
// every way out, exceptions included.
class RunningScope {
public:
    RunningScope() { RunState::Set(RunState::kRunning); }
    ~RunningScope() { RunState::Set(RunState::kIdle); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
};

uint32_t NotAvailable(const char* function, int32_t type) {
    FW_LOG_FAIL_AS(function, LogLevel::kError, "Request type {%d} is not available in this build", type);
    return ResultCode::kArgumentMissing;
}

// Runs `body` and turns any exception into a logged failure with `onError`.
template <typename Body>
uint32_t Guarded(const char* function, uint32_t onError, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        FW_LOG_FAIL_AS(function, LogLevel::kError, "Unexpected error: %s", e.what());
    } catch (...) {
        FW_LOG_FAIL_AS(function, LogLevel::kError, "Unexpected error");
    }
    return onError;
}

}  // namespace

extern "C" {

FERRYWELL_API void InitRestoreData(const char* log_folder, const char* log_id) {
    try {
        if (!log_folder || !log_id) return;
        if (!LogMarker().empty()) {
            FW_LOG(LogLevel::kFlow, "already initlized!");
            return;
        }
        std::string path = (std::filesystem::u8path(log_folder) / kLogFileName).u8string();
        InitLogEx(log_id, kLogTag, path.c_str());
        LogMarker() = log_id;
        FW_LOG(LogLevel::kFlow, "tidewell sdk: %s", kVersionText);
    } catch (...) {
        // Logging is best effort; the host must never see an exception.
    }
}

FERRYWELL_API void FreeRestoreData(RestoreParam* request) {
    if (!request || !request->out_data) return;
    std::free(request->out_data);
    request->out_data = nullptr;
    request->out_len = 0;
}

FERRYWELL_API void StopRestoreData(void) {
    try {
        FW_LOG_RAW(LogLevel::kFlow, "Enter %s", "StopRestoreData");
        if (RunState::Get() == RunState::kRunning) RunState::Set(RunState::kStopRequested);
        long long waited = 0;
        if (RunState::Get() == RunState::kStopRequested) {
            for (;;) {
                if (waited > 60000) break;
                PlatformSleepMs(100);
                waited += 100;
                if (RunState::Get() != RunState::kStopRequested) break;
            }
        }
        RunState::Set(RunState::kIdle);
        FW_LOG_RAW(LogLevel::kFlow, "End %s, Stop consume {%lld}", "StopRestoreData", waited);
    } catch (...) {
        RunState::Set(RunState::kIdle);
    }
}

FERRYWELL_API uint32_t MatchAccount(RestoreParam* request, const char* android_account) {
    (void)android_account;
    if (!request) return ResultCode::kArgumentMissing;
    return Guarded("MatchAccount", ResultCode::kAccountMismatch,
                   [&] { return NotAvailable("MatchAccount", request->type); });
}

FERRYWELL_API uint32_t MergeDatabase(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s, type:{%d},\nout_folder:{%s},\nbackup_folder:{%s}\n", "MergeDatabase",
               request->type, Text(request->out_folder), Text(request->backup_folder));
    uint32_t result = Guarded("MergeDatabase", ResultCode::kArgumentMissing, [&] {
        EmptyOutput(request);
        RunningScope running;
        return NotAvailable("MergeDatabase", request->type);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "MergeDatabase", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t RestoreLine(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s, type:{%d}, \nin_folder:{%s}, \nout_folder:{%s}, \ntemp_folder:{%s}\n",
               "RestoreLine", request->type, Text(request->in_folder), Text(request->out_folder),
               Text(request->temp_folder));
    uint32_t result = Guarded("RestoreLine", ResultCode::kArgumentMissing, [&] {
        EmptyOutput(request);
        RunningScope running;
        return NotAvailable("RestoreLine", request->type);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreLine", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t RestoreSms(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s", "RestoreSms");
    uint32_t result = Guarded("RestoreSms", ResultCode::kArgumentMissing, [&] {
        EmptyOutput(request);
        return NotAvailable("RestoreSms", request->type);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s", "RestoreSms");
    return result;
}

FERRYWELL_API uint32_t RestoreWhatsApp(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow,
               "Enter %s, type:{%d}, \nresource_folder:{%s}, \nin_folder:{%s}, \nout_folder:{%s}, \nadb_folder:{%s}, "
               "\nserial:{%s}",
               "RestoreWhatsApp", request->type, Text(request->resource_folder), Text(request->in_folder),
               Text(request->out_folder), Text(request->adb_folder), Text(request->serial));
    uint32_t result = Guarded("RestoreWhatsApp", ResultCode::kArgumentMissing, [&] {
        EmptyOutput(request);
        RunningScope running;
        return NotAvailable("RestoreWhatsApp", request->type);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreWhatsApp", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t RestoreWhatsAppBusiness(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow,
               "Enter %s, type:{%d}, \nresource_folder:{%s}, \nin_folder:{%s}, \nout_folder:{%s}, \nadb_folder:{%s}, "
               "\nserial:{%s}\n",
               "RestoreWhatsAppBusiness", request->type, Text(request->resource_folder), Text(request->in_folder),
               Text(request->out_folder), Text(request->adb_folder), Text(request->serial));
    uint32_t result = Guarded("RestoreWhatsAppBusiness", ResultCode::kArgumentMissing, [&] {
        EmptyOutput(request);
        RunningScope running;
        return NotAvailable("RestoreWhatsAppBusiness", request->type);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreWhatsAppBusiness", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t UpdateLineAttachmentJson(const char* input_json_path, const char* output_json_path,
                                                const char* old_db_path, const char* new_db_path) {
    (void)input_json_path;
    (void)output_json_path;
    (void)old_db_path;
    (void)new_db_path;
    return Guarded("UpdateLineAttachmentJson", ResultCode::kArgumentMissing,
                   [&] { return NotAvailable("UpdateLineAttachmentJson", 0); });
}

}  // extern "C"
