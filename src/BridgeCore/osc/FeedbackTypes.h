#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace bridge {

/// The column the media server last reported.
struct OrvandoColumnFeedback {
    std::int64_t index = 0;
    std::optional<std::string> name;
    std::optional<std::string> nextName;

    friend bool operator==(OrvandoColumnFeedback const&, OrvandoColumnFeedback const&) = default;
};

/// The playback state of the one followed layer.
struct OrvandoPlaybackFeedback {
    std::string layerName = "Playback";
    std::optional<std::string> mediaName;
    std::optional<double> elapsedSeconds;
    std::optional<double> durationSeconds;
    bool playing = false;
    double updatedAtMillis = 0;

    /// Absent unless both times are known; never negative.
    std::optional<double> remainingSeconds() const
    {
        if (!elapsedSeconds || !durationSeconds)
            return std::nullopt;
        // value_or rather than operator*: GCC 12 with sanitizers misreads the engaged check above.
        auto const remaining = durationSeconds.value_or(0.0) - elapsedSeconds.value_or(0.0);
        if (!(remaining >= 0))
            return 0.0;
        return remaining;
    }

    friend bool operator==(OrvandoPlaybackFeedback const&, OrvandoPlaybackFeedback const&) = default;
};

struct OrvandoOSCFeedbackDiagnostics {
    std::int64_t packetsReceived = 0;
    std::int64_t messagesParsed = 0;
    std::optional<std::string> lastAddress;

    friend bool operator==(OrvandoOSCFeedbackDiagnostics const&, OrvandoOSCFeedbackDiagnostics const&) = default;
};

struct RuvozeRoomLightingState {
    bool blackout = false;
    double level = 1;
    double fromLevel = 1;
    double targetLevel = 1;
    double startedAtMillis = 0;
    double durationMillis = 0;
    std::uint64_t revision = 0;

    friend bool operator==(RuvozeRoomLightingState const&, RuvozeRoomLightingState const&) = default;
};

struct RuvozeStudioCueEvent {
    std::string address;
    std::uint64_t revision = 0;

    friend bool operator==(RuvozeStudioCueEvent const&, RuvozeStudioCueEvent const&) = default;
};

struct RuvozeStudioCueState {
    std::optional<std::string> address;
    std::uint64_t revision = 0;
    std::vector<RuvozeStudioCueEvent> events;

    friend bool operator==(RuvozeStudioCueState const&, RuvozeStudioCueState const&) = default;
};

/// Everything the feedback listener knows, copied in one locked section, so that its parts agree with each other.
struct FeedbackSnapshot {
    bool listening = false;
    /// Why the last start could not listen (the system's reason); empty after a start that listens.
    std::error_code startError;
    std::optional<OrvandoColumnFeedback> column;
    OrvandoPlaybackFeedback playback;
    OrvandoOSCFeedbackDiagnostics diagnostics;
    RuvozeRoomLightingState roomLighting;
    RuvozeStudioCueState cues;

    friend bool operator==(FeedbackSnapshot const&, FeedbackSnapshot const&) = default;
};

} // namespace bridge
