#include "custom_src/line/AndroidLineDataParser.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"

AndroidLineDataParser::AndroidLineDataParser(LineData::Store* store, ProgressHandle progress,
                                             const std::string& in_folder)
    : LineDataParser(store, progress, in_folder) {}

uint32_t AndroidLineDataParser::Init() {
    FW_LOG_FAIL_AS("AndroidLineDataParser::Init", LogLevel::kError,
                   "The Android LINE reader is not available in this build");
    return ResultCode::kArgumentMissing;
}

uint32_t AndroidLineDataParser::Parse() { return ResultCode::kArgumentMissing; }
