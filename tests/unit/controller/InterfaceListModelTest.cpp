/*
 * Checks the list model behind the interface menu: what each row holds, which row counts as
 * selected, and which signals an update sends. Every test drives it through update, which takes
 * the whole list and the selected ID together. The signal test depends on the order of its
 * updates, since each is compared with the state the previous one left.
 */
#include "InterfaceListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace bridge;

namespace {

// The ID joins name and address, so the same adapter with a new address is a different choice.
NetworkInterfaceChoice const kEthernet { "eth0:192.168.1.20", "eth0", "192.168.1.20" };
NetworkInterfaceChoice const kWireless { "wlan0:10.0.0.7", "wlan0", "10.0.0.7" };

std::vector<NetworkInterfaceChoice> threeChoices()
{
    return { loopbackInterfaceChoice(), kEthernet, kWireless };
}

} // namespace

TEST(InterfaceListModelTest, EachRowCarriesTheMenuLabelAndTheID)
{
    InterfaceListModel model;
    // Attached before the first update so that it watches the rows arrive; in Fatal mode a breach
    // of the item model contract aborts the test run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.update(threeChoices(), "localhost");

    struct Row {
        char const* id;
        char const* label;
    };
    Row const expected[] = {
        { "localhost", "Localhost \u2014 127.0.0.1" },
        { "eth0:192.168.1.20", "eth0 \u2014 192.168.1.20" },
        { "wlan0:10.0.0.7", "wlan0 \u2014 10.0.0.7" },
    };
    // Stops here on a wrong count, because the loop below would ask for rows that do not exist.
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        auto const index = model.index(row);
        auto const& want = expected[row];
        EXPECT_EQ(index.data(InterfaceListModel::IDRole).toString(), QString::fromUtf8(want.id));
        EXPECT_EQ(index.data(InterfaceListModel::LabelRole).toString(), QString::fromUtf8(want.label));
        EXPECT_EQ(index.data(Qt::DisplayRole), index.data(InterfaceListModel::LabelRole));
    }
    auto const roles = model.roleNames();
    EXPECT_FALSE(roles.values().contains("id")) << "every QML item has an id of its own";
}

TEST(InterfaceListModelTest, TheSelectedIndexFollowsTheControllersRule)
{
    struct Case {
        char const* name;
        std::vector<NetworkInterfaceChoice> choices;
        char const* selectedID;
        int selectedIndex;
    };
    // An ID that is not listed selects row 0, not -1; -1 is kept for a list without rows.
    Case const cases[] = {
        { "Loopback", threeChoices(), "localhost", 0 },
        { "Last", threeChoices(), "wlan0:10.0.0.7", 2 },
        { "UnknownIDIsTheFirstEntry", threeChoices(), "eth0:192.168.1.99", 0 },
        { "EmptyIDIsTheFirstEntry", threeChoices(), "", 0 },
        { "NoRows", {}, "localhost", -1 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        InterfaceListModel model;
        model.update(row.choices, row.selectedID);
        EXPECT_EQ(model.selectedIndex(), row.selectedIndex);
    }
}

// The menu binds its current row to the selection; a reset it is not told about would leave it on a stale row.
TEST(InterfaceListModelTest, OnlyChangesAreAnnouncedAndAChangedListAnnouncesTheSelectionAgain)
{
    InterfaceListModel model;
    model.update(threeChoices(), "eth0:192.168.1.20");
    // The spies are made after the first update, so filling the empty model is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy selections(&model, &InterfaceListModel::selectedIndexChanged);

    model.update(threeChoices(), "eth0:192.168.1.20");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(selections.count(), 0) << "an unchanged list and selection";

    model.update(threeChoices(), "wlan0:10.0.0.7");
    EXPECT_EQ(resets.count(), 0) << "a new selection alone keeps the rows";
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(model.selectedIndex(), 2);

    // Same adapter, new address: the ID changes, so the list counts as changed and the model
    // resets once. The selection goes from row 2 to row 1 in the same update and is announced
    // once, not twice.
    NetworkInterfaceChoice const moved { "wlan0:10.0.0.8", "wlan0", "10.0.0.8" };
    model.update({ loopbackInterfaceChoice(), kEthernet, moved }, "eth0:192.168.1.20");
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(selections.count(), 2);
    EXPECT_EQ(model.selectedIndex(), 1);
    EXPECT_EQ(model.rows().back(), moved);

    // Row 1 stays selected while the list shrinks from three rows to two. The reset alone must
    // raise the selection count from 2 to 3.
    model.update({ loopbackInterfaceChoice(), kEthernet }, "eth0:192.168.1.20");
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(selections.count(), 3) << "same row number, new rows";
    EXPECT_EQ(model.selectedIndex(), 1);
}
