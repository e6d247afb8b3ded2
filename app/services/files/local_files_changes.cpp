// The changing side of the local file service: new folders and text files, renames, moves and
// copies under free names, the desktop Trash through the host, and the application's own trash.
// The disk work of every operation, the path checks included, runs in a worker; the local-change
// hook is called on the interface loop.
#include "app/services/files/local_files_changes.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/local_item_moves.h"

#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/fs/permission_service.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace parvolan {

namespace {

const QString kLocalFilesChangesTag = QStringLiteral("LocalFiles");
const QString kSetAsChannel = QStringLiteral("parvolan/set_as");
const QString kTrashMethod = QStringLiteral("trash");
const QString kRecordsFolder = QStringLiteral(".ParvolanTrash/.records");

const QString kNameTaken = QStringLiteral("An item with this name already exists");
const QString kRootRename = QStringLiteral("Storage cannot be renamed");
const QString kInsideItself = QStringLiteral("Choose a destination outside this folder");
const QString kDestinationTaken = QStringLiteral("Destination already has an item with this name");
const QString kRootTrash = QStringLiteral("Storage cannot be deleted");
const QString kTrashFailed = QStringLiteral("Could not move this to the Trash");
const QString kDeleteFailed = QStringLiteral("Could not delete everything in this folder");
const QString kInvalidTrashItem = QStringLiteral("Invalid trash item");
const QString kSourceTaken = QStringLiteral("A file already exists at the original location");

// How often `place` picks another free name when each one it chose was taken by someone else
// before it could claim it. Only a folder filling up as fast as we look ever needs more than one.
constexpr int kPlaceAttempts = 100;

// --- The hook and the test seam ------------------------------------------------------------------

std::mutex hookMutex;
// Each watcher's hook, held weakly: a watcher whose token is dropped is skipped and pruned.
std::vector<std::weak_ptr<LocalFilesService::LocalChangeHook>> changeHooks;

std::mutex seamMutex;
localchanges::TargetSeam targetSeam;

void notifyChange(const std::optional<QString>& gone, const std::optional<QString>& now = std::nullopt) {
    std::vector<std::shared_ptr<LocalFilesService::LocalChangeHook>> hooks;
    {
        std::lock_guard lock(hookMutex);
        std::erase_if(changeHooks, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : changeHooks)
            if (auto hook = weak.lock())
                hooks.push_back(std::move(hook));
    }
    // Called outside the lock: a hook may start or stop watching itself.
    const LocalFilesService::LocalChange change{gone, gone ? now : std::nullopt};
    for (const auto& hook : hooks)
        (*hook)(change);
}

void beforeTarget(const QString& from, const QString& to) {
    localchanges::TargetSeam seam;
    {
        std::lock_guard lock(seamMutex);
        seam = targetSeam;
    }
    if (seam)
        seam(from, to);
}

// --- Small file-system helpers ----------------------------------------------------------------

// The error of the system call that just failed; errno is read before anything else runs.
[[noreturn]] void throwLastError(const QString& path) {
    throwFileSystemError(errno, path);
}

[[noreturn]] void throwLastError(const QByteArray& path) {
    const int error = errno;
    throwFileSystemError(error, QFile::decodeName(path));
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

bool existsFollowingLinks(const QString& path) {
    struct stat info {};
    return ::stat(encoded(path).constData(), &info) == 0;
}

// Anything at all under that name, a dangling link included.
bool anythingAt(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Gives the new path to a plain rename only once it is ours: an empty placeholder made
// exclusively, then renamed over. Used where the file system cannot refuse an existing target
// itself, so that whatever appears under the name is never replaced.
int claimThenRename(const QByteArray& from, const QByteArray& to, bool folder) {
    if (folder) {
        if (::mkdir(to.constData(), 0700) != 0)
            return errno;
    } else {
        const int placeholder = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (placeholder < 0)
            return errno;
        ::close(placeholder);
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    const int error = errno;
    if (folder)
        ::rmdir(to.constData());
    else
        ::unlink(to.constData());
    return error;
}

// Renames `from` to `to` unless something is already there (EEXIST then); 0 or the error.
// A plain rename would silently replace an item that appeared at `to` after it was checked.
int moveNoReplace(const QString& from, const QString& to) {
    beforeTarget(from, to);
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // This file system cannot refuse an existing target on a rename (or the move itself is
    // invalid, which the fallbacks report again).
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        return errno;
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder) {
        if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), 0) == 0) {
            if (::unlink(source.constData()) == 0)
                return 0;
            const int unlinkError = errno;
            ::unlink(target.constData());
            return unlinkError;
        }
        const int linkError = errno;
        if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK)
            return linkError;
    }
    return claimThenRename(source, target, folder);
}

