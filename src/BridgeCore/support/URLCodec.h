#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bridge {

/// Strict percent-decoding: a malformed escape or a result that is not UTF-8 gives nullopt.
std::optional<std::string> percentDecoded(std::string_view text);

/// Percent-encodes every byte that may not stand as itself in a URL path, so that the stream and snapshot
/// routes, which decode the path and then the id once more, give the text back: "%" is escaped twice, as "%2525";
/// text without "%" reads the same after one decoding as after two.
std::string percentEncodedURLPath(std::string_view text);

} // namespace bridge
