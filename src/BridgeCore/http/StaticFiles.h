#pragma once

#include "Reply.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace bridge {

/// The Content-Type of a file extension (compared in lower case).
std::string_view contentTypeForExtension(std::string_view extension);

/// Where a relative path of the Studio lies inside the web root, or nullopt when it would leave it.
std::optional<std::filesystem::path> resolveStudioFile(
    std::filesystem::path const& webRoot, std::string_view relativePath);

/// The reply for one Studio file: the file, or one of the two 404 texts.
Reply studioFileReply(std::optional<std::filesystem::path> const& webRoot, std::string_view relativePath);

} // namespace bridge
