#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge::testing {

/// A blocking loopback TCP client for tests, with a receive time limit so a test never hangs.
class TestClient {
public:
    explicit TestClient(std::uint16_t port, int timeoutMillis = 5000);
    ~TestClient();
    TestClient(TestClient const&) = delete;
    TestClient& operator=(TestClient const&) = delete;

    bool connected() const { return m_socket >= 0; }
    bool send(std::string_view bytes);
    void finishSending();
    /// Everything until the server closes (or the time limit passes).
    std::string receiveAll();
    /// Whatever arrives next, up to 64 KiB; empty once the server closed or the time limit passed.
    std::string receiveSome();
    /// At least `count` bytes, or what arrived before the time limit.
    std::string receive(std::size_t count);
    void close();

private:
    int m_socket = -1;
};

/// Sends one request and returns the whole reply (empty when none came within a minute).
std::string exchange(std::uint16_t port, std::string_view request, bool finishSending = false);

/// The status line, a header's value and the body of a reply.
std::string statusLine(std::string_view reply);
std::optional<std::string> headerValue(std::string_view reply, std::string_view name);
std::string body(std::string_view reply);

/// Sends one UDP datagram to the port on 127.0.0.1.
void sendDatagram(std::uint16_t port, std::string_view datagram);

} // namespace bridge::testing
