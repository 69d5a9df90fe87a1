#include "custom_src/whatsapp/ConversionDriver.h"

#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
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

ConversionDriver::~ConversionDriver() { ConversionDriverSteps::CloseStores(data_manager_); }

std::string ConversionDriver::_Name(const char* operation) const {
    return ConversionDriverSteps::Name(flavour_.logName, operation);
}

bool ConversionDriver::_StopRequested(const char* operation) const {
    return ConversionDriverSteps::StopRequested(flavour_.logName, operation);
}

uint32_t ConversionDriver::_FinishRestore(const std::string& name, const std::function<uint32_t()>& convert,
                                          char** outData, int32_t* outLength) {
    if (_StopRequested("_RunRestore")) return ResultCode::kStopped;
    uint32_t rc = convert();
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Convert failed.");
        return rc;
    }
    if ((rc = TargetStoreLoad::EndRows(data_manager_.targetDb, name)) != ResultCode::kSuccess) return rc;
    if (!CopyTextToBuffer(data_manager_.outputText, outData, outLength)) return ResultCode::kInsertFailed;
    ProgressReport::Update(progress_, 100, 100);
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

}  // namespace WhatsappConversion
