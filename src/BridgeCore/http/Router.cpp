/*
 * Matches request paths against the routes and pulls out what a handler needs from them. The path
 * tests share one contract: nullopt means another path, while an empty RouteParameters is still a
 * match. Camera tests go through imagCameraID, and stream and snapshot tests through sourcePath,
 * which decodes the id between prefix and suffix.
 */
#include "Router.h"

#include "support/Text.h"

namespace bridge {

std::optional<int> imagCameraID(std::string_view path)
{
    constexpr std::string_view kBase = "/api/imag-camera";
    if (path == kBase)
        return 1;
    if (!path.starts_with("/api/imag-camera/"))
        return std::nullopt;
    // An absent number equals neither 1 nor 2, so "/api/imag-camera/x" and "/api/imag-camera/3"
    // both end as no match.
    auto const number = text::parseDecimalInteger(path.substr(kBase.size() + 1));
    if (number == 1 || number == 2)
        return static_cast<int>(*number);
    return std::nullopt;
}

bool methodMatches(Method rule, std::string_view method)
{
    // Methods are compared case-sensitively, so "get" satisfies only Any.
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

std::optional<RouteParameters> anyPath(std::string_view)
{
    return RouteParameters {};
}

std::optional<RouteParameters> cameraPath(std::string_view path)
{
    auto const cameraID = imagCameraID(path);
    if (!cameraID)
        return std::nullopt;
    return RouteParameters { cameraID, std::nullopt };
}

std::optional<RouteParameters> studioFilePath(std::string_view path)
{
    if (path.starts_with("/assets/") || path.starts_with("/models/") || path.starts_with("/material-textures/")
        || path.starts_with("/stage-object-thumbnails/") || path == "/ruvoze-icon.png"
        || path == "/logo-placeholder.png")
        return RouteParameters {};
    return std::nullopt;
}

namespace {

std::optional<RouteParameters> sourcePath(std::string_view path, std::string_view prefix, std::string_view suffix)
{
    if (!path.starts_with(prefix) || !path.ends_with(suffix))
        return std::nullopt;
    // An id that fails to decode leaves sourceID empty inside a result that still matches, so the
    // handler has to check it.
    return RouteParameters { std::nullopt, sourceIDFromPath(path, prefix, suffix) };
}

} // namespace

std::optional<RouteParameters> streamPath(std::string_view path)
{
    return sourcePath(path, "/stream/", ".mjpeg");
}

std::optional<RouteParameters> snapshotPath(std::string_view path)
{
    return sourcePath(path, "/snapshot/", ".jpg");
}

std::optional<std::string> sourceIDFromPath(std::string_view path, std::string_view prefix, std::string_view suffix)
{
    // The sizes are unsigned: without this test, the subtraction below would wrap for a path
    // shorter than prefix and suffix together. "/stream/.mjpeg" just passes and gives an empty id.
    if (path.size() < prefix.size() + suffix.size())
        return std::nullopt;
    auto const id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return percentDecoded(id);
}

} // namespace bridge
