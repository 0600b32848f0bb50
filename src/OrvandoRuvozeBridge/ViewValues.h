#pragma once

#include "status/Models.h"
#include "support/NetworkInterfaces.h"

#include <QVariantList>

#include <vector>

namespace bridge {

/// The records as lists of maps with their field names as keys, for views that read plain lists.
QVariantList viewValues(std::vector<BridgeSource> const& sources);
QVariantList viewValues(std::vector<NetworkInterfaceChoice> const& choices);

} // namespace bridge
