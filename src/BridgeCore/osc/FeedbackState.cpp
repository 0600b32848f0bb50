#include "FeedbackState.h"

#include "osc/FeedbackRules.h"

namespace bridge {

FeedbackDatagramSummary summarizeFeedbackDatagram(std::span<OSCMessage const> messages)
{
    FeedbackDatagramSummary summary;
    summary.messageCount = messages.size();
    if (messages.empty())
        return summary;
    summary.lastAddress = studioCueAddress(messages.back());
    for (auto const& message : messages) {
        auto address = studioCueAddress(message);
        if (!isStudioCue(address))
            continue;
        if (summary.cues.size() == kStudioCueEventLimit) {
            // Older cues of a long datagram would be trimmed anyway; keep only their count for the revisions.
            summary.cues.erase(summary.cues.begin());
            ++summary.droppedCueCount;
        }
        summary.cues.push_back(std::move(address));
    }
    return summary;
}

void recordFeedbackDatagram(FeedbackState& state, FeedbackDatagramSummary summary)
{
    state.diagnostics.packetsReceived += 1;
    state.diagnostics.messagesParsed += static_cast<std::int64_t>(summary.messageCount);
    if (summary.messageCount == 0)
        return;
    state.diagnostics.lastAddress = std::move(summary.lastAddress);

    auto& cues = state.cues;
    cues.revision += summary.droppedCueCount;
    for (auto& address : summary.cues) {
        ++cues.revision;
        cues.address = address;
        cues.events.push_back({ std::move(address), cues.revision });
    }
    if (cues.events.size() > kStudioCueEventLimit)
        cues.events.erase(cues.events.begin(), cues.events.end() - static_cast<std::ptrdiff_t>(kStudioCueEventLimit));
}

void applyFeedbackMessage(FeedbackState& state, OSCMessage const& message, double nowMillis)
{
    if (auto const command = roomLightingCommand(message)) {
        applyRoomLightingCommand(state.roomLights, *command, nowMillis);
        return;
    }
    if (applyPlaybackMessage(state.playback, message, nowMillis))
        return;
    if (auto column = columnFeedback(message))
        state.column = mergedColumn(state.column, std::move(*column));
}

void applyFeedbackDatagram(FeedbackState& state, std::span<OSCMessage const> messages, double nowMillis)
{
    recordFeedbackDatagram(state, summarizeFeedbackDatagram(messages));
    for (auto const& message : messages)
        applyFeedbackMessage(state, message, nowMillis);
}

} // namespace bridge
