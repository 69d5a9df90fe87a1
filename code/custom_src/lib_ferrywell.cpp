// The exported functions: the frame every request shares (log lines, progress
// copy, emptied output fields, run state) and the three functions that do no
// request work. No exception leaves any of them.
#include "lib_ferrywell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <exception>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/BackupLookup.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/PathSeparator.h"
#include "common/ProgressReport.h"
#include "common/ResultCodes.h"
#include "common/TextEncoding.h"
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

// The frame of every request that takes the block: the progress copy the workers
// report through (with the request's own start and end reports around theirs), the
// emptied output fields, the run state. A request that did not succeed hands out
// no list: whatever a worker wrote before it failed is released, so the host never
// copies files by the list of a half-done job. A request that was asked to stop
// and did not finish ends with 1315, whichever step the stop broke off (a statement
// it interrupted fails with SQLite's own code).
template <typename Body>
uint32_t RunRequest(const char* function, RestoreParam* request, Body body) {
    ProgressCallback progress = request->progress;
    EmptyOutput(request);
    RunningScope running;
    RequestProgress report(&progress);
    const uint32_t result =
        RunState::EndCode(function, Guarded(function, ResultCode::kArgumentMissing, [&] { return body(&progress); }));
    if (result != ResultCode::kSuccess && request->out_data) {
        std::free(request->out_data);
        EmptyOutput(request);
    }
    report.Finish(result == ResultCode::kSuccess);
    return result;
}

// A type the request function does not serve is the host's mistake, not work done.
uint32_t UnknownType(const char* function, int32_t type) {
    FW_LOG_FAIL_AS(function, LogLevel::kError, "Unknown type {%d}", type);
    return ResultCode::kArgumentMissing;
}

// A request whose needed input is absent does nothing, with 0 as its result; the
// log says why, so that the host (and a person reading the log) can tell it from
// a job done.
uint32_t NothingToDo(const char* function, const char* why) {
    FW_LOG_AS(function, LogLevel::kWarning, "Nothing done: %s", why);
    return ResultCode::kSuccess;
}

// A folder the request reads from or writes into must be there: the library
// creates only what lies inside the folders the host names (LINE conversions
// excepted, which make their out_folder and temp_folder). 1308 with the field's
// name and the path otherwise.
uint32_t RequireFolder(const char* function, const char* field, const char* path) {
    std::error_code ec;
    std::filesystem::path fsPath;
    if (!TryMakeFsPath(path, fsPath) || !std::filesystem::exists(fsPath, ec)) {
        FW_LOG_FAIL_AS(function, LogLevel::kError, "%s %s does not exist", field, path);
        return ResultCode::kNotFound;
    }
    if (!std::filesystem::is_directory(fsPath, ec)) {
        FW_LOG_FAIL_AS(function, LogLevel::kError, "%s %s is not a folder", field, path);
        return ResultCode::kNotFound;
    }
    return ResultCode::kSuccess;
}

// A path field of the request block, by the name the log gives it.
struct PathField {
    const char* field;
    const char* path;  // null: not given, or not read by this request
};

// The file layer takes paths as UTF-8 only; a name of other bytes was refused
// by one step as an error and by the next as a missing folder, whatever lay
// there. Every path a request reads is checked before anything else is done
// with it: 1303, "<field> {<path>} is not UTF-8", the bytes that are no UTF-8
// shown as U+FFFD so the line itself reads.
uint32_t RequireUtf8Paths(const char* function, std::initializer_list<PathField> fields) {
    for (const PathField& field : fields) {
        std::filesystem::path ignored;
        if (!field.path || TryMakeFsPath(field.path, ignored)) continue;
        FW_LOG_FAIL_AS(function, LogLevel::kError, "%s {%s} is not UTF-8", field.field,
                       ReplaceInvalidUtf8(field.path).c_str());
        return ResultCode::kArgumentMissing;
    }
    return ResultCode::kSuccess;
}

// The same for an input that may be a folder or a file.
uint32_t RequirePath(const char* function, const char* field, const char* path) {
    if (IsPathExist(path)) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(function, LogLevel::kError, "%s %s does not exist", field, path);
    return ResultCode::kNotFound;
}

