/*
 * Lists folders and reads entry status and times through plain POSIX calls, converting names
 * between QString and the file system's own bytes.
 */
#include "app/services/space/space_disk.h"

#include <QFile>

#include <dirent.h>

#include <cerrno>

namespace parvolan::space_disk {

QStringList entries(const QString& folder, int* error) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (error)
        *error = dir ? 0 : errno;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The cleaner recurses into the names it gets here; a dot-dot entry would lead it up into
        // the parent folder.
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

std::optional<struct stat> statusOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

QDateTime modifiedOf(const struct stat& status) {
    // Cut to whole milliseconds: 5 s and 999,999,999 ns give 5999.
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

} // namespace parvolan::space_disk
