#pragma once

#include "osc/FeedbackTypes.h"
#include "osc/OSCMessageParser.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bridge {

/// Unicode lower case, with a copy-only path for ASCII (addresses almost always are).
std::string lowercasedAddress(std::string_view address);

/// An "/orvando/info" message whose first argument is a string carries another message: that string (untouched)
/// and the arguments after it.
struct InfoEnvelope {
    std::string_view carried;
    std::span<OSCArgument const> arguments;
};
std::optional<InfoEnvelope> infoEnvelope(OSCMessage const& message);

/// The address a message is recorded under as a cue and as the last address: the envelope's carried address
/// (trimmed, "/" in front) or the message's own, in its own letter case.
std::string studioCueAddress(OSCMessage const& message);
/// Whether a cue address names a studio cue rather than one of the media server's own namespaces.
bool isStudioCue(std::string_view cueAddress);

bool isTruthy(OSCArgument const& argument);
/// Numbers as doubles (bool as 1 or 0, numeric strings in C-locale syntax); nothing for other strings and null.
std::optional<double> numberValue(OSCArgument const& argument);
/// Integers as given, floating point truncated toward zero; nothing for anything else, and nothing for
/// non-finite values or values outside the 64-bit range.
std::optional<std::int64_t> integerValue(OSCArgument const& argument);

std::optional<OrvandoColumnFeedback> columnFeedback(OSCMessage const& message);
/// A record with the stored index and no names keeps the stored names; anything else replaces the record whole.
OrvandoColumnFeedback mergedColumn(std::optional<OrvandoColumnFeedback> const& stored, OrvandoColumnFeedback incoming);

/// Applies a playback message for the followed layer (`playback.layerName`). Returns whether it was one and
/// was applied; otherwise nothing changes.
bool applyPlaybackMessage(OrvandoPlaybackFeedback& playback, OSCMessage const& message, double nowMillis);

/// The followed layer's cleared state: the trimmed name, or "Playback" when that is empty.
OrvandoPlaybackFeedback clearedPlayback(std::string_view layerName);

} // namespace bridge
