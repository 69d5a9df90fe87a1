#include "custom_src/RunState.h"

std::atomic<int32_t>& RunState::Value() {
    static std::atomic<int32_t> state{RunState::kIdle};
    return state;
}
