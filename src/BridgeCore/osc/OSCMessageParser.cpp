/*
 * Turns the bytes of one datagram into OSC messages. The leading bytes pick the path: a bundle is
 * walked element by element, and anything else is tried as a binary message, then as text. Binary
 * reading moves one offset through address, type tags and arguments, and each read must leave it
 * at the start of the next. Failures come back as empty optionals, so a bad element costs itself
 * but not its neighbours in a bundle.
 */
#include "OSCMessageParser.h"

#include "support/Text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <stdlib.h>

namespace bridge::OSCMessageParser {

namespace {

constexpr std::string_view kBundlePrefix = "#bundle";
// The "#bundle" string with its zero byte takes 8 bytes and the time tag 8 more; the time tag is
// not read.
constexpr std::size_t kBundleHeaderSize = 16;

bool beginsWithBundlePrefix(Bytes packet)
{
    return packet.size() >= kBundlePrefix.size()
        && std::equal(kBundlePrefix.begin(), kBundlePrefix.end(), packet.begin(),
            [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

// Big-endian, so 00 00 01 02 gives 258. Bounds are not checked here: the caller must know that
// four bytes exist at `offset`. Each byte is widened before its shift, since a promoted int could
// overflow into the sign bit.
std::uint32_t readUInt32(Bytes data, std::size_t offset)
{
    return (std::uint32_t { data[offset] } << 24) | (std::uint32_t { data[offset + 1] } << 16)
        | (std::uint32_t { data[offset + 2] } << 8) | std::uint32_t { data[offset + 3] };
}

std::uint64_t readUInt64(Bytes data, std::size_t offset)
{
    return (std::uint64_t { readUInt32(data, offset) } << 32) | readUInt32(data, offset + 4);
}

std::string_view asText(Bytes bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

// A binary message, or failing that a text message.
std::optional<OSCMessage> parseElementMessage(Bytes element)
{
    if (auto message = parseBinaryMessage(element))
        return message;
    return parseTextMessage(element);
}

// Created once on first use and kept for the life of the process. newlocale may fail and leave it
// null, which parseCLocaleDouble checks for.
locale_t cLocale()
{
    static locale_t const kLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return kLocale;
}

bool isCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Quotes need not match or pair up: "'abc" becomes "abc", and a piece made of quotes alone becomes
// empty.
std::string_view strippedOfQuotes(std::string_view piece)
{
    auto const isQuote = [](char c) { return c == '"' || c == '\''; };
    while (!piece.empty() && isQuote(piece.front()))
        piece.remove_prefix(1);
    while (!piece.empty() && isQuote(piece.back()))
        piece.remove_suffix(1);
    return piece;
}

// Tries the narrowest reading first: 42 becomes an int32, 3000000000 is out of that range and
// becomes a double, and abc stays text. Quotes are removed beforehand, so a quoted 42 is a number
// too.
OSCArgument textArgument(std::string_view piece)
{
    auto const word = strippedOfQuotes(piece);
    auto const couldBeInteger
        = !word.empty() && ((word.front() >= '0' && word.front() <= '9') || word.front() == '+' || word.front() == '-');
    if (auto const integer = couldBeInteger ? text::parseDecimalInteger(word) : std::nullopt) {
        if (*integer >= std::numeric_limits<std::int32_t>::min()
            && *integer <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(*integer);
    }
    if (auto const number = parseCLocaleDouble(word))
        return *number;
    return std::string(word);
}

// readPaddedString without the copy; the view points into `data`.
std::optional<std::string_view> readPaddedStringView(Bytes data, std::size_t& offset)
{
    if (offset >= data.size())
        return std::nullopt;
    auto const rest = data.subspan(offset);
    auto const terminator = std::find(rest.begin(), rest.end(), std::uint8_t { 0 });
    if (terminator == rest.end())
        return std::nullopt;
    auto const zeroPosition = offset + static_cast<std::size_t>(terminator - rest.begin());
    auto const bytes = asText(data.subspan(offset, zeroPosition - offset));
    // Rounds up past the terminator: a zero at position 3 moves the offset to 4, one at position 4
    // moves it to 8. The offset moves even when the text is then refused for bad UTF-8 or cut-off
    // padding, so callers must not read on after a failure.
    offset = (zeroPosition / 4 + 1) * 4;
    if (!text::isValidUTF8(bytes) || offset > data.size())
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<double> parseCLocaleDouble(std::string_view text)
{
    if (text.empty() || isCSpace(text.front()) || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Every strtod number starts, after its sign, with a digit, a point, "inf" or "nan": words end here cheaply.
    auto const first = text.size() > 1 && (text.front() == '+' || text.front() == '-') ? text[1] : text.front();
    if (!((first >= '0' && first <= '9') || first == '.' || first == 'i' || first == 'I' || first == 'n'
            || first == 'N'))
        return std::nullopt;
    auto const locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    // strtod_l needs a terminating zero, which a view does not promise.
    std::string const terminated(text);
    char* end = nullptr;
    auto const savedErrno = errno;
    // Out-of-range values still parse (to infinity or a tiny value); only the syntax decides.
    auto const value = strtod_l(terminated.c_str(), &end, locale);
    errno = savedErrno;
    // A partial parse is refused: "1.5x" stops at the x and gives nothing.
    if (end != terminated.c_str() + terminated.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> readPaddedString(Bytes data, std::size_t& offset)
{
    if (auto const text = readPaddedStringView(data, offset))
        return std::string(*text);
    return std::nullopt;
}

// All or nothing: one unreadable argument discards the whole message. Bytes left after the last
// argument are ignored.
std::optional<OSCMessage> parseBinaryMessage(Bytes packet)
{
    std::size_t offset = 0;
    auto address = readPaddedString(packet, offset);
    if (!address || address->empty() || address->front() != '/')
        return std::nullopt;
    auto const tags = readPaddedStringView(packet, offset);
    if (!tags || tags->empty() || tags->front() != ',')
        return std::nullopt;

    OSCMessage message { std::move(*address), {} };
    // Subtracts from the packet size instead of adding to the offset, so the test cannot wrap.
    // With 12 bytes and offset 8, four more fit and eight do not.
    auto const fits = [&](std::size_t count) { return count <= packet.size() && offset <= packet.size() - count; };
    for (auto const tag : tags->substr(1)) {
        switch (tag) {
        case 'i':
            if (!fits(4))
                return std::nullopt;
            message.arguments.emplace_back(static_cast<std::int32_t>(readUInt32(packet, offset)));
            offset += 4;
            break;
        case 'h':
            if (!fits(8))
                return std::nullopt;
            message.arguments.emplace_back(static_cast<std::int64_t>(readUInt64(packet, offset)));
            offset += 8;
            break;
        case 'f':
            if (!fits(4))
                return std::nullopt;
            message.arguments.emplace_back(std::bit_cast<float>(readUInt32(packet, offset)));
            offset += 4;
            break;
        case 'd':
            if (!fits(8))
                return std::nullopt;
            message.arguments.emplace_back(std::bit_cast<double>(readUInt64(packet, offset)));
            offset += 8;
            break;
        case 's': {
            auto string = readPaddedString(packet, offset);
            if (!string)
                return std::nullopt;
            message.arguments.emplace_back(std::move(*string));
            break;
        }
        // These tags are the whole value; they have no argument bytes, so the offset stays put.
        case 'T':
            message.arguments.emplace_back(true);
            break;
        case 'F':
            message.arguments.emplace_back(false);
            break;
        case 'N':
        case 'I':
            message.arguments.emplace_back(OSCNull {});
            break;
        // Array brackets are skipped and their contents flattened: ",[ii]" yields two plain
        // integers.
        case '[':
        case ']':
            break;
        // The size of an unknown argument is unknown too, so nothing after it could be located.
        default:
            return std::nullopt;
        }
    }
    return message;
}

std::optional<OSCMessage> parseTextMessage(Bytes packet)
{
    // A binary message needs a zero byte to end its address, so no packet can pass as both forms.
    if (std::find(packet.begin(), packet.end(), std::uint8_t { 0 }) != packet.end())
        return std::nullopt;
    auto const whole = asText(packet);
    if (!text::isValidUTF8(whole))
        return std::nullopt;
    auto const content = text::trimmed(whole);
    if (content.empty() || content.front() != '/')
        return std::nullopt;
    auto const pieces = text::splitOnWhitespace(content);
    OSCMessage message { std::string(pieces.front()), {} };
    message.arguments.reserve(pieces.size() - 1);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        message.arguments.push_back(textArgument(pieces[i]));
    return message;
}

// Walks depth first, so messages come out in the order their bytes appear, with a nested bundle's
// messages in its place among its siblings.
std::vector<OSCMessage> parseBundle(Bytes packet)
{
    struct Level {
        Bytes bundle;
        std::size_t sizeField;
    };
    std::vector<OSCMessage> messages;
    if (packet.size() < kBundleHeaderSize)
        return messages;
    std::vector<Level> levels { { packet, kBundleHeaderSize } };
    while (!levels.empty()) {
        auto& level = levels.back();
        // Computed in 64 bits so that adding a 32-bit size cannot wrap where size_t is narrower.
        // The first element has its size at 16 and content at 20; a size of 16 ends it at 36,
        // where the next size field is expected.
        auto const contentStart = std::uint64_t { level.sizeField } + 4;
        if (level.bundle.size() < contentStart) {
            levels.pop_back();
            continue;
        }
        auto const size = readUInt32(level.bundle, level.sizeField);
        auto const end = contentStart + size;
        // A bad size hides where the next element starts, so this level ends. Messages already
        // read are kept, and the enclosing level goes on after it.
        if (size == 0 || end > level.bundle.size()) {
            levels.pop_back();
            continue;
        }
        auto const element = level.bundle.subspan(static_cast<std::size_t>(contentStart), size);
        // Must be stored before the push below, which may reallocate `levels` and leave `level`
        // dangling. It also makes the parent resume after the nested bundle.
        level.sizeField = static_cast<std::size_t>(end);
        if (beginsWithBundlePrefix(element)) {
            if (element.size() >= kBundleHeaderSize)
                levels.push_back({ element, kBundleHeaderSize });
        } else if (auto message = parseElementMessage(element)) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

} // namespace bridge::OSCMessageParser

namespace bridge {

std::vector<OSCMessage> parseMessages(std::span<std::uint8_t const> datagram)
{
    if (OSCMessageParser::beginsWithBundlePrefix(datagram))
        return OSCMessageParser::parseBundle(datagram);
    if (auto message = OSCMessageParser::parseBinaryMessage(datagram))
        return { std::move(*message) };
    if (auto message = OSCMessageParser::parseTextMessage(datagram))
        return { std::move(*message) };
    return {};
}

} // namespace bridge
