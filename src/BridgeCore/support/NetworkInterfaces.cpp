/*
 * Turns the system's address list into choices for the user and checks port numbers. The system
 * entries are first copied into plain records, so the filtering in interfaceChoices works without
 * any system call. Loopback heads every list built here, which gives selectedInterface an entry to
 * fall back on.
 */
#include "NetworkInterfaces.h"

#include "Text.h"

#include <algorithm>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace bridge {

NetworkInterfaceChoice loopbackInterfaceChoice()
{
    return NetworkInterfaceChoice { "localhost", "Localhost", "127.0.0.1" };
}

std::vector<NetworkInterfaceChoice> interfaceChoices(std::vector<InterfaceAddress> const& system)
{
    std::vector<NetworkInterfaceChoice> choices { loopbackInterfaceChoice() };
    for (auto const& entry : system) {
        if (!entry.isIPv4 || !entry.isUp || !entry.numericAddress)
            continue;
        auto const& address = *entry.numericAddress;
        // Loopback already stands first, and 169.254 is the link-local range that hosts assign to
        // themselves.
        if (address == "127.0.0.1" || address.starts_with("169.254"))
            continue;
        // If en0 and en1 report the same address, only the one listed first is kept.
        bool const known = std::any_of(
            choices.begin(), choices.end(), [&](NetworkInterfaceChoice const& c) { return c.address == address; });
        if (known)
            continue;
        choices.push_back(NetworkInterfaceChoice { entry.name + ":" + address, entry.name, address });
    }
    return choices;
}

std::vector<NetworkInterfaceChoice> availableNetworkInterfaces()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || !list)
        return { loopbackInterfaceChoice() };
    std::vector<InterfaceAddress> entries;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress address;
        address.name = entry->ifa_name ? entry->ifa_name : "";
        address.isUp = (entry->ifa_flags & IFF_UP) != 0;
        // An interface without an address has a null ifa_addr, so the pointer is tested before the
        // family is read.
        address.isIPv4 = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET;
        if (address.isIPv4) {
            char host[1025] = {};
            // NI_NUMERICHOST gives the address as digits without a name lookup. On failure
            // numericAddress stays absent and interfaceChoices drops the entry.
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0)
                address.numericAddress = host;
        }
        entries.push_back(std::move(address));
    }
    // The entries hold their own copies of the strings, so the system list can go first.
    freeifaddrs(list);
    return interfaceChoices(entries);
}

NetworkInterfaceChoice const& selectedInterface(std::vector<NetworkInterfaceChoice> const& list, std::string_view id)
{
    auto const found = std::find_if(list.begin(), list.end(), [&](auto const& choice) { return choice.id == id; });
    // The list must not be empty, since front() would then be undefined. The result refers into
    // the list and is valid only as long as that element.
    return found != list.end() ? *found : list.front();
}

std::optional<std::uint16_t> validPort(std::string_view text)
{
    if (!text::isValidUTF8(text))
        return std::nullopt;
    auto const number = text::parseDecimalInteger(text::trimmed(text));
    // Checked before narrowing to 16 bits: 70000 is refused here, where the cast alone would turn
    // it into 4464.
    if (!number || *number < 1024 || *number > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

std::uint16_t storedPortOrDefault(std::optional<std::int64_t> stored, std::uint16_t fallback)
{
    if (!stored || *stored < 1024 || *stored > 65535)
        return fallback;
    return static_cast<std::uint16_t>(*stored);
}

} // namespace bridge
