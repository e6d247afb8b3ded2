#include "app/services/transfers/abandoned_transfers.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/transfers/download_resumes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace parvolan {

namespace {

QMutex& hereLock() {
    static QMutex lock;
    return lock;
}

QSet<QString>& here() {
    static QSet<QString> paths;
    return paths;
}

// lstat, so a link named like a partial file is never taken for one.
bool plainFile(const QString& path, struct stat& info) {
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

const char kPartMark[] = "user.parvolan.part";

bool markedPart(const QString& path) {
    char value = 0;
    return ::lgetxattr(QFile::encodeName(path).constData(), kPartMark, &value, sizeof value) >= 0;
}

} // namespace

void markTransferPart(int fd) {
    const char value = '1';
    ::fsetxattr(fd, kPartMark, &value, sizeof value, 0);
}

void TransfersHere::add(const QString& path) {
    QMutexLocker locker(&hereLock());
    here().insert(paths::normalised(path));
}

void TransfersHere::remove(const QString& path) {
    QMutexLocker locker(&hereLock());
    here().remove(paths::normalised(path));
}

bool TransfersHere::contains(const QString& path) {
    QMutexLocker locker(&hereLock());
    return here().contains(paths::normalised(path));
}

bool dropAbandonedTransfer(const QString& finalPath, std::chrono::seconds abandonedAfter) {
    const QString target = paths::normalised(finalPath);
    if (TransfersHere::contains(target) || DownloadResumes::held(target))
        return false;
    const QString part = target + QStringLiteral(".part");
    struct stat targetInfo {};
    struct stat partInfo {};
    if (!plainFile(part, partInfo))
        return false;
    // Beside it an empty placeholder, or nothing when the part carries this program's mark.
    const bool placeholder = plainFile(target, targetInfo);
    if (placeholder ? targetInfo.st_size != 0 : (::lstat(QFile::encodeName(target).constData(), &targetInfo) == 0 ||
                                                 !markedPart(part)))
        return false;
    const qint64 idle = QDateTime::currentSecsSinceEpoch() - qint64(partInfo.st_mtime);
    if (idle < abandonedAfter.count())
        return false;
    // A download's resume record written within the same time says the part is still wanted.
    const std::optional<qint64> recordAge = DownloadResumes::ageOf(target);
    if (recordAge && *recordAge < abandonedAfter.count())
        return false;
    if (!QFile::remove(part))
        return false;
    DownloadResumes::remove(target);
    // A receive may have claimed the name while the part was removed: leave its file alone.
    if (placeholder && !TransfersHere::contains(target) && plainFile(target, targetInfo) && targetInfo.st_size == 0)
        QFile::remove(target);
    return true;
}

void sweepAbandonedTransfersIn(const QString& folder, std::chrono::seconds abandonedAfter) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.endsWith(QLatin1String(".part")) && name.size() > 5)
            dropAbandonedTransfer(dir.filePath(name.chopped(5)), abandonedAfter);
    }
}

Task<void> sweepAbandonedTransfers(QString folder, std::chrono::seconds abandonedAfter) {
    try {
        auto sweeping = std::bind_front(&sweepAbandonedTransfersIn, folder, abandonedAfter);
        co_await inWorker(std::move(sweeping));
    } catch (...) {
        // Leftovers stay until the next sweep; nothing else depends on this one.
        LoggingService::warning(QStringLiteral("Sweeping abandoned transfers in %1 failed").arg(folder),
                                QStringLiteral("AbandonedTransfers"), std::current_exception());
    }
}

} // namespace parvolan
