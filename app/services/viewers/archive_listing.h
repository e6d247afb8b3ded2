#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

namespace parvolan {

// One entry as the archive stores it. Nothing is extracted: the name is data to show, never a
// path on this computer.
struct ArchiveEntry {
    // The full name inside the archive; folders usually end in "/".
    QString name;
    // Uncompressed size in bytes (0 when the archive does not say).
    qint64 size = 0;
    // False for folders.
    bool file = true;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

class ArchiveListingError : public std::runtime_error {
public:
    enum class Reason { tooLarge, unreadable };
    explicit ArchiveListingError(Reason reason)
        : std::runtime_error(message(reason).toStdString())
        , m_reason(reason) {}
    Reason reason() const { return m_reason; }
    // The sentence the archive page shows.
    static QString message(Reason reason);

private:
    Reason m_reason;
};

// Lists what a ZIP or tar archive (plain or compressed with gzip, bzip2 or xz) holds, in the
// archive's own order, at most kMaxEntries. A ZIP is read from its central directory, so a
// truncated one, whose directory is gone, is unreadable, and a large ZIP costs no more than its
// directory.
class ArchiveListing {
public:
    // The most that is read whole: a ZIP's central directory, or any other archive file, which
    // is read through to list it.
    static constexpr qint64 kMaxArchiveBytes = 52'428'800;
    static constexpr int kMaxEntries = 5000;
    // How far into its unpacked stream a tar is followed: a small compressed file can unpack
    // to far more than anyone waits for.
    static constexpr qint64 kMaxUnpackedBytes = qint64(1) << 30;

    // Lists `path` in a worker. Fails with ArchiveListingError.
    static Task<QList<ArchiveEntry>> list(QString path);
    // The worker's part of list.
    static QList<ArchiveEntry> listNow(const QString& path);
    // The listing of an archive already in memory.
    static QList<ArchiveEntry> listBytes(const QByteArray& bytes);
};

} // namespace parvolan
