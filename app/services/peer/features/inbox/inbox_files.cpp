#include "app/services/peer/features/inbox/inbox_files.h"

#include "app/core/fs/claimed_name.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/files/free_file_name.h"
#include "app/services/transfers/abandoned_transfers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

constexpr int kTries = 21;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Creates an empty file that must not exist yet; never follows a link.
void createExclusive(const QString& path) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Could not reserve the received file"), path, errno);
    ::close(fd);
}

} // namespace

QString reserveInboxFile(const QString& folder, const QString& name) {
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Could not create the received files folder"), folder);
    for (int attempt = 0;; ++attempt) {
        const QString file = freeFileInNow(folder, name);
        if (QFileInfo(file).fileName().startsWith(QLatin1Char('.')))
            throw FileSystemException(QStringLiteral("Hidden files cannot be received"));
        try {
            createExclusive(file);
        } catch (const FileSystemException&) {
            if (attempt + 1 >= kTries)
                throw;
            continue; // another writer took the name meanwhile: look again
        }
        TransfersHere::add(file);
        try {
            createExclusive(file + QStringLiteral(".part"));
        } catch (const FileSystemException&) {
            TransfersHere::remove(file);
            ::unlink(native(file).constData());
            if (attempt + 1 >= kTries)
                throw;
            continue;
        }
        return file;
    }
}

int openPartFile(const QString& partFile, qint64 offset) {
    const int fd = ::open(native(partFile).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Could not open the received file"), partFile, errno);
    if (::ftruncate(fd, offset) != 0 || ::lseek(fd, offset, SEEK_SET) != offset) {
        const int failure = errno;
        ::close(fd);
        throw FileSystemException(QStringLiteral("Could not open the received file"), partFile, failure);
    }
    return fd;
}

void completeInboxFile(const QString& file) {
    const QString part = file + QStringLiteral(".part");
    // The reservation is ours and empty: replacing it loses nothing.
    if (const int failure = takeClaimedName(part, file)) {
        throw FileSystemException(QStringLiteral("Could not save the received file"), file, failure);
    }
    TransfersHere::remove(file);
}

void dropInboxFile(const QString& file) {
    ::unlink(native(file + QStringLiteral(".part")).constData());
    struct stat info {};
    if (::lstat(native(file).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        ::unlink(native(file).constData());
    TransfersHere::remove(file);
}

} // namespace parvolan
