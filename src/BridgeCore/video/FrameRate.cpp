/*
 * Accumulates frames in a window and, once it spans a second, reports count over elapsed time: 30
 * frames in 1.5 seconds give 20.
 */
#include "video/FrameRate.h"

namespace bridge {

FrameRateUpdate countFrame(std::optional<FrameCounter> counter, double now, double currentFps, std::int64_t frames)
{
    auto window = counter.value_or(FrameCounter { 0, now });
    window.count += frames;
    auto const elapsed = now - window.started;
    if (elapsed >= 1.0)
        return { FrameCounter { 0, now }, static_cast<double>(window.count) / elapsed };
    return { window, currentFps };
}

} // namespace bridge
