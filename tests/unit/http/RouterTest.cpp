/*
 * Checks the way from a request's bytes to a route. parseTarget() splits and decodes the target,
 * parseRequest() adds the method and the body, and HTTPServer::matchRoute() turns method and path
 * into a table row with its parameters and its need for an origin check. isAllowedControlRequest()
 * decides that check from the request head. Targets beyond a size limit are read in another way,
 * and the last test compares both ways. The row numbers are positions in the route table, so
 * moving a route there changes the numbers here.
 */
#include "http/Router.h"

#include "http/HTTPServer.h"
#include "http/ParsedRequest.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(Router, RouteTableRowsInOrder)
{
    struct Case {
        std::string_view method;
        std::string_view path;
        std::size_t row; // 26: no row, "Not found"
        bool origin;
    };
    // OPTIONS matches whatever the path, and the status row takes any of the methods tried, even a
    // lower-case one. Elsewhere case counts: "get" does not reach the scene, and "/Studio" is not
    // "/studio". The rows that need a control origin are all POST, but a POST to the status or a
    // snapshot does not need one.
    Case const cases[] = {
        { "OPTIONS", "/api/scene", 0, false },
        { "OPTIONS", "/anything/at/all", 0, false },
        { "POST", "/api/scene", 1, true },
        { "GET", "/api/scene", 3, false },
        { "PUT", "/api/scene", 26, false },
        { "GET", "/api/scene-revision", 2, false },
        { "POST", "/api/imag-camera", 4, true },
        { "POST", "/api/imag-camera/2", 4, true },
        { "GET", "/api/imag-camera/1", 7, false },
        { "GET", "/api/imag-camera/3", 26, false },
        { "GET", "/api/imag-camera/", 26, false },
        { "POST", "/api/viewport-camera", 5, true },
        { "GET", "/api/viewport-camera", 8, false },
        { "POST", "/api/vwx-inspect", 6, true },
        { "GET", "/api/room-lights", 9, false },
        { "POST", "/api/room-lights/up", 10, true },
        { "GET", "/api/room-lights/up", 26, false },
        { "POST", "/api/room-lights/video", 11, true },
        { "GET", "/api/column-feedback", 12, false },
        { "GET", "/api/external-display", 13, false },
        { "GET", "/api/status", 14, false },
        { "POST", "/api/status", 14, false },
        { "HEAD", "/api/status", 14, false },
        { "POST", "/api/osc/previous-column", 15, true },
        { "POST", "/api/osc/next-column", 16, true },
        { "GET", "/api/osc/next-column", 26, false },
        { "POST", "/api/show-window", 17, true },
        { "POST", "/api/fullscreen-output", 18, true },
        { "POST", "/api/fullscreen-output/close", 19, true },
        { "GET", "/", 20, false },
        { "DELETE", "/studio", 20, false },
        { "GET", "/studio/", 20, false },
        { "GET", "/Studio", 26, false },
        { "GET", "/output/", 21, false },
        { "GET", "/imag", 22, false },
        { "GET", "/assets/app.js", 23, false },
        { "GET", "/stage-object-thumbnails/a.png", 23, false },
        { "GET", "/ruvoze-icon.png", 23, false },
        { "GET", "/favicon.ico", 26, false },
        { "GET", "/stream/cam 1.mjpeg", 24, false },
        { "POST", "/snapshot/x.jpg", 25, false },
        { "get", "/api/status", 14, false },
        { "get", "/api/scene", 26, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(std::string(row.method) + " " + std::string(row.path));
        auto const match = HTTPServer::matchRoute(row.method, row.path);
        // A missing match is turned into 26 so that both outcomes can be compared in one line.
        EXPECT_EQ(match ? match->row : 26, row.row);
        EXPECT_EQ(match && match->needsControlOrigin, row.origin);
    }
}

TEST(Router, TakesRequestsApart)
{
    // The path arrives decoded, the first fps wins over the second, and the body is what follows
    // the head, although no Content-Length announces it.
    auto const request
        = parseRequest("\r\n  GET   /stream/cam%201.mjpeg?fps=12&fps=3 HTTP/1.1  \r\nHost: x\r\n\r\nbody");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path(), "/stream/cam 1.mjpeg");
    EXPECT_EQ(request->fps, 12);
    EXPECT_EQ(request->body, "body");

    // Stricter than parseRequestHead(), which accepts a head with one token: without a method and
    // a target there is no request.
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
    // Names and values in the query are decoded before they are compared, so "fp%73" is fps and
    // "%32%30" is 20. A plus is not read as a space, so "fps+" is another name and the later fps=3
    // counts. A zero byte after the digits makes the value no number.
    Case const cases[] = {
        { "/studio?x=1", "/studio", std::nullopt },
        { "/stream/a.mjpeg?fps=abc", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps=-4", "/stream/a.mjpeg", -4 },
        { "/stream/a.mjpeg?fps=+7", "/stream/a.mjpeg", 7 },
        { "/stream/a.mjpeg?x=1&fps=5", "/stream/a.mjpeg", 5 },
        { "/stream/a.mjpeg?fps=5&fps=9", "/stream/a.mjpeg", 5 },
        { "/stream/a.mjpeg?fp%73=7", "/stream/a.mjpeg", 7 },
        { "/stream/a.mjpeg?fps=%32%30", "/stream/a.mjpeg", 20 },
        { "/stream/a.mjpeg?fps=", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps=20%00", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps=20%00x", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps%00x=20", "/stream/a.mjpeg", std::nullopt },
        { "/stream/a.mjpeg?fps+=20&fps=3", "/stream/a.mjpeg", 3 },
        { "/stream/a%2Fb.mjpeg", "/stream/a/b.mjpeg", std::nullopt },
        { "/stream/a%252Fb.mjpeg", "/stream/a%2Fb.mjpeg", std::nullopt },
        { "/stream/%zz.mjpeg?fps=5", "/stream/%zz.mjpeg", std::nullopt },
        { "/a b?c", "/a b", std::nullopt },
        { "?only", "", std::nullopt },
        { "http://host:4777/api/status?fps=2", "/api/status", 2 },
        { "/assets/%2e%2e/secret", "/assets/../secret", std::nullopt },
    };
    // The path is decoded once, so "a%252Fb" becomes "a%2Fb". A broken escape such as "%zz" leaves
    // the path as it was sent and drops the fps. Dot segments are decoded but not resolved, and a
    // full URL is reduced to its path.
    for (auto const& row : cases) {
        SCOPED_TRACE(row.target);
        auto const parsed = parseTarget(row.target);
        EXPECT_EQ(parsed.path(), row.path);
        EXPECT_EQ(parsed.fps, row.fps);
    }
}

TEST(Router, SourceIDsAreDecodedOnceMore)
{
    // The path given here has been through one decoding already. A slash inside an ID is thus sent
    // as "%252F", becomes "%2F" in parseTarget() and "/" here.
    EXPECT_EQ(sourceIDFromPath("/stream/a%2Fb.mjpeg", "/stream/", ".mjpeg"), "a/b");
    // An empty ID is a value of its own. No value means that the ID could not be decoded, because
    // an escape is broken or cut short or the bytes are not UTF-8.
    EXPECT_EQ(sourceIDFromPath("/stream/.mjpeg", "/stream/", ".mjpeg"), "");
    EXPECT_EQ(sourceIDFromPath("/stream/%zz.mjpeg", "/stream/", ".mjpeg"), std::nullopt);
    EXPECT_EQ(sourceIDFromPath("/stream/%4.mjpeg", "/stream/", ".mjpeg"), std::nullopt);
    EXPECT_EQ(sourceIDFromPath("/snapshot/%FF.jpg", "/snapshot/", ".jpg"), std::nullopt);
    EXPECT_EQ(sourceIDFromPath("/snapshot/caf%C3%A9.jpg", "/snapshot/", ".jpg"), "café");
}

// Matching reads what a path carries once; the handler gets it from the match.
TEST(Router, PathsCarryTheirParameters)
{
    struct Case {
        std::string_view method;
        std::string_view path;
        std::size_t row;
        RouteParameters parameters;
    };
    // The first parameter is the camera, which defaults to 1 when the path names none, and the
    // second is the source ID. An ID that cannot be decoded still matches its route, so the
    // handler gets a match without a source and has to deal with it.
    Case const cases[] = {
        { "POST", "/api/imag-camera", 4, { 1, std::nullopt } },
        { "POST", "/api/imag-camera/2", 4, { 2, std::nullopt } },
        { "GET", "/api/imag-camera/1", 7, { 1, std::nullopt } },
        { "GET", "/stream/a%2Fb.mjpeg", 24, { std::nullopt, "a/b" } },
        { "GET", "/stream/.mjpeg", 24, { std::nullopt, "" } },
        { "GET", "/stream/%zz.mjpeg", 24, { std::nullopt, std::nullopt } },
        { "GET", "/snapshot/caf%C3%A9.jpg", 25, { std::nullopt, "café" } },
        { "GET", "/snapshot/%FF.jpg", 25, { std::nullopt, std::nullopt } },
        { "GET", "/api/scene", 3, {} },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.path);
        auto const match = HTTPServer::matchRoute(row.method, row.path);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->row, row.row);
        EXPECT_EQ(match->parameters, row.parameters);
    }
}

