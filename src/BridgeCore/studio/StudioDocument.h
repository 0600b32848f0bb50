#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge {

/// Real scenes and cameras nest a few levels; a document deeper than this is refused before anything is built,
/// since building it costs time and memory in proportion to its depth.
inline constexpr std::size_t kMaxStudioDocumentDepth = 512;

/// A document the Studio posts (scene, camera) read as JSON; nullopt when the body is empty, not JSON, or nested
/// deeper than kMaxStudioDocumentDepth. A number too large for a double is still JSON: it reads as null here, so
/// the document is kept.
std::optional<nlohmann::json> parseStudioDocument(std::string_view body);

/// Whether arrays and objects nest deeper than `limit`, brackets inside strings aside: one scan, nothing built.
bool nestsDeeperThan(std::string_view body, std::size_t limit);

/// The scene's "revision": a JSON number as an unsigned 64-bit value, a fraction dropped, -0 being 0. A missing member,
/// a value that is not a number, and a number with no unsigned 64-bit value (negative, too large) give none.
std::optional<std::uint64_t> sceneRevision(nlohmann::json const& scene);

} // namespace bridge
