#include "app/core/fs/claimed_name.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

bool isEmptyFile(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

} // namespace

int takeClaimedName(const QString& part, const QString& target) {
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    if (isEmptyFile(to) && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // The part's name now holds the claim (or what replaced it meanwhile, which a rename
        // would have replaced as well).
        struct stat left {};
        if (::lstat(from.constData(), &left) == 0 && S_ISREG(left.st_mode))
            ::unlink(from.constData());
        return 0;
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    return errno;
}

int renameNoReplace(const QString& part, const QString& target) {
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot rename without replacing: a hard link fails on a taken name too.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace parvolan
