/*
 * Checks which network interface is selected at start and how a fresh reading of the system's
 * interfaces changes the list. Both rest on one rule: if the stored interface is missing, loopback
 * is used and the stored ID is remembered as awaited. A later update may then name that interface
 * as the one to move to.
 */
#include "InterfaceChoice.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(InterfaceChoice, StartsOnTheStoredInterfaceOrWaitsForIt)
{
    NetworkInterfaceChoice const eth { "eth0:192.168.1.20", "eth0", "192.168.1.20" };
    auto const list = withLoopbackFirst({ eth });
    EXPECT_EQ(list, (std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice(), eth }));
    // Applying it to its own result must not add a second loopback entry.
    EXPECT_EQ(withLoopbackFirst(list), list);
    EXPECT_EQ(withLoopbackFirst({}), std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice() });
    struct Case {
        char const* stored;
        InterfaceSelection selection;
    };
    Case const cases[] = {
        { "", { "localhost", "" } },
        { "localhost", { "localhost", "" } },
        { "eth0:192.168.1.20", { "eth0:192.168.1.20", "" } },
        { "eth0:10.0.0.5", { "localhost", "eth0:10.0.0.5" } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(initialInterfaceSelection(list, row.stored), row.selection);
    }
}

TEST(InterfaceChoice, ReadsTheListAgainAndMovesOnlyToTheAwaitedInterface)
{
    auto const loopback = loopbackInterfaceChoice();
    NetworkInterfaceChoice const eth { "eth0:192.168.1.20", "eth0", "192.168.1.20" };
    NetworkInterfaceChoice const wlan { "wlan0:10.0.0.7", "wlan0", "10.0.0.7" };
    using List = std::vector<NetworkInterfaceChoice>;
    struct Case {
        char const* name;
        List system;
        NetworkInterfaceChoice selected;
        char const* awaited;
        List list;
        std::optional<NetworkInterfaceChoice> moveTo;
    };
    // A move needs an awaited ID that is listed and not already selected. With eth awaited and
    // loopback selected, a system list of wlan and eth gives a move to eth; with eth already
    // selected it gives none. A selected interface that has vanished stays in the list, at the
    // end.
    Case const cases[] = {
        { "nothing new", { eth }, loopback, "", { loopback, eth }, std::nullopt },
        { "the awaited one comes up", { wlan, eth }, loopback, "eth0:192.168.1.20", { loopback, wlan, eth }, eth },
        { "the awaited one is still missing", { wlan }, loopback, "eth0:192.168.1.20", { loopback, wlan },
            std::nullopt },
        { "the awaited one is served on already", { eth }, eth, "eth0:192.168.1.20", { loopback, eth }, std::nullopt },
        { "the one served on is gone", { wlan }, eth, "", { loopback, wlan, eth }, std::nullopt },
        { "no network at all", {}, loopback, "", { loopback }, std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const update = updatedInterfaceList(row.system, row.selected, row.awaited);
        EXPECT_EQ(update.list, row.list);
        EXPECT_EQ(update.moveTo, row.moveTo);
    }
}
