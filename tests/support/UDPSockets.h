#pragma once

#include "support/FileDescriptor.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bridge::testing {

/// Sends datagrams from one socket, so their order on the way to one receiver is kept.
class UDPSender {
public:
    UDPSender();

    /// Whether the whole datagram went out to the port at `address` (an IPv4 text).
    bool send(std::uint16_t port, std::span<std::uint8_t const> datagram, char const* address = "127.0.0.1") const;
    bool send(std::uint16_t port, std::string_view datagram, char const* address = "127.0.0.1") const;

private:
    FileDescriptor m_socket;
};

/// A UDP socket bound to a free loopback port, standing in for a peer that receives (the media server).
class UDPReceiver {
public:
    UDPReceiver();

    std::uint16_t port() const { return m_port; }
    /// The next datagram; empty when none arrived within the time limit.
    std::vector<std::uint8_t> receive(int timeoutMillis = 2000);
    bool hasPending() const;
    /// Drops what arrived so far.
    void drain();

private:
    FileDescriptor m_socket;
    std::uint16_t m_port = 0;
};

} // namespace bridge::testing
