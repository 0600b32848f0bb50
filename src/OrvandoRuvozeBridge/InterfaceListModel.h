#pragma once

#include "support/NetworkInterfaces.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>

#include <string_view>
#include <vector>

namespace bridge {

/// The interfaces the Studio can be offered on, as the window's menu lists them, with the entry in force.
class InterfaceListModel : public QAbstractListModel {
    Q_OBJECT
    /// The row of the selected id, or the first row when no row has it (the controller's rule); -1 while empty.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        NameRole,
        AddressRole,
        LabelRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(QModelIndex const& parent = {}) const override;
    QVariant data(QModelIndex const& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// A changed list replaces the rows; an unchanged one touches none.
    void update(std::vector<NetworkInterfaceChoice> const& choices, std::string_view selectedID);

    int selectedIndex() const { return m_selectedIndex; }
    std::vector<NetworkInterfaceChoice> const& rows() const { return m_rows; }

Q_SIGNALS:
    void selectedIndexChanged();

private:
    std::vector<NetworkInterfaceChoice> m_rows;
    int m_selectedIndex = -1;
};

/// What the menu shows for one entry: its name, an em dash and its address.
QString interfaceLabel(NetworkInterfaceChoice const& choice);

} // namespace bridge
