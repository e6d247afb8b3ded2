/*
 * Keeps one small JSON file for each half-received inbox file and sorts out at start which of them
 * can still go on. Writing replaces a record whole; loading checks its fields again and then
 * compares it with what really lies on disk, since the record holds no byte count. The name of a
 * record is computed from device and part id, so writing, removing and loading find the same file
 * without an index. Age is judged by the data file's modification time, while the stored expiry is
 * only handed back to the caller.
 */
#include "app/services/peer/features/inbox/part_records.h"

#include "app/core/fs/file_system_exception.h"
#include "app/services/transfers/abandoned_transfers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace parvolan {

namespace {

constexpr qint64 kRecordLimit = 1 << 20; // an offer of 500 long names stays far below

// The keys here must stay the same as those fromJson reads; a renamed key makes older records fail
// its checks or lose a value. Positions are written out with each entry, so the lists need not
// start at 0 or be without gaps.
QJsonObject toJson(const PartRecord& record) {
    QJsonArray files;
    for (const auto& [position, item] : record.files)
        files.append(QJsonObject{{QStringLiteral("i"), position},
                                 {QStringLiteral("name"), item.name},
                                 {QStringLiteral("size"), item.size}});
    QJsonArray saved;
    for (const auto& [position, path] : record.saved)
        saved.append(QJsonObject{{QStringLiteral("i"), position}, {QStringLiteral("file"), path}});
    return {{QStringLiteral("device"), record.device},
            {QStringLiteral("part"), record.part},
            {QStringLiteral("grant"), record.grant},
            {QStringLiteral("index"), record.index},
            {QStringLiteral("file"), record.file},
            {QStringLiteral("files"), files},
            {QStringLiteral("saved"), saved},
            {QStringLiteral("expires"), record.expires.toMSecsSinceEpoch()}};
}

// Missing numbers become -1 so that they fail the checks instead of passing as position 0 or an
// empty file. One bad entry refuses the whole record.
std::optional<PartRecord> fromJson(const QJsonObject& json) {
    PartRecord record;
    record.device = json.value(QStringLiteral("device")).toString();
    record.part = json.value(QStringLiteral("part")).toString();
    record.grant = json.value(QStringLiteral("grant")).toString();
    record.index = json.value(QStringLiteral("index")).toInt(-1);
    record.file = json.value(QStringLiteral("file")).toString();
    // Numbers are read as doubles, which hold whole numbers exactly up to 2^53, far beyond present
    // times in milliseconds.
    record.expires = QDateTime::fromMSecsSinceEpoch(qint64(json.value(QStringLiteral("expires")).toDouble()), Qt::UTC);
    bool holdsIndex = false;
    for (const QJsonValue& value : json.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        const int position = entry.value(QStringLiteral("i")).toInt(-1);
        const InboxItem item{entry.value(QStringLiteral("name")).toString(),
                             qint64(entry.value(QStringLiteral("size")).toDouble(-1))};
        if (position < 0 || item.size < 0 || !inboxNameOk(item.name))
            return std::nullopt;
        // The record's own file must be among the offered ones. A missing index stays -1 and can
        // match no entry, as negative positions were refused just above.
        holdsIndex = holdsIndex || position == record.index;
        record.files.append({position, item});
    }
    for (const QJsonValue& value : json.value(QStringLiteral("saved")).toArray()) {
        const QJsonObject entry = value.toObject();
        const int position = entry.value(QStringLiteral("i")).toInt(-1);
        const QString path = entry.value(QStringLiteral("file")).toString();
        // Needs the offered files read first. With files 0, 1 and 2 offered and index 1, only 0
        // and 2 can be listed as saved, because 1 is the one still being received.
        const bool offered = std::any_of(record.files.cbegin(), record.files.cend(),
                                         [position](const auto& file) { return file.first == position; });
        if (!offered || position == record.index || !QDir::isAbsolutePath(path))
            return std::nullopt;
        record.saved.append({position, path});
    }
    if (record.device.isEmpty() || !isBondId(record.part) || record.grant.isEmpty() || !holdsIndex ||
        record.file.isEmpty() || !QDir::isAbsolutePath(record.file))
        return std::nullopt;
    return record;
}

// The record as saved when its part took the file's name whole (a plain file, never a link, of
// the offered size) and that happened less than `abandonedAfter` before `now`: its offer still
// counts the file, for as long as a part would be kept.
std::optional<KeptPartRecord> savedRecord(const PartRecord& record, const QDateTime& now,
                                          std::chrono::seconds abandonedAfter) {
    const auto item = std::find_if(record.files.cbegin(), record.files.cend(),
                                   [&record](const auto& entry) { return entry.first == record.index; });
    struct stat whole {};
    // The order matters: the item is tested before it is used, and `whole` is read only after
    // lstat has filled it.
    if (item == record.files.cend() || ::lstat(QFile::encodeName(record.file).constData(), &whole) != 0 ||
        !S_ISREG(whole.st_mode) || qint64(whole.st_size) != item->second.size)
        return std::nullopt;
    const QDateTime changed = QDateTime::fromSecsSinceEpoch(whole.st_mtime, Qt::UTC);
    // A file exactly `abandonedAfter` old is already too old: with 3600 seconds, 3599 still counts
    // and 3600 does not. A time in the future gives a negative age and counts as recent.
    if (changed.secsTo(now) >= abandonedAfter.count())
        return std::nullopt;
    return KeptPartRecord{record, qint64(whole.st_size), changed, true};
}

// Makes the folder when missing and keeps it to this user alone.
void makePrivateFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Could not create the folder of half-received files"), folder);
    // mkpath also succeeds for a folder that already exists and leaves its mode alone, so the mode
    // is set again at each write.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        throw FileSystemException(QStringLiteral("Could not keep the folder of half-received files private"), folder,
                                  errno);
}

} // namespace

