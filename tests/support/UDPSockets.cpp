/*
 * Gives tests the two ends of loopback UDP: a sender, and a receiver on a port the system picks.
 * The receiver binds in its constructor and its port stays 0 if that fails; datagrams then queue
 * in the socket until they are read or drained.
 */
#include "UDPSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace bridge::testing {

namespace {

sockaddr_in loopback(std::uint16_t port, char const* address = "127.0.0.1")
{
    sockaddr_in endpoint {};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &endpoint.sin_addr);
    return endpoint;
}

} // namespace

UDPSender::UDPSender()
    : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP))
{
}

bool UDPSender::send(std::uint16_t port, std::span<std::uint8_t const> datagram, char const* address) const
{
    auto const destination = loopback(port, address);
    return ::sendto(m_socket.get(), datagram.data(), datagram.size(), 0,
               reinterpret_cast<sockaddr const*>(&destination), sizeof destination)
        == static_cast<ssize_t>(datagram.size());
}

bool UDPSender::send(std::uint16_t port, std::string_view datagram, char const* address) const
{
    return send(port, std::span(reinterpret_cast<std::uint8_t const*>(datagram.data()), datagram.size()), address);
}

UDPReceiver::UDPReceiver()
    : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP))
{
    auto address = loopback(0);
    if (::bind(m_socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return;
    socklen_t length = sizeof address;
    if (::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

std::vector<std::uint8_t> UDPReceiver::receive(int timeoutMillis)
{
    pollfd ready { m_socket.get(), POLLIN, 0 };
    if (::poll(&ready, 1, timeoutMillis) != 1)
        return {};
    // Larger than any UDP payload, so no datagram is cut short. A datagram without content and a
    // timeout both come back as an empty vector.
    std::vector<std::uint8_t> datagram(65536);
    auto const length = ::recv(m_socket.get(), datagram.data(), datagram.size(), 0);
    datagram.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return datagram;
}

bool UDPReceiver::hasPending() const
{
    std::uint8_t byte = 0;
    // Peeking leaves the datagram queued for receive(). One byte of room is enough, since a longer
    // datagram still counts as a successful read.
    return ::recv(m_socket.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
}

void UDPReceiver::drain()
{
    std::vector<std::uint8_t> datagram(65536);
    // Without waiting, recv fails as soon as the queue is empty, which ends the loop.
    while (::recv(m_socket.get(), datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) { }
}

} // namespace bridge::testing
