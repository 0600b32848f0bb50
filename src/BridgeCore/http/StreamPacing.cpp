/*
 * Turns a requested rate into a frame interval and finds the wait until the next multiple of it.
 */
#include "StreamPacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bridge {

namespace {

constexpr std::int64_t kShortestFrameIntervalNanoseconds = 16'666'667;

} // namespace

std::int64_t streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond)
{
    std::int64_t rate = 30;
    if (framesPerSecond)
        rate = *framesPerSecond < 10 ? 10 : std::min<std::int64_t>(*framesPerSecond, 60);
    // A rate of 30 gives 33'333'333 and 60 gives 16'666'667, exactly the lower bound.
    auto const interval = static_cast<std::int64_t>(std::llround(1'000'000'000.0 / static_cast<double>(rate)));
    return std::max(interval, kShortestFrameIntervalNanoseconds);
}

std::uint64_t nanosecondsToNextGridPoint(std::uint64_t nowNanos, std::int64_t intervalNanos)
{
    auto const step = static_cast<std::uint64_t>(std::max<std::int64_t>(intervalNanos, 1));
    // With a step of 100, 250 waits 50 and 300 waits 100, never 0.
    return step - nowNanos % step;
}

} // namespace bridge
