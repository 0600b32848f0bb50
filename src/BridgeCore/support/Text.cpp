/*
 * Validates, trims, splits, parses and lower-cases UTF-8 text. Code points are read in one place,
 * decodeCodePoint, so validation and the white-space functions agree on what a well-formed
 * sequence is. The trimming and splitting functions return views into the caller's buffer, which
 * must outlive the results. Lower-casing goes through ICU in UTF-16 and returns a new string.
 */
#include "Text.h"

#include <unicode/ustring.h>

#include <charconv>

namespace bridge::text {

// The offset must lie inside the text, because the lead byte is read without a check. On failure
// the offset stays where it was, so the caller decides how to go on. For example E2 80 A8 starts
// as 2, becomes 0x80 after the second byte and 0x2028 after the third.
std::optional<char32_t> decodeCodePoint(std::string_view utf8, std::size_t& offset)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    auto const lead = byte(offset);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
        return std::nullopt;
    }
    if (offset + length > utf8.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        auto const continuation = byte(offset + i);
        if ((continuation & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (continuation & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80, for instance, gives 0,
    // below the two-byte minimum of 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    offset += length;
    return value;
}

bool isValidUTF8(std::string_view bytes)
{
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (static_cast<unsigned char>(bytes[offset]) < 0x80) {
            ++offset;
            continue;
        }
        if (!decodeCodePoint(bytes, offset))
            return false;
    }
    return true;
}

bool isWhitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length in bytes of the white-space code point at `offset`, or 0 when there is none.
std::size_t whitespaceLengthAt(std::string_view utf8, std::size_t offset)
{
    auto next = offset;
    auto const codePoint = decodeCodePoint(utf8, next);
    if (!codePoint || !isWhitespace(*codePoint))
        return 0;
    return next - offset;
}

// Length of the white-space code point that ends at `end`, or 0.
std::size_t whitespaceLengthBefore(std::string_view utf8, std::size_t end)
{
    // Steps back over continuation bytes to the lead byte; a code point has at most four bytes.
    // With 61 C2 A0, A0 is passed over, C2 is the lead, and the no-break space gives 2.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        auto const start = end - length;
        if ((static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            continue;
        auto const found = whitespaceLengthAt(utf8, start);
        // The code point must end exactly at `end`; a shorter or longer one is not the one before
        // it.
        return found == length ? length : 0;
    }
    return 0;
}

} // namespace

std::string_view trimmed(std::string_view utf8)
{
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        auto const length = whitespaceLengthAt(utf8, begin);
        if (length == 0)
            break;
        begin += length;
    }
    auto end = utf8.size();
    // Stops at `begin`, so text made of white space alone gives an empty view and not a negative
    // length.
    while (end > begin) {
        auto const length = whitespaceLengthBefore(utf8, end);
        if (length == 0)
            break;
        end -= length;
    }
    return utf8.substr(begin, end - begin);
}

std::vector<std::string_view> splitOnWhitespace(std::string_view utf8)
{
    std::vector<std::string_view> pieces;
    std::size_t offset = 0;
    std::size_t pieceStart = 0;
    while (offset < utf8.size()) {
        auto const length = whitespaceLengthAt(utf8, offset);
        if (length == 0) {
            auto next = offset;
            // A malformed byte is stepped over singly and stays in its piece, so the loop always
            // moves forward.
            if (!decodeCodePoint(utf8, next))
                next = offset + 1;
            offset = next;
            continue;
        }
        if (offset > pieceStart)
            pieces.push_back(utf8.substr(pieceStart, offset - pieceStart));
        offset += length;
        pieceStart = offset;
    }
    if (utf8.size() > pieceStart)
        pieces.push_back(utf8.substr(pieceStart));
    return pieces;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // `start` may equal the size after a trailing separator; substr still accepts that position
    // and gives an empty piece, which is dropped.
    while (start <= text.size()) {
        auto const end = text.find(separator, start);
        auto const piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty())
            pieces.push_back(piece);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (auto line : splitDroppingEmpty(text, '\n')) {
        // back() needs a non-empty line, which splitDroppingEmpty guarantees. A line holding just
        // CR becomes empty here and is dropped below.
        if (line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses a lone sign and a second one, such as "+-5". The plus is not passed on, since
    // from_chars does not accept it.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // from_chars reads the magnitude; a negative minimum needs the sign applied before the range check.
    std::string digits;
    if (negative)
        digits.push_back('-');
    for (auto const c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        digits.push_back(c);
    }
    std::int64_t value = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value past 64 bits, such as 9223372036854775808, is reported as an error here and not
    // wrapped.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string lowercased(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes; the extra unit leaves room for a
    // terminator.
    std::u16string wide(utf8.size() + 1, u'\0');
    int32_t wideLength = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wideLength, utf8.data(),
        static_cast<int32_t>(utf8.size()), &status);
    // Malformed UTF-8 fails here, and the text comes back unchanged, as it does after the later
    // failures.
    if (U_FAILURE(status))
        return std::string(utf8);
    // Lower-casing can lengthen text: U+0130 becomes "i" and a combining dot, two units for one.
    std::u16string lower(static_cast<std::size_t>(wideLength) * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    auto const lowerLength
        = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wideLength, "", &status);
    if (U_FAILURE(status))
        return std::string(utf8);
    // A UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its
    // two units.
    std::string result(static_cast<std::size_t>(lowerLength) * 3 + 1, '\0');
    int32_t resultLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &resultLength, lower.data(), lowerLength, &status);
    if (U_FAILURE(status))
        return std::string(utf8);
    result.resize(static_cast<std::size_t>(resultLength));
    return result;
}

} // namespace bridge::text
