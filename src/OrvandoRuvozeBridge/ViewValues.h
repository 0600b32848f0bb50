#pragma once

#include "support/NetworkInterfaces.h"

#include <QVariantList>

#include <vector>

namespace bridge {

/// The interfaces as a list of maps with their field names as keys, for views that read plain lists.
QVariantList viewValues(std::vector<NetworkInterfaceChoice> const& choices);

} // namespace bridge