TEST(Router, CameraIDs)
{
    // With no number the camera is 1, but a slash with nothing after it names no camera. A plus
    // sign is accepted, numbers other than 1 and 2 are not, and a longer word such as
    // "imag-cameras" does not count as this path.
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
    // The Studio's own origin, the port and the interface address that the rows below are measured
    // against.
    OriginRule const rule { "https://studio.example", 4777, "192.168.1.20" };
    struct Case {
        std::string_view head;
        bool allowed;
    };
    // A request without an Origin header is allowed, while an empty one is refused. The comparison
    // is exact, so a trailing slash or an upper-case scheme fails. With several headers the first
    // decides, in both directions. On port 4777 the two IP addresses are accepted but "localhost"
    // is not.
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

// Up to the limit a target goes through the URL parser; beyond it, a path from "/" is read in one pass by the same
// rules, which costs one scan however many segments it has. Padded past the limit, each target reads as it does
// through the parser.
TEST(Router, TargetsBeyondTheLimitReadAsTheParserReadsThem)
{
    // Lengthens a target without changing its path or fps. After a '#' the padding goes into the
    // fragment, since a parameter added there would not belong to the query. Otherwise it becomes
    // a parameter of its own, opened by '?' or '&' depending on whether a query exists:
    // "/a%20b?fps=5" becomes "/a%20b?fps=5&pad=x".
    auto const padded = [](std::string_view target, std::size_t padding) {
        std::string text(target);
        if (target.find('#') != std::string_view::npos)
            return text + std::string(padding, 'x');
        return text + (target.find('?') == std::string_view::npos ? "?pad=" : "&pad=") + std::string(padding, 'x');
    };
    std::string_view const targets[] = {
        "/a%20b?fps=5",
        "/stream/cam%201.mjpeg?fps=12&fps=3",
        "/snapshot/caf%C3%A9.jpg",
        "/%FF?fps=2",
        "/a%2?fps=2",
        "/a b?fps=2",
        "/a#frag?fps=3",
        "/a?b#c?fps=4",
        "/a;b=c:@!$'()*+,~?fps=%31%30",
        "/a?x=1?fps=6",
        "/a?fps=20%00",
        "/?fps=7",
        "/a/./b/../c?fps",
    };
    for (auto const target : targets) {
        SCOPED_TRACE(target);
        // One byte of padding keeps the two forms alike, so that size is the difference under
        // test.
        auto const withinLimit = padded(target, 1);
        auto const beyondLimit = padded(target, kMaxParsedTargetBytes);
        ASSERT_GT(beyondLimit.size(), kMaxParsedTargetBytes);
        auto const parsed = parseTarget(withinLimit);
        auto const scanned = parseTarget(beyondLimit);
        EXPECT_EQ(scanned.path(), parsed.path());
        EXPECT_EQ(scanned.fps, parsed.fps);
    }

    auto const streamTarget = padded("/stream/cam%201.mjpeg?fps=12", kMaxParsedTargetBytes);
    auto const stream = parseTarget(streamTarget);
    EXPECT_EQ(stream.fps, 12);
    // The long target must still lead to its route, with the source ID decoded from the path.
    auto const match = HTTPServer::matchRoute("GET", stream.path());
    ASSERT_TRUE(match);
    EXPECT_EQ(match->parameters.sourceID, "cam 1");

    // Other forms beyond the limit take the path of a target that does not parse.
    struct Case {
        std::string target;
        std::string path;
    };
    // In these rows the path is the first non-empty piece between question marks, or "/" when
    // there is none. That differs from the short "?only" above, whose path is empty.
    Case const cases[] = {
        { std::string(kMaxParsedTargetBytes + 1, '?'), "/" },
        { "??" + std::string(kMaxParsedTargetBytes, 'a') + "?b", std::string(kMaxParsedTargetBytes, 'a') },
        { std::string(kMaxParsedTargetBytes / 2, 'a') + std::string(kMaxParsedTargetBytes, '?'),
            std::string(kMaxParsedTargetBytes / 2, 'a') },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.target.size());
        EXPECT_EQ(parseTarget(row.target).path(), row.path);
    }

    // Grows two bytes at a time until the path alone is past the limit, so the excess lies in the
    // segments and not in a query.
    std::string segments;
    while (segments.size() <= kMaxParsedTargetBytes)
        segments += "/a";
    auto const overLimit = segments + "/b%20c";
    auto const bytes = "GET " + overLimit + " HTTP/1.1\r\n\r\n";
    auto const request = parseRequest(bytes);
    ASSERT_TRUE(request);
    // The target stays as it was sent, while the path has "%20" decoded. Being long does not make
    // the request invalid; it merely matches no route.
    EXPECT_EQ(request->target, overLimit);
    EXPECT_EQ(request->path(), segments + "/b c");
    EXPECT_EQ(HTTPServer::matchRoute(request->method, request->path()), std::nullopt);
}
