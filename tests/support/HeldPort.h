#pragma once

#include "support/FileDescriptor.h"

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace bridge::testing {

/// A socket that holds a loopback port until it is destroyed.
class HeldPort {
public:
    /// `shareable`: a TCP port bound with SO_REUSEADDR and not listening, so a listener that also sets it can take
    /// the port over while it is held, and no other program can take it in between. The feedback listener shares
    /// no UDP port on Linux, so a UDP port meant for it is held until just before it binds, then released.
    HeldPort(int type, bool shareable, std::uint16_t port = 0, char const* host = "127.0.0.1")
        : m_socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0))
    {
        int const yes = 1;
        if (shareable)
            ::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        auto address = endpoint(host, port);
        m_bound = ::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t length = sizeof(address);
        ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }

    bool bound() const { return m_bound; }
    std::uint16_t port() const { return m_port; }
    int descriptor() const { return m_socket.get(); }
    bool listen() { return ::listen(m_socket.get(), 4) == 0; }
    void release() { m_socket.reset(); }

    static sockaddr_in endpoint(char const* host, std::uint16_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        return address;
    }

private:
    FileDescriptor m_socket;
    bool m_bound = false;
    std::uint16_t m_port = 0;
};

} // namespace bridge::testing
