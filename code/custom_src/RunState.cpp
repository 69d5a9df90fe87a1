#include "custom_src/RunState.h"

#include "common/Logging.h"

std::atomic<int32_t>& RunState::Value() {
    static std::atomic<int32_t> state{RunState::kIdle};
    return state;
}

bool RunState::ShouldStop(const char* caller) {
    if (!StopRequested()) return false;
    FW_LOG_AS(caller, LogLevel::kFlow, "Now stop!!!");
    return true;
}
