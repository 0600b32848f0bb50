/*
 * Decides whether the bytes received so far make a complete request. RequestFramer keeps its
 * reader and the head it found between calls, so later calls only compare lengths; the free
 * functions run a new framer once.
 */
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
    if (!m_head) {
        // A head that is not valid UTF-8 also ends here as Incomplete.
        if (m_reader.read(received) != RequestHeadReader::Progress::Complete)
            return Framing::Incomplete;
        m_head = m_reader.head();
    }
    auto const bodyLength = static_cast<std::int64_t>(received.size() - m_head->length);
    // With a 50-byte head announcing 20, 69 bytes are incomplete and 70 complete.
    return bodyLength >= m_head->contentLength ? Framing::Complete : Framing::Incomplete;
}

bool requestIsComplete(std::string_view received)
{
    // The input's own size as limit can never be exceeded.
    return RequestFramer(FramingLimits { received.size(), received.size() }).assess(received) == Framing::Complete;
}

Framing assessRequest(std::string_view received, FramingLimits const& limits)
{
    return RequestFramer(limits).assess(received);
}

} // namespace bridge
