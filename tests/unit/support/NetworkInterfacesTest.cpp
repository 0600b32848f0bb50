/*
 * Builds the list of network interfaces to choose from, looks up a stored choice in it, and
 * decides which port texts and stored port numbers are usable. interfaceChoices works on a list
 * passed in, so its results do not depend on the machine. Each choice other than localhost has the
 * id "name:address", which selectedInterface compares as a whole.
 */
#include "support/NetworkInterfaces.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(NetworkInterfaces, LoopbackFirstThenEachUsableAddressOnce)
{
    std::vector<InterfaceAddress> const system = {
        { "lo", true, true, "127.0.0.1" },
        { "eth0", false, true, "fe80::1" },
        { "eth0", true, true, "192.168.1.20" },
        { "wlan0", true, true, "192.168.1.20" },
        { "eth1", true, false, "10.0.0.5" },
        { "eth2", true, true, "169.254.3.4" },
        { "eth3", true, true, std::nullopt },
        { "eth4", true, true, "127.0.0.2" },
    };
    auto const choices = interfaceChoices(system);
    std::vector<NetworkInterfaceChoice> const expected = {
        { "localhost", "Localhost", "127.0.0.1" },
        { "eth0:192.168.1.20", "eth0", "192.168.1.20" },
        { "eth4:127.0.0.2", "eth4", "127.0.0.2" },
    };
    EXPECT_EQ(choices, expected);
    EXPECT_EQ(interfaceChoices({}), std::vector { loopbackInterfaceChoice() });
    // This list comes from the machine running the test, so only its first entry can be known.
    EXPECT_EQ(availableNetworkInterfaces().front(), loopbackInterfaceChoice());
}

TEST(NetworkInterfaces, SelectionFallsBackToTheFirstEntry)
{
    auto const choices = interfaceChoices({ { "eth0", true, true, "192.168.1.20" } });
    EXPECT_EQ(selectedInterface(choices, "eth0:192.168.1.20").name, "eth0");
    // The same interface under another address no longer matches its stored id, so the choice
    // falls back to localhost.
    EXPECT_EQ(selectedInterface(choices, "eth0:192.168.1.21").id, "localhost");
    EXPECT_EQ(selectedInterface(choices, "").id, "localhost");
}

TEST(NetworkInterfaces, PortTexts)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    Case const cases[] = {
        { "5000", 5000 }, { "  5000 \n", 5000 }, { "+5000", 5000 }, { "05000", 5000 }, { "1024", 1024 },
        { "65535", 65535 }, { "1023", std::nullopt }, { "65536", std::nullopt }, { "-1", std::nullopt },
        { "5000.0", std::nullopt }, { "50 00", std::nullopt }, { "", std::nullopt },
        { "99999999999999999999", std::nullopt }, { "9223372036854775807", std::nullopt },
        { "9223372036854775808", std::nullopt }, { "-9223372036854775809", std::nullopt },
        { "18446744073709556616", std::nullopt }, // wraps to 5000 in 64 bits
        { "\t5000\r\n", 5000 }, { "++5000", std::nullopt }, { "+-5000", std::nullopt }, { "+", std::nullopt },
        { "0x1388", std::nullopt }, { "\u0665\u0660\u0660\u0660", std::nullopt }, // Arabic-Indic digits
        { "\uFF15\uFF10\uFF10\uFF10", std::nullopt }, // full-width digits
        { "\u00A05000\u00A0", 5000 }, // no-break spaces trim like any white space
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(validPort(row.text), row.port);
    }
    EXPECT_EQ(storedPortOrDefault(80, 4777), 4777);
    // 65536 must be checked before it is narrowed to 16 bits, where it would become 0.
    EXPECT_EQ(storedPortOrDefault(65536, 4777), 4777);
    EXPECT_EQ(storedPortOrDefault(std::nullopt, 5000), 5000);
    EXPECT_EQ(storedPortOrDefault(1024, 4777), 1024);
    EXPECT_EQ(storedPortOrDefault(65535, 4777), 65535);
}
