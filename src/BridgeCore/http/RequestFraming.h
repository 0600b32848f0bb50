#pragma once

#include "RequestHead.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge {

enum class Framing {
    Incomplete,
    Complete,
    TooLarge,
};

/// How long a request that has begun may go without a byte before it is refused: long enough for a client that is
/// only slow, short enough that a stalled upload gives its buffer back.
inline constexpr std::chrono::milliseconds kDefaultRequestStallLimit = std::chrono::seconds(30);

struct FramingLimits {
    std::size_t maxRequestBytes = 536'870'912;
    std::size_t maxDeliveryBytes = 1'048'576;
};

/// Classifies the bytes received so far for one request. The size test comes first, so a complete request
/// over the limit is refused too. A request is complete once its head has arrived (valid UTF-8, ended by
/// CR LF CR LF) and at least the announced Content-Length of bytes follows it.
Framing assessRequest(std::string_view received, FramingLimits const& limits);

/// Whether the bytes hold a complete request, size aside.
bool requestIsComplete(std::string_view received);

/// The Content-Length the head announces: the last such line wins, a value that is not an integer counts as 0,
/// and a name with a space before its colon is no such line.
std::int64_t announcedContentLength(std::string_view head);

/// The same classification for bytes that arrive in pieces: the head's lines are read as they arrive, so a request
/// costs one scan of its bytes however it is cut.
class RequestFramer {
public:
    explicit RequestFramer(FramingLimits limits)
        : m_limits(limits)
    {
    }

    /// `received` is every byte so far: what an earlier call saw, followed by what arrived since.
    Framing assess(std::string_view received);

    /// The parsed head, once `assess` has found one.
    std::optional<RequestHead>& head() { return m_head; }

private:
    FramingLimits m_limits;
    RequestHeadReader m_reader;
    std::optional<RequestHead> m_head;
};

} // namespace bridge
