#include "osc/OrvandoOSCClient.h"

#include "OSCTestSupport.h"
#include "osc/OSCPacket.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bridge;

namespace {

// A UDP socket on a free loopback port that collects what the client sends.
class LoopbackReceiver {
public:
    LoopbackReceiver()
    {
        m_descriptor = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::bind(m_descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
            socklen_t length = sizeof address;
            ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length);
            m_port = ntohs(address.sin_port);
        }
    }
    ~LoopbackReceiver() { ::close(m_descriptor); }
    LoopbackReceiver(LoopbackReceiver const&) = delete;
    LoopbackReceiver& operator=(LoopbackReceiver const&) = delete;

    std::uint16_t port() const { return m_port; }

    std::optional<ByteVector> receive(int timeoutMillis = 2000)
    {
        pollfd ready { m_descriptor, POLLIN, 0 };
        if (::poll(&ready, 1, timeoutMillis) != 1)
            return std::nullopt;
        ByteVector buffer(65535);
        auto const length = ::recv(m_descriptor, buffer.data(), buffer.size(), 0);
        if (length < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(length));
        return buffer;
    }

private:
    int m_descriptor = -1;
    std::uint16_t m_port = 0;
};

} // namespace

TEST(OSCPacket, PadsTheAddressWithOneToFourZeroBytesThenAnEmptyTypeTagString)
{
    struct Case {
        std::string address;
        std::size_t expectedLength;
    };
    Case const cases[] = {
        { "", 8 },
        { "/", 8 },
        { "/ab", 8 },
        { "/abc", 12 },
        { "/ping", 12 },
        { "/abcdef", 12 },
        { "/action/launchNextColumn", 32 },
        { "/action/launchPreviousColumn", 36 },
        { "/layer:Playback/media/time/?", 36 },
        { "/é", 8 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.address);
        auto const packet = OSCPacket::make(row.address);
        ASSERT_EQ(packet.size(), row.expectedLength);
        EXPECT_EQ(ByteVector(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(row.address.size())),
            bytesOf(row.address));
        auto const zeros = packet.size() - 4 - row.address.size();
        EXPECT_GE(zeros, 1u);
        EXPECT_LE(zeros, 4u);
        for (std::size_t i = row.address.size(); i < packet.size() - 4; ++i)
            EXPECT_EQ(packet[i], 0) << i;
        EXPECT_EQ(ByteVector(packet.end() - 4, packet.end()), (ByteVector { ',', 0, 0, 0 }));
    }
}

TEST(OSCPacket, PingBytesAreExact)
{
    EXPECT_EQ(OSCPacket::make("/ping"), (ByteVector { 0x2F, 0x70, 0x69, 0x6E, 0x67, 0, 0, 0, 0x2C, 0, 0, 0 }));
}

TEST(OSCPacket, RoundTripsThroughTheParser)
{
    for (std::string_view address : { "/ping", "/action/launchNextColumn", "/action/launchPreviousColumn", "/x/é" }) {
        SCOPED_TRACE(address);
        auto const messages = parseMessages(OSCPacket::make(address));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], (OSCMessage { std::string(address), {} }));
    }
}

TEST(OrvandoOSCAction, AddressesAndLookupAreExactAndCaseSensitive)
{
    EXPECT_EQ(oscAddress(OrvandoOSCAction::previousColumn), "/action/launchPreviousColumn");
    EXPECT_EQ(oscAddress(OrvandoOSCAction::nextColumn), "/action/launchNextColumn");
    EXPECT_EQ(kAllOrvandoOSCActions[0], OrvandoOSCAction::previousColumn);
    EXPECT_EQ(kAllOrvandoOSCActions[1], OrvandoOSCAction::nextColumn);
    EXPECT_EQ(orvandoOSCAction("/action/launchNextColumn"), OrvandoOSCAction::nextColumn);
    EXPECT_EQ(orvandoOSCAction("/action/launchPreviousColumn"), OrvandoOSCAction::previousColumn);
    EXPECT_EQ(orvandoOSCAction("/action/launchnextcolumn"), std::nullopt);
    EXPECT_EQ(orvandoOSCAction(""), std::nullopt);
}

TEST(OrvandoOSCClient, SendsEachCommandAsOneDatagramToLoopback)
{
    LoopbackReceiver receiver;
    ASSERT_NE(receiver.port(), 0);
    OrvandoOSCClient client(receiver.port());
    EXPECT_EQ(client.port(), receiver.port());

    EXPECT_TRUE(client.send(OrvandoOSCAction::nextColumn));
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/action/launchNextColumn"));
    EXPECT_TRUE(client.send(OrvandoOSCAction::previousColumn));
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/action/launchPreviousColumn"));
    EXPECT_TRUE(client.ping());
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/ping"));
}

TEST(OrvandoOSCClient, LayerTimeQueryTrimsTheNameAndKeepsItsCase)
{
    LoopbackReceiver receiver;
    OrvandoOSCClient client(receiver.port());
    for (std::string_view name : { "Playback", "  Playback \n", "\u3000Playback\t" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(client.requestLayerTime(name));
        EXPECT_EQ(receiver.receive(), OSCPacket::make("/layer:Playback/media/time/?"));
    }
    EXPECT_TRUE(client.requestLayerTime(" Main Screen "));
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/layer:Main Screen/media/time/?"));
}

TEST(OrvandoOSCClient, LayerTimeQueryRefusesEmptyNamesAndSlashes)
{
    LoopbackReceiver receiver;
    OrvandoOSCClient client(receiver.port());
    for (std::string_view name : { "", "   ", "\n\t", "Stage/Left", "/" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(client.requestLayerTime(name));
    }
    EXPECT_EQ(receiver.receive(100), std::nullopt);
}

TEST(OrvandoOSCClient, SendSucceedsWithNobodyListening)
{
    std::uint16_t port = 0;
    {
        LoopbackReceiver closedAgain;
        port = closedAgain.port();
    }
    OrvandoOSCClient client(port);
    EXPECT_TRUE(client.send(OrvandoOSCAction::nextColumn));
    EXPECT_TRUE(client.ping());
}
