#include "app/services/space/space_cleaner.h"

#include "app/core/fs/paths.h"
#include "app/services/space/space_disk.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace parvolan {

namespace {

// Files this young may still be written by the running program.
constexpr qint64 kCacheGraceMs = 120'000;

QByteArray bytesOf(const QString& path) {
    return QFile::encodeName(path);
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QStringList entriesOf(const QByteArray& folder, int* error = nullptr) {
    return space_disk::entries(QFile::decodeName(folder), error);
}

// Deletes a folder and everything in it; links inside are removed, never followed. Gives the
// first error met (0 when all went).
int removeTree(const QString& folder) {
    int firstError = 0;
    int listError = 0;
    for (const QString& name : entriesOf(bytesOf(folder), &listError)) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info {};
        if (::lstat(bytesOf(path).constData(), &info) != 0) {
            firstError = firstError ? firstError : errno;
            continue;
        }
        const int error = S_ISDIR(info.st_mode) ? removeTree(path) : (::unlink(bytesOf(path).constData()) == 0 ? 0 : errno);
        firstError = firstError ? firstError : error;
    }
    if (listError)
        return listError;
    if (::rmdir(bytesOf(folder).constData()) != 0)
        return firstError ? firstError : errno;
    return firstError;
}

// Deletes what in an own cache folder is old enough; subfolders left empty go too. Links are
// deleted as links, never followed. Gives the bytes of the files deleted.
qint64 emptyFolder(const QString& folder, const QDateTime& now) {
    qint64 freed = 0;
    for (const QString& name : entriesOf(bytesOf(folder))) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info {};
        if (::lstat(bytesOf(path).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            freed += emptyFolder(path, now);
            if (entriesOf(bytesOf(path)).isEmpty())
                ::rmdir(bytesOf(path).constData());
            continue;
        }
        if (space_disk::modifiedOf(info).msecsTo(now) < kCacheGraceMs)
            continue;
        if (::unlink(bytesOf(path).constData()) == 0)
            freed += static_cast<qint64>(info.st_size);
    }
    return freed;
}

// An own cache folder is emptied only when it is a real folder of this user: a link or a folder
// someone else made in its place could steer the emptying to files that are not the cache's.
bool isPrivateFolder(const QString& folder) {
    struct stat info {};
    return ::lstat(bytesOf(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Whether the folder holding `path`, with every link resolved, lies within `realRoot`.
bool parentStaysWithin(const QString& path, const QString& realRoot) {
    const QString parent = paths::parentOf(path);
    const std::optional<QString> real = paths::realPath(parent);
    // A parent that does not exist leads nowhere; the item then counts as gone below.
    if (!real)
        return true;
    return paths::isWithin(*real, realRoot);
}

} // namespace

SpaceCleaned SpaceCleaner::deleteSync(const SpacePlan& plan, const QList<SpaceItem>& items, const QDateTime& now) {
    SpaceCleaned cleaned;
    const QString root = paths::normalisedAbsolute(plan.root);
    const QString realRoot = paths::realPath(root).value_or(root);
    const QSet<QString> keep = plan.keep();
    QStringList ownCaches;
    for (const QString& cache : plan.ownCaches)
        ownCaches.append(paths::normalisedAbsolute(cache));

    for (const SpaceItem& item : items) {
        const QString abs = paths::normalisedAbsolute(item.path);
        std::optional<QString> cache;
        for (const QString& own : std::as_const(ownCaches))
            if (paths::isWithin(abs, own))
                cache = own;
        if (cache) {
            // The own cache is held to its own real folder the way other items are held to the root.
            const std::optional<QString> realCache = paths::realPath(*cache);
            const bool inside = abs == *cache || (realCache && parentStaysWithin(abs, *realCache));
            if (!isPrivateFolder(*cache) || !inside) {
                cleaned.failed.insert(item.path, kLeadsOutside);
                continue;
            }
        } else if (!paths::isWithin(abs, root, paths::Root::excluded)) {
            cleaned.failed.insert(item.path, kOutside);
            continue;
        } else if (keep.contains(abs)) {
            cleaned.failed.insert(item.path, kMainFolder);
            continue;
        } else if (!parentStaysWithin(abs, realRoot)) {
            cleaned.failed.insert(item.path, kLeadsOutside);
            continue;
        }

        if (cache && abs == *cache) {
            cleaned.freed += emptyFolder(abs, now);
            cleaned.gone.insert(item.path);
            continue;
        }
        struct stat info {};
        int error = 0;
        if (::lstat(bytesOf(abs).constData(), &info) != 0) {
            error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        } else if (S_ISDIR(info.st_mode)) {
            error = removeTree(abs);
        } else if (::unlink(bytesOf(abs).constData()) != 0) {
            error = errno;
        }
        if (error) {
            cleaned.failed.insert(item.path, errorText(error));
            continue;
        }
        cleaned.freed += item.size;
        cleaned.gone.insert(item.path);
    }
    return cleaned;
}

} // namespace parvolan