// Folders a request made (with their missing parents), removed again when the
// request fails and they are still empty, so a failed request leaves the tree as
// it found it.
class MadeFolders {
public:
    // Creates `folder` with its missing parents, remembering which were made.
    void Create(const char* folder) {
        std::filesystem::path path;
        if (!TryMakeFsPath(folder, path)) return;
        std::error_code ec;
        std::vector<std::filesystem::path> missing;
        for (std::filesystem::path at = path; !at.empty() && !std::filesystem::exists(at, ec);
             at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path()) break;
        }
        CreateDirectoriesNoThrow(folder, ec);  // a failure shows in the check that follows
        made_.insert(made_.end(), missing.begin(), missing.end());
    }
    void RemoveIfEmpty() {
        std::error_code ec;
        // Deeper folders first, so a parent made for two of them empties too.
        std::sort(made_.begin(), made_.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
            return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
        });
        for (const std::filesystem::path& folder : made_)
            if (std::filesystem::is_empty(folder, ec)) std::filesystem::remove(folder, ec);
        made_.clear();
    }

private:
    std::vector<std::filesystem::path> made_;
};

// --- MatchAccount ---------------------------------------------------------------

uint32_t MatchAccountRequest(RestoreParam& request, const char* androidAccount) {
    if (!request.backup_folder || !androidAccount) {
        FW_LOG_FAIL_AS("MatchAccount", LogLevel::kError, "Arguments is empty, backup_folder:{%s}, android_account:{%s}",
                       Text(request.backup_folder), Text(androidAccount));
        return ResultCode::kArgumentMissing;
    }
    if (uint32_t bad = RequireUtf8Paths("MatchAccount", {{"backup_folder", request.backup_folder}})) return bad;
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
    if (uint32_t bad = RequireUtf8Paths("MergeDatabase",
                                        {{"backup_folder", request.backup_folder},
                                         {"out_folder", request.out_folder},
                                         {"resource_folder", request.type == 1 ? request.resource_folder : nullptr}}))
        return bad;
    if (!IsPathExist(request.backup_folder) || !IsPathExist(request.out_folder)) {
        FW_LOG_FAIL_AS("MergeDatabase", LogLevel::kError, "File {%s},{%s} not exists!", request.backup_folder,
                       request.out_folder);
        return IsPathExist(request.backup_folder) ? RequireFolder("MergeDatabase", "out_folder", request.out_folder)
                                                  : RequireFolder("MergeDatabase", "backup_folder",
                                                                  request.backup_folder);
    }
    switch (request.type) {
        case 1:
            // An empty account names no own JID, as no account does.
            if (!request.account || !*request.account) {
                FW_LOG_FAIL_AS("MergeDatabase", LogLevel::kError, "The Account is Empty");
                return ResultCode::kAccountMismatch;
            }
            if (!request.resource_folder) return NothingToDo("MergeDatabase", "no resource_folder given");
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
            return UnknownType("MergeDatabase", request.type);
    }
}

// --- RestoreLine ----------------------------------------------------------------

