#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// What a download from another device leaves behind so that a run of the program that was
// killed midway can go on where the bytes on disk end. `done` is the length of the part file's
// prefix known written; bytes beyond it may be holes.
struct DownloadResumeRecord {
    QString finalPath; // normalised; the part file is "<finalPath>.part"
    QString device;
    QString remotePath;
    qint64 total = -1;  // -1 while unknown
    QDateTime modified; // the remote file's time as listed; invalid when none was given
    qint64 done = 0;
};

// The resume records of this user, one small JSON file each in a private folder of the
// application's own data, and the downloads of this process that hold their final paths now.
// File work (everything but hold/release/held): call it from a worker.
class DownloadResumes {
public:
    // Replaces the record of `record.finalPath` through a temporary file and a rename, so a
    // crash leaves the old record or the new one. No flush to the disk: a killed process keeps
    // what it wrote in the page cache, and the part file is not flushed either. Answers false
    // when it could not be written.
    static bool write(const DownloadResumeRecord& record);
    static std::optional<DownloadResumeRecord> read(const QString& finalPath);
    static void remove(const QString& finalPath);
    static QList<DownloadResumeRecord> all();
    // Seconds since the record of `finalPath` was last written, or none without one.
    static std::optional<qint64> ageOf(const QString& finalPath);

    // A running download's claim on its final path; false when another one holds it.
    static bool hold(const QString& finalPath);
    static void release(const QString& finalPath);
    static bool held(const QString& finalPath);
};

} // namespace parvolan
