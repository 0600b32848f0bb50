#include "studio/StudioDocument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace bridge {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Whether the text is exactly one number of the JSON grammar.
bool isJSONNumber(std::string_view number)
{
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-')
        ++i;
    if (i >= number.size())
        return false;
    if (number[i] == '0') {
        ++i;
    } else if (isDigit(number[i])) {
        while (i < number.size() && isDigit(number[i]))
            ++i;
    } else {
        return false;
    }
    if (i < number.size() && number[i] == '.') {
        auto const start = ++i;
        while (i < number.size() && isDigit(number[i]))
            ++i;
        if (i == start)
            return false;
    }
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-'))
            ++i;
        auto const start = i;
        while (i < number.size() && isDigit(number[i]))
            ++i;
        if (i == start)
            return false;
    }
    return i == number.size();
}

/// Whether a JSON number lies beyond the largest double (rather than below the smallest, which reads as 0).
bool overflowsDouble(std::string_view number)
{
    double value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range either way: the decimal order of magnitude tells overflow from underflow.
    if (number.starts_with('-'))
        number.remove_prefix(1);
    auto const exponentAt = number.find_first_of("eE");
    long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        auto digits = number.substr(exponentAt + 1);
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc())
            exponent = digits.starts_with('-') ? -1'000'000 : 1'000'000;
    }
    auto const mantissa = number.substr(0, exponentAt);
    auto const point = std::min(mantissa.find('.'), mantissa.size());
    auto const integerPart = mantissa.substr(0, point);
    auto const fractionPart = mantissa.substr(std::min(point + 1, mantissa.size()));
    long order = 0;
    if (auto const first = integerPart.find_first_not_of('0'); first != std::string_view::npos)
        order = static_cast<long>(integerPart.size() - first) - 1;
    else if (auto const firstInFraction = fractionPart.find_first_not_of('0');
             firstInFraction != std::string_view::npos)
        order = -static_cast<long>(firstInFraction) - 1;
    else
        return false;
    return order + exponent > 0;
}

/// Where the string opened at `openingQuote` ends (its closing quote, or the body's end when it never closes); an
/// escaped character is passed over.
std::size_t closingQuote(std::string_view body, std::size_t openingQuote)
{
    for (auto i = openingQuote + 1; i < body.size(); ++i) {
        if (body[i] == '\\')
            ++i;
        else if (body[i] == '"')
            return i;
    }
    return body.size();
}

/// The body with every number that overflows a double replaced by null, numbers inside strings untouched.
/// Returns nullopt when there is none, so that the body's own refusal stands.
std::optional<std::string> withOverflowingNumbersAsNull(std::string_view body)
{
    std::string result;
    bool replaced = false;
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char const c = body[i];
        if (c == '"') {
            i = closingQuote(body, i);
            continue;
        }
        if (c != '-' && !isDigit(c))
            continue;
        auto end = i;
        while (end < body.size()
            && (isDigit(body[end]) || std::string_view("+-.eE").find(body[end]) != std::string_view::npos))
            ++end;
        auto const number = body.substr(i, end - i);
        if (isJSONNumber(number) && overflowsDouble(number)) {
            result.append(body.substr(copiedUpTo, i - copiedUpTo)).append("null");
            copiedUpTo = end;
            replaced = true;
        }
        i = end - 1;
    }
    if (!replaced)
        return std::nullopt;
    result.append(body.substr(copiedUpTo));
    return result;
}

std::optional<nlohmann::json> parseJSON(std::string_view body)
{
    auto document = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

} // namespace

bool nestsDeeperThan(std::string_view body, std::size_t limit)
{
    std::size_t depth = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char const c = body[i];
        if (c == '"') {
            i = closingQuote(body, i);
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<nlohmann::json> parseStudioDocument(std::string_view body)
{
    // The parser takes a NUL byte for the end of its input and would keep what stands before it; JSON has no raw
    // NUL anywhere, so such a body is no document.
    if (body.empty() || body.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The parser reads strings as this scan does, so it never gets deeper than the scan found.
    if (nestsDeeperThan(body, kMaxStudioDocumentDepth))
        return std::nullopt;
    if (auto document = parseJSON(body))
        return document;
    // The parser refuses a number beyond the largest double as a whole-document error.
    if (auto const tolerated = withOverflowingNumbersAsNull(body))
        return parseJSON(*tolerated);
    return std::nullopt;
}

std::optional<std::uint64_t> sceneRevision(nlohmann::json const& scene)
{
    auto const member = scene.find("revision");
    if (member == scene.end() || !member->is_number())
        return std::nullopt;
    if (member->is_number_unsigned())
        return member->get<std::uint64_t>();
    // Only a negative integer is signed here: -0 is the integer 0.
    if (member->is_number_integer())
        return member->get<std::int64_t>() == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
    auto const value = std::trunc(member->get<double>());
    if (!std::isfinite(value) || value < 0 || value >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

} // namespace bridge