uint32_t RestoreLineRequest(RestoreParam& request, ProgressHandle progress, MadeFolders& made) {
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
    if (request.type < 0 || request.type > 2) return UnknownType("RestoreLine", request.type);
    if (uint32_t bad = RequireUtf8Paths("RestoreLine", {{"in_folder", request.in_folder},
                                                        {"out_folder", request.out_folder},
                                                        {"temp_folder", request.temp_folder}}))
        return bad;
    made.Create(request.out_folder);
    made.Create(request.temp_folder);
    if (!IsPathExist(request.in_folder) || !IsPathExist(request.out_folder) || !IsPathExist(request.temp_folder)) {
        FW_LOG_FAIL_AS("RestoreLine", LogLevel::kError, "File {%s},{%s},{%s} not exists!", request.in_folder,
                       request.out_folder, request.temp_folder);
        if (!IsPathExist(request.in_folder)) return RequirePath("RestoreLine", "in_folder", request.in_folder);
        if (!IsPathExist(request.out_folder)) return RequireFolder("RestoreLine", "out_folder", request.out_folder);
        return RequireFolder("RestoreLine", "temp_folder", request.temp_folder);
    }
    switch (request.type) {
        case 0:
            if (!request.data) {
                FW_LOG_FAIL_AS("RestoreLine", LogLevel::kError, "Arguments is empty, data:{%s}", Text(request.data));
                return ResultCode::kArgumentMissing;
            }
            // The text ends at its terminating zero; data_len is not consulted.
            return RestoreLineJsonToIos(request.in_folder, request.out_folder, request.temp_folder, request.data,
                                        &request.out_data, &request.out_len, progress);
        case 1:
            return RestoreIos2AndroidLine(request.in_folder, request.out_folder, request.temp_folder,
                                          &request.out_data, &request.out_len, progress);
        case 2:
            return RestoreAndroid2IosLine(request.in_folder, request.out_folder, request.temp_folder,
                                          &request.out_data, &request.out_len, progress);
        default:
            return UnknownType("RestoreLine", request.type);
    }
}

// --- RestoreSms -----------------------------------------------------------------

uint32_t RestoreSmsRequestChecks(const RestoreParam& request) {
    if (!request.data || request.data_len <= 0 || !request.in_folder || !request.out_folder) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError,
                       "Arguments is empty, data:{%s}, data_len:{%d}, in_folder:{%s}, out_folder:{%s}",
                       request.data ? "..." : "(null)", request.data_len, Text(request.in_folder),
                       Text(request.out_folder));
        return ResultCode::kArgumentMissing;
    }
    if (!request.temp_folder) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "Arguments is empty, temp_folder:{%s}", Text(request.temp_folder));
        return ResultCode::kArgumentMissing;
    }
    if (uint32_t bad = RequireUtf8Paths("RestoreSms", {{"in_folder", request.in_folder},
                                                       {"out_folder", request.out_folder},
                                                       {"temp_folder", request.temp_folder}}))
        return bad;
    if (uint32_t missing = RequireFolder("RestoreSms", "in_folder", request.in_folder)) return missing;
    if (uint32_t missing = RequireFolder("RestoreSms", "out_folder", request.out_folder)) return missing;
    return RequireFolder("RestoreSms", "temp_folder", request.temp_folder);
}

uint32_t RestoreSmsRequest(RestoreParam& request, ProgressHandle progress) {
    uint32_t result = RestoreSmsRequestChecks(request);
    if (result != ResultCode::kSuccess) return result;
    return RunRestoreSms(request, progress);
}

// --- RestoreWhatsApp ------------------------------------------------------------

uint32_t RestoreWhatsAppIos2Ios(RestoreParam& request, ProgressHandle progress) {
    if (!request.data || request.data_len == 0) return NothingToDo("RestoreWhatsApp", "no request text (data)");
    if (request.data_len < 0 || !request.temp_folder) {
        FW_LOG_FAIL_AS("RestoreWhatsApp", LogLevel::kError, "Arguments is empty, temp_folder:{%s}, data_len:{%d}",
                       Text(request.temp_folder), request.data_len);
        return ResultCode::kArgumentMissing;
    }
    if (uint32_t missing = RequireFolder("RestoreWhatsApp", "temp_folder", request.temp_folder)) return missing;
    const std::string requestText(request.data, static_cast<size_t>(request.data_len));
    return RestoreIOS2IOSWhatsApp(request.in_folder, request.out_folder, request.temp_folder, requestText,
                                  &request.out_data, &request.out_len, progress);
}

