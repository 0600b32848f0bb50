/*
 * Folds a datagram's parsed messages into the listener's state in separate passes: counters, then
 * studio cues, then what each message means. The cue pass consumes nothing, so the last pass still
 * sees the whole datagram. Nothing here locks; the caller must hold the state's lock around both
 * entry points.
 */
#include "FeedbackState.h"

#include "osc/FeedbackRules.h"

#include <string>
#include <vector>

namespace bridge {

namespace {

void countDatagram(FeedbackState& state, std::span<OSCMessage const> messages)
{
    state.diagnostics.packetsReceived += 1;
    state.diagnostics.messagesParsed += static_cast<std::int64_t>(messages.size());
    if (!messages.empty())
        state.diagnostics.lastAddress = studioCueAddress(messages.back());
}

// The revision grows by one per cue, dropped ones included. From revision 10, a datagram with 70
// cues drops 6, moves the revision to 16 and gives the 64 kept cues 17 to 80.
void recordCues(RuvozeStudioCueState& cues, std::span<OSCMessage const> messages)
{
    // Older cues of a long datagram would be trimmed anyway; only their revisions are counted.
    std::vector<std::string> kept;
    std::uint64_t dropped = 0;
    for (auto const& message : messages) {
        auto address = studioCueAddress(message);
        if (!isStudioCue(address))
            continue;
        if (kept.size() == kStudioCueEventLimit) {
            kept.erase(kept.begin());
            ++dropped;
        }
        kept.push_back(std::move(address));
    }
    cues.revision += dropped;
    for (auto& address : kept) {
        ++cues.revision;
        cues.address = address;
        cues.events.push_back({ std::move(address), cues.revision });
    }
    // Cues stored earlier count as well: 60 old and 10 new ones erase the oldest 6.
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

} // namespace

void applyFeedbackDatagram(FeedbackState& state, std::span<OSCMessage const> messages, double nowMillis)
{
    countDatagram(state, messages);
    recordCues(state.cues, messages);
    for (auto const& message : messages)
        applyFeedbackMessage(state, message, nowMillis);
}

FeedbackSnapshot takeFeedbackSnapshot(FeedbackState& state, double nowMillis)
{
    // Values match the snapshot's fields by position, and FeedbackState declares its own in a
    // different order.
    return FeedbackSnapshot { state.listening, state.startError, state.column, state.playback, state.diagnostics,
        settledRoomLighting(state.roomLights, nowMillis), state.cues };
}

} // namespace bridge
