#include "app/services/files/local_item_moves.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/files/local_files_changes.h"
#include "app/services/files/local_files_service.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace parvolan::itemmoves {

namespace {

const QString kInsideItself = QStringLiteral("A folder can\u2019t go inside itself");
const QString kSomethingElse = QStringLiteral("Something else is there now");
const QString kDestinationTaken = QStringLiteral("Destination already has an item with this name");

// How often a copy picks another free name when each one it chose was taken before it could
// claim it.
constexpr int kAttempts = 100;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

bool anythingAt(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

// The two paths name one item: equal but for letter case, and one inode (a volume that ignores
// case). An error while asking means not.
bool sameItem(const QString& a, const QString& b) {
    if (a.toLower() != b.toLower())
        return false;
    struct stat first {};
    struct stat second {};
    return ::lstat(encoded(a).constData(), &first) == 0 && ::lstat(encoded(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void rename(const QString& from, const QString& to) {
    if (!localchanges::placeNoReplace(from, to, true))
        throw FileSystemException(kSomethingElse, to, EEXIST);
}

// An item restored from the desktop Trash leaves its note ("info/<name>.trashinfo") behind;
// without the item, file managers would list a ghost in the Trash.
void dropTrashNote(const QString& inTrash) {
    const QString folder = paths::parentOf(inTrash);
    if (paths::lastStep(folder) != QLatin1String("files"))
        return;
    const QString note = paths::parentOf(folder) + QStringLiteral("/info/") + paths::lastStep(inTrash) + QStringLiteral(".trashinfo");
    ::unlink(encoded(note).constData());
}

} // namespace

bool intoItself(const QString& source, const QString& destination) {
    const QString from = paths::normalisedAbsolute(source);
    const QString to = paths::normalisedAbsolute(destination);
    if (paths::isWithin(to, from))
        return true;
    const std::optional<QString> realFrom = paths::realPath(from);
    const std::optional<QString> realTo = paths::realPath(to);
    return realFrom && realTo && paths::isWithin(*realTo, *realFrom);
}

QString copyIn(const QString& root, const QString& source, const QString& destination) {
    if (intoItself(source, destination))
        throw FileSystemException(kInsideItself, source);
    const QString folder = LocalFilesService::checkedIn(root, destination);
    const QString name = paths::lastStep(paths::normalisedAbsolute(source));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString target = LocalFilesService::unusedName(folder, name);
        LocalFilesService::checkedIn(root, target, true);
        // Something that appeared under the chosen name a moment ago is never replaced.
        if (localchanges::placeNoReplace(source, target, false))
            return target;
    }
    throw FileSystemException(kDestinationTaken, folder, EEXIST);
}

void moveBack(const QString& root, const QString& current, const QString& former, bool fromOutside) {
    if (fromOutside)
        LocalFilesService::checkedIn(root, former, true);
    else
        LocalFilesService::checkedIn(root, current);
    if (!anythingAt(former)) {
        rename(current, former);
        if (fromOutside)
            dropTrashNote(current);
        return;
    }
    if (!sameItem(current, former))
        throw FileSystemException(kSomethingElse, former, EEXIST);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const QString temporary =
        paths::parentOf(current) + QStringLiteral("/.") + paths::lastStep(current) + QLatin1Char('.') + QString::number(micros);
    rename(current, temporary);
    try {
        rename(temporary, former);
    } catch (const FileSystemException&) {
        // The item keeps the name it had before the undo.
        localchanges::placeNoReplace(temporary, current, true);
        throw;
    }
}

void makeFolders(const QString& root, const QString& folder) {
    const QString wanted = paths::normalisedAbsolute(folder);
    if (!paths::isWithin(wanted, root))
        throw FileSystemException(QStringLiteral("This location is outside your storage"), wanted);
    // The nearest folder that exists is checked first, so that a link on the way cannot make
    // the new folders land outside the storage.
    QString existing = wanted;
    while (!anythingAt(existing) && existing != root)
        existing = paths::parentOf(existing);
    LocalFilesService::checkedIn(root, existing);
    if (!QDir().mkpath(wanted))
        throw FileSystemException(QStringLiteral("Could not create the folder"), wanted);
    LocalFilesService::checkedIn(root, wanted);
}

} // namespace parvolan::itemmoves
