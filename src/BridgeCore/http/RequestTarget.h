#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

/// Targets longer than this are not given to the URL parser: they take the path of an unparsable target,
/// so that a huge target costs no more than one scan of its bytes.
inline constexpr std::size_t kMaxParsedTargetBytes = 65'536;

/// The path and the first "fps" query item of a request target.
struct ParsedTarget {
    std::string path;
    std::optional<std::int64_t> fps;
};

/// A target that parses as a URL reference gives its percent-decoded path and its query's first "fps" item; one
/// that does not gives the text before its first "?" undecoded, and no fps.
ParsedTarget parseTarget(std::string_view target);

} // namespace bridge
