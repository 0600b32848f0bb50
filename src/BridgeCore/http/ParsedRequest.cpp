/*
 * Splits a complete request into its parts. parseRequest finds the head and passes it to
 * makeRequest, which turns the places stored in it into views, so both must be given the same
 * bytes.
 */
#include "ParsedRequest.h"

namespace bridge {

std::optional<ParsedRequest> makeRequest(RequestHead const& head, std::string_view received)
{
    if (!head.hasRequestLine())
        return std::nullopt;
    ParsedRequest parsed;
    // With a 40-byte head in 100 received bytes, the body is the last 60.
    parsed.head = received.substr(0, head.length);
    parsed.body = received.substr(head.length);
    parsed.method = head.method.in(received);
    parsed.target = head.target.in(received);
    if (head.origin)
        parsed.origin = head.origin->in(received);
    parsed.parsedTarget = parseTarget(parsed.target);
    parsed.fps = parsed.parsedTarget.fps;
    return parsed;
}

std::optional<ParsedRequest> parseRequest(std::string_view request)
{
    auto head = parseRequestHead(request);
    if (!head)
        return std::nullopt;
    return makeRequest(*head, request);
}

} // namespace bridge
