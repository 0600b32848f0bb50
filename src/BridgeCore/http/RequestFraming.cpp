#include "RequestFraming.h"

#include "support/Text.h"

#include <strings.h>

namespace bridge {

namespace {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::int64_t announcedContentLength(std::string_view head)
{
    std::int64_t length = 0;
    std::size_t start = 0;
    while (start < head.size()) {
        auto end = head.find("\r\n", start);
        if (end == std::string_view::npos)
            end = head.size();
        auto const line = head.substr(start, end - start);
        start = end + 2;

        // Split at the first colon only; empty pieces are dropped, so "Name:" alone is no header.
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto const name = line.substr(0, colon);
        auto const value = line.substr(colon + 1);
        if (name.empty() || value.empty())
            continue;
        if (!equalsIgnoringASCIICase(name, "Content-Length"))
            continue;
        length = text::parseDecimalInteger(text::trimmed(value)).value_or(0);
    }
    return length;
}

bool requestIsComplete(std::string_view received)
{
    auto const terminator = received.find(kHeadTerminator);
    if (terminator == std::string_view::npos)
        return false;
    auto const headLength = terminator + kHeadTerminator.size();
    auto const head = received.substr(0, headLength);
    if (!text::isValidUTF8(head))
        return false;
    auto const announced = announcedContentLength(head);
    auto const bodyLength = static_cast<std::int64_t>(received.size() - headLength);
    return bodyLength >= announced;
}

Framing assessRequest(std::string_view received, FramingLimits const& limits)
{
    if (received.size() > limits.maxRequestBytes)
        return Framing::TooLarge;
    return requestIsComplete(received) ? Framing::Complete : Framing::Incomplete;
}

} // namespace bridge
