/*
 * Turns OSC messages into room lighting commands and plays them on a stored fade that nothing has
 * to tick. A message is parsed into a command, applying it rewrites the fade's endpoints and start
 * time, and the level is computed from the clock whenever it is asked for. Callers pass the time
 * in and own the state, so access to it has to be serialised outside. Settling writes to the state
 * as well as reading it.
 */
#include "RoomLighting.h"

#include "osc/FeedbackRules.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace bridge {

std::optional<RuvozeRoomLightingFade> roomLightingFade(double level, double durationSeconds)
{
    // NaN would pass the clamps and leave a level no status document can carry; infinities clamp like any number.
    if (std::isnan(level) || std::isnan(durationSeconds))
        return std::nullopt;
    // A level of 1.7 with a duration of -3 becomes 1.0 at once (duration 0), and an infinite
    // duration becomes 3600 s.
    return RuvozeRoomLightingFade {
        std::clamp(level, 0.0, 1.0),
        durationSeconds <= 0 ? 0.0 : std::min(durationSeconds, kRoomLightsMaxDurationSeconds),
    };
}

std::optional<RuvozeRoomLightingCommand> roomLightingCommand(OSCMessage const& message)
{
    std::string address;
    std::span<OSCArgument const> arguments = message.arguments;
    if (auto const envelope = infoEnvelope(message)) {
        address = lowercasedAddress(envelope->carried);
        // The comparisons below expect a leading slash, which a carried address may lack:
        // "lightsup" becomes "/lightsup". An empty one becomes "/" and matches nothing.
        if (address.empty() || address.front() != '/')
            address.insert(address.begin(), '/');
        arguments = envelope->arguments;
    } else {
        address = lowercasedAddress(message.address);
    }

    if (address == "/lightsup")
        return RuvozeRoomLightingFade { 1.0, 1.2 };
    if (address == "/lightsdown")
        return RuvozeRoomLightingFade { 0.25, 1.2 };
    if (address == "/ruvoze/lights/blackout") {
        // A bare message counts as "on"; a first argument that is not truthy lifts the blackout by
        // way of a reset.
        if (arguments.empty() || isTruthy(arguments.front()))
            return RuvozeRoomLightingBlackout {};
        return RuvozeRoomLightingReset {};
    }
    if (address == "/ruvoze/lights/reset") {
        if (arguments.empty() || isTruthy(arguments.front()))
            return RuvozeRoomLightingReset {};
        return std::nullopt;
    }
    if (address == "/ruvoze/lights/fade") {
        if (arguments.empty())
            return std::nullopt;
        auto const level = numberValue(arguments.front());
        if (!level)
            return std::nullopt;
        double duration = 0;
        // A missing or non-numeric duration means 0, a jump to the level, whereas a missing or
        // non-numeric level drops the whole command.
        if (arguments.size() > 1)
            duration = numberValue(arguments[1]).value_or(0.0);
        if (auto const fade = roomLightingFade(*level, duration))
            return *fade;
        return std::nullopt;
    }
    return std::nullopt;
}

double roomLightsLevel(RoomLightsState const& state, double nowMillis)
{
    if (state.durationMillis > 0 && nowMillis < state.startedAtMillis + state.durationMillis) {
        // Halfway through a 1200 ms fade from 1 to 0.25, progress is 0.5 and the level 0.625. The
        // clamp holds the start level if the clock reads earlier than the start.
        auto const progress = std::clamp((nowMillis - state.startedAtMillis) / state.durationMillis, 0.0, 1.0);
        return state.fromLevel + (state.targetLevel - state.fromLevel) * progress;
    }
    return state.targetLevel;
}

void applyRoomLightingCommand(RoomLightsState& state, RuvozeRoomLightingCommand const& command, double nowMillis)
{
    if (auto const* fade = std::get_if<RuvozeRoomLightingFade>(&command)) {
        // Must come before the target and duration are overwritten, because the level reached so
        // far is computed from the old fade.
        state.fromLevel = roomLightsLevel(state, nowMillis);
        state.targetLevel = std::clamp(fade->level, 0.0, 1.0);
        state.durationMillis
            = fade->durationSeconds > 0 ? std::min(fade->durationSeconds, kRoomLightsMaxDurationSeconds) * 1000 : 0;
    } else if (std::holds_alternative<RuvozeRoomLightingBlackout>(command)) {
        state.fromLevel = 0;
        state.targetLevel = 0;
        state.durationMillis = 0;
    } else {
        state.fromLevel = 1;
        state.targetLevel = 1;
        state.durationMillis = 0;
    }
    state.startedAtMillis = nowMillis;
    ++state.revision;
}

RuvozeRoomLightingState settledRoomLighting(RoomLightsState& state, double nowMillis)
{
    double level = state.targetLevel;
    // Settling leaves the revision alone, since no new command has arrived; only the stored
    // endpoints and start time change.
    if (state.durationMillis > 0 && state.startedAtMillis + state.durationMillis <= nowMillis) {
        state.fromLevel = state.targetLevel;
        state.startedAtMillis = nowMillis;
        state.durationMillis = 0;
    } else if (state.durationMillis > 0) {
        level = roomLightsLevel(state, nowMillis);
    }
    return {
        level <= kRoomLightsBlackoutLevel,
        level,
        state.fromLevel,
        state.targetLevel,
        state.startedAtMillis,
        state.durationMillis,
        state.revision,
    };
}

} // namespace bridge
