// The exported functions: the frame every request shares (log lines, progress
// copy, emptied output fields, run state) and the three functions that do no
// request work. No exception leaves any of them.
#include "lib_ferrywell.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "common/BackupLookup.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/PathSeparator.h"
#include "common/ProgressReport.h"
#include "common/ResultCodes.h"
#include "platform/PlatformSleep.h"
#include "custom_src/AccountControl.h"
#include "custom_src/ObjectController.h"
#include "custom_src/merge/MergeControlToAndroid.h"
#include "custom_src/merge/MergeControlToIOS.h"
#include "custom_src/whatsapp/RestoreAn2IOSWhatsappBusiness.h"
#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"
#include "custom_src/RestoreDriverRunner.h"
#include "custom_src/line/LineAttachmentUpdater.h"
#include "custom_src/line/LineController.h"
#include "custom_src/line/RestoreLineJsonToIos.h"
#include "custom_src/sms/RestoreSmsRequest.h"
#include "custom_src/whatsapp/paths/RestoreiCloud2iOSWhatsapp.h"
#include "custom_src/whatsapp/RestoreiOS2AnWhatsapp.h"
#include "custom_src/whatsapp/RestoreiOS2AnWhatsappBusiness.h"
#include "custom_src/RunState.h"
#include "custom_src/line/LineController.h"
#include "custom_src/whatsapp/paths/WhatsAppAndroidToAndroid.h"
#include "custom_src/whatsapp/paths/WhatsappIos2Ios.h"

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

// --- MatchAccount ---------------------------------------------------------------

uint32_t MatchAccountRequest(RestoreParam& request, const char* androidAccount) {
    if (!request.backup_folder || !androidAccount) {
        FW_LOG_FAIL_AS("MatchAccount", LogLevel::kError, "Arguments is empty, backup_folder:{%s}, android_account:{%s}",
                       Text(request.backup_folder), Text(androidAccount));
        return ResultCode::kArgumentMissing;
    }
    AccountControl control(request.backup_folder, std::string(), androidAccount);
    return control.CheckAccount();
}

// --- MergeDatabase --------------------------------------------------------------

uint32_t MergeDatabaseRequest(RestoreParam& request, ProgressHandle progress) {
    if (!request.backup_folder || !request.out_folder) {
        FW_LOG_FAIL_AS("MergeDatabase", LogLevel::kError, "Arguments is empty, backup_folder:{%s}, out_folder:{%s}",
                       Text(request.backup_folder), Text(request.out_folder));
        return ResultCode::kArgumentMissing;
    }
    if (!IsPathExist(request.backup_folder) || !IsPathExist(request.out_folder)) {
        FW_LOG_FAIL_AS("MergeDatabase", LogLevel::kError, "File {%s},{%s} not exists!", request.backup_folder,
                       request.out_folder);
        return ResultCode::kNotFound;
    }
    switch (request.type) {
        case 1:
            // An empty account names no own JID, as no account does.
            if (!request.account || !*request.account) {
                FW_LOG_FAIL_AS("MergeDatabase", LogLevel::kError, "The Account is Empty");
                return ResultCode::kAccountMismatch;
            }
            if (!request.resource_folder) return ResultCode::kSuccess;
            {
                // The merge's own code is the request's: a merge that failed
                // has left the converted store as it was, and the host must
                // not take it for a merged one.
                MergeControlToAndroid merge;
                merge.outData = &request.out_data;
                merge.outLength = &request.out_len;
                merge.backupFolder = request.backup_folder;
                merge.outFolder = request.out_folder;
                merge.resourceFolder = request.resource_folder;
                merge.account = request.account;
                merge.progress = progress;
                return merge.MergeAndroidDatabase();
            }
        case 2: {
            // The merge's own code: 0 only for a merge that is complete.
            MergeControlToIOS merge;
            merge.outData = &request.out_data;
            merge.outLength = &request.out_len;
            merge.backupFolderArgument = request.backup_folder;
            merge.outFolderArgument = request.out_folder;
            merge.progress = progress;
            return merge.MergeIosDatabase();
        }
        default:
            return ResultCode::kSuccess;
    }
}

// --- RestoreLine ----------------------------------------------------------------

// Creates a folder the request needs; a failure shows in the existence check
// that follows.
void CreateRequestFolder(const char* folder) {
    std::error_code ignored;
    CreateDirectoriesNoThrow(folder, ignored);
}

