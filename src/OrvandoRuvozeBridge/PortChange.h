#pragma once

#include <cstdint>
#include <string_view>

namespace bridge {

struct NetworkPorts {
    std::uint16_t studio = 0;
    std::uint16_t oscControl = 0;
    std::uint16_t oscFeedback = 0;

    friend bool operator==(NetworkPorts const&, NetworkPorts const&) = default;
};

enum class PortChangeVerdict {
    Apply,
    NotWholeNumbers,
    NotDistinct,
    AlreadyActive,
};

struct PortChange {
    PortChangeVerdict verdict = PortChangeVerdict::NotWholeNumbers;
    /// The ports typed, when all three are valid.
    NetworkPorts ports;

    friend bool operator==(PortChange const&, PortChange const&) = default;
};

/// What "Apply ports" does with the three texts typed: each must be a port from 1024 to 65535 (`validPort`), the
/// three must differ (a TCP and a UDP port too), and the ports in force are applied again only while one of them is
/// not bound (`allBound` false), so that a bind that failed can be retried.
PortChange assessPortChange(std::string_view studio, std::string_view oscControl, std::string_view oscFeedback,
    NetworkPorts inForce, bool allBound);

/// The status line for a change that is refused; empty for `Apply`.
std::string_view portChangeRefusal(PortChangeVerdict verdict);

} // namespace bridge
