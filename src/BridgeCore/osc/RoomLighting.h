#pragma once

#include "osc/FeedbackTypes.h"
#include "osc/OSCMessageParser.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace bridge {

struct RuvozeRoomLightingFade {
    double level = 1;
    double durationSeconds = 0;

    friend bool operator==(RuvozeRoomLightingFade const&, RuvozeRoomLightingFade const&) = default;
};
struct RuvozeRoomLightingBlackout {
    friend bool operator==(RuvozeRoomLightingBlackout, RuvozeRoomLightingBlackout) = default;
};
struct RuvozeRoomLightingReset {
    friend bool operator==(RuvozeRoomLightingReset, RuvozeRoomLightingReset) = default;
};

using RuvozeRoomLightingCommand
    = std::variant<RuvozeRoomLightingFade, RuvozeRoomLightingBlackout, RuvozeRoomLightingReset>;

inline constexpr double kRoomLightsMaxDurationSeconds = 3600;
inline constexpr double kRoomLightsBlackoutLevel = 0.0001;

/// The stored fade: level moves linearly from `fromLevel` to `targetLevel` over `durationMillis` from
/// `startedAtMillis`; a duration of 0 means steady at the target.
struct RoomLightsState {
    double fromLevel = 1;
    double targetLevel = 1;
    double startedAtMillis = 0;
    double durationMillis = 0;
    std::uint64_t revision = 0;

    friend bool operator==(RoomLightsState const&, RoomLightsState const&) = default;
};

/// The lighting command a message carries, if any. A fade's level is clamped to [0, 1] and its duration to
/// [0, 3600] s, infinities included; a fade whose level or duration is NaN is no command.
std::optional<RuvozeRoomLightingCommand> roomLightingCommand(OSCMessage const& message);

/// Clamps the way the fade command does; nothing when level or duration is NaN.
std::optional<RuvozeRoomLightingFade> roomLightingFade(double level, double durationSeconds);

double roomLightsLevel(RoomLightsState const& state, double nowMillis);

/// Starts the command at `nowMillis` (a fade starts from the level reached then) and raises the revision.
void applyRoomLightingCommand(RoomLightsState& state, RuvozeRoomLightingCommand const& command, double nowMillis);

/// The state at `nowMillis`; a fade that has ended is settled first (from = target, started = now, no duration).
RuvozeRoomLightingState settledRoomLighting(RoomLightsState& state, double nowMillis);

} // namespace bridge
