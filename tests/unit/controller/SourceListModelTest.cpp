/*
 * Checks that SourceListModel::update() turns a new list of sources into the row changes a view
 * can follow, without a reset. Small helpers build sources from IDs and read the IDs back through
 * the model's own data(). The first test follows persistent indexes across an update, the second
 * counts the signals an update sends, and the last looks at the role names.
 */
#include "SourceListModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace bridge;

namespace {

BridgeSource source(std::string id, std::int64_t width = 0, bool connected = false)
{
    BridgeSource made;
    // Has to come before id is moved from in the next line, or the name would be built from a
    // moved-from string.
    made.name = "Source " + id;
    made.id = std::move(id);
    made.kind = "syphon";
    made.width = width;
    // Derived from the width, so one changed argument alters two roles: a width of 960 gives a
    // height of 480.
    made.height = width / 2;
    made.connected = connected;
    return made;
}

std::vector<BridgeSource> sources(std::vector<std::string> const& ids)
{
    std::vector<BridgeSource> made;
    for (auto const& id : ids)
        made.push_back(source(id));
    return made;
}

std::vector<std::string> ids(SourceListModel const& model)
{
    std::vector<std::string> found;
    for (int row = 0; row < model.rowCount(); ++row)
        found.push_back(model.data(model.index(row), SourceListModel::IDRole).toString().toStdString());
    return found;
}

struct UpdateCase {
    char const* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

} // namespace

// Whatever the change, kept sources keep their rows (a view keeps their delegates), and the model never resets.
TEST(SourceListModelTest, KeepsEachKeptSourceInItsOwnRow)
{
    UpdateCase const cases[] = {
        { "Unchanged", { "a", "b", "c" }, { "a", "b", "c" } },
        { "Appended", { "a", "b" }, { "a", "b", "c" } },
        { "InsertedFirst", { "b", "c" }, { "a", "b", "c" } },
        { "RemovedMiddle", { "a", "b", "c" }, { "a", "c" } },
        { "Reordered", { "a", "b", "c" }, { "c", "a", "b" } },
        { "Reversed", { "a", "b", "c", "d" }, { "d", "c", "b", "a" } },
        { "Mixed", { "a", "b", "c", "d" }, { "e", "d", "b", "f" } },
        { "Emptied", { "a", "b" }, {} },
        { "FromEmpty", {}, { "a", "b" } },
        { "RepeatedIDs", { "a", "b" }, { "a", "a", "b" } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        SourceListModel model;
        // Attached while the model is still empty, so it watches both updates. In Fatal mode an
        // inconsistent signal or index ends the test program at once.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.update(sources(row.before));
        // Persistent indexes are moved along by Qt as rows are inserted, moved or removed, and a
        // model reset would invalidate them. They have to be taken after the first update, when
        // the rows exist.
        std::map<std::string, QPersistentModelIndex> kept;
        for (int index = 0; index < model.rowCount(); ++index)
            kept.emplace(row.before[static_cast<std::size_t>(index)], QPersistentModelIndex(model.index(index)));
        // Created between the two updates, so it counts what the second one sends.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        model.update(sources(row.after));

        EXPECT_EQ(ids(model), row.after);
        EXPECT_EQ(model.rows(), sources(row.after));
        EXPECT_EQ(resets.count(), 0);
        for (auto const& [id, index] : kept) {
            // A source missing from the new list must have lost its row. In "Mixed", a and c go,
            // while b and d must still be found through their old indexes, though their order is
            // swapped.
            if (std::find(row.after.begin(), row.after.end(), id) == row.after.end()) {
                EXPECT_FALSE(index.isValid()) << id;
                continue;
            }
            ASSERT_TRUE(index.isValid()) << id;
            EXPECT_EQ(index.data(SourceListModel::IDRole).toString().toStdString(), id);
        }
    }
}

TEST(SourceListModelTest, AChangedSourceIsOneDataChangeAndAnUnchangedOneIsNone)
{
    SourceListModel model;
    model.update({ source("a"), source("test") });
    // The spies start after the model is filled, so the rows inserted by the first update are not
    // counted.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);

    model.update({ source("a"), source("test") });
    EXPECT_EQ(changes.count(), 0) << "a refresh with nothing new touches no row";

    // Width, height and connected all differ for "test", yet one signal is expected, and its first
    // argument, the top left index, must point to row 1.
    model.update({ source("a"), source("test", 960, true) });
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    auto const changed = model.index(1);
    EXPECT_EQ(changed.data(SourceListModel::WidthRole).toLongLong(), 960);
    EXPECT_EQ(changed.data(SourceListModel::HeightRole).toLongLong(), 480);
    EXPECT_TRUE(changed.data(SourceListModel::ConnectedRole).toBool());
}

TEST(SourceListModelTest, RoleNamesAvoidTheNamesEveryQmlItemHas)
{
    SourceListModel const model;
    // Iterating the QHash gives its values, so name is the role's name and not its number.
    for (auto const& name : model.roleNames()) {
        EXPECT_NE(name, "id");
        EXPECT_NE(name, "width");
        EXPECT_NE(name, "height");
    }
}
