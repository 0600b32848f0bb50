#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bridge {

/// The OSC "N" and "I" tags.
struct OSCNull {
    friend bool operator==(OSCNull, OSCNull) = default;
};

/// Cases in this order: int, int64, float, double, string, bool, null.
using OSCArgument = std::variant<std::int32_t, std::int64_t, float, double, std::string, bool, OSCNull>;

struct OSCMessage {
    std::string address;
    std::vector<OSCArgument> arguments;

    friend bool operator==(OSCMessage const&, OSCMessage const&) = default;
};

/// Reads one datagram: a bundle (nested to any depth), a binary message, or a plain-text message. Whatever cannot
/// be read is dropped, so the result may be empty. Never throws on malformed input.
std::vector<OSCMessage> parseMessages(std::span<std::uint8_t const> datagram);

} // namespace bridge

namespace bridge::OSCMessageParser {

using Bytes = std::span<std::uint8_t const>;

inline std::vector<OSCMessage> parseMessages(Bytes datagram)
{
    return bridge::parseMessages(datagram);
}

/// Elements are read as sub-spans of the packet, each with positions from 0; nesting is walked with an explicit
/// stack, so depth costs neither copies nor call frames.
std::vector<OSCMessage> parseBundle(Bytes packet);
std::optional<OSCMessage> parseBinaryMessage(Bytes packet);
std::optional<OSCMessage> parseTextMessage(Bytes packet);

/// An OSC string at `offset`; advances `offset` past its padding when a terminator is found.
std::optional<std::string> readPaddedString(Bytes data, std::size_t& offset);

/// The whole text as a C-locale floating-point number (strtod syntax: exponents, hexadecimal, inf, nan), with no
/// leading white space and nothing left over.
std::optional<double> parseCLocaleDouble(std::string_view text);

} // namespace bridge::OSCMessageParser
