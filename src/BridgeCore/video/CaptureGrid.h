#pragma once

#include "support/Clock.h"
#include "support/DeadlineTimer.h"

#include <chrono>
#include <cstdint>

namespace bridge {

/// The capture timer's grid: the index of the next grid point after a tick that was due at `previousIndex`, given
/// the time elapsed since the grid's start. Ticks that came due while the last one ran are coalesced into one.
std::int64_t nextTickIndex(
    std::int64_t previousIndex, std::chrono::nanoseconds elapsed, std::chrono::nanoseconds period);

/// The next tick after the one due at grid point `previousIndex`: its index and its deadline, a whole number of
/// periods after the grid's start, so the grid never drifts however late a tick ran.
struct CaptureGridStep {
    std::int64_t index = 0;
    std::uint64_t deadlineNanos = 0;

    friend bool operator==(CaptureGridStep const&, CaptureGridStep const&) = default;
};
CaptureGridStep nextCaptureGridStep(
    std::uint64_t gridStartNanos, std::int64_t previousIndex, std::uint64_t nowNanos, std::chrono::nanoseconds period);

/// The capture grid's time: a monotonic clock and a timer on the same time line, given by the manager's owner.
struct CaptureTiming {
    MonotonicNanos clock = systemMonotonicNanos;
    /// Makes the timer for the capture queue's context.
    DeadlineTimerFactory makeTimer;
};

} // namespace bridge
