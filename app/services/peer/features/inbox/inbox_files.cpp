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
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace {

constexpr int kTries = 21;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Creates the empty part file, which must not exist yet, marked as this program's; never follows
// a link.
void createPart(const QString& path) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Could not reserve the received file"), path, errno);
    markTransferPart(fd);
    ::close(fd);
}

} // namespace

QString reserveInboxFile(const QString& folder, const QString& name) {
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Could not create the received files folder"), folder);
    for (int attempt = 0;; ++attempt) {
        // A name is free while neither it nor its part exists, so the part alone holds it.
        const QString file = freeFileInNow(folder, name);
        if (QFileInfo(file).fileName().startsWith(QLatin1Char('.')))
            throw FileSystemException(QStringLiteral("Hidden files cannot be received"));
        TransfersHere::add(file);
        try {
            createPart(file + QStringLiteral(".part"));
        } catch (const FileSystemException&) {
            TransfersHere::remove(file);
            if (attempt + 1 >= kTries)
                throw;
            continue; // another writer took the name meanwhile: look again
        }
        return file;
    }
}

int openPartFile(const QString& partFile, qint64 offset) {
    const int fd = ::open(native(partFile).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Could not open the received file"), partFile, errno);
    // Cut only when the file is not as long as what counts: ext4 takes a cut of an empty file as a
    // rewrite and, on close, starts writing the whole file out, so a fresh file's close would
    // hold the sender's answer for as long as that takes.
    struct stat held {};
    const bool cut = ::fstat(fd, &held) != 0 || held.st_size != offset;
    if ((cut && ::ftruncate(fd, offset) != 0) || ::lseek(fd, offset, SEEK_SET) != offset) {
        const int failure = errno;
        ::close(fd);
        throw FileSystemException(QStringLiteral("Could not open the received file"), partFile, failure);
    }
    return fd;
}

QString completeInboxFile(const QString& file) {
    const QString part = file + QStringLiteral(".part");
    const QFileInfo wanted(file);
    QString target = file;
    for (int attempt = 0;; ++attempt) {
        int failure = renameNoReplace(part, target);
        // An empty file under the name (the placeholder an earlier version left for a part it
        // began) holds nothing to lose.
        struct stat there {};
        if (failure == EEXIST && ::lstat(native(target).constData(), &there) == 0 && S_ISREG(there.st_mode) &&
            there.st_size == 0)
            failure = takeClaimedName(part, target);
        if (failure == 0)
            break;
        if (failure != EEXIST || attempt + 1 >= kTries)
            throw FileSystemException(QStringLiteral("Could not save the received file"), target, failure);
        // Something else took the name while the file arrived: it keeps it, and the file
        // takes the next free one.
        target = freeFileInNow(wanted.path(), wanted.fileName());
    }
    TransfersHere::remove(file);
    return target;
}

void dropInboxFile(const QString& file) {
    ::unlink(native(file + QStringLiteral(".part")).constData());
    TransfersHere::remove(file);
}

} // namespace parvolan
