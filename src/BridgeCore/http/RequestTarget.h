#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

/// Targets longer than this are not given to the URL parser, whose cost grows far faster than their length: a path
/// from "/" is read in one pass by the parser's rules instead, any other form takes the path of an unparsable
/// target, so that a huge target costs no more than a scan of its bytes.
inline constexpr std::size_t kMaxParsedTargetBytes = 65'536;

/// The path and the first "fps" query item of a request target.
struct ParsedTarget {
    /// The path of a target that parses, percent-decoded.
    std::optional<std::string> decodedPath;
    /// The path of one that does not: a piece of the target, undecoded, so that a huge target is not copied.
    std::string_view rawPath;
    std::optional<std::int64_t> fps;

    std::string_view path() const { return decodedPath ? std::string_view(*decodedPath) : rawPath; }
};

/// A target that parses as a URL reference gives its percent-decoded path and its query's first "fps" item, however
/// long it is; one that does not gives the text before its first "?" undecoded, and no fps. The raw path is a view
/// into `target`.
ParsedTarget parseTarget(std::string_view target);

} // namespace bridge
