/*
 * Builds OSC packets as raw bytes for tests and prints OSC messages readably when an assertion
 * fails. encodeMessage composes one packet from the padding and big-endian helpers, and
 * encodeBundle wraps finished packets as size-prefixed elements. The helpers append to a buffer
 * the caller owns, so the order of calls is the order on the wire.
 */
#pragma once

#include "osc/OSCMessageParser.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::testing {

using ByteVector = std::vector<std::uint8_t>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

inline OSCMessage message(std::string address, std::vector<OSCArgument> arguments = {})
{
    return { std::move(address), std::move(arguments) };
}

inline ByteVector bytesOf(std::string_view text)
{
    return { text.begin(), text.end() };
}

// Pads to the next multiple of 4 and adds at least one zero, because an OSC string needs a
// terminator: into an empty buffer, "abc" takes 4 bytes and "abcd" takes 8. The length counted is
// that of the whole buffer, so what it already holds must itself be a multiple of 4 long.
inline void appendPaddedString(ByteVector& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.resize((out.size() / 4 + 1) * 4, 0);
}

// Writes the low `bytes` bytes of the value, highest first: with 4 bytes the shifts are 24, 16, 8
// and 0, and the cast keeps eight bits each time.
inline void appendBigEndian(ByteVector& out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

/// A binary OSC message with the tags that match the arguments (bool as T/F, null as N).
inline ByteVector encodeMessage(OSCMessage const& message)
{
    ByteVector out;
    appendPaddedString(out, message.address);
    std::string tags = ",";
    // The tag string comes before the argument data on the wire but is complete only after the
    // last argument, so the data gathers here until then.
    ByteVector payload;
    for (auto const& argument : message.arguments) {
        if (auto const* i = std::get_if<std::int32_t>(&argument)) {
            tags += 'i';
            appendBigEndian(payload, static_cast<std::uint32_t>(*i), 4);
        } else if (auto const* h = std::get_if<std::int64_t>(&argument)) {
            tags += 'h';
            appendBigEndian(payload, static_cast<std::uint64_t>(*h), 8);
        } else if (auto const* f = std::get_if<float>(&argument)) {
            tags += 'f';
            appendBigEndian(payload, std::bit_cast<std::uint32_t>(*f), 4);
        } else if (auto const* d = std::get_if<double>(&argument)) {
            tags += 'd';
            appendBigEndian(payload, std::bit_cast<std::uint64_t>(*d), 8);
        } else if (auto const* s = std::get_if<std::string>(&argument)) {
            tags += 's';
            appendPaddedString(payload, *s);
        } else if (auto const* b = std::get_if<bool>(&argument)) {
            // T, F and N hold the value in the tag itself, so nothing is added to the payload.
            tags += *b ? 'T' : 'F';
        } else {
            tags += 'N';
        }
    }
    appendPaddedString(out, tags);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline ByteVector encodeBundle(std::vector<ByteVector> const& elements)
{
    // The explicit length keeps the zero that ends the name, which makes the header 8 bytes.
    ByteVector out = bytesOf(std::string_view("#bundle\0", 8));
    // The time tag 1 means "immediately" in OSC.
    appendBigEndian(out, 1, 8);
    for (auto const& element : elements) {
        appendBigEndian(out, element.size(), 4);
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

} // namespace bridge::testing

// Beside the types they print, where GoogleTest looks for them.
namespace bridge {

inline void PrintTo(OSCNull, std::ostream* out)
{
    *out << "null";
}

// Each number carries its type letter, so an int32 and an int64 of the same value differ in the
// output: i:1 against h:1.
inline void PrintTo(OSCMessage const& message, std::ostream* out)
{
    *out << message.address << " [";
    for (auto const& argument : message.arguments) {
        std::visit(
            [out](auto const& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, OSCNull>)
                    *out << " null";
                else if constexpr (std::is_same_v<T, std::string>)
                    *out << " s:\"" << value << '"';
                else if constexpr (std::is_same_v<T, bool>)
                    *out << (value ? " T" : " F");
                else if constexpr (std::is_same_v<T, std::int32_t>)
                    *out << " i:" << value;
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    *out << " h:" << value;
                else if constexpr (std::is_same_v<T, float>)
                    *out << " f:" << value;
                else
                    *out << " d:" << value;
            },
            argument);
    }
    *out << " ]";
}

} // namespace bridge
