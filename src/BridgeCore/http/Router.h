#pragma once

#include "ControlOrigin.h"
#include "RequestHead.h"
#include "RequestTarget.h"
#include "support/URLCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

/// One request taken apart: views into the bytes of the connection that received it, which keeps them for as
/// long as the request is handled. Only these parts are ever read.
struct ParsedRequest {
    std::string_view head; // up to and including the first CR LF CR LF
    std::string_view body; // every byte after it
    std::string method;
    std::string target;
    std::string path;
    std::optional<std::int64_t> fps;
    std::optional<std::string> origin;
};

/// Builds the request from its parsed head and every byte received; nullopt when the request line has fewer
/// than two tokens ("400 Bad Request" / "Bad request").
std::optional<ParsedRequest> makeRequest(RequestHead head, std::string_view received);

/// Takes a complete request apart; nullopt means "400 Bad Request" / "Bad request".
std::optional<ParsedRequest> parseRequest(std::string_view request);

/// The camera id of a camera path: "/api/imag-camera" is 1, "/api/imag-camera/1" and "/2" are 1 and 2.
std::optional<int> imagCameraID(std::string_view path);

enum class Route {
    Preflight,
    PostScene,
    GetSceneRevision,
    GetScene,
    PostImagCamera,
    PostViewportCamera,
    PostVWXInspect,
    GetImagCamera,
    GetViewportCamera,
    GetRoomLights,
    PostRoomLightsUp,
    PostRoomLightsVideo,
    GetColumnFeedback,
    GetExternalDisplay,
    Status,
    PostOSCPreviousColumn,
    PostOSCNextColumn,
    PostShowWindow,
    PostFullscreenOutput,
    PostFullscreenOutputClose,
    StudioPage,
    OutputPage,
    ImagPage,
    StudioFile,
    Stream,
    Snapshot,
    NotFound,
};

struct RouteMatch {
    Route route = Route::NotFound;
    bool needsControlOrigin = false;
    friend bool operator==(RouteMatch const&, RouteMatch const&) = default;
};

/// The first row of the route table that the method and path match; the table is read top to bottom.
RouteMatch matchRoute(std::string_view method, std::string_view path);

/// The source id of a stream or snapshot path: prefix and suffix removed, then decoded once more.
std::optional<std::string> sourceIDFromPath(std::string_view path, std::string_view prefix, std::string_view suffix);

} // namespace bridge
