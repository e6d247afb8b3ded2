/*
 * Moves deleted items into a hidden folder below the storage root and puts them back on request.
 * Each trashed item is paired by an id with a small JSON record in the identity folder. Trashing
 * writes the record first and moves second, while restoring moves first and drops the record last,
 * so an interruption leaves a spare record rather than an item with no way back. Listing passes
 * over such spare records.
 */
#include "app/services/peer/features/files/peer_trash.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

const QString kTrashFolder = QStringLiteral(".ParvolanTrash");

// The pointer taken from this temporary is valid until the end of the calling expression, so use
// it within that expression.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Renames without ever replacing what is at `to`.
void moveNoReplace(const QString& from, const QString& to) {
    // The kernel checks and renames in one step, so an item that appears at the last moment is not
    // overwritten. The call then fails with EEXIST, which restore() looks for.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0)
        throwFileSystemError(errno, to);
}

bool anythingAt(const QString& path) {
    // exists() follows links and is false for a dangling one, which still occupies the name.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

TrashHoldsHidden::TrashHoldsHidden()
    : FileSystemException(PeerTrash::kHoldsHidden) {}

PeerTrash::PeerTrash(QString root, QString identityDir)
    : m_root(std::move(root))
    , m_identityDir(std::move(identityDir)) {}

QString PeerTrash::recordsFolder() const {
    return QDir(m_identityDir).filePath(QStringLiteral("trash-records"));
}

// Stops at the first hit. Links are reported but not entered, and QDir::System makes the walk list
// dangling ones too. "a/.git" gives true; a folder with just "a/._photo.jpg" gives false, as does
// an empty one.
bool PeerTrash::holdsUnlisted(const QString& folder) {
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        const QString name = info.fileName().trimmed();
        if (name == QLatin1String(".DS_Store") || name.startsWith(QLatin1String("._")))
            continue;
        if (info.isSymLink() || name.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}

void PeerTrash::trash(const QString& path, bool moved) const {
    const QFileInfo item(path);
    // Only a real folder is searched. A link to a folder is moved as a link, so what lies behind
    // it does not matter.
    if (!moved && item.isDir() && !item.isSymLink() && holdsUnlisted(path))
        throw TrashHoldsHidden();
    const QString bin = QDir(m_root).filePath(kTrashFolder);
    if (!QDir().mkpath(bin))
        throw FileSystemException(QStringLiteral("Could not create the trash"), bin);
    // Both sides are resolved: a trash folder that is a link out of the root is refused, while a
    // root that is itself reached through a link still matches.
    const std::optional<QString> realBin = paths::realPath(bin);
    const std::optional<QString> realRoot = paths::realPath(m_root);
    if (!realBin || !realRoot || !paths::isWithin(*realBin, *realRoot, paths::Root::excluded))
        throw FileSystemException(QStringLiteral("Could not create the trash"), bin);
    // The id keeps two trashed "a.txt" apart. restore() accepts 64 lower-case hexadecimal
    // characters, so the id must keep that form.
    const QString id = peerSecret();
    const QString destination = QDir(bin).filePath(id + QLatin1Char('-') + item.fileName());
    if (!QDir().mkpath(recordsFolder()))
        throw FileSystemException(QStringLiteral("Could not keep the trash record"), recordsFolder());
    const QString recordPath = QDir(recordsFolder()).filePath(id + QStringLiteral(".json"));
    const QJsonObject record{{QStringLiteral("source"), path}, {QStringLiteral("destination"), destination}};
    // QSaveFile puts the record in place at commit(), so a half-written one never appears under
    // this name.
    QSaveFile file(recordPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(record).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit())
        throw FileSystemException(QStringLiteral("Could not keep the trash record"), recordPath);
    try {
        moveNoReplace(path, destination);
    } catch (...) {
        QFile::remove(recordPath); // nothing moved: no record of it
        throw;
    }
}

QJsonArray PeerTrash::items(const std::optional<QStringList>& scope) const {
    QJsonArray out;
    const QDir records(recordsFolder());
    if (!records.exists())
        return out;
    for (const QFileInfo& entry : records.entryInfoList(QDir::Files)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Text that is not a JSON object reads as an empty one, so both paths come out empty and
        // the record is skipped.
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        const QString source = record.value(QStringLiteral("source")).toString();
        const QString destination = record.value(QStringLiteral("destination")).toString();
        if (source.isEmpty() || destination.isEmpty())
            continue;
        if (scope && !paths::isWithinAny(paths::normalised(source), *scope))
            continue;
        if (!anythingAt(destination))
            continue;
        // The record's file name without ".json" is the id. With the root "/data", the source
        // "/data/Pics/a.jpg" is listed as "/Pics/a.jpg".
        out.append(QJsonObject{{QStringLiteral("id"), entry.completeBaseName()},
                               {QStringLiteral("path"), QLatin1Char('/') + paths::relativePath(source, m_root)},
                               {QStringLiteral("name"), QFileInfo(source).fileName()}});
    }
    return out;
}

void PeerTrash::restore(const QString& id, const std::optional<QStringList>& scope) const {
    static const QRegularExpression idForm(QStringLiteral("^[a-f0-9]{64}$"));
    // The id becomes part of a file name, and this form keeps slashes and dots out of it.
    if (!idForm.match(id).hasMatch())
        throw PeerFormatException(QStringLiteral("Invalid trash id"));
    const QString recordPath = QDir(recordsFolder()).filePath(id + QStringLiteral(".json"));
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Invalid trash item"), recordPath, ENOENT);
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString source = paths::normalised(record.value(QStringLiteral("source")).toString());
    const QString destination = paths::normalised(record.value(QStringLiteral("destination")).toString());
    // The path is compared as written, then with its parent resolved, so a linked folder cannot
    // lead outside. The item itself is not resolved: it may be a link, and nothing is expected at
    // the source yet.
    const auto inside = [this](const QString& path) {
        return path.startsWith(QLatin1Char('/')) && paths::isWithin(path, m_root, paths::Root::excluded) &&
               paths::isWithin(paths::realPathOrAsWritten(paths::parentOf(path)), paths::realPathOrAsWritten(m_root));
    };
    if (!inside(destination) || !inside(source) || (scope && !paths::isWithinAny(source, *scope)))
        throw FileSystemException(QStringLiteral("Invalid trash item"));
    if (anythingAt(source))
        throw FileSystemException(QStringLiteral("Original location already contains an item with this name"));
    try {
        moveNoReplace(destination, source);
    } catch (const FileSystemException& e) {
        // Something took the place between the look and the move: it stays.
        if (e.osError() == EEXIST)
            throw FileSystemException(QStringLiteral("Original location already contains an item with this name"));
        throw;
    }
    // Reached only after the move; a failed restore keeps its record and can be tried again.
    QFile::remove(recordPath);
}

} // namespace parvolan