uint32_t RestoreLineRequest(RestoreParam& request, ProgressHandle progress) {
    if (!request.in_folder || !request.out_folder) {
        FW_LOG_FAIL_AS("RestoreLine", LogLevel::kError, "Arguments is empty, in_folder:{%s}, out_folder:{%s}",
                       Text(request.in_folder), Text(request.out_folder));
        return ResultCode::kArgumentMissing;
    }
    if (!request.temp_folder) {
        FW_LOG_FAIL_AS("RestoreLine", LogLevel::kError, "Arguments is empty, temp_folder:{%s}",
                       Text(request.temp_folder));
        return ResultCode::kArgumentMissing;
    }
    CreateRequestFolder(request.out_folder);
    CreateRequestFolder(request.temp_folder);
    if (!IsPathExist(request.in_folder) || !IsPathExist(request.out_folder) || !IsPathExist(request.temp_folder)) {
        FW_LOG_FAIL_AS("RestoreLine", LogLevel::kError, "File {%s},{%s},{%s} not exists!", request.in_folder,
                       request.out_folder, request.temp_folder);
        return ResultCode::kNotFound;
    }
    switch (request.type) {
        case 0:
            if (!request.data) {
                FW_LOG_FAIL_AS("RestoreLine", LogLevel::kError, "Arguments is empty, data:{%s}", Text(request.data));
                return ResultCode::kArgumentMissing;
            }
            // The text ends at its terminating zero; data_len is not consulted.
            return RestoreLineJsonToIos(request.in_folder, request.out_folder, request.temp_folder, request.data,
                                        &request.out_data, &request.out_len);
        case 1:
            return RestoreIos2AndroidLine(request.in_folder, request.out_folder, request.temp_folder,
                                          &request.out_data, &request.out_len, progress);
        case 2:
            return RestoreAndroid2IosLine(request.in_folder, request.out_folder, request.temp_folder,
                                          &request.out_data, &request.out_len, progress);
        default:
            return ResultCode::kSuccess;
    }
}

// --- RestoreSms -----------------------------------------------------------------

uint32_t RestoreSmsRequestChecks(const RestoreParam& request) {
    if (!request.data || request.data_len <= 0 || !request.in_folder || !request.out_folder)
        return ResultCode::kArgumentMissing;
    if (!request.temp_folder) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "Arguments is empty, temp_folder:{%s}", Text(request.temp_folder));
        return ResultCode::kArgumentMissing;
    }
    return ResultCode::kSuccess;
}

uint32_t RestoreSmsRequest(RestoreParam& request, ProgressHandle progress) {
    uint32_t result = RestoreSmsRequestChecks(request);
    if (result != ResultCode::kSuccess) return result;
    return RunRestoreSms(request, progress);
}

// --- RestoreWhatsApp ------------------------------------------------------------

uint32_t RestoreWhatsAppIos2Ios(RestoreParam& request, ProgressHandle progress) {
    if (!request.data || request.data_len == 0) return ResultCode::kSuccess;
    if (request.data_len < 0 || !request.temp_folder) {
        FW_LOG_FAIL_AS("RestoreWhatsApp", LogLevel::kError, "Arguments is empty, temp_folder:{%s}, data_len:{%d}",
                       Text(request.temp_folder), request.data_len);
        return ResultCode::kArgumentMissing;
    }
    const std::string requestText(request.data, static_cast<size_t>(request.data_len));
    return RestoreIOS2IOSWhatsApp(request.in_folder, request.out_folder, request.temp_folder, requestText,
                                  &request.out_data, &request.out_len, progress);
}

uint32_t RestoreWhatsAppRequest(RestoreParam& request, ProgressHandle progress) {
    if (!request.in_folder || (request.type != 4 && !request.out_folder)) return ResultCode::kArgumentMissing;
    switch (request.type) {
        case 0:
            return RestoreWhatsAppIos2Ios(request, progress);
        case 1:
            if (!request.resource_folder || !request.adb_folder) return ResultCode::kSuccess;
            return RunDriver(std::make_unique<WhatsappiOS2An::RestoreiOS2AnWhatsapp>(
                                 request.in_folder, request.out_folder, request.resource_folder, progress),
                             &request.out_data, &request.out_len);
        case 2:
            return RunAndroidToIosDriver<WhatsappAn2iOS::RestoreAn2iOSWhatsapp>(
                "RestoreWhatsApp", request, progress, &request.out_data, &request.out_len);
        case 3:
            return WhatsAppAndroidToAndroid(request.in_folder, request.out_folder, &request.out_data,
                                            &request.out_len, progress);
        case 4:
            if (!request.icloud_sink) return ResultCode::kSuccess;
            // The driver reads the host's function through the block's own field at every flush.
            return RunDriver(std::make_unique<WhatsappiCloud2iOS::RestoreiCloud2iOSWhatsapp>(
                                 request.in_folder, &request.icloud_sink, progress),
                             &request.out_data, &request.out_len);
        default:
            return ResultCode::kSuccess;
    }
}

// --- RestoreWhatsAppBusiness ----------------------------------------------------

