/*
 * Checks the bytes of outgoing OSC packets, first as OSCPacket::make returns them and then as they
 * arrive on a local UDP socket. The client tests open a UDPReceiver first, build an
 * OrvandoOSCClient on its port, and compare what is received with the packet made for the expected
 * address. The lookup between actions and addresses is tested without a socket.
 */
#include "osc/OrvandoOSCClient.h"

#include "OSCTestSupport.h"
#include "UDPSockets.h"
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
using namespace bridge::testing;

using bridge::testing::UDPReceiver;

TEST(OSCPacket, PadsTheAddressWithOneToFourZeroBytesThenAnEmptyTypeTagString)
{
    // The length is the address plus at least one zero, rounded up to a multiple of four, plus
    // four bytes for the tags. "/ab" needs 4 + 4 = 8, while "/abc" already fills four bytes and
    // needs 8 + 4 = 12. Bytes count, not characters: "/é" is three bytes in UTF-8.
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
        // Fatal, because the slices and index loop below rely on this size.
        ASSERT_EQ(packet.size(), row.expectedLength);
        EXPECT_EQ(ByteVector(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(row.address.size())),
            bytesOf(row.address));
        // For "/ab" this is 8 - 4 - 3 = 1, and for "/abc" it is 12 - 4 - 4 = 4, the two ends of
        // the allowed range.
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
    EXPECT_EQ(oscAddress(OrvandoOSCAction::PreviousColumn), "/action/launchPreviousColumn");
    EXPECT_EQ(oscAddress(OrvandoOSCAction::NextColumn), "/action/launchNextColumn");
    // The order of this array is part of what is tested: the previous column comes first.
    EXPECT_EQ(kAllOrvandoOSCActions[0], OrvandoOSCAction::PreviousColumn);
    EXPECT_EQ(kAllOrvandoOSCActions[1], OrvandoOSCAction::NextColumn);
    EXPECT_EQ(orvandoOSCAction("/action/launchNextColumn"), OrvandoOSCAction::NextColumn);
    EXPECT_EQ(orvandoOSCAction("/action/launchPreviousColumn"), OrvandoOSCAction::PreviousColumn);
    EXPECT_EQ(orvandoOSCAction("/action/launchnextcolumn"), std::nullopt);
    EXPECT_EQ(orvandoOSCAction(""), std::nullopt);
}

TEST(OrvandoOSCClient, SendsEachCommandAsOneDatagramToLoopback)
{
    UDPReceiver receiver;
    ASSERT_NE(receiver.port(), 0);
    OrvandoOSCClient client(receiver.port());
    EXPECT_EQ(client.port(), receiver.port());

    // Each datagram is read before the next command is sent, so a mismatch points at one command.
    EXPECT_TRUE(client.send(OrvandoOSCAction::NextColumn));
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/action/launchNextColumn"));
    EXPECT_TRUE(client.send(OrvandoOSCAction::PreviousColumn));
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/action/launchPreviousColumn"));
    EXPECT_TRUE(client.ping());
    EXPECT_EQ(receiver.receive(), OSCPacket::make("/ping"));
}

TEST(OrvandoOSCClient, LayerTimeQueryTrimsTheNameAndKeepsItsCase)
{
    UDPReceiver receiver;
    OrvandoOSCClient client(receiver.port());
    // Trimming covers Unicode white space such as U+3000 as well as ASCII. The space inside "Main
    // Screen" below is kept and sent unescaped.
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
    UDPReceiver receiver;
    OrvandoOSCClient client(receiver.port());
    // A slash in the name would add a level to the address: "Stage/Left" would give
    // "/layer:Stage/Left/media/time/?".
    for (std::string_view name : { "", "   ", "\n\t", "Stage/Left", "/" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(client.requestLayerTime(name));
    }
    // One read after the loop covers the five names, since a datagram sent for any of them would
    // be waiting here.
    EXPECT_TRUE(receiver.receive(100).empty());
}

TEST(OrvandoOSCClient, SendSucceedsWithNobodyListening)
{
    // The inner scope closes the receiver again, which leaves a port number that was just free and
    // has no reader.
    std::uint16_t port = 0;
    {
        UDPReceiver closedAgain;
        port = closedAgain.port();
    }
    OrvandoOSCClient client(port);
    // On a connected UDP socket the system can report an earlier refusal on a later call, so the
    // second send has to succeed as well as the first.
    EXPECT_TRUE(client.send(OrvandoOSCAction::NextColumn));
    EXPECT_TRUE(client.ping());
}
