#pragma once

#include <cstdint>
#include <optional>

namespace bridge {

/// The frame-rate window of one source (`updateFrame`).
struct FrameCounter {
    std::int64_t count = 0;
    double started = 0;

    friend bool operator==(FrameCounter const&, FrameCounter const&) = default;
};

/// Counts a stored frame at `now`, standing for `frames` frames of the source (those it delivered since the last
/// stored one, encoded or not): the new window and the rate to report (the current one until a second passed).
struct FrameRateUpdate {
    FrameCounter counter;
    double fps = 0;
};
FrameRateUpdate countFrame(std::optional<FrameCounter> counter, double now, double currentFps, std::int64_t frames = 1);

} // namespace bridge
