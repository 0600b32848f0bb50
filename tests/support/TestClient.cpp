/*
 * Talks raw bytes to a server over a blocking loopback connection and takes HTTP replies apart as
 * plain text. `exchange` is the usual path: connect, send, half-close if asked, then read until
 * the server closes. After a failed connect or a close the descriptor is -1, so reads return empty
 * text instead of waiting.
 */
#include "TestClient.h"

#include "UDPSockets.h"
#include "support/FileDescriptor.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge::testing {

TestClient::TestClient(std::uint16_t port, int timeoutMillis)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    // Splits the limit into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval timeout { timeoutMillis / 1000, (timeoutMillis % 1000) * 1000 };
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        close();
}

TestClient::~TestClient()
{
    close();
}

bool TestClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the server into an error return; without it SIGPIPE would end the
        // whole test binary.
        auto const sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestClient::finishSending()
{
    ::shutdown(m_socket, SHUT_WR);
}

std::string TestClient::receiveAll()
{
    std::string received;
    char buffer[65536];
    for (;;) {
        auto const count = ::recv(m_socket, buffer, sizeof(buffer), 0);
        // Zero means the server closed, a negative count an error or the time limit; either way
        // the bytes read so far are returned.
        if (count <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

std::string TestClient::receiveSome()
{
    char buffer[65536];
    auto const count = ::recv(m_socket, buffer, sizeof(buffer), 0);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

std::string TestClient::receive(std::size_t countWanted)
{
    std::string received;
    char buffer[65536];
    while (received.size() < countWanted) {
        // Asks for no more than is still missing, so later bytes stay in the socket for the next
        // read.
        auto const count = ::recv(m_socket, buffer, std::min(sizeof(buffer), countWanted - received.size()), 0);
        if (count <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

void TestClient::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    m_socket = -1;
}

std::string exchange(std::uint16_t port, std::string_view request, bool finish)
{
    // Every server answers, so the limit only bounds a failure: generous enough for sanitizer builds under a
    // parallel run, where a multi-megabyte body takes seconds.
    TestClient client(port, 60'000);
    if (!client.connected() || !client.send(request))
        return {};
    if (finish)
        client.finishSending();
    return client.receiveAll();
}

std::string statusLine(std::string_view reply)
{
    auto const end = reply.find("\r\n");
    return std::string(reply.substr(0, end));
}

// Looks only at the head, from the first line break on, so neither the status line nor the body
// can match. The first matching line wins.
std::optional<std::string> headerValue(std::string_view reply, std::string_view name)
{
    auto const headEnd = reply.find("\r\n\r\n");
    auto const head = reply.substr(0, headEnd);
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        auto const end = head.find("\r\n", start);
        auto const line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto const colon = line.find(':');
        // The colon must sit right after the full name, so "Content" does not match
        // "Content-Type"; letter case is ignored.
        if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        start = end;
    }
    return std::nullopt;
}

std::string body(std::string_view reply)
{
    auto const headEnd = reply.find("\r\n\r\n");
    return headEnd == std::string_view::npos ? std::string() : std::string(reply.substr(headEnd + 4));
}

void sendDatagram(std::uint16_t port, std::string_view datagram)
{
    UDPSender().send(port, datagram);
}

} // namespace bridge::testing
