/*
 * Keeps the list of interfaces and the user's choice consistent: the start picks from the list and
 * remembers a stored choice that was not selected, and a later update reports when that one turns
 * up.
 */
#include "InterfaceChoice.h"

#include <algorithm>

namespace bridge {

std::vector<NetworkInterfaceChoice> withLoopbackFirst(std::vector<NetworkInterfaceChoice> system)
{
    if (system.empty() || system.front() != loopbackInterfaceChoice())
        system.insert(system.begin(), loopbackInterfaceChoice());
    return system;
}

InterfaceSelection initialInterfaceSelection(std::vector<NetworkInterfaceChoice> const& list, std::string_view storedID)
{
    InterfaceSelection selection { selectedInterface(list, storedID).id, {} };
    if (!storedID.empty() && selection.selectedID != storedID)
        selection.awaitedID = std::string(storedID);
    return selection;
}

InterfaceListUpdate updatedInterfaceList(
    std::vector<NetworkInterfaceChoice> system, NetworkInterfaceChoice const& selected, std::string_view awaitedID)
{
    InterfaceListUpdate update { withLoopbackFirst(std::move(system)), std::nullopt };
    auto& list = update.list;
    // A selected interface that has gone from the system stays in the list, at its end.
    if (std::find(list.begin(), list.end(), selected) == list.end())
        list.push_back(selected);
    // The search has to follow the append, which may move the list's storage and invalidate an
    // earlier iterator.
    auto const awaited = std::find_if(
        list.begin(), list.end(), [&](NetworkInterfaceChoice const& choice) { return choice.id == awaitedID; });
    if (!awaitedID.empty() && awaited != list.end() && awaited->id != selected.id)
        update.moveTo = *awaited;
    return update;
}

} // namespace bridge
