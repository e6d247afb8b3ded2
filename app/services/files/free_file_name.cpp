/*
 * Finds a path nothing holds yet for a proposed name: the file search only looks, while the folder
 * search also creates what it returns. Both work on the name that validName returns, refuse a
 * leading dot, and try numbered candidates in rising order until one is free. The coroutines hand
 * these same blocking searches to a worker.
 */
#include "app/services/files/free_file_name.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/files/local_files_service.h"

#include <QDir>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

// lstat examines a link itself, so a dangling link also counts as existing.
bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool free(const QString& path) {
    return !exists(path) && !exists(path + QStringLiteral(".part"));
}

} // namespace

QString freeFileInNow(const QString& folder, const QString& name) {
    const QString clean = LocalFilesService::validName(name);
    if (clean.startsWith(QLatin1Char('.')))
        throw FileSystemException(QStringLiteral("Hidden names cannot be saved here"));
    const QDir dir(folder);
    const QString first = dir.filePath(clean);
    if (free(first))
        return first;
    // The last extension stays at the end: "report.tar.gz" becomes "report.tar (1).gz".
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    // A leading dot was refused above, so dot is -1 or at least 1: "notes" has no extension and
    // becomes "notes (1)".
    const QString base = dot > 0 ? clean.left(dot) : clean;
    const QString extension = dot > 0 ? clean.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = dir.filePath(base + QStringLiteral(" (%1)").arg(n) + extension);
        if (free(candidate))
            return candidate;
    }
}

Task<QString> freeFileIn(QString folder, QString name) {
    auto find = [folder, name] { return freeFileInNow(folder, name); };
    QString path = co_await inWorker(std::move(find));
    co_return path;
}

QString freeFolderInNow(const QString& parent, const QString& name) {
    const QString clean = LocalFilesService::validName(name);
    if (clean.startsWith(QLatin1Char('.')))
        throw FileSystemException(QStringLiteral("Hidden names cannot be saved here"));
    const QDir dir(parent);
    for (qint64 n = 0;; ++n) {
        const QString candidate = dir.filePath(n == 0 ? clean : clean + QStringLiteral(" (%1)").arg(n));
        if (exists(candidate))
            continue;
        // Made here and now, so that a second pull racing for the name finds it taken.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0755) == 0)
            return candidate;
        // EEXIST means the name was taken after the check above, so the loop moves on to the next
        // n. Another error, such as a missing parent, could recur for each n, so it ends the
        // search.
        if (errno != EEXIST)
            throw FileSystemException(QString::fromLocal8Bit(std::strerror(errno)), candidate, errno);
    }
}

Task<QString> freeFolderIn(QString parent, QString name) {
    auto make = [parent, name] { return freeFolderInNow(parent, name); };
    QString path = co_await inWorker(std::move(make));
    co_return path;
}

} // namespace parvolan
