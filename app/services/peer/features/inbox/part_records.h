#pragma once

// What this device keeps on disk of files half received, so that a sender can go on after this
// program was killed or stopped and started again. Each open resumable inbox part has one small
// record in a private folder; the bytes themselves stay in "<final path>.part". Every function
// here touches the disk: call them from a worker.

#include "app/services/peer/features/inbox/inbox_types.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace parvolan {

struct PartRecord {
    QString device;  // the sending device's id, as its session knows it
    QString part;    // the sender's part id
    QString grant;   // the id of the approved offer
    int index = -1;  // the file's position in the offer
    QString file;    // the final path; the bytes are in "<file>.part"
    QList<std::pair<int, InboxItem>> files; // the approved offer: position and item
    QList<std::pair<int, QString>> saved;   // files of the offer already complete: position and path
    QDateTime expires; // when the approval ends unless the file moves on
};

// A record kept at start: how many bytes its ".part" holds and when they last changed. A saved
// one's part is gone and its file stands whole at `file`: the run ended after the file took its
// name and before its offer let go of the note; `have` is then the file's size.
struct KeptPartRecord {
    PartRecord record;
    qint64 have = 0;
    QDateTime changed;
    bool saved = false;
};

class PartRecords {
public:
    // Records live in `folder`, made private (0700) on first write.
    explicit PartRecords(QString folder);

    const QString& folder() const { return m_folder; }

    // Writes the record aside and renames it over the old one, so a crash leaves either.
    // Throws FileSystemException.
    void write(const PartRecord& record) const;
    // Removes the record of the device's part, when there is one; never fails.
    void remove(const QString& device, const QString& part) const;

    // Reads every record whose file lies directly in `receivedFolder`. A record whose ".part"
    // changed less than `abandonedAfter` before `now` is answered, and so is one whose ".part" is
    // gone while its file stands whole (a plain file of the offered size) and changed as lately;
    // every other one is removed with the partial file it describes, as the sweep of abandoned
    // files would.
    QList<KeptPartRecord> load(const QString& receivedFolder, std::chrono::seconds abandonedAfter,
                               const QDateTime& now) const;

private:
    QString pathOf(const QString& device, const QString& part) const;

    QString m_folder;
};

} // namespace parvolan