// What every WhatsApp request needs of its folders: in_folder (a folder, or for
// Android to iOS a lone store file) and, but for iCloud to iOS, out_folder.
uint32_t WhatsAppFolderChecks(const char* function, const RestoreParam& request) {
    if (!request.in_folder || (request.type != 4 && !request.out_folder)) {
        FW_LOG_FAIL_AS(function, LogLevel::kError, "Arguments is empty, in_folder:{%s}, out_folder:{%s}",
                       Text(request.in_folder), Text(request.out_folder));
        return ResultCode::kArgumentMissing;
    }
    // The folders each type reads: out_folder but for iCloud to iOS, temp_folder
    // for iOS to iOS and a lone Android store, resource_folder for iOS to Android.
    const int type = request.type;
    if (uint32_t bad = RequireUtf8Paths(
            function, {{"in_folder", request.in_folder},
                       {"out_folder", type != 4 ? request.out_folder : nullptr},
                       {"temp_folder", type == 0 || type == 2 ? request.temp_folder : nullptr},
                       {"resource_folder", type == 1 ? request.resource_folder : nullptr}}))
        return bad;
    if (uint32_t missing = request.type == 2 || request.type == 4
                               ? RequirePath(function, "in_folder", request.in_folder)
                               : RequireFolder(function, "in_folder", request.in_folder))
        return missing;
    if (request.type == 4) return ResultCode::kSuccess;
    return RequireFolder(function, "out_folder", request.out_folder);
}

uint32_t RestoreWhatsAppRequest(RestoreParam& request, ProgressHandle progress) {
    if (request.type < 0 || request.type > 4) return UnknownType("RestoreWhatsApp", request.type);
    if (uint32_t failed = WhatsAppFolderChecks("RestoreWhatsApp", request)) return failed;
    switch (request.type) {
        case 0:
            return RestoreWhatsAppIos2Ios(request, progress);
        case 1:
            if (!request.resource_folder || !request.adb_folder)
                return NothingToDo("RestoreWhatsApp", "type 1 needs resource_folder and adb_folder");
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
            if (!request.icloud_sink) return NothingToDo("RestoreWhatsApp", "type 4 needs an icloud_sink");
            // The driver reads the host's function through the block's own field at every flush.
            return RunDriver(std::make_unique<WhatsappiCloud2iOS::RestoreiCloud2iOSWhatsapp>(
                                 request.in_folder, &request.icloud_sink, progress),
                             &request.out_data, &request.out_len);
        default:
            return UnknownType("RestoreWhatsApp", request.type);
    }
}

// --- RestoreWhatsAppBusiness ----------------------------------------------------

uint32_t RestoreWhatsAppBusinessRequest(RestoreParam& request, ProgressHandle progress) {
    if (request.type != 1 && request.type != 2) return UnknownType("RestoreWhatsAppBusiness", request.type);
    if (uint32_t failed = WhatsAppFolderChecks("RestoreWhatsAppBusiness", request)) return failed;
    switch (request.type) {
        case 1:
            if (!request.resource_folder || !request.adb_folder)
                return NothingToDo("RestoreWhatsAppBusiness", "type 1 needs resource_folder and adb_folder");
            return RunDriver(std::make_unique<WhatsappBusinessiOS2An::RestoreiOS2AnWhatsappBusiness>(
                                 request.in_folder, request.out_folder, request.resource_folder, progress),
                             &request.out_data, &request.out_len);
        case 2:
            return RunAndroidToIosDriver<WhatsappBusinessAn2iOS::RestoreAn2iOSWhatsappBusiness>(
                "RestoreWhatsAppBusiness", request, progress, &request.out_data, &request.out_len);
        default:
            return UnknownType("RestoreWhatsAppBusiness", request.type);
    }
}

// --- UpdateLineAttachmentJson ---------------------------------------------------

