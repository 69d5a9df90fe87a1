// Stand-in for the system's millisecond sleep.
#pragma once

#include <chrono>
#include <thread>

inline void PlatformSleepMs(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
