#pragma once

#include "ControlOrigin.h"
#include "support/URLCodec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bridge {

/// The camera id of a camera path: "/api/imag-camera" is 1, "/api/imag-camera/1" and "/2" are 1 and 2.
std::optional<int> imagCameraID(std::string_view path);

enum class Method {
    Options,
    Get,
    Post,
    Any, // every method but OPTIONS, which the first row answers for every path
};

bool methodMatches(Method rule, std::string_view method);

/// What a path carries into its handler, read once while the path is matched.
struct RouteParameters {
    std::optional<int> cameraID;
    /// Stream and snapshot paths: the id decoded once more; none when that decoding fails.
    std::optional<std::string> sourceID;

    friend bool operator==(RouteParameters const&, RouteParameters const&) = default;
};

/// The parameters of a path that the test matches; nullopt for a path it does not.
using PathTest = std::optional<RouteParameters> (*)(std::string_view path);

/// A path written in a route row, compared exactly and case-sensitively.
template<std::size_t N> struct RoutePath {
    char text[N];
    constexpr RoutePath(char const (&path)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = path[i];
    }
    constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

template<RoutePath... Paths> std::optional<RouteParameters> exactly(std::string_view path)
{
    if (((path == Paths.view()) || ...))
        return RouteParameters {};
    return std::nullopt;
}

std::optional<RouteParameters> anyPath(std::string_view path);
/// "/api/imag-camera" and the same followed by "/1" or "/2", with the camera id.
std::optional<RouteParameters> cameraPath(std::string_view path);
std::optional<RouteParameters> studioFilePath(std::string_view path);
/// "/stream/" + id + ".mjpeg" and "/snapshot/" + id + ".jpg", with the id.
std::optional<RouteParameters> streamPath(std::string_view path);
std::optional<RouteParameters> snapshotPath(std::string_view path);

/// The row of a route table that a request goes to, counted from 0, and what its path carries.
struct RouteMatch {
    std::size_t row = 0;
    bool needsControlOrigin = false;
    RouteParameters parameters;

    friend bool operator==(RouteMatch const&, RouteMatch const&) = default;
};

/// The first row whose method and path match, reading the table top to bottom; nullopt when none does.
template<typename Row>
std::optional<RouteMatch> matchRoute(std::span<Row const> table, std::string_view method, std::string_view path)
{
    for (std::size_t index = 0; index < table.size(); ++index) {
        auto const& row = table[index];
        if (!methodMatches(row.method, method))
            continue;
        if (auto parameters = row.matchesPath(path))
            return RouteMatch { index, row.needsControlOrigin, std::move(*parameters) };
    }
    return std::nullopt;
}

/// The source id of a stream or snapshot path: prefix and suffix removed, then decoded once more.
std::optional<std::string> sourceIDFromPath(std::string_view path, std::string_view prefix, std::string_view suffix);

} // namespace bridge