uint32_t UpdateLineAttachmentRequest(const char* inputJsonPath, const char* outputJsonPath, const char* oldDbPath,
                                     const char* newDbPath, MadeFolders& made) {
    if (!inputJsonPath || !outputJsonPath || !oldDbPath || !newDbPath) {
        FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError,
                       "Arguments is empty, input_json_path:{%s}, output_json_path:{%s}, old_db_path:{%s}, "
                       "new_db_path:{%s}",
                       Text(inputJsonPath), Text(outputJsonPath), Text(oldDbPath), Text(newDbPath));
        return ResultCode::kArgumentMissing;
    }
    if (uint32_t bad = RequireUtf8Paths("UpdateLineAttachmentJson", {{"input_json_path", inputJsonPath},
                                                                     {"output_json_path", outputJsonPath},
                                                                     {"old_db_path", oldDbPath},
                                                                     {"new_db_path", newDbPath}}))
        return bad;
    if (!IsPathExist(inputJsonPath) || !IsPathExist(oldDbPath) || !IsPathExist(newDbPath)) {
        FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError,
                       "File path not exists!\ninput_json_path: [%s]\nold_db_path: [%s]\nnew_db_path: [%s]\n",
                       inputJsonPath, oldDbPath, newDbPath);
        return ResultCode::kNotFound;
    }
    // The map's folder is made when missing, and taken away again (with the
    // parents made for it) when the update fails.
    std::string outputFolder = GetParentPathUtf8(outputJsonPath, kPathSeparatorChar);
    if (!outputFolder.empty() && !IsPathExist(outputFolder)) {
        made.Create(outputFolder.c_str());
        if (!IsPathExist(outputFolder)) {
            FW_LOG_FAIL_AS("UpdateLineAttachmentJson", LogLevel::kError, "Fail to create dir {%s}, error message: %s",
                           outputFolder.c_str(), std::strerror(errno));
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
        RunState::RequestStop();
        long long waited = 0;
        if (RunState::Get() == RunState::kStopRequested) {
            for (;;) {
                if (waited > 60000) break;
                PlatformSleepMs(100);
                waited += 100;
                if (RunState::Get() != RunState::kStopRequested) break;
            }
        }
        // Idle again for the host, while a request that has not yet reached a
        // stop check still finds its stop there.
        RunState::EndStopWait();
        FW_LOG_RAW(LogLevel::kFlow, "End %s, Stop consume {%lld}", "StopRestoreData", waited);
    } catch (...) {
        RunState::EndStopWait();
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
    uint32_t result = RunRequest("MergeDatabase", request,
                                 [&](ProgressHandle progress) { return MergeDatabaseRequest(*request, progress); });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "MergeDatabase", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t RestoreLine(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s, type:{%d}, \nin_folder:{%s}, \nout_folder:{%s}, \ntemp_folder:{%s}\n",
               "RestoreLine", request->type, Text(request->in_folder), Text(request->out_folder),
               Text(request->temp_folder));
    MadeFolders made;
    uint32_t result = RunRequest("RestoreLine", request,
                                 [&](ProgressHandle progress) { return RestoreLineRequest(*request, progress, made); });
    if (result != ResultCode::kSuccess) made.RemoveIfEmpty();
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreLine", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t RestoreSms(RestoreParam* request) {
    if (!request) return ResultCode::kArgumentMissing;
    FW_LOG_RAW(LogLevel::kFlow, "Enter %s", "RestoreSms");
    // The import honours a stop as the conversions do, so it runs under the run
    // state too.
    uint32_t result = RunRequest("RestoreSms", request,
                                 [&](ProgressHandle progress) { return RestoreSmsRequest(*request, progress); });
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
    uint32_t result = RunRequest("RestoreWhatsApp", request,
                                 [&](ProgressHandle progress) { return RestoreWhatsAppRequest(*request, progress); });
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
    uint32_t result = RunRequest("RestoreWhatsAppBusiness", request, [&](ProgressHandle progress) {
        return RestoreWhatsAppBusinessRequest(*request, progress);
    });
    FW_LOG_RAW(LogLevel::kFlow, "End %s, return %d", "RestoreWhatsAppBusiness", static_cast<int>(result));
    return result;
}

FERRYWELL_API uint32_t UpdateLineAttachmentJson(const char* input_json_path, const char* output_json_path,
                                                const char* old_db_path, const char* new_db_path) {
    MadeFolders made;
    const uint32_t result = Guarded("UpdateLineAttachmentJson", ResultCode::kArgumentMissing, [&] {
        return UpdateLineAttachmentRequest(input_json_path, output_json_path, old_db_path, new_db_path, made);
    });
    if (result != ResultCode::kSuccess) made.RemoveIfEmpty();
    return result;
}

}  // extern "C"