uint32_t RestoreWhatsAppBusinessRequest(RestoreParam& request, ProgressHandle progress) {
    if (!request.in_folder || !request.out_folder) return ResultCode::kArgumentMissing;
    switch (request.type) {
        case 1:
            if (!request.resource_folder || !request.adb_folder) return ResultCode::kSuccess;
            return RunDriver(std::make_unique<WhatsappBusinessiOS2An::RestoreiOS2AnWhatsappBusiness>(
                                 request.in_folder, request.out_folder, request.resource_folder, progress),
                             &request.out_data, &request.out_len);
        case 2:
            return RunAndroidToIosDriver<WhatsappBusinessAn2iOS::RestoreAn2iOSWhatsappBusiness>(
                "RestoreWhatsAppBusiness", request, progress, &request.out_data, &request.out_len);
        default:
            return ResultCode::kSuccess;
    }
}

// --- UpdateLineAttachmentJson ---------------------------------------------------

uint32_t UpdateLineAttachmentRequest(const char* inputJsonPath, const char* outputJsonPath, const char* oldDbPath,
                                     const char* newDbPath) {
    if (!inputJsonPath || !outputJsonPath || !oldDbPath || !newDbPath) {
        FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError,
                       "Arguments is empty, input_json_path:{%s}, output_json_path:{%s}, old_db_path:{%s}, "
                       "new_db_path:{%s}",
                       Text(inputJsonPath), Text(outputJsonPath), Text(oldDbPath), Text(newDbPath));
        return ResultCode::kArgumentMissing;
    }
    if (!IsPathExist(inputJsonPath) || !IsPathExist(oldDbPath) || !IsPathExist(newDbPath)) {
        FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError,
                       "File path not exists!\ninput_json_path: [%s]\nold_db_path: [%s]\nnew_db_path: [%s]\n",
                       inputJsonPath, oldDbPath, newDbPath);
        return ResultCode::kNotFound;
    }
    std::string outputFolder = GetParentPathUtf8(outputJsonPath, kPathSeparatorChar);
    if (!outputFolder.empty() && !IsPathExist(outputFolder)) {
        std::error_code ec;
        if (!CreateDirectoriesNoThrow(outputFolder, ec)) {
            FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError, "Fail to create dir {%s}, error message: %s",
                           outputFolder.c_str(), ec.message().c_str());
            return ResultCode::kFolderCreateFailed;
        }
    }
    LineAttachmentUpdater updater(inputJsonPath, outputJsonPath, oldDbPath, newDbPath);
    uint32_t result = updater.Init();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError, "Line attachment updater init failed");
        return result;
    }
    FW_LOG_AS("UpdateLineAttachmentJson", LogLevel::kFlow, "Start to update attachment json...");
    result = updater.Update();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError, "Line attachment update failed");
        return result;
    }
    FW_LOG_AS("UpdateLineAttachmentJson", LogLevel::kFlow, "Update attachment json done!");
    return ResultCode::kSuccess;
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
    if (!request) return ResultCode::kArgumentMissing;
    return Guarded("MatchAccount", ResultCode::kAccountMismatch,
                   [&] { return MatchAccountRequest(*request, android_account); });
}

FERRYWELL_API uint32_t MergeDatabase(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s, type:{%d},\nout_folder:{%s},\nbackup_folder:{%s}\n", "MergeDatabase",
               request->type, Text(request->out_folder), Text(request->backup_folder));
    uint32_t result = Guarded("MergeDatabase", ResultCode::kArgumentMissing, [&] {
        ProgressCallback progress = request->progress;
        EmptyOutput(request);
        RunningScope running;
        return MergeDatabaseRequest(*request, &progress);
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
        ProgressCallback progress = request->progress;
        EmptyOutput(request);
        RunningScope running;
        return RestoreLineRequest(*request, &progress);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreLine", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t RestoreSms(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s", "RestoreSms");
    uint32_t result = Guarded("RestoreSms", ResultCode::kArgumentMissing, [&] {
        ProgressCallback progress = request->progress;
        EmptyOutput(request);
        return RestoreSmsRequest(*request, &progress);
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
        ProgressCallback progress = request->progress;
        RunningScope running;
        return RestoreWhatsAppRequest(*request, &progress);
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
        ProgressCallback progress = request->progress;
        RunningScope running;
        return RestoreWhatsAppBusinessRequest(*request, &progress);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreWhatsAppBusiness", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t UpdateLineAttachmentJson(const char* input_json_path, const char* output_json_path,
                                                const char* old_db_path, const char* new_db_path) {
    return Guarded("UpdateLineAttachmentJson", ResultCode::kArgumentMissing, [&] {
        return UpdateLineAttachmentRequest(input_json_path, output_json_path, old_db_path, new_db_path);
    });
}

}  // extern "C"
