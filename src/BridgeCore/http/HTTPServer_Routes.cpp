// The route table: each row's method, path, origin rule and handler, tried top to bottom. A path's parameters
// (camera id, source id) are read while it is matched and handed to the row's handler.
#include "HTTPServer.h"
#include "StaticFiles.h"

namespace bridge {

namespace {

constexpr bool kControl = true;
constexpr bool kOpen = false;

} // namespace

std::span<HTTPServer::RouteRow const> HTTPServer::routeTable()
{
    using Routed = RoutedRequest const&;
    static constexpr RouteRow kRows[] = {
        { Method::Options, anyPath, kOpen,
            [](HTTPServer&, Routed) -> RequestOutcome {
                return makeReply("204 No Content", "text/plain", std::string_view());
            } },
        { Method::Post, exactly<"/api/scene">, kControl,
            [](HTTPServer& server, Routed routed) -> RequestOutcome {
                return server.storeScene(routed.request.body);
            } },
        { Method::Get, exactly<"/api/scene-revision">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.sceneRevisionReply(); } },
        { Method::Get, exactly<"/api/scene">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome {
                return storedDocumentReply(server.m_studio.sceneData);
            } },
        { Method::Post, cameraPath, kControl,
            [](HTTPServer& server, Routed routed) -> RequestOutcome {
                return server.storeCamera(routed.parameters.cameraID, routed.request.body);
            } },
        { Method::Post, exactly<"/api/viewport-camera">, kControl,
            [](HTTPServer& server, Routed routed) -> RequestOutcome {
                return server.storeCamera(std::nullopt, routed.request.body);
            } },
        { Method::Post, exactly<"/api/vwx-inspect">, kControl,
            [](HTTPServer&, Routed routed) -> RequestOutcome { return inspectVWX(routed.request.body); } },
        { Method::Get, cameraPath, kOpen,
            [](HTTPServer& server, Routed routed) -> RequestOutcome {
                return storedDocumentReply(server.m_studio.imagCamera(routed.parameters.cameraID.value_or(0)));
            } },
        { Method::Get, exactly<"/api/viewport-camera">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome {
                return storedDocumentReply(server.m_studio.viewportCameraData);
            } },
        { Method::Get, exactly<"/api/room-lights">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.roomLightsReply(); } },
        { Method::Post, exactly<"/api/room-lights/up">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.setRoomLights(1.0, "Lights up"); } },
        { Method::Post, exactly<"/api/room-lights/video">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.setRoomLights(0.25, "Video lighting"); } },
        { Method::Get, exactly<"/api/column-feedback">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.columnFeedbackReply(); } },
        { Method::Get, exactly<"/api/external-display">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.externalDisplayReply(); } },
        { Method::Any, exactly<"/api/status">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.statusReply(); } },
        { Method::Post, exactly<"/api/osc/previous-column">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome {
                return server.sendOSC(OrvandoOSCAction::PreviousColumn);
            } },
        { Method::Post, exactly<"/api/osc/next-column">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.sendOSC(OrvandoOSCAction::NextColumn); } },
        { Method::Post, exactly<"/api/show-window">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.requestBridgeWindow(); } },
        { Method::Post, exactly<"/api/fullscreen-output">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.requestFullscreenOutput(true); } },
        { Method::Post, exactly<"/api/fullscreen-output/close">, kControl,
            [](HTTPServer& server, Routed) -> RequestOutcome { return server.requestFullscreenOutput(false); } },
        { Method::Any, exactly<"/", "/studio", "/studio/">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome {
                return studioFileReply(server.m_config.webRoot, "studio.html");
            } },
        { Method::Any, exactly<"/output", "/output/">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome {
                return studioFileReply(server.m_config.webRoot, "output.html");
            } },
        { Method::Any, exactly<"/imag", "/imag/">, kOpen,
            [](HTTPServer& server, Routed) -> RequestOutcome {
                return studioFileReply(server.m_config.webRoot, "imag.html");
            } },
        { Method::Any, studioFilePath, kOpen,
            [](HTTPServer& server, Routed routed) -> RequestOutcome {
                return studioFileReply(server.m_config.webRoot, routed.request.path().substr(1));
            } },
        { Method::Any, streamPath, kOpen,
            [](HTTPServer&, Routed routed) -> RequestOutcome {
                if (!routed.parameters.sourceID)
                    return textReply("400 Bad Request", "Invalid source");
                return StreamStart { *routed.parameters.sourceID, routed.request.fps };
            } },
        { Method::Any, snapshotPath, kOpen,
            [](HTTPServer& server, Routed routed) -> RequestOutcome {
                return server.snapshotReply(routed.parameters.sourceID);
            } },
    };
    return kRows;
}

std::optional<RouteMatch> HTTPServer::matchRoute(std::string_view method, std::string_view path)
{
    return bridge::matchRoute(routeTable(), method, path);
}

RequestOutcome HTTPServer::respond(RequestHead const& head, std::string_view received)
{
    try {
        auto const request = makeRequest(head, received);
        if (!request)
            return textReply("400 Bad Request", "Bad request");
        auto const match = matchRoute(request->method, request->path());
        if (!match)
            return textReply("404 Not Found", "Not found");
        if (match->needsControlOrigin && !isAllowedControlOrigin(m_originRule, request->origin))
            return textReply("403 Forbidden", "Control origin not allowed");
        return routeTable()[match->row].handle(*this, RoutedRequest { *request, match->parameters });
    } catch (...) {
        // No request may take the server down; the client learns that this one failed.
        return textReply("500 Internal Server Error", "Internal error");
    }
}

} // namespace bridge
