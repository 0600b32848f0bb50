#pragma once

#include <cstdint>
#include <optional>

namespace bridge {

/// The frame interval of a stream: 30 parts a second without a rate, at least 10, at most 60.
std::int64_t streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond);

/// How long a stream waits after a send completes: until the next multiple of its interval on the monotonic
/// clock (a whole interval when it is exactly on one). A late tick, or one after several grid points went by,
/// waits only for the next grid point, so every stream stays on its grid and a slow viewer skips parts
/// instead of queueing them. An interval below 1 counts as 1.
std::uint64_t nanosecondsToNextGridPoint(std::uint64_t nowNanos, std::int64_t intervalNanos);

} // namespace bridge
