#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge {

enum class OrvandoOSCAction {
    PreviousColumn,
    NextColumn,
};

inline constexpr std::array<OrvandoOSCAction, 2> kAllOrvandoOSCActions {
    OrvandoOSCAction::PreviousColumn,
    OrvandoOSCAction::NextColumn,
};

/// The OSC address the media server acts on.
std::string_view oscAddress(OrvandoOSCAction action);

/// The action whose address is exactly `address` (case-sensitive).
std::optional<OrvandoOSCAction> orvandoOSCAction(std::string_view address);

/// Sends argument-less OSC messages to the media server on 127.0.0.1. Keeps no socket: each datagram gets its own,
/// so calls may come from any thread at once.
class OrvandoOSCClient {
public:
    explicit OrvandoOSCClient(std::uint16_t port);

    std::uint16_t port() const { return m_port; }

    /// True when the whole datagram was handed to the local network stack (not that anyone received it).
    [[nodiscard]] bool send(OrvandoOSCAction action);
    bool ping();
    /// Asks for the media time of one layer; refuses a name that is empty once trimmed or contains "/".
    bool requestLayerTime(std::string_view layerName);

private:
    bool send(std::string_view address) const;

    std::uint16_t const m_port;
};

} // namespace bridge
