#include "custom_src/line/IosLineDataConverter.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"

IosLineDataConverter::IosLineDataConverter(LineData::Store* store, const std::string& out_folder,
                                           ProgressHandle progress)
    : LineDataConverter(store, progress, out_folder) {}

uint32_t IosLineDataConverter::Init() {
    initialized_ = false;
    FW_LOG_FAIL_AS("IosLineDataConverter::Init", LogLevel::kError,
                   "The iOS LINE writer is not available in this build");
    return ResultCode::kArgumentMissing;
}

uint32_t IosLineDataConverter::Convert() { return ResultCode::kLineConverterNotInitialised; }