PartRecords::PartRecords(QString folder)
    : m_folder(std::move(folder)) {}

QString PartRecords::pathOf(const QString& device, const QString& part) const {
    // The device id comes from the other device: only its digest becomes part of a name.
    const QByteArray digest =
        QCryptographicHash::hash((device + QLatin1Char(':') + part).toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + QLatin1Char('/') + QString::fromLatin1(digest.left(32)) + QStringLiteral(".json");
}

void PartRecords::write(const PartRecord& record) const {
    makePrivateFolder(m_folder);
    const QString path = pathOf(record.device, record.part);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Could not keep a note of a half-received file"), path);
    // Set before the content goes in, so the local paths and the grant are not readable by other
    // users meanwhile.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(toJson(record)).toJson(QJsonDocument::Compact));
    // A failed write above also makes commit fail, which is why its result is not checked there.
    // The old record then stays as it was.
    if (!file.commit())
        throw FileSystemException(QStringLiteral("Could not keep a note of a half-received file"), path);
}

void PartRecords::remove(const QString& device, const QString& part) const {
    QFile::remove(pathOf(device, part));
}

QList<KeptPartRecord> PartRecords::load(const QString& receivedFolder, std::chrono::seconds abandonedAfter,
                                        const QDateTime& now) const {
    QList<KeptPartRecord> kept;
    const QDir dir(m_folder);
    // Made absolute and cleaned because it is compared as text further down: "/data/in/../inbox/"
    // becomes "/data/inbox". Links are not resolved.
    const QString received = QDir::cleanPath(QDir(receivedFolder).absolutePath());
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // The size is tested before opening, so an oversized file is never read into memory.
        if (file.size() > kRecordLimit || !file.open(QIODevice::ReadOnly)) {
            QFile::remove(path);
            continue;
        }
        const std::optional<PartRecord> record = fromJson(QJsonDocument::fromJson(file.readAll()).object());
        file.close();
        // A record must lie under the name its own content gives, or `remove` would later miss it
        // and a copy would list the same part twice. The paths are compared as text, so the folder
        // must be given without a trailing slash.
        if (!record || pathOf(record->device, record->part) != path) {
            QFile::remove(path);
            continue;
        }
        // Another received folder's record (another profile) is left to its own run.
        if (QFileInfo(record->file).absolutePath() != received)
            continue;
        struct stat info {};
        const QString partFile = record->file + QStringLiteral(".part");
        const bool present = ::lstat(QFile::encodeName(partFile).constData(), &info) == 0 && S_ISREG(info.st_mode);
        const QDateTime changed = present ? QDateTime::fromSecsSinceEpoch(info.st_mtime, Qt::UTC) : QDateTime();
        // A file whole under its final name is considered only when the ".part" is gone; while a
        // ".part" exists, that one decides.
        if (!present) {
            if (const std::optional<KeptPartRecord> saved = savedRecord(*record, now, abandonedAfter)) {
                kept.append(*saved);
                continue;
            }
        }
        // Without a ".part", `changed` is not a valid time; testing `present` first keeps it from
        // being used.
        if (!present || changed.secsTo(now) >= abandonedAfter.count()) {
            QFile::remove(path);
            if (present)
                dropAbandonedTransfer(record->file, abandonedAfter);
            continue;
        }
        // The byte count is the ".part" file's real length, so a resume starts where the data
        // ends.
        kept.append({*record, qint64(info.st_size), changed});
    }
    return kept;
}

} // namespace parvolan
