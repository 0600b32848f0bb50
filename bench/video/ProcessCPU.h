#pragma once

#include <chrono>
#include <thread>

#include <time.h>

namespace bridge {

/// The CPU time a clock has counted, in seconds (the process's by default, or the calling thread's).
inline double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// CPU seconds per second of the process while `seconds` pass on the calling thread, asleep.
inline double processCPUPerSecond(double seconds)
{
    auto const before = cpuSeconds();
    auto const wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    return (cpuSeconds() - before) / wall;
}

} // namespace bridge
