/*
 * Keeps two things about downloads under way: a small JSON file on disk saying how far each got,
 * and an in-memory set of the final paths claimed right now. Both are keyed by the normalised
 * final path, so different spellings that normalise alike meet at one record and one claim.
 * Records outlive the process, while claims sit behind a single mutex and vanish with it. Reading
 * goes through one parser that answers nothing for a malformed record, so callers see damage as
 * absence. Writing a record does not check the claim; taking it first is up to the caller.
 */
#include "app/services/transfers/download_resumes.h"

#include "app/core/fs/config_service.h"
#include "app/core/fs/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>

#include <sys/stat.h>

namespace parvolan {

namespace {

const QString kSuffix = QStringLiteral(".json");

QMutex& heldLock() {
    static QMutex lock;
    return lock;
}

// Touch the returned set only with heldLock taken: QSet itself gives no protection between
// threads.
QSet<QString>& heldPaths() {
    static QSet<QString> paths;
    return paths;
}

// Made on demand and kept to this user: the records name the user's files.
QString folder() {
    const QString path = ConfigService::applicationSupportPath() + QStringLiteral("/downloads");
    // mkpath also answers true for a folder that already exists, so the mode is set again on every
    // call.
    if (QDir().mkpath(path))
        ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

// One file per final path, named by its hash so that any path makes a plain file name.
QString recordFile(const QString& finalPath) {
    const QByteArray key = QCryptographicHash::hash(paths::normalised(finalPath).toUtf8(), QCryptographicHash::Sha256);
    return folder() + QLatin1Char('/') + QString::fromLatin1(key.toHex()) + kSuffix;
}

// Broken text yields an empty object, whose values are all undefined, so the type checks below
// turn it away without a separate parse error.
std::optional<DownloadResumeRecord> parse(const QByteArray& text) {
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    const QJsonValue finalPath = o.value(QStringLiteral("finalPath"));
    const QJsonValue device = o.value(QStringLiteral("device"));
    const QJsonValue remotePath = o.value(QStringLiteral("remotePath"));
    const QJsonValue total = o.value(QStringLiteral("total"));
    const QJsonValue done = o.value(QStringLiteral("done"));
    if (!finalPath.isString() || !device.isString() || !remotePath.isString() || !total.isDouble() ||
        !done.isDouble() || done.toDouble() < 0)
        return std::nullopt;
    DownloadResumeRecord record;
    record.finalPath = finalPath.toString();
    record.device = device.toString();
    record.remotePath = remotePath.toString();
    record.total = qint64(total.toDouble());
    record.done = qint64(done.toDouble());
    // A missing or unreadable time becomes an invalid QDateTime, which the record uses for "none
    // given".
    record.modified = QDateTime::fromString(o.value(QStringLiteral("modified")).toString(), Qt::ISODateWithMs);
    // With total 100, done 120 is refused; with total -1 the size is unknown and done 120 stands.
    if (record.finalPath.isEmpty() || (record.total >= 0 && record.done > record.total))
        return std::nullopt;
    return record;
}

std::optional<DownloadResumeRecord> readFrom(const QString& file) {
    QFile in(file);
    // A record is a few hundred bytes; anything much larger is not one of ours.
    if (!in.open(QIODevice::ReadOnly) || in.size() > 64 * 1024)
        return std::nullopt;
    return parse(in.readAll());
}

} // namespace

bool DownloadResumes::write(const DownloadResumeRecord& record) {
    QJsonObject o{{QStringLiteral("finalPath"), paths::normalised(record.finalPath)},
                  {QStringLiteral("device"), record.device},
                  {QStringLiteral("remotePath"), record.remotePath},
                  {QStringLiteral("total"), double(record.total)},
                  {QStringLiteral("done"), double(record.done)}};
    if (record.modified.isValid())
        o.insert(QStringLiteral("modified"), record.modified.toUTC().toString(Qt::ISODateWithMs));
    const QString target = recordFile(record.finalPath);
    // The rename keeps a record whole; flushing it would cost a disk wait every few MiB.
    QTemporaryFile out(target + QStringLiteral(".XXXXXX"));
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // The flush hands Qt's buffer to the system before the rename; without it a short file could
    // take the target's name.
    if (!out.open() || out.write(text) != text.size() || !out.flush())
        return false;
    // rename(2) replaces an existing target in one step, where QFile::rename would refuse it.
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    // Set only now, so that the early returns above still delete the temporary file.
    out.setAutoRemove(false);
    return true;
}

std::optional<DownloadResumeRecord> DownloadResumes::read(const QString& finalPath) {
    std::optional<DownloadResumeRecord> record = readFrom(recordFile(finalPath));
    // The file name is only a hash, so the path stored inside decides whether the record belongs
    // to the caller.
    if (record && record->finalPath != paths::normalised(finalPath))
        return std::nullopt;
    return record;
}

void DownloadResumes::remove(const QString& finalPath) {
    QFile::remove(recordFile(finalPath));
}

QList<DownloadResumeRecord> DownloadResumes::all() {
    const QDir dir(folder());
    QList<DownloadResumeRecord> out;
    // Temporary files from write end in random characters after ".json", so this pattern passes
    // them over.
    for (const QString& name : dir.entryList({QLatin1Char('*') + kSuffix}, QDir::Files | QDir::NoSymLinks)) {
        if (std::optional<DownloadResumeRecord> record = readFrom(dir.filePath(name)))
            out.append(*record);
    }
    return out;
}

std::optional<qint64> DownloadResumes::ageOf(const QString& finalPath) {
    const QFileInfo info(recordFile(finalPath));
    if (!info.exists())
        return std::nullopt;
    // Negative when the file's time lies ahead of the clock.
    return info.lastModified().secsTo(QDateTime::currentDateTime());
}

bool DownloadResumes::hold(const QString& finalPath) {
    QMutexLocker locker(&heldLock());
    const QString key = paths::normalised(finalPath);
    // Claims are not counted: a caller that got false must not release, or it would drop the other
    // one's claim.
    if (heldPaths().contains(key))
        return false;
    heldPaths().insert(key);
    return true;
}

void DownloadResumes::release(const QString& finalPath) {
    QMutexLocker locker(&heldLock());
    heldPaths().remove(paths::normalised(finalPath));
}

bool DownloadResumes::held(const QString& finalPath) {
    QMutexLocker locker(&heldLock());
    return heldPaths().contains(paths::normalised(finalPath));
}

} // namespace parvolan
