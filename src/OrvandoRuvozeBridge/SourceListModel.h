#pragma once

#include "status/Models.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>

#include <vector>

namespace bridge {

/// The video sources as a list the window can show; rows keep their identity by source id across updates,
/// so a once-a-second refresh neither rebuilds the rows nor moves the list's scroll position.
class SourceListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        NameRole,
        AppNameRole,
        WidthRole,
        HeightRole,
        FPSRole,
        ConnectedRole,
        KindRole,
        StreamURLRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(QModelIndex const& parent = {}) const override;
    QVariant data(QModelIndex const& index, int role) const override;
    /// The names avoid the id, width and height that every QML item already has.
    QHash<int, QByteArray> roleNames() const override;

    /// Brings the rows to `sources` with the fewest removals, moves, insertions and changes.
    void update(std::vector<BridgeSource> const& sources);

    std::vector<BridgeSource> const& rows() const { return m_rows; }

private:
    std::vector<BridgeSource> m_rows;
};

} // namespace bridge
