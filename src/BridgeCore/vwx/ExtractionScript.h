#pragma once

#include <string_view>

namespace bridge::vwx {

/// The drawing extraction script run inside the Viewer, as built from resources/vwx/extract.py.
/// Its output path is the placeholder "__OUTPUT_PATH__" inside a double-quoted string.
std::string_view extractionScript();

} // namespace bridge::vwx
