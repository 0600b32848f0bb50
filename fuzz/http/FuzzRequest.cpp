// Request framing, head and target parsing on arbitrary bytes: nothing may crash, hang or read out of bounds,
// and the pieces that read the same head must agree.
#include "http/ControlOrigin.h"
#include "http/ParsedRequest.h"
#include "http/RequestFraming.h"
#include "http/Router.h"
#include "http/StaticFiles.h"
#include "support/Text.h"
#include "support/URLCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Long enough for targets past the URL parser's limit and heads of many lines; a -max_len given on the
// command line wins.
constexpr char const* kMaxLength = "-max_len=262144";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0)
            return 0;
    }
    static std::vector<char*> arguments;
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(const_cast<char*>(kMaxLength));
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    bridge::FramingLimits const limits { 1 << 20, 1 << 10 };
    auto const framing = bridge::assessRequest(bytes, limits);

    // The same bytes in two pieces, cut where the first byte says, frame the same.
    auto const cut = size == 0 ? 0 : data[0] % (size + 1);
    bridge::RequestFramer framer(limits);
    (void)framer.assess(bytes.substr(0, cut));
    check(framer.assess(bytes) == framing);

    auto const request = bridge::parseRequest(bytes);
    if (!request)
        return 0;
    check(request->head.size() + request->body.size() == size);
    check(request->head.ends_with(bridge::kHeadTerminator));
    check(!request->method.empty() && !request->target.empty());
    bridge::OriginRule const rule { "https://studio.example", 4777, "127.0.0.1" };
    check(
        bridge::isAllowedControlRequest(rule, request->head) == bridge::isAllowedControlOrigin(rule, request->origin));
    // A long target is read in one pass: its path is its own text, decoded (never longer) or as it stands.
    if (request->target.size() > bridge::kMaxParsedTargetBytes) {
        check(request->path().size() <= request->target.size());
        if (!request->parsedTarget.decodedPath)
            check(request->target.find(request->path()) != std::string::npos || request->path() == "/");
    }

    if (auto const camera = bridge::cameraPath(request->path()))
        check(camera->cameraID == 1 || camera->cameraID == 2);
    (void)bridge::studioFilePath(request->path());
    (void)bridge::snapshotPath(request->path());
    auto const sourceID = bridge::sourceIDFromPath(request->path(), "/stream/", ".mjpeg");
    if (sourceID)
        check(bridge::percentDecoded(bridge::percentDecoded(bridge::percentEncodedURLPath(*sourceID)).value_or(""))
            == *sourceID);
    (void)bridge::resolveStudioFile("/srv/web", request->path());
    return 0;
}
