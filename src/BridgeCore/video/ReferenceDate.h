#pragma once

#include <chrono>
#include <functional>

namespace bridge {

/// Seconds since 2001-01-01 00:00:00 UTC (the reference date; it sets the test pattern's phase).
using ReferenceDateClock = std::function<double()>;

inline double systemReferenceDateSeconds()
{
    // 2001-01-01 00:00:00 UTC in seconds since 1970-01-01 00:00:00 UTC.
    constexpr double kReferenceDateSinceUnixEpoch = 978'307'200;
    using namespace std::chrono;
    auto const sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(sinceEpoch) / 1e6 - kReferenceDateSinceUnixEpoch;
}

} // namespace bridge
