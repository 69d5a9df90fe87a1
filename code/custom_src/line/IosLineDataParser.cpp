#include "custom_src/line/IosLineDataParser.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"

IosLineDataParser::IosLineDataParser(LineData::Store* store, ProgressHandle progress, const std::string& in_folder)
    : LineDataParser(store, progress, in_folder) {}

uint32_t IosLineDataParser::Init() {
    FW_LOG_FAIL_AS("IosLineDataParser::Init", LogLevel::kError, "The iOS LINE reader is not available in this build");
    return ResultCode::kArgumentMissing;
}

uint32_t IosLineDataParser::Parse() { return ResultCode::kArgumentMissing; }
