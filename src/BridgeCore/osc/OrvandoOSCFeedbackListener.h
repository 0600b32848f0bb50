#pragma once

#include "osc/FeedbackState.h"
#include "osc/FeedbackTypes.h"
#include "support/Clock.h"
#include "support/Guarded.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace bridge {

class SerialQueue;

/// Receives OSC feedback on a UDP socket bound to 127.0.0.1, drains it on its own serial queue and keeps the
/// feedback state behind one lock, handing it out as one snapshot. Handlers hold the listener weakly, so its last owner
/// may let go on any thread.
class OrvandoOSCFeedbackListener : public std::enable_shared_from_this<OrvandoOSCFeedbackListener> {
public:
    static std::shared_ptr<OrvandoOSCFeedbackListener> create(
        std::uint16_t port, WallClockMillis clock = systemWallClockMillis);
    ~OrvandoOSCFeedbackListener() noexcept;
    OrvandoOSCFeedbackListener(OrvandoOSCFeedbackListener const&) = delete;
    OrvandoOSCFeedbackListener& operator=(OrvandoOSCFeedbackListener const&) = delete;

    static constexpr char const* kQueueLabel = "studio.ruvoze.bridge.osc-feedback";
    static constexpr std::size_t kReceiveBufferSize = 65535;

    std::uint16_t port() const { return m_port; }
    /// The port the socket is bound to (differs from `port()` when that is 0), or 0 when not listening.
    std::uint16_t boundPort() const;

    /// Opens, binds and starts draining; a second call while started opens nothing. Returns whether listening.
    bool start();
    /// Stops draining and closes the socket before returning, so the port can be bound again at once.
    void stop();

    /// The whole feedback state in one locked section. Settles a lighting fade that has ended, hence not const.
    FeedbackSnapshot snapshot();
    /// Follows another layer (trimmed; empty means "Playback") and clears the playback state.
    void setPlaybackLayerName(std::string_view name);
    /// Starts a fade as the fade command does; a level or duration that is not finite changes nothing.
    void setRoomLightingLevel(double level, double durationSeconds);

private:
    OrvandoOSCFeedbackListener(std::uint16_t port, WallClockMillis clock);

    bool openSocket();
    void closeSocket();
    bool isCurrentSocket(std::uint64_t generation) const;
    void waitForDatagrams(std::uint64_t generation, bool readFirst);
    void receiveAvailableMessages(std::uint64_t generation, std::optional<std::size_t> firstLength);
    void handle(std::span<std::uint8_t const> datagram);
    void recordStartError(std::error_code error);

    std::uint16_t const m_port;
    WallClockMillis const m_clock;
    std::unique_ptr<SerialQueue> m_queue;
    Guarded<FeedbackState> m_state;

    // Raised by every start and stop; a drain checks it before each receive, so a stop ends it at once.
    std::atomic<std::uint64_t> m_generation { 0 };
    std::atomic<std::uint16_t> m_boundPort { 0 };
    // Touched only on m_queue. Asio stays out of this header, so callers need not agree with us on its settings.
    struct Socket;
    std::unique_ptr<Socket> m_socket;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace bridge
