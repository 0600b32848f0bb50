#pragma once

#include "support/NetworkInterfaces.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

/// The system's list with the loopback entry first, as the window offers it.
std::vector<NetworkInterfaceChoice> withLoopbackFirst(std::vector<NetworkInterfaceChoice> system);

struct InterfaceSelection {
    std::string selectedID;
    /// The stored interface while it is missing from the list: the bridge moves to it once it comes up.
    std::string awaitedID;

    friend bool operator==(InterfaceSelection const&, InterfaceSelection const&) = default;
};

/// Start-up's choice: the stored interface, else the first entry (Localhost), waiting for the stored one then.
InterfaceSelection initialInterfaceSelection(
    std::vector<NetworkInterfaceChoice> const& list, std::string_view storedID);

struct InterfaceListUpdate {
    std::vector<NetworkInterfaceChoice> list;
    /// The awaited interface, which has come up.
    std::optional<NetworkInterfaceChoice> moveTo;

    friend bool operator==(InterfaceListUpdate const&, InterfaceListUpdate const&) = default;
};

/// The list after the system reported `system` again. The interface served on stays listed while its address is
/// gone, so the window keeps saying where the bridge serves; ids are built as before, so unchanged entries keep
/// theirs.
InterfaceListUpdate updatedInterfaceList(
    std::vector<NetworkInterfaceChoice> system, NetworkInterfaceChoice const& selected, std::string_view awaitedID);

} // namespace bridge
