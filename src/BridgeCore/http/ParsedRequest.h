#pragma once

#include "RequestHead.h"
#include "RequestTarget.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge {

/// One request taken apart: views into the bytes of the connection that received it, which keeps them for as
/// long as the request is handled. Only these parts are ever read.
struct ParsedRequest {
    std::string_view head; // up to and including the first CR LF CR LF
    std::string_view body; // every byte after it
    std::string_view method;
    std::string_view target;
    ParsedTarget parsedTarget;
    std::optional<std::int64_t> fps;
    std::optional<std::string_view> origin;

    std::string_view path() const { return parsedTarget.path(); }
};

/// Builds the request from its parsed head and every byte received; nullopt when the request line has fewer
/// than two tokens ("400 Bad Request" / "Bad request").
std::optional<ParsedRequest> makeRequest(RequestHead const& head, std::string_view received);

/// Takes a complete request apart; nullopt means "400 Bad Request" / "Bad request".
std::optional<ParsedRequest> parseRequest(std::string_view request);

} // namespace bridge
