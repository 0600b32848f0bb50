#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

/// The origins that may send control requests, besides requests that carry no Origin at all.
struct OriginRule {
    std::string hostedStudioOrigin;
    std::uint16_t port = 0;
    std::string bindHost;
};

inline constexpr std::string_view kDefaultHostedStudioOrigin = "https://studio.orvando-ruvoze.example";

/// Whether a control request with this Origin value may pass: no Origin always does, otherwise the value
/// must equal one of the Studio's own origins exactly.
bool isAllowedControlOrigin(OriginRule const& rule, std::optional<std::string_view> origin);

/// The same rule, read from a request head's text (the first Origin line counts).
bool isAllowedControlRequest(OriginRule const& rule, std::string_view head);

} // namespace bridge
