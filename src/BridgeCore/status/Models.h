#pragma once

#include "osc/FeedbackTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// One video source, as the source manager keeps it and the status document lists it.
struct BridgeSource {
    std::string id;
    std::string name;
    std::string appName;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    bool connected = false;
    std::string kind; // "syphon" or "test"
    std::string streamURL;

    friend bool operator==(BridgeSource const&, BridgeSource const&) = default;
};

/// The show feedback, as "/api/column-feedback" publishes it; "/api/status" carries the same fields.
struct ColumnFeedbackStatus {
    bool oscFeedbackListening = false;
    std::int64_t oscFeedbackPacketsReceived = 0;
    std::optional<std::string> oscFeedbackLastAddress;
    std::optional<std::string> oscStudioCueAddress;
    std::uint64_t oscStudioCueRevision = 0;
    std::vector<RuvozeStudioCueEvent> oscStudioCueEvents;
    std::optional<std::int64_t> currentColumnIndex;
    std::optional<std::string> currentColumnName;
    std::optional<std::string> nextColumnName;
    std::string playbackLayerName;
    std::optional<std::string> playbackMediaName;
    std::optional<double> playbackElapsedSeconds;
    std::optional<double> playbackDurationSeconds;
    std::optional<double> playbackRemainingSeconds;
    bool playbackPlaying = false;
    std::optional<double> playbackUpdatedAtMillis;

    friend bool operator==(ColumnFeedbackStatus const&, ColumnFeedbackStatus const&) = default;
};

/// The whole bridge state, as "/api/status" publishes it: the feedback fields and the bridge's own.
struct BridgeStatus : ColumnFeedbackStatus {
    std::string name = "Orvando Derera Bridge";
    std::string version = "1.0.0";
    bool running = true;
    bool syphonAvailable = false;
    std::string frameworkPath;
    std::uint16_t oscPort = 0;
    std::uint16_t oscFeedbackPort = 0;
    std::int64_t oscFeedbackMessagesParsed = 0;
    bool roomLightsBlackout = false;
    std::uint64_t roomLightsRevision = 0;
    std::int64_t sourceCount = 0;
    std::vector<BridgeSource> sources;

    friend bool operator==(BridgeStatus const&, BridgeStatus const&) = default;
};

/// "/api/external-display": whether a second screen exists, and the last accepted fullscreen request.
struct ExternalDisplayStatus {
    bool active = false;
    bool available = false;

    friend bool operator==(ExternalDisplayStatus const&, ExternalDisplayStatus const&) = default;
};

/// The feedback fields of "/api/column-feedback", from one snapshot of the listener.
ColumnFeedbackStatus makeColumnFeedbackStatus(FeedbackSnapshot const& snapshot);
/// The same fields in "/api/status", with the counts and lighting fields only it carries.
void fillFeedbackFields(BridgeStatus& status, FeedbackSnapshot const& snapshot);

} // namespace bridge
