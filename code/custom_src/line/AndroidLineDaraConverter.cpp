#include "custom_src/line/AndroidLineDaraConverter.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"

AndroidLineDaraConverter::AndroidLineDaraConverter(LineData::Store* store, const std::string& in_folder,
                                                   const std::string& out_folder, ProgressHandle progress)
    : LineDataConverter(store, progress, out_folder), backup_folder_(in_folder) {}

uint32_t AndroidLineDaraConverter::Init() {
    initialized_ = false;
    FW_LOG_FAIL_AS("AndroidLineDaraConverter::Init", LogLevel::kError,
                   "The Android LINE writer is not available in this build");
    return ResultCode::kArgumentMissing;
}

uint32_t AndroidLineDaraConverter::Convert() { return ResultCode::kLineConverterNotInitialised; }
