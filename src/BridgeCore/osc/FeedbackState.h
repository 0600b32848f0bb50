#pragma once

#include "osc/FeedbackTypes.h"
#include "osc/OSCMessageParser.h"
#include "osc/RoomLighting.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bridge {

inline constexpr std::size_t kStudioCueEventLimit = 64;

/// Everything the feedback listener guards with its one lock.
struct FeedbackState {
    bool listening = false;
    std::optional<OrvandoColumnFeedback> column;
    OrvandoOSCFeedbackDiagnostics diagnostics;
    RuvozeStudioCueState cues;
    RoomLightsState roomLights;
    OrvandoPlaybackFeedback playback;

    friend bool operator==(FeedbackState const&, FeedbackState const&) = default;
};

/// What a datagram contributes to the counters and the cue list, worked out before the lock is taken.
struct FeedbackDatagramSummary {
    std::size_t messageCount = 0;
    std::optional<std::string> lastAddress;
    /// Cue addresses in datagram order; only the newest `kStudioCueEventLimit` are kept, the rest are counted.
    std::vector<std::string> cues;
    std::size_t droppedCueCount = 0;
};

FeedbackDatagramSummary summarizeFeedbackDatagram(std::span<OSCMessage const> messages);

/// Counts the datagram, sets the last address, records its cues and trims the cue list.
void recordFeedbackDatagram(FeedbackState& state, FeedbackDatagramSummary summary);

/// Interprets one message: a lighting command, else playback of the followed layer, else a column report.
void applyFeedbackMessage(FeedbackState& state, OSCMessage const& message, double nowMillis);

/// Convenience for tests and the fuzzer: a whole datagram's messages, as the listener applies them.
void applyFeedbackDatagram(FeedbackState& state, std::span<OSCMessage const> messages, double nowMillis);

} // namespace bridge
