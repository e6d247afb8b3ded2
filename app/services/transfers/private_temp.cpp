/*
 * Picks the user's temporary folder, in the runtime directory when that is usable and otherwise
 * under the cache directory, and creates it on the way. Each folder handed out has passed through
 * makePrivate, which throws when it cannot be made or checked.
 */
#include "app/services/transfers/private_temp.h"

#include "app/core/fs/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

// Makes `path` a private folder of this user: created 0700 when missing; an existing one must
// be a real folder (not a link) owned by this user, and is narrowed to 0700.
void makePrivate(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // An existing entry is no error here; the checks below decide whether it may be used.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw FileSystemException(QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Checks and chmod go through this one descriptor, so they concern the same folder even if the
    // path is swapped meanwhile. O_NOFOLLOW guards only the last path component.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    const bool owned = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    // A folder of another user is not touched, and one found as 0755 is narrowed.
    const bool narrowed = owned && ((info.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!owned || !narrowed)
        throw FileSystemException(QStringLiteral("%1 is not a private folder of this user").arg(path));
}

} // namespace

QString PrivateTemp::folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir())
        return cacheFolder();
    const QString base = runtime + QStringLiteral("/parvolan");
    makePrivate(base);
    return base;
}

QString PrivateTemp::cacheFolder() {
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    // mkpath makes missing parents, which makePrivate's single mkdir cannot.
    if (!QDir().mkpath(cache + QStringLiteral("/parvolan")))
        throw FileSystemException(QStringLiteral("Cannot create %1/parvolan").arg(cache));
    makePrivate(cache + QStringLiteral("/parvolan"));
    const QString base = cache + QStringLiteral("/parvolan/tmp");
    makePrivate(base);
    return base;
}

// `name` should be one level, for the same reason.
QString PrivateTemp::subfolder(const QString& name) {
    const QString path = folder() + QLatin1Char('/') + name;
    makePrivate(path);
    return path;
}

} // namespace parvolan
