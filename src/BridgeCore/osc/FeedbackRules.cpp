/*
 * Interprets OSC messages as studio cues, column launches and playback changes. Addresses are
 * compared in lower case, and an info envelope, whose first argument carries the real address, is
 * unwrapped before the rules look at it. Cues and Orvando feedback unwrap differently:
 * studioCueAddress trims the carried text and keeps its case, while orvandoAddressed lower-cases
 * it and puts it below "/orvando/". The functions hold no state of their own; the caller keeps the
 * stored column and playback and passes them in.
 */
#include "FeedbackRules.h"

#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bridge {

namespace {

// Both constants must stay lower case, because they are compared with lower-cased addresses.
constexpr std::string_view kInfoAddress = "/orvando/info";
constexpr std::string_view kOrvandoPrefix = "/orvando/";

std::string withLeadingSlash(std::string address)
{
    if (address.empty() || address.front() != '/')
        address.insert(address.begin(), '/');
    return address;
}

// Non-finite times would make the status documents unwritable, so they count as "not a number".
double sanitizedSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    return seconds;
}

// Joins lambdas into one visitor for std::visit, which picks the handler by overload resolution
// and does not compile when an alternative has none.
template<typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template<typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

// Plain ASCII is lowered here byte by byte; a single byte from 0x80 up sends the whole text to
// text::lowercased instead.
std::string lowercasedAddress(std::string_view address)
{
    bool const ascii
        = std::all_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        return text::lowercased(address);
    std::string lower(address);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Gives an envelope only when the address is the info address in any case and the first argument
// is a string. Its arguments are a span into the message, which must therefore outlive it.
std::optional<InfoEnvelope> infoEnvelope(OSCMessage const& message)
{
    if (message.arguments.empty())
        return std::nullopt;
    auto const* carried = std::get_if<std::string>(&message.arguments.front());
    if (!carried || lowercasedAddress(message.address) != kInfoAddress)
        return std::nullopt;
    return InfoEnvelope { *carried, std::span(message.arguments).subspan(1) };
}

// An info message carrying "Go" gives "/Go". Blank carried text falls back to "/orvando/info",
// which isStudioCue then refuses.
std::string studioCueAddress(OSCMessage const& message)
{
    auto const envelope = infoEnvelope(message);
    if (!envelope)
        return message.address;
    auto const carried = text::trimmed(envelope->carried);
    if (carried.empty())
        return message.address;
    return withLeadingSlash(std::string(carried));
}

bool isStudioCue(std::string_view cueAddress)
{
    auto const lower = lowercasedAddress(cueAddress);
    // The closing ":" and "/" matter: "/layer:1" is refused, but "/layers" and "/board" are still
    // cues.
    for (std::string_view const prefix : { "/orvando/", "/layer:", "/board/", "/output/" }) {
        if (lower.starts_with(prefix))
            return false;
    }
    return true;
}

bool isTruthy(OSCArgument const& argument)
{
    return std::visit(Overloaded {
                          [](std::int32_t value) { return value != 0; },
                          [](std::int64_t value) { return value != 0; },
                          [](float value) { return value != 0.0f; }, // NaN compares unequal, so it is true
                          [](double value) { return value != 0.0; },
                          [](std::string const& value) {
                              // Only these five spellings are false, in any case: "OFF" is false,
                              // while "0.0" and a single space are true.
                              auto const lower = lowercasedAddress(value);
                              return !(
                                  lower.empty() || lower == "0" || lower == "false" || lower == "off" || lower == "no");
                          },
                          [](bool value) { return value; },
                          [](OSCNull) { return false; },
                      },
        argument);
}

// Strings are parsed and booleans count as 1 or 0, which is wider than what integerValue accepts.
// The result may be infinite or NaN, so callers check it before storing it.
std::optional<double> numberValue(OSCArgument const& argument)
{
    return std::visit(Overloaded {
                          [](std::int32_t value) -> std::optional<double> { return value; },
                          [](std::int64_t value) -> std::optional<double> { return static_cast<double>(value); },
                          [](float value) -> std::optional<double> { return value; },
                          [](double value) -> std::optional<double> { return value; },
                          [](std::string const& value) { return OSCMessageParser::parseCLocaleDouble(value); },
                          [](bool value) -> std::optional<double> { return value ? 1.0 : 0.0; },
                          [](OSCNull) -> std::optional<double> { return std::nullopt; },
                      },
        argument);
}

std::optional<std::int64_t> integerValue(OSCArgument const& argument)
{
    auto const truncated = [](double value) -> std::optional<std::int64_t> {
        // 2^63 is exact as a double; every double in [-2^63, 2^63) truncates into range.
        constexpr double kLimit = 9223372036854775808.0;
        // The range is tested before the cast, since converting a double that does not fit is
        // undefined behaviour. The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        if (!std::isfinite(value) || value >= kLimit || value < -kLimit)
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    };
    // The generic handler takes strings, booleans and null. A boolean lands there because an exact
    // match beats its promotion to an integer, so true is no index.
    return std::visit(Overloaded {
                          [](std::int32_t value) -> std::optional<std::int64_t> { return value; },
                          [](std::int64_t value) -> std::optional<std::int64_t> { return value; },
                          [&](float value) { return truncated(value); },
                          [&](double value) { return truncated(value); },
                          [](auto const&) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
        argument);
}

namespace {

// The lower-cased address and the arguments that the column and playback rules read: an info envelope carries an
// address below "/orvando/", which is put in front when the carried text lacks it.
struct OrvandoAddressedMessage {
    std::string address;
    // Borrowed from the message, unlike the address, which is a copy of its own.
    std::span<OSCArgument const> arguments;
};

OrvandoAddressedMessage orvandoAddressed(OSCMessage const& message)
{
    if (auto const envelope = infoEnvelope(message)) {
        // "Layer:A/media/time" becomes "/layer:a/media/time" and then
        // "/orvando/layer:a/media/time"; text already below "/orvando/" stays as it is.
        auto address = withLeadingSlash(lowercasedAddress(envelope->carried));
        if (!address.starts_with(kOrvandoPrefix))
            address.insert(0, "/orvando");
        return { std::move(address), envelope->arguments };
    }
    return { lowercasedAddress(message.address), message.arguments };
}

} // namespace

std::optional<OrvandoColumnFeedback> columnFeedback(OSCMessage const& message)
{
    auto const [address, arguments] = orvandoAddressed(message);
    if (address != "/orvando/board/launchedcolumn" && address != "/orvando/board/columnlaunched")
        return std::nullopt;

    // The first argument that converts to an integer is the index, and later numbers are ignored.
    // Strings are gathered apart, so they may stand before or after it.
    std::optional<std::int64_t> index;
    std::vector<std::string const*> strings;
    for (auto const& argument : arguments) {
        if (!index)
            index = integerValue(argument);
        if (auto const* string = std::get_if<std::string>(&argument))
            strings.push_back(string);
    }
    if (!index)
        return std::nullopt;

    OrvandoColumnFeedback column { *index, std::nullopt, std::nullopt };
    // Empty names become none, so that mergedColumn sees them as missing.
    auto const nonEmpty = [](std::string const* text) -> std::optional<std::string> {
        if (text->empty())
            return std::nullopt;
        return *text;
    };
    // With three or more strings the first is skipped: 4, "a", "B", "C" gives the name "B" and the
    // next name "C". With one or two, the first is the name and no next name is set.
    if (strings.size() >= 3) {
        column.name = nonEmpty(strings[1]);
        column.nextName = nonEmpty(strings[2]);
    } else if (!strings.empty()) {
        column.name = nonEmpty(strings[0]);
    }
    return column;
}

OrvandoColumnFeedback mergedColumn(std::optional<OrvandoColumnFeedback> const& stored, OrvandoColumnFeedback incoming)
{
    // A repeat of the same index without names keeps the stored ones. Otherwise the incoming
    // column replaces the stored one whole, even when it brings just one name.
    if (stored && stored->index == incoming.index && !incoming.name && !incoming.nextName)
        return *stored;
    return incoming;
}

// Returns true when the message was applied; on false, playback is untouched, its timestamp
// included.
bool applyPlaybackMessage(OrvandoPlaybackFeedback& playback, OSCMessage const& message, double nowMillis)
{
    auto const [address, arguments] = orvandoAddressed(message);
    // The closing slash keeps layer "a" from taking messages for layer "ab".
    auto const prefix = "/orvando/layer:" + lowercasedAddress(playback.layerName) + "/";
    if (!address.starts_with(prefix))
        return false;
    auto const verb = std::string_view(address).substr(prefix.size());

    // The first two arguments that read as numbers are elapsed time and duration; others are
    // passed over.
    if (verb == "media/time") {
        std::optional<double> first;
        std::optional<double> second;
        for (auto const& argument : arguments) {
            auto const number = numberValue(argument);
            if (!number)
                continue;
            if (!first) {
                first = number;
            } else {
                second = number;
                break;
            }
        }
        if (!first)
            return false;
        // Infinity is turned into NaN because it would pass the comparison below as progress; NaN
        // fails it and is then stored as 0.
        auto const elapsed = std::isfinite(*first) ? *first : std::numeric_limits<double>::quiet_NaN();
        // Playing is inferred from progress, so this must run before elapsedSeconds is
        // overwritten. From 12.0 to 12.04 it is playing; the same time again, a jump back or a
        // first report is not.
        playback.playing = playback.elapsedSeconds && elapsed - *playback.elapsedSeconds > 0.001;
        playback.elapsedSeconds = sanitizedSeconds(elapsed);
        // Without a second number the known duration stays.
        if (second)
            playback.durationSeconds = sanitizedSeconds(*second);
    } else if (verb == "media/started" || verb == "mediastarted") {
        // The last string and the last number win, and a numeric string counts as both. Either one
        // missing clears the old value, so the previous media's name or duration does not linger.
        std::optional<std::string> mediaName;
        std::optional<double> duration;
        for (auto const& argument : arguments) {
            if (auto const* string = std::get_if<std::string>(&argument))
                mediaName = *string;
            if (auto const number = numberValue(argument))
                duration = sanitizedSeconds(*number);
        }
        playback.mediaName = std::move(mediaName);
        playback.elapsedSeconds = 0.0;
        playback.durationSeconds = duration;
        playback.playing = true;
    } else if (verb == "media/paused" || verb == "mediapaused") {
        // Pausing keeps the elapsed time, while stopping resets it to 0; both keep name and
        // duration.
        playback.playing = false;
    } else if (verb == "media/stopped" || verb == "mediastopped") {
        playback.elapsedSeconds = 0.0;
        playback.playing = false;
    } else {
        return false;
    }
    playback.updatedAtMillis = nowMillis;
    return true;
}

OrvandoPlaybackFeedback clearedPlayback(std::string_view layerName)
{
    auto const trimmedName = text::trimmed(layerName);
    OrvandoPlaybackFeedback playback;
    // A blank name becomes "Playback". This name later decides which layer's messages
    // applyPlaybackMessage accepts.
    playback.layerName = trimmedName.empty() ? std::string("Playback") : std::string(trimmedName);
    return playback;
}

} // namespace bridge
