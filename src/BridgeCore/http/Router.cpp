#include "Router.h"

#include "RequestFraming.h"
#include "support/Text.h"

#include <uriparser/Uri.h>

#include <array>
#include <memory>

namespace bridge {

namespace {

std::string textRange(UriTextRangeA const& range)
{
    if (!range.first || !range.afterLast)
        return {};
    return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct UriDeleter {
    void operator()(UriUriA* uri) const
    {
        uriFreeUriMembersA(uri);
        delete uri;
    }
};

std::optional<std::int64_t> firstFPSItem(UriUriA const& uri)
{
    if (!uri.query.first || !uri.query.afterLast)
        return std::nullopt;
    UriQueryListA* items = nullptr;
    int itemCount = 0;
    if (uriDissectQueryMallocExA(&items, &itemCount, uri.query.first, uri.query.afterLast, URI_FALSE, URI_BR_DONT_TOUCH)
        != URI_SUCCESS)
        return std::nullopt;
    std::optional<std::int64_t> fps;
    for (auto* item = items; item; item = item->next) {
        if (!item->key || std::string_view(item->key) != "fps")
            continue;
        if (item->value)
            fps = text::parseDecimalInteger(item->value);
        break;
    }
    uriFreeQueryListA(items);
    return fps;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        auto const high = hexValue(text[i + 1]);
        auto const low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!text::isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

ParsedTarget parseTarget(std::string_view target)
{
    std::string const terminated(target);
    std::unique_ptr<UriUriA, UriDeleter> uri(new UriUriA {});
    char const* errorPosition = nullptr;
    if (uriParseSingleUriExA(uri.get(), terminated.data(), terminated.data() + terminated.size(), &errorPosition)
        != URI_SUCCESS) {
        auto const pieces = text::splitDroppingEmpty(target, '?');
        return ParsedTarget { pieces.empty() ? std::string("/") : std::string(pieces.front()), std::nullopt };
    }

    std::string rawPath;
    bool const rooted = uri->absolutePath == URI_TRUE || uri->hostText.first != nullptr;
    for (auto* segment = uri->pathHead; segment; segment = segment->next) {
        if (rooted || segment != uri->pathHead)
            rawPath.push_back('/');
        rawPath += textRange(segment->text);
    }
    if (rooted && !uri->pathHead && uri->absolutePath == URI_TRUE)
        rawPath = "/";
    // The parser has already refused malformed escapes, so this decoding only fails on bytes that are not UTF-8.
    auto path = percentDecoded(rawPath).value_or(rawPath);
    return ParsedTarget { std::move(path), firstFPSItem(*uri) };
}

std::optional<ParsedRequest> parseRequest(std::string_view request)
{
    auto const terminator = request.find(kHeadTerminator);
    if (terminator == std::string_view::npos)
        return std::nullopt;
    auto const headLength = terminator + kHeadTerminator.size();
    ParsedRequest parsed;
    parsed.head = request.substr(0, headLength);
    parsed.body = request.substr(headLength);
    if (!text::isValidUTF8(parsed.head))
        return std::nullopt;

    auto const lines = text::splitLines(parsed.head);
    if (lines.empty())
        return std::nullopt;
    auto const requestLine = text::trimmed(lines.front());
    auto const pieces = text::splitDroppingEmpty(requestLine, ' ');
    if (pieces.size() < 2)
        return std::nullopt;
    parsed.method = std::string(pieces[0]);
    parsed.target = std::string(pieces[1]);
    auto target = parseTarget(parsed.target);
    parsed.path = std::move(target.path);
    parsed.fps = target.fps;
    return parsed;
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

bool isAllowedControlRequest(OriginRule const& rule, std::string_view head)
{
    std::optional<std::string_view> originLine;
    for (auto const rawLine : text::splitLines(head)) {
        auto const line = text::trimmed(rawLine);
        if (text::lowercased(line).starts_with("origin:")) {
            originLine = line;
            break;
        }
    }
    if (!originLine)
        return true;
    // Seven characters are dropped, which is seven bytes: "origin:" lower-cased came from ASCII letters only.
    auto const origin = text::trimmed(originLine->substr(7));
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
        if (origin == candidate)
            return true;
    }
    return false;
}

std::optional<std::string> sourceIDFromPath(std::string_view path, std::string_view prefix, std::string_view suffix)
{
    if (path.size() < prefix.size() + suffix.size())
        return std::nullopt;
    auto const id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return percentDecoded(id);
}

} // namespace bridge
