/*
 * Holds the video sources as rows and turns each new list into row-level signals instead of a
 * model reset. update() drops vanished ids, puts each source in its place, then trims. Views
 * answer the signals by calling rowCount() and data() again, so each change to the vector's length
 * or order sits between its begin and end call.
 */
#include "SourceListModel.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace bridge {

int SourceListModel::rowCount(QModelIndex const& parent) const
{
    // Rows have no children, so a valid parent must get 0 or a view could see the whole list again
    // below each row.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SourceListModel::data(QModelIndex const& index, int role) const
{
    // An invalid or out-of-range index yields an empty QVariant, which keeps the subscript below
    // in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    auto const& source = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IDRole:
        return QString::fromStdString(source.id);
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(source.name);
    case AppNameRole:
        return QString::fromStdString(source.appName);
    case WidthRole:
        return static_cast<qlonglong>(source.width);
    case HeightRole:
        return static_cast<qlonglong>(source.height);
    case FPSRole:
        return source.fps;
    case ConnectedRole:
        return source.connected;
    case KindRole:
        return QString::fromStdString(source.kind);
    case StreamURLRole:
        return QString::fromStdString(source.streamURL);
    default:
        return {};
    }
}

QHash<int, QByteArray> SourceListModel::roleNames() const
{
    return {
        { IDRole, "sourceID" },
        { NameRole, "name" },
        { AppNameRole, "appName" },
        { WidthRole, "sourceWidth" },
        { HeightRole, "sourceHeight" },
        { FPSRole, "fps" },
        { ConnectedRole, "connected" },
        { KindRole, "kind" },
        { StreamURLRole, "streamURL" },
    };
}

void SourceListModel::update(std::vector<BridgeSource> const& sources)
{
    std::unordered_set<std::string> wanted;
    for (auto const& source : sources)
        wanted.insert(source.id);

    // Runs backwards, so an erase shifts only rows that were already checked.
    for (auto row = static_cast<int>(m_rows.size()) - 1; row >= 0; --row) {
        if (wanted.contains(m_rows[static_cast<std::size_t>(row)].id))
            continue;
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }

    // Rows before `target` already match the sources. With rows A B C and sources C A D, B is gone
    // by now: C moves from row 1 to 0, A then matches in place, and D is inserted at row 2.
    for (std::size_t target = 0; target < sources.size(); ++target) {
        auto const& source = sources[target];
        auto const row = static_cast<int>(target);
        if (target < m_rows.size() && m_rows[target].id == source.id) {
            if (m_rows[target] != source) {
                m_rows[target] = source;
                // Without a role list, views take every role as changed.
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        auto const found = std::find_if(m_rows.begin() + static_cast<std::ptrdiff_t>(target), m_rows.end(),
            [&](BridgeSource const& kept) { return kept.id == source.id; });
        if (found == m_rows.end()) {
            beginInsertRows({}, row, row);
            m_rows.insert(m_rows.begin() + row, source);
            endInsertRows();
            continue;
        }
        auto const from = static_cast<int>(std::distance(m_rows.begin(), found));
        // The row at `target` did not match, so `from` is greater than `row`; beginMoveRows
        // refuses a move onto itself. The rotate shifts the rows between down by one and keeps
        // their order.
        beginMoveRows({}, from, from, {}, row);
        std::rotate(m_rows.begin() + row, found, found + 1);
        endMoveRows();
        if (m_rows[target] != source) {
            m_rows[target] = source;
            Q_EMIT dataChanged(index(row), index(row));
        }
    }

    // Only a list with repeated ids leaves rows over; they go, so the rows always equal the sources.
    if (m_rows.size() > sources.size()) {
        beginRemoveRows({}, static_cast<int>(sources.size()), static_cast<int>(m_rows.size()) - 1);
        m_rows.resize(sources.size());
        endRemoveRows();
    }
}

} // namespace bridge
