#pragma once

#include "app/services/file_system_exception.h"

#include <QCoroTask>
#include <QString>

namespace parvolan {

// The root-confined local file service: every local file operation of the system goes
// through one of these, made over the storage root, and never leaves it.
class LocalFilesService {
public:
    explicit LocalFilesService(const QString& root);

    const QString& root() const { return m_root; }

    // The normalised absolute form of `path` when it lies in the root and no symbolic link
    // on the way leads out of it; `newPath` checks the parent of an item about to be made.
    // Throws FileSystemException.
    QCoro::Task<QString> checked(QString path, bool newPath = false) const;
    // The same check, for code already running in a worker.
    static QString checkedIn(const QString& root, const QString& path, bool newPath = false);

    // The trimmed name, or FileSystemException when it cannot name one item in a folder.
    static QString validName(const QString& name);

    // "1023 B", "1.5 KB", "1.0 MB", "5.0 GB": one decimal, a point, no grouping.
    static QString formatSize(qint64 bytes);

private:
    QString m_root;
};

} // namespace parvolan
