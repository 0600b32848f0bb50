// The text helpers on arbitrary bytes, checked against ICU's own UTF-8 reading and against what every caller
// relies on: trimming and splitting return pieces of the input without white space at their edges, lower-casing
// keeps valid UTF-8 valid and leaves anything else untouched.
#include "support/Text.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool icuReadsAsUTF8(std::string_view bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

bool isPieceOf(std::string_view piece, std::string_view whole)
{
    return piece.data() >= whole.data() && piece.data() + piece.size() <= whole.data() + whole.size();
}

char32_t firstCodePoint(std::string_view utf8)
{
    std::size_t offset = 0;
    auto const codePoint = bridge::text::decodeCodePoint(utf8, offset);
    require(codePoint.has_value());
    return *codePoint;
}

char32_t lastCodePoint(std::string_view utf8)
{
    auto start = utf8.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
        --start;
    return firstCodePoint(utf8.substr(start));
}

bool hasWhitespace(std::string_view utf8)
{
    std::size_t offset = 0;
    while (offset < utf8.size()) {
        auto const codePoint = bridge::text::decodeCodePoint(utf8, offset);
        require(codePoint.has_value());
        if (bridge::text::isWhitespace(*codePoint))
            return true;
    }
    return false;
}

void checkTrimAndSplit(std::string_view bytes)
{
    auto const trimmed = bridge::text::trimmed(bytes);
    require(isPieceOf(trimmed, bytes));
    require(bridge::text::trimmed(trimmed) == trimmed);
    if (!trimmed.empty()) {
        require(!bridge::text::isWhitespace(firstCodePoint(trimmed)));
        require(!bridge::text::isWhitespace(lastCodePoint(trimmed)));
    }

    std::string rejoined;
    for (auto const piece : bridge::text::splitOnWhitespace(bytes)) {
        require(!piece.empty() && isPieceOf(piece, bytes) && !hasWhitespace(piece));
        rejoined += piece;
    }
    std::string withoutWhitespace;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        auto const start = offset;
        auto const codePoint = bridge::text::decodeCodePoint(bytes, offset);
        if (!bridge::text::isWhitespace(*codePoint))
            withoutWhitespace += bytes.substr(start, offset - start);
    }
    require(rejoined == withoutWhitespace);
}

void checkSeparators(std::string_view bytes)
{
    for (auto const piece : bridge::text::splitDroppingEmpty(bytes, ','))
        require(!piece.empty() && isPieceOf(piece, bytes) && piece.find(',') == std::string_view::npos);
    auto const lines = bridge::text::splitLines(bytes);
    require(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1 >= lines.size());
    for (auto const line : lines) {
        require(!line.empty() && isPieceOf(line, bytes) && line.find('\n') == std::string_view::npos);
        // Each line ends at LF, CR LF, or the end of the text (where a lone CR is dropped too).
        auto const rest = bytes.substr(static_cast<std::size_t>(line.data() + line.size() - bytes.data()));
        require(rest.empty() || rest == "\r" || rest.starts_with("\n") || rest.starts_with("\r\n"));
    }
}

// The canonical text of what a well-formed decimal stands for: no sign for zero or plus, no leading zeros.
std::string canonicalDecimal(std::string_view text)
{
    bool const negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-')
        text.remove_prefix(1);
    auto const firstNonZero = text.find_first_not_of('0');
    if (firstNonZero == std::string_view::npos)
        return "0";
    return (negative ? "-" : "") + std::string(text.substr(firstNonZero));
}

void checkDecimal(std::string_view bytes)
{
    auto const value = bridge::text::parseDecimalInteger(bytes);
    auto digits = bytes;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    bool const wellFormed = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!wellFormed) {
        require(!value);
        return;
    }
    auto const canonical = canonicalDecimal(bytes);
    // A well-formed decimal out of the 64-bit range has at least 19 digits.
    if (value)
        require(std::to_string(*value) == canonical);
    else
        require(canonical.size() >= 19);
}

void checkLowercase(std::string_view bytes, bool valid)
{
    auto const lower = bridge::text::lowercased(bytes);
    if (!valid) {
        require(lower == bytes);
        return;
    }
    require(bridge::text::isValidUTF8(lower));
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string ascii(bytes);
        std::transform(ascii.begin(), ascii.end(), ascii.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        require(lower == ascii);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    bool const valid = bridge::text::isValidUTF8(bytes);
    require(valid == icuReadsAsUTF8(bytes));
    checkDecimal(bytes);
    checkSeparators(bytes);
    checkLowercase(bytes, valid);
    // Trimming and splitting on white space take valid UTF-8 only; every caller checks first.
    if (valid)
        checkTrimAndSplit(bytes);
    return 0;
}
