#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace bridge {

/// Wall-clock milliseconds since 1970-01-01 00:00 UTC, as feedback and lighting time stamps are kept.
using WallClockMillis = std::function<double()>;
/// Monotonic nanoseconds, for pacing.
using MonotonicNanos = std::function<std::uint64_t()>;

inline double systemWallClockMillis()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

inline std::uint64_t systemMonotonicNanos()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace bridge
