#include "Router.h"

#include "support/Text.h"

#include <array>

namespace bridge {

std::optional<ParsedRequest> makeRequest(RequestHead head, std::string_view received)
{
    if (!head.hasRequestLine())
        return std::nullopt;
    ParsedRequest parsed;
    parsed.head = received.substr(0, head.length);
    parsed.body = received.substr(head.length);
    parsed.method = std::move(head.method);
    parsed.target = std::move(head.target);
    parsed.origin = std::move(head.origin);
    auto target = parseTarget(parsed.target);
    parsed.path = std::move(target.path);
    parsed.fps = target.fps;
    return parsed;
}

std::optional<ParsedRequest> parseRequest(std::string_view request)
{
    auto head = parseRequestHead(request);
    if (!head)
        return std::nullopt;
    return makeRequest(std::move(*head), request);
}

std::optional<int> imagCameraID(std::string_view path)
{
    constexpr std::string_view base = "/api/imag-camera";
    if (path == base)
        return 1;
    if (!path.starts_with("/api/imag-camera/"))
        return std::nullopt;
    auto const number = text::parseDecimalInteger(path.substr(base.size() + 1));
    if (number == 1 || number == 2)
        return static_cast<int>(*number);
    return std::nullopt;
}

namespace {

enum class Method {
    Options,
    Get,
    Post,
    Any,
};

using PathTest = bool (*)(std::string_view);

struct RouteRow {
    Method method;
    PathTest matchesPath;
    bool needsControlOrigin;
    Route route;
};

template<std::size_t N> constexpr bool isOneOf(std::string_view path, std::array<std::string_view, N> const& candidates)
{
    for (auto const candidate : candidates) {
        if (path == candidate)
            return true;
    }
    return false;
}

bool isStudioFilePath(std::string_view path)
{
    return path.starts_with("/assets/") || path.starts_with("/models/") || path.starts_with("/material-textures/")
        || path.starts_with("/stage-object-thumbnails/") || path == "/ruvoze-icon.png"
        || path == "/logo-placeholder.png";
}

// The route table, in order: the first row whose method and path match handles the request.
constexpr RouteRow kRouteTable[] = {
    { Method::Options, [](std::string_view) { return true; }, false, Route::Preflight },
    { Method::Post, [](std::string_view p) { return p == "/api/scene"; }, true, Route::PostScene },
    { Method::Get, [](std::string_view p) { return p == "/api/scene-revision"; }, false, Route::GetSceneRevision },
    { Method::Get, [](std::string_view p) { return p == "/api/scene"; }, false, Route::GetScene },
    { Method::Post, [](std::string_view p) { return imagCameraID(p).has_value(); }, true, Route::PostImagCamera },
    { Method::Post, [](std::string_view p) { return p == "/api/viewport-camera"; }, true, Route::PostViewportCamera },
    { Method::Post, [](std::string_view p) { return p == "/api/vwx-inspect"; }, true, Route::PostVWXInspect },
    { Method::Get, [](std::string_view p) { return imagCameraID(p).has_value(); }, false, Route::GetImagCamera },
    { Method::Get, [](std::string_view p) { return p == "/api/viewport-camera"; }, false, Route::GetViewportCamera },
    { Method::Get, [](std::string_view p) { return p == "/api/room-lights"; }, false, Route::GetRoomLights },
    { Method::Post, [](std::string_view p) { return p == "/api/room-lights/up"; }, true, Route::PostRoomLightsUp },
    { Method::Post, [](std::string_view p) { return p == "/api/room-lights/video"; }, true,
        Route::PostRoomLightsVideo },
    { Method::Get, [](std::string_view p) { return p == "/api/column-feedback"; }, false, Route::GetColumnFeedback },
    { Method::Get, [](std::string_view p) { return p == "/api/external-display"; }, false, Route::GetExternalDisplay },
    { Method::Any, [](std::string_view p) { return p == "/api/status"; }, false, Route::Status },
    { Method::Post, [](std::string_view p) { return p == "/api/osc/previous-column"; }, true,
        Route::PostOSCPreviousColumn },
    { Method::Post, [](std::string_view p) { return p == "/api/osc/next-column"; }, true, Route::PostOSCNextColumn },
    { Method::Post, [](std::string_view p) { return p == "/api/show-window"; }, true, Route::PostShowWindow },
    { Method::Post, [](std::string_view p) { return p == "/api/fullscreen-output"; }, true,
        Route::PostFullscreenOutput },
    { Method::Post, [](std::string_view p) { return p == "/api/fullscreen-output/close"; }, true,
        Route::PostFullscreenOutputClose },
    { Method::Any,
        [](std::string_view p) {
            return isOneOf(p, std::array<std::string_view, 3> { "/", "/studio", "/studio/" });
        },
        false, Route::StudioPage },
    { Method::Any, [](std::string_view p) { return p == "/output" || p == "/output/"; }, false, Route::OutputPage },
    { Method::Any, [](std::string_view p) { return p == "/imag" || p == "/imag/"; }, false, Route::ImagPage },
    { Method::Any, isStudioFilePath, false, Route::StudioFile },
    { Method::Any, [](std::string_view p) { return p.starts_with("/stream/") && p.ends_with(".mjpeg"); }, false,
        Route::Stream },
    { Method::Any, [](std::string_view p) { return p.starts_with("/snapshot/") && p.ends_with(".jpg"); }, false,
        Route::Snapshot },
};

bool methodMatches(Method rule, std::string_view method)
{
    switch (rule) {
    case Method::Options:
        return method == "OPTIONS";
    case Method::Get:
        return method == "GET";
    case Method::Post:
        return method == "POST";
    case Method::Any:
        return method != "OPTIONS";
    }
    return false;
}

} // namespace

RouteMatch matchRoute(std::string_view method, std::string_view path)
{
    for (auto const& row : kRouteTable) {
        if (methodMatches(row.method, method) && row.matchesPath(path))
            return RouteMatch { row.route, row.needsControlOrigin };
    }
    return RouteMatch { Route::NotFound, false };
}

std::optional<std::string> sourceIDFromPath(std::string_view path, std::string_view prefix, std::string_view suffix)
{
    if (path.size() < prefix.size() + suffix.size())
        return std::nullopt;
    auto const id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return percentDecoded(id);
}

} // namespace bridge
