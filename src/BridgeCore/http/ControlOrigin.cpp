#include "ControlOrigin.h"

#include "RequestHead.h"
#include "support/Text.h"

namespace bridge {

bool isAllowedControlOrigin(OriginRule const& rule, std::optional<std::string_view> origin)
{
    if (!origin)
        return true;
    // The Studio port is allowed only with the loopback address or the bind host; 4780 is the Studio's own
    // development port, whatever port this server listens on.
    auto const port = std::to_string(rule.port);
    std::string const allowed[] = {
        rule.hostedStudioOrigin,
        "http://localhost:4780",
        "http://127.0.0.1:4780",
        "http://127.0.0.1:" + port,
        "http://" + rule.bindHost + ":4780",
        "http://" + rule.bindHost + ":" + port,
    };
    for (auto const& candidate : allowed) {
        if (*origin == candidate)
            return true;
    }
    return false;
}

bool isAllowedControlRequest(OriginRule const& rule, std::string_view head)
{
    if (!text::isValidUTF8(head))
        return false;
    for (auto const line : text::splitLines(head)) {
        if (auto const origin = originOfLine(line))
            return isAllowedControlOrigin(rule, origin);
    }
    return isAllowedControlOrigin(rule, std::nullopt);
}

} // namespace bridge
