#pragma once

#include "osc/FeedbackTypes.h"
#include "osc/OSCMessageParser.h"
#include "osc/RoomLighting.h"

#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

namespace bridge {

inline constexpr std::size_t kStudioCueEventLimit = 64;

/// Everything the feedback listener guards with its one lock.
struct FeedbackState {
    bool listening = false;
    std::error_code startError;
    std::optional<OrvandoColumnFeedback> column;
    OrvandoOSCFeedbackDiagnostics diagnostics;
    RuvozeStudioCueState cues;
    RoomLightsState roomLights;
    OrvandoPlaybackFeedback playback;

    friend bool operator==(FeedbackState const&, FeedbackState const&) = default;
};

/// One datagram's parsed messages, as the listener applies them: counts the datagram, sets the last address,
/// records its cues (trimming the list), then interprets each message in order: a lighting command, else playback
/// of the followed layer, else a column report. The listener, its tests and the fuzzer all go through here.
void applyFeedbackDatagram(FeedbackState& state, std::span<OSCMessage const> messages, double nowMillis);

/// The state as readers see it at `nowMillis`; settles a fade that has ended, hence the state is not const.
FeedbackSnapshot takeFeedbackSnapshot(FeedbackState& state, double nowMillis);

} // namespace bridge
