// Request framing and target parsing on arbitrary bytes: nothing may crash, hang or read out of bounds.
#include "http/RequestFraming.h"
#include "http/Router.h"
#include "http/StaticFiles.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    bridge::FramingLimits const limits { 1 << 16, 1 << 10 };
    (void)bridge::assessRequest(bytes, limits);
    auto const request = bridge::parseRequest(bytes);
    if (!request)
        return 0;
    auto const match = bridge::matchRoute(request->method, request->path);
    (void)match;
    bridge::OriginRule const rule { "https://studio.example", 4777, "127.0.0.1" };
    (void)bridge::isAllowedControlRequest(rule, request->head);
    (void)bridge::imagCameraID(request->path);
    (void)bridge::sourceIDFromPath(request->path, "/stream/", ".mjpeg");
    (void)bridge::resolveStudioFile("/srv/web", request->path);
    return 0;
}