// Copies the file `from` to the new file `to`, which is made exclusively: an item that is
// already at `to` answers EEXIST and stays as it is. A failed copy leaves no partial file.
int copyFile(const QByteArray& from, const QByteArray& to) {
    // Non-blocking, so a named pipe answers at once instead of waiting for a writer forever.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        return errno;
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = filecopy::copyContents(in, out);
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    if (error != 0)
        ::unlink(to.constData());
    return error;
}

struct ItemId {
    dev_t device;
    ino_t inode;
};

// Copies the children of the folder `from` into the existing folder `to`: links are skipped,
// folders copied recursively, everything else as a file. The first error stops the copy and is
// raised; what was copied stays. `copy` is the top folder being made, never copied into
// itself when the destination lies inside the source through a link.
void copyChildren(const QByteArray& from, const QByteArray& to, const ItemId& copy) {
    DIR* folder = ::opendir(from.constData());
    if (!folder)
        throwLastError(from);
    std::vector<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(folder);
    if (listError != 0)
        throwFileSystemError(listError, QFile::decodeName(from));

    for (const QByteArray& name : names) {
        const QByteArray child = from + '/' + name;
        const QByteArray target = to + '/' + name;
        struct stat info {};
        if (::lstat(child.constData(), &info) != 0)
            throwLastError(child);
        if (S_ISLNK(info.st_mode))
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (info.st_dev == copy.device && info.st_ino == copy.inode)
                continue;
            if (::mkdir(target.constData(), 0777) != 0)
                throwLastError(target);
            copyChildren(child, target, copy);
            continue;
        }
        if (const int error = copyFile(child, target))
            throwFileSystemError(error, QFile::decodeName(target));
    }
}

enum class Placed { done, targetTaken };

// Moves or copies the item `from` to `to`. Something already at `to`, even one that appeared
// a moment ago, is never replaced: the answer is then targetTaken. Other errors are raised.
Placed moveOrCopy(const QString& from, const QString& to, bool move) {
    if (move) {
        const int error = moveNoReplace(from, to);
        if (error == EEXIST)
            return Placed::targetTaken;
        if (error != 0)
            throwFileSystemError(error, from);
        return Placed::done;
    }
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    // Following a link here: a link given as the item copies what it leads to.
    struct stat info {};
    if (::stat(source.constData(), &info) != 0)
        throwLastError(from);
    beforeTarget(from, to);
    if (!S_ISDIR(info.st_mode)) {
        const int error = copyFile(source, target);
        if (error == EEXIST)
            return Placed::targetTaken;
        if (error != 0)
            throwFileSystemError(error, to);
        return Placed::done;
    }
    if (::mkdir(target.constData(), 0777) != 0) {
        if (errno == EEXIST)
            return Placed::targetTaken;
        throwLastError(to);
    }
    struct stat made {};
    if (::stat(target.constData(), &made) != 0)
        throwLastError(to);
    copyChildren(source, target, ItemId{made.st_dev, made.st_ino});
    return Placed::done;
}

// The free path for `name` in `folder` by the free-name rule, asking `taken` about each
// candidate in turn.
QString freeName(const QString& folder, const QString& name, bool copy, const std::function<bool(const QString&)>& taken) {
    // A leading dot starts a hidden name, not an extension: ".profile" has none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    if (!copy) {
        const QString plain = joined(folder, name);
        if (!taken(plain))
            return plain;
    }
    const QString base = copy ? stem + QStringLiteral(" copy") : stem;
    if (copy) {
        const QString first = joined(folder, base + extension);
        if (!taken(first))
            return first;
    }
    for (int n = 2;; ++n) {
        const QString candidate = joined(folder, base + QLatin1Char(' ') + QString::number(n) + extension);
        if (!taken(candidate))
            return candidate;
    }
}

// Refuses a move or copy of the root, of an item into itself or into a folder inside it.
void refuseInsideItself(const QString& root, const QString& item, const QString& destination) {
    if (item == root || paths::isWithin(destination, item))
        throw FileSystemException(kInsideItself);
}

// --- The own trash's records ---------------------------------------------------------------------

struct TrashRecord {
    QString target;
    QString source;
};

