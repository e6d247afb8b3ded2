#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace parvolan {

// The viewer's files as its pager reads them. A file that goes away or changes its name
// changes its own row only, so the pager keeps the page on screen, its place and the other
// pages as they were; a list that is simply handed over would be a reset, which remakes every
// page and sends the pager back to the first file.
class VelkViewerFiles : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void reset(const QStringList& files);
    void removeAt(int row);
    void replace(int row, const QString& path);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_files;
};

} // namespace parvolan
