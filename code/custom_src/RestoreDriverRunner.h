// How a request function runs a restore driver: create it, initialise it, and
// only when that gave 0 run it with the request block's output fields; the
// driver is released on every path.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "lib_ferrywell.h"
#include "common/BackupLookup.h"
#include "common/Logging.h"
#include "common/ProgressReport.h"
#include "common/ResultCodes.h"
#include "custom_src/ObjectController.h"

inline uint32_t RunDriver(std::unique_ptr<ObjectManager::ObjectController> driver, char** outData,
                          int32_t* outLength) {
    if (!driver) return ResultCode::kLoneStorePlaceFailed;
    uint32_t result = driver->_InitObjectResource();
    if (result != ResultCode::kSuccess) return result;
    return driver->_RunRestore(outData, outLength);
}

// Android to iOS (WhatsApp and Business, type 2). `Driver` is built from (source
// folder, out_folder, progress). When in_folder names a lone store file and a
// temp_folder is given, the file is first placed under temp_folder in the Android
// backup layout ("apps/com.whatsapp/db") and the driver reads from temp_folder.
// An error while placing the file or building the driver is 1314, its message
// logged as data.
template <typename Driver>
uint32_t RunAndroidToIosDriver(const char* function, const RestoreParam& request, ProgressHandle progress,
                               char** outData, int32_t* outLength) {
    if (IsPathNotDirectory(request.in_folder) && request.temp_folder) {
        std::unique_ptr<ObjectManager::ObjectController> driver;
        try {
            // A failed placement shows as a missing store, but a linked folder on
            // the way is the request's own failure (logged by the placement).
            bool linked = false;
            CreateWhatsappBackupFolders(request.temp_folder, request.in_folder, &linked);
            if (linked) return ResultCode::kFolderCreateFailed;
            driver.reset(new Driver(request.temp_folder, request.out_folder, progress));
        } catch (const std::exception& e) {
            FW_LOG_FAIL_AS(function, LogLevel::kError, "%s", e.what());
            return ResultCode::kLoneStorePlaceFailed;
        }
        return RunDriver(std::move(driver), outData, outLength);
    }
    return RunDriver(std::unique_ptr<ObjectManager::ObjectController>(
                         new Driver(request.in_folder, request.out_folder, progress)),
                     outData, outLength);
}
