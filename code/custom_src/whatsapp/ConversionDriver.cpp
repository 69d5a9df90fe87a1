#include "custom_src/whatsapp/ConversionDriver.h"

#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/ConversionDriverSteps.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"

namespace WhatsappConversion {

ConversionDriver::ConversionDriver(const std::string& sourceFolder, const std::string& outputFolder,
                                   ProgressHandle progress, const Flavour& flavour, bool iosReads)
    : flavour_(flavour),
      progress_(progress),
      data_manager_(sourceFolder, outputFolder, flavour.business),
      an_manager_(progress, &data_manager_),
      ios_manager_(progress, &data_manager_, iosReads) {
    an_manager_.has_message_table = true;
}

ConversionDriver::~ConversionDriver() {
    // Closed before the stage goes: a conversion that did not succeed leaves
    // nothing of its own behind (the stage removes its working files), no half
    // store for the host to pick up, none in the way of a retry.
    ConversionDriverSteps::CloseStores(data_manager_);
}

std::string ConversionDriver::_Name(const char* operation) const {
    return ConversionDriverSteps::Name(flavour_.logName, operation);
}

bool ConversionDriver::_StopRequested(const char* operation) const {
    return ConversionDriverSteps::StopRequested(flavour_.logName, operation);
}

void ConversionDriver::_ReportOutputFolder(const char* operation, uint32_t rc) const {
    if (rc == ResultCode::kSuccess || rc == ResultCode::kStopped || RunState::StopRequested()) return;
    const std::string& folder = data_manager_.destinationFolder;
    const std::string problem = FolderWriteProblem(folder);
    if (!problem.empty()) {
        FW_LOG_FAIL_AS(_Name(operation).c_str(), LogLevel::kError, "out_folder %s %s", folder.c_str(),
                       problem.c_str());
    } else if (KindOfFailure(data_manager_.targetDb.lastFailure) == SqlFailure::kDiskFull) {
        // The folder's disk may have room again by now, or the store its own
        // limit: SQLite found none for the new store's pages.
        FW_LOG_FAIL_AS(_Name(operation).c_str(), LogLevel::kError,
                       "out_folder %s is full: no room for the new store (%s)", folder.c_str(),
                       SqlFailureText(SqlFailure::kDiskFull));
    }
}

uint32_t ConversionDriver::_FinishRestore(const std::string& name, const std::function<uint32_t()>& convert,
                                          char** outData, int32_t* outLength,
                                          const std::function<uint32_t()>& finalize) {
    if (_StopRequested("_RunRestore")) return ResultCode::kStopped;
    uint32_t rc = convert();
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Convert failed.");
        return rc;
    }
    if ((rc = TargetStoreLoad::EndRows(data_manager_.targetDb, name)) != ResultCode::kSuccess) return rc;
    if (!CopyTextToBuffer(data_manager_.outputText, outData, outLength)) return ResultCode::kInsertFailed;
    if (finalize && (rc = finalize()) != ResultCode::kSuccess) return rc;
    ProgressReport::Update(progress_, 100, 100);
    succeeded_ = true;
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t ConversionDriver::_MakeOutputsFinal(const std::string& name) {
    // Closing folds a store's write-ahead log into it: one that keeps a log it
    // could not fold in is not whole without it, and the log would not follow
    // the store to its name.
    for (SQLite3Wrapper* db : {&data_manager_.targetDb, &data_manager_.labelsDb}) {
        const std::string working = db->path;
        if (SqlOk(db->Close()) && (working.empty() || !IsNonEmptyFile(working + "-wal"))) continue;
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Store {%s} not closed whole",
                       db->GetErrorMessage().c_str(), working.c_str());
        return ResultCode::kCloseFailed;
    }
    if (_StopRequested("_RunRestore")) return ResultCode::kStopped;
    // The stage takes the logs an earlier store of a name left beside it away with it.
    if (!data_manager_.outputs.Commit()) return ResultCode::kCloseFailed;
    return ResultCode::kSuccess;
}

}  // namespace WhatsappConversion
