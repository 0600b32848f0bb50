#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge {

/// A document the Studio posts (scene, camera) read as JSON; nullopt when the body is empty or not JSON.
/// A number too large for a double is still JSON: it reads as null here, so the document is kept.
std::optional<nlohmann::json> parseStudioDocument(std::string_view body);

/// The scene's "revision": a JSON number as an unsigned 64-bit value, a fraction dropped. A missing member,
/// a value that is not a number, and a number with no unsigned 64-bit value (negative, too large) give none.
std::optional<std::uint64_t> sceneRevision(nlohmann::json const& scene);

} // namespace bridge
