/*
 * Presents the list of network interfaces to a Qt view, and keeps track of which row is selected.
 * The rows are replaced through update, which also works out the selected row from an id; data and
 * rowCount only read what it stored.
 */
#include "InterfaceListModel.h"

#include <algorithm>

namespace bridge {

QString interfaceLabel(NetworkInterfaceChoice const& choice)
{
    return QString::fromStdString(choice.name) + QStringLiteral(" \u2014 ") + QString::fromStdString(choice.address);
}

int InterfaceListModel::rowCount(QModelIndex const& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant InterfaceListModel::data(QModelIndex const& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    auto const& choice = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IDRole:
        return QString::fromStdString(choice.id);
    case NameRole:
        return QString::fromStdString(choice.name);
    case AddressRole:
        return QString::fromStdString(choice.address);
    case Qt::DisplayRole:
    case LabelRole:
        return interfaceLabel(choice);
    default:
        return {};
    }
}

QHash<int, QByteArray> InterfaceListModel::roleNames() const
{
    return {
        { IDRole, "interfaceID" },
        { NameRole, "name" },
        { AddressRole, "address" },
        { LabelRole, "label" },
    };
}

void InterfaceListModel::update(std::vector<NetworkInterfaceChoice> const& choices, std::string_view selectedID)
{
    // Compared before the rows are replaced, because the result is needed again below to decide on
    // the signal.
    auto const rowsChanged = choices != m_rows;
    if (rowsChanged) {
        beginResetModel();
        m_rows = choices;
        endResetModel();
    }
    auto const found = std::find_if(
        m_rows.begin(), m_rows.end(), [&](NetworkInterfaceChoice const& choice) { return choice.id == selectedID; });
    // With rows a, b and c, the id b gives 1 and an unknown id gives 0; an empty list gives -1.
    auto const selected = m_rows.empty() ? -1 : found == m_rows.end() ? 0 : static_cast<int>(found - m_rows.begin());
    // A menu drops its current row when its model resets, so it is told to read the selection again.
    if (selected != m_selectedIndex || rowsChanged) {
        m_selectedIndex = selected;
        Q_EMIT selectedIndexChanged();
    }
}

} // namespace bridge
