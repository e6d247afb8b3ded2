/*
 * Writes a file by building its full content under a hidden temporary name in the target's folder,
 * then renaming it over the target. A failure up to and including the rename goes through one path
 * that reports it and removes the temporary file. The order matters: mode, bytes, flush, close,
 * rename, then a flush of the folder.
 */
#include "app/core/store/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

// Reads errno, so it has to run right after the failing call; callers build it as an argument,
// before `fail` closes or unlinks anything.
QString systemError(const char* step) {
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

// One write may take only part of the data, so the loop goes on from the first unwritten byte.
bool writeAll(int fd, const QByteArray& data) {
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

// Makes the rename itself durable: without it a power loss can bring back the old name.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString atomicTemporaryPrefix(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-");
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         const AtomicWriteOptions& options) {
    const auto fail = [&](const QString& why, const QByteArray& temporary, int fd) {
        if (error)
            *error = why;
        if (fd >= 0)
            ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return false;
    };

    // mkostemp replaces the XXXXXX in place, so afterwards `temporary` holds the real name that
    // the unlink and the rename need.
    QByteArray temporary = QFile::encodeName(atomicTemporaryPrefix(path)) + "XXXXXX";
    // mkstemp creates the file exclusively with mode 0600, so nobody can slip a link in its place.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError("create"), {}, -1);
    if (::fchmod(fd, options.mode) != 0)
        return fail(systemError("chmod"), temporary, fd);
    if (!writeAll(fd, data))
        return fail(systemError("write"), temporary, fd);
    // Flushed before the rename: otherwise a crash could leave the target's name on content that
    // never reached the disk.
    if (::fsync(fd) != 0)
        return fail(systemError("sync"), temporary, fd);
    // From here `fail` gets -1, because closing the same number twice could hit a descriptor
    // another thread has just opened.
    if (::close(fd) != 0)
        return fail(systemError("close"), temporary, -1);
    if (options.beforeRename)
        options.beforeRename();
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(systemError("rename"), temporary, -1);
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

} // namespace parvolan
