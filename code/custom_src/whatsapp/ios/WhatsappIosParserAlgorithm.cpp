#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/RunState.h"

uint32_t WhatsappIosParserAlgorithm::_QueryFailed(const char* operation, SQLite3Wrapper& db) {
    // A row that cannot be read is a part of the history that cannot be
    // converted: the request says so instead of going on without it. A read a
    // stop broke off is no fault of the store's: the request ends with the stop.
    if (RunState::StopRequested()) {
        FW_LOG_AS(operation, LogLevel::kFlow, "Read broken off by the stop");
        return ResultCode::kQueryFailed;
    }
    return LogQueryFailed(operation, db);
}
