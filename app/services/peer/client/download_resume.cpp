#include "app/services/peer/client/download_resume.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/peer/client/secure_peer_client.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

const QString kDownloadResumeTag = QStringLiteral("DownloadResume");

// lstat, so a link named like a leftover is never taken for one.
bool plainFile(const QString& path, struct stat& info) {
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool sameFacts(const DownloadResumeRecord& record, const ListedFile& listed, qint64 partSize) {
    if (record.device != listed.device || record.remotePath != listed.remotePath)
        return false;
    if (record.total < 0 || record.done > record.total || partSize < record.done)
        return false;
    if (listed.size && *listed.size != record.total)
        return false;
    return !(listed.modified.isValid() && record.modified.isValid() && listed.modified != record.modified);
}

} // namespace

QString resumeDeviceOf(const SecurePeerClient& client) {
    return client.peerId().value_or(QStringLiteral("fp:") + client.fingerprint());
}

// --- The record of a running download ------------------------------------------------------------

ResumeKeeper::ResumeKeeper(DownloadResumeRecord record, qint64 step)
    : m_record(std::move(record)),
      m_step(step),
      m_prefix(m_record.done) {}

void ResumeKeeper::wrote(qint64 offset, qint64 length) {
    if (offset <= m_prefix) {
        m_prefix = std::max(m_prefix, offset + length);
    } else {
        qint64& end = m_ahead[offset];
        end = std::max(end, offset + length);
    }
    while (!m_ahead.empty() && m_ahead.begin()->first <= m_prefix) {
        m_prefix = std::max(m_prefix, m_ahead.begin()->second);
        m_ahead.erase(m_ahead.begin());
    }
    if (m_prefix >= m_saved + m_step)
        save();
}

void ResumeKeeper::restart(qint64 total) {
    m_prefix = 0;
    m_ahead.clear();
    m_record.total = total;
    save();
}

void ResumeKeeper::setTotal(qint64 total) {
    if (m_record.total == total)
        return;
    m_record.total = total;
    save();
}

void ResumeKeeper::saveNow() {
    save();
}

void ResumeKeeper::save() {
    if (m_finished)
        return;
    m_saved = m_prefix;
    m_dirty = true;
    if (m_saving)
        return;
    m_saving = true;
    m_idle = toolkit::Completer<void>();
    startDetached(saveLoop(shared_from_this()), kDownloadResumeTag);
}

Task<void> ResumeKeeper::saveLoop(std::shared_ptr<ResumeKeeper> self) {
    while (self->m_dirty && !self->m_finished) {
        self->m_dirty = false;
        DownloadResumeRecord record = self->m_record;
        record.done = self->m_prefix;
        // A record that cannot be written only costs the resume after a crash.
        auto writing = [record] { return DownloadResumes::write(record); };
        const bool written = co_await inWorker(std::move(writing));
        Q_UNUSED(written);
    }
    self->m_saving = false;
    self->m_idle->complete();
}

Task<void> ResumeKeeper::finish() {
    m_finished = true;
    if (m_saving) {
        toolkit::Completer<void> idle = *m_idle;
        co_await idle;
    }
    auto removing = std::bind_front(&DownloadResumes::remove, m_record.finalPath);
    co_await inWorker(std::move(removing));
}

// --- Leftovers of an earlier run -----------------------------------------------------------------

LeftoverStart openLeftover(const QString& finalPath, const ListedFile& listed) {
    const QString partPath = finalPath + QStringLiteral(".part");
    // Nothing under the final name, or the empty claim an earlier version kept there.
    struct stat finalInfo {};
    const bool oldClaim = plainFile(finalPath, finalInfo) && finalInfo.st_size == 0;
    if (!oldClaim && ::lstat(QFile::encodeName(finalPath).constData(), &finalInfo) == 0)
        throwFileSystemError(EEXIST, finalPath);
    const int fd = ::open(QFile::encodeName(partPath).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwFileSystemError(errno, partPath);
    struct stat partInfo {};
    if (::fstat(fd, &partInfo) != 0 || !S_ISREG(partInfo.st_mode)) {
        ::close(fd);
        throwFileSystemError(EEXIST, partPath);
    }
    const std::optional<DownloadResumeRecord> record = DownloadResumes::read(finalPath);
    LeftoverStart start;
    start.fd = fd;
    start.oldClaim = oldClaim;
    if (record && sameFacts(*record, listed, qint64(partInfo.st_size))) {
        start.total = record->total;
        // At least the last byte is asked for again, so that an answer confirms the file.
        start.done = std::min(record->done, std::max<qint64>(record->total - 1, 0));
    }
    // What lies past the kept prefix may have holes: it is fetched again. Cut only when the part
    // is longer: ext4 takes any cut as a rewrite and writes the whole file out at its close.
    if (partInfo.st_size != off_t(start.done) && ::ftruncate(fd, off_t(start.done)) != 0) {
        const int error = errno;
        ::close(fd);
        throwFileSystemError(error, partPath);
    }
    return start;
}

std::optional<QString> findLeftover(const QString& destination, const QString& device, const QString& remotePath) {
    const QString folder = paths::normalised(destination);
    std::optional<DownloadResumeRecord> best;
    for (const DownloadResumeRecord& record : DownloadResumes::all()) {
        if (record.device != device || record.remotePath != remotePath ||
            paths::parentOf(record.finalPath) != folder || DownloadResumes::held(record.finalPath))
            continue;
        struct stat finalInfo {};
        struct stat partInfo {};
        const bool finalFree = ::lstat(QFile::encodeName(record.finalPath).constData(), &finalInfo) != 0 ||
                               (S_ISREG(finalInfo.st_mode) && finalInfo.st_size == 0);
        if (!finalFree || !plainFile(record.finalPath + QStringLiteral(".part"), partInfo)) {
            // Its files went (the sweep, or the user): the record has nothing left to resume.
            DownloadResumes::remove(record.finalPath);
            continue;
        }
        if (!best || record.done > best->done)
            best = record;
    }
    if (!best)
        return std::nullopt;
    return best->finalPath;
}

} // namespace parvolan
