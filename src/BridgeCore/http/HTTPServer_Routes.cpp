// The route table: each row's method, path, origin rule and handler, tried top to bottom. A path's parameters
// (camera id, source id) are read while it is matched and handed to the row's handler.
#include "HTTPServer.h"
#include "StaticFiles.h"

namespace bridge {

namespace {

// Named values for a row's `needsControlOrigin`: `kControl` makes `respond` test the request's
// origin before the handler runs, `kOpen` skips that test.
constexpr bool kControl = true;
constexpr bool kOpen = false;

} // namespace

// The span refers to a static array, so it stays valid after the call, and a row index found by
// `matchRoute` picks the same row when `respond` asks for the table again.
std::span<HTTPServer::RouteRow const> HTTPServer::routeTable()
{
    // Order matters, as the first matching row wins. The OPTIONS row leads so that a preflight for
    // a control path such as /api/scene is answered without the origin test. The same path may
    // have one row per method: POST /api/scene needs a control origin, GET /api/scene does not.
    static constexpr RouteRow kRows[] = {
        { Method::Options, anyPath, kOpen, route<&HTTPServer::preflight> },
        { Method::Post, exactly<"/api/scene">, kControl, route<&HTTPServer::storeScene> },
        { Method::Get, exactly<"/api/scene-revision">, kOpen, route<&HTTPServer::sceneRevision> },
        { Method::Get, exactly<"/api/scene">, kOpen, route<&HTTPServer::scene> },
        { Method::Post, cameraPath, kControl, route<&HTTPServer::storeImagCamera> },
        { Method::Post, exactly<"/api/viewport-camera">, kControl, route<&HTTPServer::storeViewportCamera> },
        { Method::Post, exactly<"/api/vwx-inspect">, kControl, route<&HTTPServer::inspectVWX> },
        { Method::Get, cameraPath, kOpen, route<&HTTPServer::imagCamera> },
        { Method::Get, exactly<"/api/viewport-camera">, kOpen, route<&HTTPServer::viewportCamera> },
        { Method::Get, exactly<"/api/room-lights">, kOpen, route<&HTTPServer::roomLights> },
        { Method::Post, exactly<"/api/room-lights/up">, kControl, route<&HTTPServer::lightsUp> },
        { Method::Post, exactly<"/api/room-lights/video">, kControl, route<&HTTPServer::videoLighting> },
        { Method::Get, exactly<"/api/column-feedback">, kOpen, route<&HTTPServer::columnFeedback> },
        { Method::Get, exactly<"/api/external-display">, kOpen, route<&HTTPServer::externalDisplay> },
        { Method::Any, exactly<"/api/status">, kOpen, route<&HTTPServer::status> },
        { Method::Post, exactly<"/api/osc/previous-column">, kControl, route<&HTTPServer::previousColumn> },
        { Method::Post, exactly<"/api/osc/next-column">, kControl, route<&HTTPServer::nextColumn> },
        { Method::Post, exactly<"/api/show-window">, kControl, route<&HTTPServer::showBridgeWindow> },
        { Method::Post, exactly<"/api/fullscreen-output">, kControl, route<&HTTPServer::openFullscreenOutput> },
        { Method::Post, exactly<"/api/fullscreen-output/close">, kControl, route<&HTTPServer::closeFullscreenOutput> },
        { Method::Any, exactly<"/", "/studio", "/studio/">, kOpen, route<&HTTPServer::studioPage> },
        { Method::Any, exactly<"/output", "/output/">, kOpen, route<&HTTPServer::outputPage> },
        { Method::Any, exactly<"/imag", "/imag/">, kOpen, route<&HTTPServer::imagPage> },
        { Method::Any, studioFilePath, kOpen, route<&HTTPServer::studioFile> },
        { Method::Any, streamPath, kOpen, route<&HTTPServer::stream> },
        { Method::Any, snapshotPath, kOpen, route<&HTTPServer::snapshot> },
    };
    return kRows;
}

std::optional<RouteMatch> HTTPServer::matchRoute(std::string_view method, std::string_view path)
{
    return bridge::matchRoute(routeTable(), method, path);
}

// Runs the stages in order, each ending the request with its own reply: parsing (400), route
// lookup (404), origin test (403), then the handler. An unknown path therefore gets 404 whatever
// its origin.
RequestOutcome HTTPServer::respond(RequestHead const& head, std::string_view received)
{
    // Covers parsing, matching and the handler alike, so an exception from any of them becomes a
    // 500 reply instead of leaving this method.
    try {
        auto const request = makeRequest(head, received);
        if (!request)
            return textReply("400 Bad Request", "Bad request");
        auto const match = matchRoute(request->method, request->path());
        if (!match)
            return textReply("404 Not Found", "Not found");
        if (match->needsControlOrigin && !isAllowedControlOrigin(m_originRule, request->origin))
            return textReply("403 Forbidden", "Control origin not allowed");
        // `RoutedRequest` only refers to `request` and `match`, which end with this call. A
        // handler must copy whatever its outcome needs later.
        return routeTable()[match->row].handle(*this, RoutedRequest { *request, match->parameters });
    } catch (...) {
        // No request may take the server down; the client learns that this one failed.
        return textReply("500 Internal Server Error", "Internal error");
    }
}

RequestOutcome HTTPServer::preflight(Routed)
{
    return makeReply("204 No Content", "text/plain", std::string_view());
}

RequestOutcome HTTPServer::studioPage(Routed) const
{
    return studioFileReply(m_config.webRoot, "studio.html");
}

RequestOutcome HTTPServer::outputPage(Routed) const
{
    return studioFileReply(m_config.webRoot, "output.html");
}

RequestOutcome HTTPServer::imagPage(Routed) const
{
    return studioFileReply(m_config.webRoot, "imag.html");
}

// Dropping the first character turns an absolute request path into one relative to the web root:
// "/studio/app.js" is asked for as "studio/app.js".
RequestOutcome HTTPServer::studioFile(Routed routed) const
{
    return studioFileReply(m_config.webRoot, routed.request.path().substr(1));
}

RequestOutcome HTTPServer::stream(Routed routed)
{
    if (!routed.parameters.sourceID)
        return textReply("400 Bad Request", "Invalid source");
    // Nothing is opened here. The outcome carries its own copy of the source id and the requested
    // rate, still optional, which `startStream` later turns into a frame interval.
    return StreamStart { *routed.parameters.sourceID, routed.request.fps };
}

// Unlike `stream`, a missing source id is not answered with 400: `snapshotReply` gives the same
// 404 as for a source that has no frame yet.
RequestOutcome HTTPServer::snapshot(Routed routed)
{
    return snapshotReply(routed.parameters.sourceID);
}

} // namespace bridge
