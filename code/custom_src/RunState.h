// The process-wide run state shared by the request functions (this thread) and
// StopRestoreData (the host's second thread). Whole 32-bit relaxed accesses are
// all the stop protocol needs.
//
// A stop, once asked for, holds until the request ends: StopRestoreData gives up
// waiting after about a minute and marks the library idle, but the request it
// asked to stop must still end with 1315 at its next stop check, not run on to a
// success the host no longer waits for. The stop is kept apart from the state
// value for that, and only the start or end of a request (Set) clears it.
#pragma once

#include <atomic>
#include <cstdint>

namespace RunState {
constexpr int32_t kIdle = 0;
constexpr int32_t kStopRequested = 2;
constexpr int32_t kRunning = 3;

std::atomic<int32_t>& Value();
// Whether a stop was asked for the request now running (or the one that ran last,
// until the next one starts).
std::atomic<bool>& StopLatch();

inline int32_t Get() { return Value().load(std::memory_order_relaxed); }
// Sets the state; a request starting or ending (kRunning, kIdle) forgets an earlier
// stop, kStopRequested asks for one.
inline void Set(int32_t state) {
    StopLatch().store(state == kStopRequested, std::memory_order_relaxed);
    Value().store(state, std::memory_order_relaxed);
}
inline bool StopRequested() { return Get() == kStopRequested || StopLatch().load(std::memory_order_relaxed); }
// StopRestoreData's first step: a running request is asked to stop. False when no
// request was running.
bool RequestStop();
// StopRestoreData's last step: the library counts as idle again, but a request that
// was asked to stop and still runs keeps seeing its stop.
void EndStopWait();
// The stop check of every loop and step that honours a stop: true when a stop
// was asked for, after logging "Now stop!!!" once under `caller`.
bool ShouldStop(const char* caller);
// The code a request (or a free-function conversion) ends with once its work
// gave `code`: a stop asked for while it ran ends it as the stop (1315),
// whatever the step it broke off gave, and then with the one failure line that
// says so under `function`, the request's last: what a host shows as its reason,
// where the lines of a statement the stop cut short would read as a fault.
uint32_t EndCode(const char* function, uint32_t code);
}  // namespace RunState
