#include "video/CaptureGrid.h"

#include <algorithm>

namespace bridge {

std::int64_t nextTickIndex(
    std::int64_t previousIndex, std::chrono::nanoseconds elapsed, std::chrono::nanoseconds period)
{
    auto const next = previousIndex + 1;
    if (period.count() <= 0 || elapsed.count() < next * period.count())
        return next;
    // Fell behind: skip the grid points that passed while the tick ran, to the first one still ahead.
    return elapsed.count() / period.count() + 1;
}

CaptureGridStep nextCaptureGridStep(
    std::uint64_t gridStartNanos, std::int64_t previousIndex, std::uint64_t nowNanos, std::chrono::nanoseconds period)
{
    auto const elapsed = nowNanos > gridStartNanos ? nowNanos - gridStartNanos : 0;
    auto const index = nextTickIndex(previousIndex, std::chrono::nanoseconds(elapsed), period);
    auto const offset
        = static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(std::max<std::int64_t>(period.count(), 0));
    return { index, gridStartNanos + offset };
}

} // namespace bridge
