#pragma once

#include "status/Models.h"

#include <vector>

namespace bridge {

/// The order of `allSources()`: Syphon sources first, then by appName + " " + name, compared case-insensitively in
/// the root locale's collation (secondary strength). Stable: equal sources keep their order.
void sortSources(std::vector<BridgeSource>& sources);

} // namespace bridge
