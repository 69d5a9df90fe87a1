// The process-wide run state shared by the request functions (this thread) and
// StopRestoreData (the host's second thread). Whole 32-bit relaxed accesses are
// all the stop protocol needs.
#pragma once

#include <atomic>
#include <cstdint>

namespace RunState {
constexpr int32_t kIdle = 0;
constexpr int32_t kStopRequested = 2;
constexpr int32_t kRunning = 3;

std::atomic<int32_t>& Value();

inline int32_t Get() { return Value().load(std::memory_order_relaxed); }
inline void Set(int32_t state) { Value().store(state, std::memory_order_relaxed); }
inline bool StopRequested() { return Get() == kStopRequested; }
// The stop check of every loop and step that honours a stop: true when a stop
// was asked for, after logging "Now stop!!!" once under `caller`.
bool ShouldStop(const char* caller);
}  // namespace RunState
