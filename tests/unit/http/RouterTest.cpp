#include "http/Router.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(Router, RouteTableRowsInOrder)
{
    struct Case {
        std::string_view method;
        std::string_view path;
        Route route;
        bool origin;
    };
    Case const cases[] = {
        { "OPTIONS", "/api/scene", Route::Preflight, false },
        { "OPTIONS", "/anything/at/all", Route::Preflight, false },
        { "POST", "/api/scene", Route::PostScene, true },
        { "GET", "/api/scene", Route::GetScene, false },
        { "PUT", "/api/scene", Route::NotFound, false },
        { "GET", "/api/scene-revision", Route::GetSceneRevision, false },
        { "POST", "/api/imag-camera", Route::PostImagCamera, true },
        { "POST", "/api/imag-camera/2", Route::PostImagCamera, true },
        { "GET", "/api/imag-camera/1", Route::GetImagCamera, false },
        { "GET", "/api/imag-camera/3", Route::NotFound, false },
        { "GET", "/api/imag-camera/", Route::NotFound, false },
        { "POST", "/api/viewport-camera", Route::PostViewportCamera, true },
        { "GET", "/api/viewport-camera", Route::GetViewportCamera, false },
        { "POST", "/api/vwx-inspect", Route::PostVWXInspect, true },
        { "GET", "/api/room-lights", Route::GetRoomLights, false },
        { "POST", "/api/room-lights/up", Route::PostRoomLightsUp, true },
        { "GET", "/api/room-lights/up", Route::NotFound, false },
        { "POST", "/api/room-lights/video", Route::PostRoomLightsVideo, true },
        { "GET", "/api/column-feedback", Route::GetColumnFeedback, false },
        { "GET", "/api/external-display", Route::GetExternalDisplay, false },
        { "GET", "/api/status", Route::Status, false },
        { "POST", "/api/status", Route::Status, false },
        { "HEAD", "/api/status", Route::Status, false },
        { "POST", "/api/osc/previous-column", Route::PostOSCPreviousColumn, true },
        { "POST", "/api/osc/next-column", Route::PostOSCNextColumn, true },
        { "GET", "/api/osc/next-column", Route::NotFound, false },
        { "POST", "/api/show-window", Route::PostShowWindow, true },
        { "POST", "/api/fullscreen-output", Route::PostFullscreenOutput, true },
        { "POST", "/api/fullscreen-output/close", Route::PostFullscreenOutputClose, true },
        { "GET", "/", Route::StudioPage, false },
        { "DELETE", "/studio", Route::StudioPage, false },
        { "GET", "/studio/", Route::StudioPage, false },
        { "GET", "/Studio", Route::NotFound, false },
        { "GET", "/output/", Route::OutputPage, false },
        { "GET", "/imag", Route::ImagPage, false },
        { "GET", "/assets/app.js", Route::StudioFile, false },
        { "GET", "/stage-object-thumbnails/a.png", Route::StudioFile, false },
        { "GET", "/ruvoze-icon.png", Route::StudioFile, false },
        { "GET", "/favicon.ico", Route::NotFound, false },
        { "GET", "/stream/cam 1.mjpeg", Route::Stream, false },
        { "POST", "/snapshot/x.jpg", Route::Snapshot, false },
        { "get", "/api/status", Route::Status, false },
        { "get", "/api/scene", Route::NotFound, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(std::string(row.method) + " " + std::string(row.path));
        EXPECT_EQ(matchRoute(row.method, row.path), (RouteMatch { row.route, row.origin }));
    }
}

TEST(Router, TakesRequestsApart)
{
    auto const request
        = parseRequest("\r\n  GET   /stream/cam%201.mjpeg?fps=12&fps=3 HTTP/1.1  \r\nHost: x\r\n\r\nbody");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/stream/cam 1.mjpeg");
    EXPECT_EQ(request->fps, 12);
    EXPECT_EQ(request->body, "body");

    EXPECT_FALSE(parseRequest("GET\r\n\r\n"));
    EXPECT_FALSE(parseRequest("GET /\xFF HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(parseRequest("GET / HTTP/1.1\r\n"));
    EXPECT_FALSE(parseRequest("\r\n\r\n"));
}

TEST(Router, TargetsAndFPS)
{
    struct Case {
        std::string_view target;
        std::string_view path;
        std::optional<std::int64_t> fps;
    };
    Case const cases[] = {
        { "/studio?x=1", "/studio", std::nullopt },
        { "/stream/a.mjpeg?fps=abc", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps=-4", "/stream/a.mjpeg", -4 },
        { "/stream/a.mjpeg?fps=+7", "/stream/a.mjpeg", 7 },
        { "/stream/a.mjpeg?x=1&fps=5", "/stream/a.mjpeg", 5 },
        { "/stream/a%2Fb.mjpeg", "/stream/a/b.mjpeg", std::nullopt },
        { "/stream/a%252Fb.mjpeg", "/stream/a%2Fb.mjpeg", std::nullopt },
        { "/stream/%zz.mjpeg?fps=5", "/stream/%zz.mjpeg", std::nullopt },
        { "/a b?c", "/a b", std::nullopt },
        { "?only", "", std::nullopt },
        { "http://host:4777/api/status?fps=2", "/api/status", 2 },
        { "/assets/%2e%2e/secret", "/assets/../secret", std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.target);
        auto const parsed = parseTarget(row.target);
        EXPECT_EQ(parsed.path, row.path);
        EXPECT_EQ(parsed.fps, row.fps);
    }
}

TEST(Router, SourceIDsAreDecodedOnceMore)
{
    EXPECT_EQ(sourceIDFromPath("/stream/a%2Fb.mjpeg", "/stream/", ".mjpeg"), "a/b");
    EXPECT_EQ(sourceIDFromPath("/stream/.mjpeg", "/stream/", ".mjpeg"), "");
    EXPECT_EQ(sourceIDFromPath("/stream/%zz.mjpeg", "/stream/", ".mjpeg"), std::nullopt);
    EXPECT_EQ(sourceIDFromPath("/stream/%4.mjpeg", "/stream/", ".mjpeg"), std::nullopt);
    EXPECT_EQ(sourceIDFromPath("/snapshot/%FF.jpg", "/snapshot/", ".jpg"), std::nullopt);
    EXPECT_EQ(sourceIDFromPath("/snapshot/caf%C3%A9.jpg", "/snapshot/", ".jpg"), "café");
}

TEST(Router, CameraIDs)
{
    EXPECT_EQ(imagCameraID("/api/imag-camera"), 1);
    EXPECT_EQ(imagCameraID("/api/imag-camera/1"), 1);
    EXPECT_EQ(imagCameraID("/api/imag-camera/2"), 2);
    EXPECT_EQ(imagCameraID("/api/imag-camera/+2"), 2);
    EXPECT_EQ(imagCameraID("/api/imag-camera/3"), std::nullopt);
    EXPECT_EQ(imagCameraID("/api/imag-camera/0"), std::nullopt);
    EXPECT_EQ(imagCameraID("/api/imag-camera/"), std::nullopt);
    EXPECT_EQ(imagCameraID("/api/imag-camera/x"), std::nullopt);
    EXPECT_EQ(imagCameraID("/api/imag-cameras"), std::nullopt);
}

TEST(Router, ControlOriginRule)
{
    OriginRule const rule { "https://studio.example", 4777, "192.168.1.20" };
    struct Case {
        std::string_view head;
        bool allowed;
    };
    Case const cases[] = {
        { "POST /x HTTP/1.1\r\nHost: a\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: https://studio.example\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: http://localhost:4780\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: http://127.0.0.1:4780\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: http://127.0.0.1:4777\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: http://192.168.1.20:4780\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: http://192.168.1.20:4777\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\norigin:   http://127.0.0.1:4780  \r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nORIGIN: http://127.0.0.1:4780\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin: http://localhost:4777\r\n\r\n", false },
        { "POST /x HTTP/1.1\r\nOrigin: null\r\n\r\n", false },
        { "POST /x HTTP/1.1\r\nOrigin: https://studio.example/\r\n\r\n", false },
        { "POST /x HTTP/1.1\r\nOrigin: HTTPS://studio.example\r\n\r\n", false },
        { "POST /x HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", false },
        { "POST /x HTTP/1.1\r\nOrigin: https://evil.example\r\nOrigin: http://127.0.0.1:4780\r\n\r\n", false },
        { "POST /x HTTP/1.1\r\nOrigin: http://127.0.0.1:4780\r\nOrigin: https://evil.example\r\n\r\n", true },
        { "POST /x HTTP/1.1\r\nOrigin:\r\n\r\n", false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.head);
        EXPECT_EQ(isAllowedControlRequest(rule, row.head), row.allowed);
    }
}

// Up to the limit a target goes through the URL parser; beyond it, it takes the path of a target that does not
// parse (undecoded, no fps), which costs one scan however many segments it has.
TEST(Router, TargetsBeyondTheLimitAreNotParsed)
{
    auto const padded = [](std::string_view tail, std::size_t length) {
        return "/" + std::string(length - 1 - tail.size(), '/') + std::string(tail);
    };
    auto const atLimit = padded("a%20b?fps=5", kMaxParsedTargetBytes);
    auto const parsed = parseTarget(atLimit);
    EXPECT_TRUE(parsed.path.ends_with("/a b"));
    EXPECT_EQ(parsed.fps, 5);

    auto const overLimit = padded("a%20b?fps=5", kMaxParsedTargetBytes + 1);
    auto const unparsed = parseTarget(overLimit);
    EXPECT_EQ(unparsed.path, overLimit.substr(0, overLimit.find('?')));
    EXPECT_EQ(unparsed.fps, std::nullopt);

    struct Case {
        std::string target;
        std::string path;
    };
    Case const cases[] = {
        { std::string(kMaxParsedTargetBytes + 1, '?'), "/" },
        { "??" + std::string(kMaxParsedTargetBytes, 'a') + "?b", std::string(kMaxParsedTargetBytes, 'a') },
        { std::string(kMaxParsedTargetBytes / 2, 'a') + std::string(kMaxParsedTargetBytes, '?'),
            std::string(kMaxParsedTargetBytes / 2, 'a') },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.target.size());
        EXPECT_EQ(parseTarget(row.target).path, row.path);
    }

    auto const request = parseRequest("GET " + overLimit + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, overLimit);
    EXPECT_EQ(matchRoute(request->method, request->path).route, Route::NotFound);
}
