#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::text {

bool isValidUTF8(std::string_view bytes);

/// Whether the code point has the Unicode White_Space property (spaces and line breaks alike).
bool isWhitespace(char32_t codePoint);

/// Trims Unicode white space and line breaks from both ends. The input must be valid UTF-8.
std::string_view trimmed(std::string_view utf8);

/// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> splitOnWhitespace(std::string_view utf8);

/// Splits at every occurrence of the separator, dropping empty pieces.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);

/// Splits into lines at CR LF or LF, dropping empty lines.
std::vector<std::string_view> splitLines(std::string_view text);

/// Base-10 integer: an optional single sign, then one or more ASCII digits, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

/// Unicode lower-casing, independent of the user's locale.
std::string lowercased(std::string_view utf8);

/// Decodes one UTF-8 code point starting at `offset`, advancing it; nullopt on a malformed sequence.
std::optional<char32_t> decodeCodePoint(std::string_view utf8, std::size_t& offset);

} // namespace bridge::text
