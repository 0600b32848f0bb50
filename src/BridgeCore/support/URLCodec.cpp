/*
 * Converts between text and its percent-encoded form in URLs. Decoding refuses malformed input as
 * a whole, while encoding accepts any bytes and cannot fail. The two are not exact inverses: text
 * with "%" needs two decodings to come back, so "50%" is encoded as "50%2525", then read as
 * "50%25" and "50%".
 */
#include "URLCodec.h"

#include "Text.h"

namespace bridge {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "/" passes, so path separators survive; "?" and "#" do not, as they would end the path.
bool isAllowedInURLPath(unsigned char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,=:@/").find(static_cast<char>(byte)) != std::string_view::npos;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Both digits must be present: "%4" at the end of the text is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        auto const high = hexValue(text[i + 1]);
        auto const low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked once at the end, because a code point may span several escapes, as in "%C3%A9". A
    // "+" is left as it is.
    if (!text::isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

std::string percentEncodedURLPath(std::string_view text)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char const character : text) {
        auto const byte = static_cast<unsigned char>(character);
        if (isAllowedInURLPath(byte)) {
            encoded.push_back(character);
        } else if (character == '%') {
            // The routes decode the path, then the id once more: "%" must survive the first decoding as "%25".
            encoded.append("%2525");
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[byte >> 4]);
            encoded.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace bridge
