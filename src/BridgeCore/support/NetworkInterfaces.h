#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

/// One address on which the Studio can be offered. The id embeds the address, so an interface whose
/// address changed is another choice.
struct NetworkInterfaceChoice {
    std::string id;
    std::string name;
    std::string address;

    friend bool operator==(NetworkInterfaceChoice const&, NetworkInterfaceChoice const&) = default;
};

NetworkInterfaceChoice loopbackInterfaceChoice();

/// One entry of the system's interface list, as far as the choice needs it.
struct InterfaceAddress {
    std::string name;
    bool isIPv4 = false;
    bool isUp = false;
    std::optional<std::string> numericAddress; // absent when the entry has no address or it cannot be rendered
};

/// The loopback entry first, then each usable IPv4 address once, named after the first interface that has it.
std::vector<NetworkInterfaceChoice> interfaceChoices(std::vector<InterfaceAddress> const& system);

/// The system's interfaces (getifaddrs), as choices.
std::vector<NetworkInterfaceChoice> availableNetworkInterfaces();

/// The entry with the id, else the first entry.
NetworkInterfaceChoice const& selectedInterface(std::vector<NetworkInterfaceChoice> const& list, std::string_view id);

/// A port typed by the user: trimmed, a whole number with an optional sign, from 1024 to 65535.
std::optional<std::uint16_t> validPort(std::string_view text);

/// A stored port is used only from 1024 to 65535.
std::uint16_t storedPortOrDefault(std::optional<std::int64_t> stored, std::uint16_t fallback);

} // namespace bridge
