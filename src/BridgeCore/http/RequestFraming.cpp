#include "RequestFraming.h"

namespace bridge {

std::int64_t announcedContentLength(std::string_view head)
{
    std::int64_t length = 0;
    std::size_t start = 0;
    while (start < head.size()) {
        auto end = head.find("\r\n", start);
        if (end == std::string_view::npos)
            end = head.size();
        if (auto const announced = contentLengthOfLine(head.substr(start, end - start)))
            length = *announced;
        start = end + 2;
    }
    return length;
}

Framing RequestFramer::assess(std::string_view received)
{
    if (received.size() > m_limits.maxRequestBytes)
        return Framing::TooLarge;
    if (!m_headArrived) {
        auto const headEnd = findHeadEnd(received, m_searchFrom);
        if (!headEnd) {
            // The terminator may straddle what has arrived and what comes next.
            m_searchFrom = received.size() < kHeadTerminator.size() ? 0 : received.size() - kHeadTerminator.size() + 1;
            return Framing::Incomplete;
        }
        m_headArrived = true;
        // A head that is not UTF-8 never becomes complete: the first terminator stays where it is.
        m_head = parseRequestHead(received.substr(0, *headEnd));
    }
    if (!m_head)
        return Framing::Incomplete;
    auto const bodyLength = static_cast<std::int64_t>(received.size() - m_head->length);
    return bodyLength >= m_head->contentLength ? Framing::Complete : Framing::Incomplete;
}

bool requestIsComplete(std::string_view received)
{
    return RequestFramer(FramingLimits { received.size(), received.size() }).assess(received) == Framing::Complete;
}

Framing assessRequest(std::string_view received, FramingLimits const& limits)
{
    return RequestFramer(limits).assess(received);
}

} // namespace bridge
