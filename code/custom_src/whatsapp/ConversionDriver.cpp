#include "custom_src/whatsapp/ConversionDriver.h"

#include <filesystem>
#include <system_error>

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
    ConversionDriverSteps::CloseStores(data_manager_);
    if (succeeded_) return;
    // A stopped or failed conversion leaves nothing of its own behind: no half
    // store for the host to pick up, none in the way of a retry. Only files are
    // removed, never through a link.
    for (const std::string& path : data_manager_.createdFiles) {
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::u8path(path);
        const auto status = std::filesystem::symlink_status(file, ec);
        if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
            std::filesystem::remove(file, ec);
    }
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
    } else if ((data_manager_.targetDb.lastFailure & 0xff) == SQLITE_FULL) {
        // The folder's disk may have room again by now, or the store its own
        // limit: SQLite found none for the new store's pages.
        FW_LOG_FAIL_AS(_Name(operation).c_str(), LogLevel::kError,
                       "out_folder %s is full: no room for the new store (%s)", folder.c_str(),
                       SQLite3Wrapper::ErrorString(SQLITE_FULL).c_str());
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

}  // namespace WhatsappConversion