// The record's "target" and "source", or nothing when the text is not such a record.
std::optional<TrashRecord> parseRecord(const QByteArray& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue target = object.value(QLatin1String("target"));
    const QJsonValue source = object.value(QLatin1String("source"));
    if (!target.isString() || !source.isString())
        return std::nullopt;
    return TrashRecord{target.toString(), source.toString()};
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(file.errorString(), path);
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemException(file.errorString(), path);
    return text;
}

struct TrashListing {
    QVariantList items;
    QStringList skipped; // "<record>: <reason>", logged by the caller
};

// The items of the own trash. One record that cannot be read, is not a record or points
// outside the storage is left out rather than hiding every other item with it.
TrashListing readTrashRecords(const QString& root) {
    TrashListing listing;
    const QString records = joined(root, kRecordsFolder);
    if (!existsFollowingLinks(records))
        return listing;
    const QString folder = LocalFilesService::checkedIn(root, records);
    DIR* directory = ::opendir(encoded(folder).constData());
    if (!directory)
        throwLastError(folder);
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        names << QFile::decodeName(entry->d_name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(directory);
    if (listError != 0)
        throwFileSystemError(listError, folder);

    for (const QString& name : std::as_const(names)) {
        const QString path = joined(folder, name);
        struct stat info {};
        if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        try {
            const std::optional<TrashRecord> record = parseRecord(readWhole(path));
            if (!record) {
                listing.skipped << name + QStringLiteral(": not a trash record");
                continue;
            }
            LocalFilesService::checkedIn(root, record->target);
            QString id = name;
            if (id.endsWith(QLatin1String(".json")))
                id.chop(5);
            listing.items << QVariantMap{
                {QStringLiteral("id"), id},
                {QStringLiteral("name"), paths::lastName(record->source)},
                {QStringLiteral("path"), record->source},
            };
        } catch (const FileSystemException& e) {
            listing.skipped << name + QStringLiteral(": ") + e.message();
        }
    }
    return listing;
}

QVariant trashArguments(const QString& path) {
    return QVariantMap{{QStringLiteral("path"), path}};
}

bool isDecimalId(const QString& id) {
    if (id.isEmpty())
        return false;
    for (const QChar c : id) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// --- The disk work of each operation, run in workers ----------------------------------------------

// False when something already holds the name.
bool makeFolder(const QString& folder) {
    if (existsFollowingLinks(folder))
        return false;
    if (::mkdir(encoded(folder).constData(), 0777) != 0) {
        // A dangling link under the name, or a folder made a moment ago.
        if (errno == EEXIST)
            return false;
        throwLastError(folder);
    }
    return true;
}

void writeNewTextFile(const QString& file, const QByteArray& bytes) {
    const int out = ::open(encoded(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        throw FileSystemException(kNameTaken, file, error);
    }
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(out, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(out);
            throwFileSystemError(error, file);
        }
        written += n;
    }
    if (::close(out) != 0)
        throwLastError(file);
}

// Renames `item` to `target` in the same folder; false when the name belongs to another item.
bool renameItem(const QString& item, const QString& target) {
    if (!anythingAt(target)) {
        const int error = moveNoReplace(item, target);
        if (error == EEXIST)
            return false;
        if (error != 0)
            throwFileSystemError(error, item);
        return true;
    }
    // The name may be this very item seen through a file system that ignores letter case:
    // a direct rename would then do nothing, so the item goes through a temporary name.
    struct stat itemInfo {};
    struct stat targetInfo {};
    const bool sameItem = item.toLower() == target.toLower() &&
                          ::lstat(encoded(item).constData(), &itemInfo) == 0 &&
                          ::lstat(encoded(target).constData(), &targetInfo) == 0 &&
                          itemInfo.st_dev == targetInfo.st_dev && itemInfo.st_ino == targetInfo.st_ino;
    if (!sameItem)
        return false;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QString temporary =
        joined(paths::parentOf(item), QLatin1Char('.') + paths::lastName(item) + QLatin1Char('.') + QString::number(micros));
    if (const int error = moveNoReplace(item, temporary))
        throwFileSystemError(error, item);
    if (const int error = moveNoReplace(temporary, target)) {
        // The second step failed: the item goes back to its old name. Should even that fail,
        // the error names where the item now lies.
        const bool restored = moveNoReplace(temporary, item) == 0;
        if (error == EEXIST)
            throw FileSystemException(kNameTaken, restored ? item : temporary, error);
        throwFileSystemError(error, restored ? item : temporary);
    }
    return true;
}

Placed transferItem(const QString& item, const QString& target, bool move) {
    if (anythingAt(target))
        return Placed::targetTaken;
    return moveOrCopy(item, target, move);
}

// Moves or copies `item` into `folder` under a free name and answers the name taken.
QString placeItem(const QString& root, const QString& item, const QString& folder, bool move, bool copyNaming) {
    const QString name = paths::lastName(item);
    QString target = LocalFilesService::checkedIn(root, LocalFilesService::unusedName(folder, name, copyNaming), true);
    QSet<QString> tried;
    for (int attempt = 1;; ++attempt) {
        if (moveOrCopy(item, target, move) == Placed::done)
            return target;
        // Someone took the name between choosing and claiming it: choose again, passing over
        // the names already tried and anything now there, dangling links included.
        if (attempt == kPlaceAttempts)
            throw FileSystemException(kDestinationTaken, target, EEXIST);
        tried.insert(target);
        const auto taken = [&tried](const QString& candidate) { return tried.contains(candidate) || anythingAt(candidate); };
        target = LocalFilesService::checkedIn(root, freeName(folder, name, copyNaming, taken), true);
    }
}

std::optional<TrashRecord> readRecord(const QString& path) {
    return parseRecord(readWhole(path));
}

// Puts a trashed item back and drops its record; false when its old place is taken.
bool restoreItem(const QString& target, const QString& source, const QString& recordPath) {
    if (anythingAt(source))
        return false;
    const int error = moveNoReplace(target, source);
    if (error == EEXIST)
        return false;
    if (error != 0)
        throwFileSystemError(error, target);
    if (::unlink(encoded(recordPath).constData()) != 0)
        throwLastError(recordPath);
    return true;
}

// Removes the item itself: a link goes as a link, a folder with all it holds (QDir does not
// follow the links inside it). Throws the system's reason when something stays.
void removeItem(const QString& item) {
    struct stat info {};
    if (::lstat(encoded(item).constData(), &info) != 0)
        throwLastError(item);
    if (S_ISDIR(info.st_mode)) {
        if (!QDir(item).removeRecursively())
            throw FileSystemException(kDeleteFailed, item);
        return;
    }
    if (::unlink(encoded(item).constData()) != 0)
        throwLastError(item);
}

} // namespace

// --- Creating ---------------------------------------------------------------------------------------

Task<void> LocalFilesService::createFolder(QString parent, QString name) const {
    const QString wanted = joined(parent, validName(name));
    const QString folder = co_await checked(wanted, true);
    auto making = std::bind_front(&makeFolder, folder);
    const bool made = co_await inWorker(std::move(making));
    if (!made)
        throw FileSystemException(kNameTaken, folder, EEXIST);
    notifyChange(std::nullopt);
}

Task<QString> LocalFilesService::createTextFile(QString parent, QString name, QString text) const {
    const QString wanted = joined(parent, validName(name));
    const QString file = co_await checked(wanted, true);
    auto writing = std::bind_front(&writeNewTextFile, file, text.toUtf8());
    co_await inWorker(std::move(writing));
    notifyChange(std::nullopt);
    co_return file;
}

// --- Renaming ---------------------------------------------------------------------------------------

Task<QString> LocalFilesService::rename(QString path, QString newName) const {
    const QString item = co_await checked(path);
    if (item == m_root)
        throw FileSystemException(kRootRename);
    const QString wanted = joined(paths::parentOf(item), validName(newName));
    const QString target = co_await checked(wanted, true);
    if (target == item)
        co_return item;
    auto renaming = std::bind_front(&renameItem, item, target);
    const bool renamed = co_await inWorker(std::move(renaming));
    if (!renamed)
        throw FileSystemException(kNameTaken, target, EEXIST);
    notifyChange(item, target);
    co_return target;
}

// --- Moving and copying -----------------------------------------------------------------------------

Task<void> LocalFilesService::transfer(QString path, QString destination, bool move) const {
    const QString item = co_await checked(path);
    const QString folder = co_await checked(destination);
    refuseInsideItself(m_root, item, folder);
    co_await PermissionService::checkStoragePermissions();
    const QString target = joined(folder, paths::lastName(item));
    auto transferring = std::bind_front(&transferItem, item, target, move);
    const Placed placed = co_await inWorker(std::move(transferring));
    if (placed == Placed::targetTaken)
        throw FileSystemException(kDestinationTaken, target, EEXIST);
    notifyChange(move ? std::optional<QString>(item) : std::nullopt, target);
}

Task<QString> LocalFilesService::place(QString path, QString destination, bool move, bool copyName) const {
    const QString item = co_await checked(path);
    const QString folder = co_await checked(destination);
    refuseInsideItself(m_root, item, folder);
    const bool sameFolder = paths::parentOf(item) == folder;
    if (move && sameFolder)
        co_return item;
    co_await PermissionService::checkStoragePermissions();
    const bool copyNaming = copyName || (!move && sameFolder);
    auto placing = std::bind_front(&placeItem, m_root, item, folder, move, copyNaming);
    const QString target = co_await inWorker(std::move(placing));
    notifyChange(move ? std::optional<QString>(item) : std::nullopt, target);
    co_return target;
}

Task<void> LocalFilesService::moveBack(QString current, QString former, bool fromTrash) const {
    auto moving = std::bind_front(&itemmoves::moveBack, m_root, current, former, fromTrash);
    co_await inWorker(std::move(moving));
    // An item back from the Trash is new to the storage, as a restored one is.
    if (fromTrash)
        notifyChange(std::nullopt);
    else
        notifyChange(current, former);
}

QString LocalFilesService::unusedName(const QString& folder, const QString& name, bool copy) {
    return freeName(folder, name, copy, existsFollowingLinks);
}

// --- Trash ---------------------------------------------------------------------------------------------

Task<std::optional<QString>> LocalFilesService::trash(QString path) const {
    const QString item = co_await checked(path);
    if (item == m_root)
        throw FileSystemException(kRootTrash);
    const QVariant arguments = trashArguments(item);
    const QVariant answer = co_await callOrUnavailable(kSetAsChannel, kTrashMethod, arguments);
    const QString text = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
    if (text == QLatin1String("ok") || text.startsWith(QLatin1String("ok:"))) {
        notifyChange(item);
        co_return text == QLatin1String("ok") ? std::nullopt : std::optional<QString>(text.mid(3));
    }
    QString reason = text;
    if (reason.startsWith(QLatin1String("error:")))
        reason = reason.mid(6);
    reason = reason.trimmed();
    throw FileSystemException(reason.isEmpty() ? kTrashFailed : reason, item);
}

Task<void> LocalFilesService::deleteForGood(QString path) const {
    // Only the way to the item is checked: a link is removed itself, wherever it leads.
    const QString item = co_await checked(path, true);
    if (item == m_root)
        throw FileSystemException(kRootTrash);
    auto removing = std::bind_front(&removeItem, item);
    co_await inWorker(std::move(removing));
    notifyChange(item);
}

Task<QVariantList> LocalFilesService::trashItems() const {
    auto reading = std::bind_front(&readTrashRecords, m_root);
    const TrashListing listing = co_await inWorker(std::move(reading));
    for (const QString& skipped : listing.skipped)
        LoggingService::warning(QStringLiteral("Trash record left out"), kLocalFilesChangesTag, skipped);
    co_return listing.items;
}

Task<void> LocalFilesService::restoreTrash(QString id) const {
    if (!isDecimalId(id))
        throw FileSystemException(kInvalidTrashItem);
    const QString wanted = joined(m_root, kRecordsFolder + QLatin1Char('/') + id + QLatin1String(".json"));
    const QString recordPath = co_await checked(wanted);
    auto reading = std::bind_front(&readRecord, recordPath);
    const std::optional<TrashRecord> record = co_await inWorker(std::move(reading));
    if (!record)
        throw FileSystemException(kInvalidTrashItem, recordPath);
    const QString target = co_await checked(record->target);
    const QString source = co_await checked(record->source, true);
    auto restoring = std::bind_front(&restoreItem, target, source, recordPath);
    const bool restored = co_await inWorker(std::move(restoring));
    if (!restored)
        throw FileSystemException(kSourceTaken, source, EEXIST);
    notifyChange(std::nullopt);
}

// --- The hook -------------------------------------------------------------------------------------------

std::shared_ptr<void> LocalFilesService::watchLocalChanges(LocalChangeHook hook) {
    auto held = std::make_shared<LocalChangeHook>(std::move(hook));
    std::lock_guard lock(hookMutex);
    changeHooks.push_back(held);
    return held;
}

namespace localchanges {

void setTargetSeamForTesting(TargetSeam seam) {
    std::lock_guard lock(seamMutex);
    targetSeam = std::move(seam);
}

bool placeNoReplace(const QString& from, const QString& to, bool move) {
    return moveOrCopy(from, to, move) == Placed::done;
}

} // namespace localchanges

} // namespace parvolan
