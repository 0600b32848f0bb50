#include "OrvandoOSCFeedbackListener.h"

#include "osc/FeedbackRules.h"
#include "osc/OSCMessageParser.h"
#include "support/SerialQueue.h"

// GCC's null-dereference check fires inside Asio's inlined reactor code, which is not ours to change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>
#pragma GCC diagnostic pop

#include <cmath>
#include <utility>

namespace bridge {

struct OrvandoOSCFeedbackListener::Socket {
    asio::ip::udp::socket udp;
};

namespace {

FeedbackState initialState(double nowMillis)
{
    FeedbackState state;
    state.roomLights.startedAtMillis = nowMillis;
    return state;
}

} // namespace

std::shared_ptr<OrvandoOSCFeedbackListener> OrvandoOSCFeedbackListener::create(
    std::uint16_t port, WallClockMillis clock)
{
    return std::shared_ptr<OrvandoOSCFeedbackListener>(new OrvandoOSCFeedbackListener(port, std::move(clock)));
}

OrvandoOSCFeedbackListener::OrvandoOSCFeedbackListener(std::uint16_t port, WallClockMillis clock)
    : m_port(port)
    , m_clock(clock ? std::move(clock) : WallClockMillis(systemWallClockMillis))
    , m_queue(std::make_unique<SerialQueue>(kQueueLabel))
    , m_state(initialState(m_clock()))
    , m_buffer(kReceiveBufferSize, 0)
{
}

OrvandoOSCFeedbackListener::~OrvandoOSCFeedbackListener() noexcept
{
    ++m_generation;
    if (m_queue->isCurrent()) {
        closeSocket();
        return;
    }
    // No handler can be running: each holds the listener strongly while it runs. The socket belongs to the queue's
    // thread, so the close is posted there instead of waited for; the queue runs it before its thread ends.
    m_queue->async([socket = std::move(m_socket)] {
        asio::error_code ignored;
        if (socket)
            socket->udp.close(ignored);
    });
}

std::uint16_t OrvandoOSCFeedbackListener::boundPort() const
{
    return m_boundPort.load();
}

bool OrvandoOSCFeedbackListener::start()
{
    return m_queue->sync([this] { return openSocket(); });
}

void OrvandoOSCFeedbackListener::stop()
{
    m_state.withLocked([](FeedbackState& state) { state.listening = false; });
    ++m_generation;
    m_queue->sync([this] { closeSocket(); });
}

bool OrvandoOSCFeedbackListener::openSocket()
{
    m_queue->assertCurrent();
    if (m_socket)
        return m_state.withLocked([](FeedbackState const& state) { return state.listening; });
    asio::error_code error;
    asio::ip::udp::socket socket(m_queue->context());
    socket.open(asio::ip::udp::v4(), error);
    if (error) {
        recordStartError(error);
        return false;
    }
#if !defined(__linux__)
    // On Linux SO_REUSEADDR lets a second UDP socket share the port and take its datagrams, so a listener there
    // must find a taken port taken.
    socket.set_option(asio::socket_base::reuse_address(true), error);
#endif
    auto const loopback = asio::ip::make_address_v4("127.0.0.1", error);
    if (!error)
        socket.bind(asio::ip::udp::endpoint(loopback, m_port), error);
    if (error) {
        recordStartError(error);
        socket.close(error);
        return false;
    }
    socket.non_blocking(true, error);
    auto const local = socket.local_endpoint(error);
    m_boundPort = error ? m_port : local.port();
    m_socket = std::make_unique<Socket>(Socket { std::move(socket) });
    auto const generation = ++m_generation;
    m_state.withLocked([](FeedbackState& state) {
        state.listening = true;
        state.startError.clear();
    });
    waitForDatagrams(generation, true);
    return true;
}

void OrvandoOSCFeedbackListener::closeSocket()
{
    m_queue->assertCurrent();
    if (!m_socket)
        return;
    asio::error_code error;
    m_socket->udp.close(error);
    m_socket.reset();
    m_boundPort = 0;
}

bool OrvandoOSCFeedbackListener::isCurrentSocket(std::uint64_t generation) const
{
    return m_socket && m_generation.load() == generation;
}

void OrvandoOSCFeedbackListener::waitForDatagrams(std::uint64_t generation, bool readFirst)
{
    m_queue->assertCurrent();
    if (!isCurrentSocket(generation))
        return;
    auto weak = weak_from_this();
    if (readFirst) {
        // The receive is tried at once, so datagrams left behind an empty one are not stranded until the next
        // arrival.
        m_socket->udp.async_receive(
            asio::buffer(m_buffer), [weak, generation](asio::error_code error, std::size_t length) {
                auto self = weak.lock();
                if (!self || !self->isCurrentSocket(generation) || error == asio::error::operation_aborted)
                    return;
                if (error)
                    self->waitForDatagrams(generation, false);
                else
                    self->receiveAvailableMessages(generation, length);
            });
    } else {
        m_socket->udp.async_wait(asio::socket_base::wait_read, [weak, generation](asio::error_code error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentSocket(generation) || error == asio::error::operation_aborted)
                return;
            self->receiveAvailableMessages(generation, std::nullopt);
        });
    }
}

void OrvandoOSCFeedbackListener::receiveAvailableMessages(
    std::uint64_t generation, std::optional<std::size_t> firstLength)
{
    m_queue->assertCurrent();
    bool drain = true;
    if (firstLength) {
        // An empty datagram ends the drain uncounted.
        drain = *firstLength > 0;
        if (drain)
            handle(std::span(m_buffer).first(*firstLength));
    }
    while (drain && isCurrentSocket(generation)) {
        asio::error_code error;
        auto const length = m_socket->udp.receive(asio::buffer(m_buffer), 0, error);
        if (error || length == 0)
            break;
        handle(std::span(m_buffer).first(length));
    }
    waitForDatagrams(generation, true);
}

void OrvandoOSCFeedbackListener::recordStartError(std::error_code error)
{
    m_state.withLocked([error](FeedbackState& state) { state.startError = error; });
}

void OrvandoOSCFeedbackListener::handle(std::span<std::uint8_t const> datagram)
{
    // Parsed before the lock is taken; then the whole datagram is applied in one section, so no reader sees half.
    auto const messages = parseMessages(datagram);
    auto const now = m_clock();
    m_state.withLocked([&](FeedbackState& state) { applyFeedbackDatagram(state, messages, now); });
}

FeedbackSnapshot OrvandoOSCFeedbackListener::snapshot()
{
    auto const now = m_clock();
    return m_state.withLocked([now](FeedbackState& state) { return takeFeedbackSnapshot(state, now); });
}

void OrvandoOSCFeedbackListener::setPlaybackLayerName(std::string_view name)
{
    auto cleared = clearedPlayback(name);
    m_state.withLocked([&](FeedbackState& state) { state.playback = std::move(cleared); });
}

void OrvandoOSCFeedbackListener::setRoomLightingLevel(double level, double durationSeconds)
{
    auto const fade = roomLightingFade(level, durationSeconds);
    if (!fade)
        return;
    auto const now = m_clock();
    m_state.withLocked([&](FeedbackState& state) { applyRoomLightingCommand(state.roomLights, *fade, now); });
}

} // namespace bridge
