// One datagram through the parser and the listener's datagram step, twice, checking what the listener and the status
// documents rely on: nothing crashes or hangs, stored numbers stay finite and within their ranges, the cue list
// stays bounded and ordered.
#include "osc/FeedbackState.h"
#include "osc/OSCMessageParser.h"
#include "osc/OSCPacket.h"
#include "support/Text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool isFiniteIn(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

void checkMessages(std::vector<bridge::OSCMessage> const& messages)
{
    for (auto const& message : messages) {
        require(!message.address.empty() && bridge::text::isValidUTF8(message.address));
        for (auto const& argument : message.arguments) {
            if (auto const* text = std::get_if<std::string>(&argument))
                require(bridge::text::isValidUTF8(*text));
        }
    }
}

void checkState(bridge::FeedbackState& state, double nowMillis, std::int64_t datagrams)
{
    require(state.diagnostics.packetsReceived == datagrams);

    auto& lights = state.roomLights;
    require(isFiniteIn(lights.targetLevel, 0, 1));
    require(isFiniteIn(lights.fromLevel, 0, 1));
    require(isFiniteIn(lights.durationMillis, 0, 3600 * 1000));
    auto const reading = bridge::takeFeedbackSnapshot(state, nowMillis);
    require(isFiniteIn(reading.roomLighting.level, 0, 1));

    auto const& playback = state.playback;
    for (auto const& seconds : { playback.elapsedSeconds, playback.durationSeconds })
        require(!seconds || (std::isfinite(*seconds) && *seconds >= 0));
    if (auto const remaining = playback.remainingSeconds())
        require(std::isfinite(*remaining) && *remaining >= 0);

    auto const& cues = state.cues;
    require(cues.events.size() <= bridge::kStudioCueEventLimit);
    for (std::size_t i = 1; i < cues.events.size(); ++i)
        require(cues.events[i].revision == cues.events[i - 1].revision + 1);
    if (!cues.events.empty()) {
        require(cues.events.back().revision == cues.revision);
        require(cues.address == cues.events.back().address);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // The listener's buffer holds at most this much of one datagram.
    if (size > 65535)
        return 0;
    std::span<std::uint8_t const> const datagram(data, size);
    auto const messages = bridge::parseMessages(datagram);
    checkMessages(messages);

    bridge::FeedbackState state;
    double now = 1'700'000'000'000.0;
    for (std::int64_t round = 1; round <= 2; ++round) {
        now += 250;
        bridge::applyFeedbackDatagram(state, messages, now);
        checkState(state, now + 500, round);
    }

    // An address-only packet of these bytes reads back as the same address.
    std::string_view const address(reinterpret_cast<char const*>(data), size);
    if (!address.empty() && address.front() == '/' && address.find('\0') == std::string_view::npos
        && bridge::text::isValidUTF8(address)) {
        auto const roundTrip = bridge::parseMessages(bridge::OSCPacket::make(address));
        require(roundTrip.size() == 1 && roundTrip[0].address == address && roundTrip[0].arguments.empty());
    }
    return 0;
}
