#pragma once

#include "app/core/async/task.h"
#include "app/services/transfers/download_resumes.h"

#include "toolkit/completer.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// The other device as a resume record names it: its id from the pairing, else its certificate.
QString resumeDeviceOf(const SecurePeerClient& client);

// Keeps the resume record of one running download in step with its part file: follows which
// bytes were written (single reads write in order, stripes out of order) and writes the record
// in the background each time the written prefix grew by `step`, one write at a time.
class ResumeKeeper : public std::enable_shared_from_this<ResumeKeeper> {
public:
    static constexpr qint64 kStep = qint64(4) << 20;

    ResumeKeeper(DownloadResumeRecord record, qint64 step = kStep);

    // Bytes [offset, offset + length) of the part file are written.
    void wrote(qint64 offset, qint64 length);
    // The part file was cut to nothing: the prefix starts again.
    void restart(qint64 total);
    void setTotal(qint64 total);
    qint64 prefix() const { return m_prefix; }
    // Writes the record as it stands now (the first one, so a kill right away is found again).
    void saveNow();
    // Waits for a write in flight and removes the record: the download ended either way.
    Task<void> finish();

private:
    void save();
    static Task<void> saveLoop(std::shared_ptr<ResumeKeeper> self);

    DownloadResumeRecord m_record;
    qint64 m_step;
    qint64 m_prefix = 0;
    qint64 m_saved = -1;
    std::map<qint64, qint64> m_ahead; // written runs above the prefix: start → end (exclusive)
    bool m_saving = false;
    bool m_dirty = false;
    bool m_finished = false;
    std::optional<toolkit::Completer<void>> m_idle;
};

// The part file of a download the program left behind, opened to go on: `fd` open for
// writing, `done` the bytes kept (0 when it starts over) and `total` the file's length the
// record knew (-1 when it starts over).
struct LeftoverStart {
    int fd = -1;
    qint64 done = 0;
    qint64 total = -1;
    // The final name holds the empty claim an earlier version made while its download ran.
    bool oldClaim = false;
};

// What the listing says of the remote file now.
struct ListedFile {
    QString device;
    QString remotePath;
    std::optional<qint64> size;
    QDateTime modified;
};

// Opens the empty placeholder's part file of an earlier run for `finalPath`. The record must
// name the same device and remote path, the same size and time when both are known, and the
// part file must hold at least its `done` bytes; otherwise the part is cut to nothing and the
// download starts over in the same place. Fails like a claim when the placeholder is not an
// empty file or the part is no plain file. File work: call it from a worker.
LeftoverStart openLeftover(const QString& finalPath, const ListedFile& listed);

// The final path of a download left behind for the same device and remote file into
// `destination`: an empty placeholder with its part file, a record, and no download of this
// process holding it. The one with the most bytes kept wins. File work: call it from a worker.
std::optional<QString> findLeftover(const QString& destination, const QString& device, const QString& remotePath);

} // namespace parvolan
