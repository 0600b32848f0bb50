#include "http/StreamPacing.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(StreamPacing, FrameIntervalRule)
{
    struct Case {
        std::optional<std::int64_t> fps;
        std::int64_t interval;
    };
    Case const cases[] = {
        { std::nullopt, 33'333'333 },
        { INT64_MIN, 100'000'000 },
        { -5, 100'000'000 },
        { 0, 100'000'000 },
        { 5, 100'000'000 },
        { 9, 100'000'000 },
        { 10, 100'000'000 },
        { 24, 41'666'667 },
        { 25, 40'000'000 },
        { 30, 33'333'333 },
        { 59, 16'949'153 },
        { 60, 16'666'667 },
        { 61, 16'666'667 },
        { 120, 16'666'667 },
        { INT64_MAX, 16'666'667 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.fps.value_or(-999));
        EXPECT_EQ(streamFrameIntervalNanoseconds(row.fps), row.interval);
    }
}

// Every wait ends on a multiple of the interval: a late tick waits less, a tick after several grid points
// went by waits only for the next one (the missed parts are skipped, not sent in a burst).
TEST(StreamPacing, WaitsForTheNextGridPoint)
{
    struct Case {
        char const* name;
        std::uint64_t now;
        std::int64_t interval;
        std::uint64_t wait;
    };
    Case const cases[] = {
        { "OnAGridPointWaitsAWholeInterval", 300, 100, 100 },
        { "AtZero", 0, 100, 100 },
        { "JustAfterAGridPoint", 301, 100, 99 },
        { "JustBeforeAGridPoint", 399, 100, 1 },
        { "LateByHalfAnInterval", 1'050, 100, 50 },
        { "ThreeGridPointsSkipped", 3'420, 100, 80 },
        { "RealInterval", 1'000'000'000, 33'333'333, 33'333'323 },
        { "LargeClock", 18'446'744'073'709'551'615ull, 16'666'667, 8'655'814 },
        { "ZeroIntervalCountsAsOne", 12'345, 0, 1 },
        { "NegativeIntervalCountsAsOne", 12'345, -7, 1 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const wait = nanosecondsToNextGridPoint(row.now, row.interval);
        EXPECT_EQ(wait, row.wait);
    }
}
