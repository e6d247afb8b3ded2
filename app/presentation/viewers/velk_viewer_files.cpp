/*
 * Keeps the list of paths behind the viewer's pager and announces each change as narrowly as it
 * can, so that views redo just the affected row unless the whole list is reset.
 */
#include "app/presentation/viewers/velk_viewer_files.h"

namespace parvolan {

void VelkViewerFiles::reset(const QStringList& files) {
    beginResetModel();
    m_files = files;
    endResetModel();
}

void VelkViewerFiles::removeAt(int row) {
    if (row < 0 || row >= m_files.size())
        return;
    // Views must hear of the removal before the list shrinks, and of its end afterwards.
    beginRemoveRows({}, row, row);
    m_files.removeAt(row);
    endRemoveRows();
}

void VelkViewerFiles::replace(int row, const QString& path) {
    if (row < 0 || row >= m_files.size() || m_files.at(row) == path)
        return;
    m_files[row] = path;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {PathRole});
}

// A flat list: rows have no children, so a valid parent gives 0.
int VelkViewerFiles::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_files.size()); }

QVariant VelkViewerFiles::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != PathRole)
        return {};
    return m_files.at(index.row());
}

QHash<int, QByteArray> VelkViewerFiles::roleNames() const { return {{PathRole, "filePath"}}; }

} // namespace parvolan
