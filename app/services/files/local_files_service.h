#pragma once

#include "app/core/fs/file_system_exception.h"
#include "app/services/files/local_entry.h"

#include "app/core/async/task.h"
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class FileIndex;

// The root-confined local file service: every local file operation of the system goes
// through one of these, made over the storage root, and never leaves it. Listings, walks and
// copies run in workers; the interface loop never waits on the disk for them.
class LocalFilesService {
public:
    static constexpr int kIndexLimit = 20'000;

    explicit LocalFilesService(const QString& root);

    const QString& root() const { return m_root; }

    // --- Path checks -------------------------------------------------------------------------

    // The normalised absolute form of `path` when it lies in the root and no symbolic link
    // on the way leads out of it; `newPath` checks the parent of an item about to be made.
    // Throws FileSystemException.
    Task<QString> checked(QString path, bool newPath = false) const;
    // The same check, for code already running in a worker.
    static QString checkedIn(const QString& root, const QString& path, bool newPath = false);

    // The trimmed name, or FileSystemException when it cannot name one item in a folder.
    static QString validName(const QString& name);

    // --- Reading ---------------------------------------------------------------------------

    // The entries of one folder, unsorted; hidden names, links and the home "Library" left out.
    Task<LocalEntries> list(QString folder) const;
    // Every file of the root's tree, at most kIndexLimit.
    Task<LocalEntries> index() const;
    // Every file under the given folders and the given files themselves, at most kIndexLimit.
    Task<LocalEntries> indexWithin(QStringList paths) const;
    // A FileIndex of the root's tree.
    Task<FileIndex> buildIndex(int limit = kIndexLimit) const;

    // --- Changing --------------------------------------------------------------------------

    Task<void> createFolder(QString parent, QString name) const;
    Task<QString> createTextFile(QString parent, QString name, QString text) const;
    Task<QString> rename(QString path, QString newName) const;
    // Moves or copies an item into `destination` under its own name.
    Task<void> transfer(QString path, QString destination, bool move) const;
    // Moves or copies an item into `destination` under a free name; answers the new path.
    Task<QString> place(QString path, QString destination, bool move, bool copyName = false) const;
    // A path in `folder` where nothing exists yet: the name itself, "a 2.txt", "a copy.txt", …
    static QString unusedName(const QString& folder, const QString& name, bool copy = false);
    // Puts the item now at `current` back at `former`, undoing a rename or a move, or bringing
    // it back from the desktop Trash (`fromTrash`); never replaces what took its place meanwhile.
    // Watchers hear of it as of the change it reverses, so what followed the item follows it back.
    Task<void> moveBack(QString current, QString former, bool fromTrash) const;
    // Moves an item to the desktop Trash through the host; answers its place there when known.
    Task<std::optional<QString>> trash(QString path) const;
    // Removes an item for good, a folder with all it holds; a link is removed, never followed.
    Task<void> deleteForGood(QString path) const;
    // The items of the application's own trash folder: maps of "id", "name" and "path".
    Task<QVariantList> trashItems() const;
    Task<void> restoreTrash(QString id) const;

    // What one local change did: `gone` is the path that no longer holds the item (old path of
    // a rename or move, a trashed or deleted item), nothing when only something new appeared;
    // `now` is where a renamed or moved item went.
    struct LocalChange {
        std::optional<QString> gone;
        std::optional<QString> now;
    };
    using LocalChangeHook = std::function<void(const LocalChange& change)>;
    // Calls `hook` after every local change of the application, on the thread that made it,
    // for as long as the answer is held. Those that follow the files (the search index, the
    // music queue) each hold one, so none has to know of the others.
    [[nodiscard]] static std::shared_ptr<void> watchLocalChanges(LocalChangeHook hook);

    // --- Formats used by the whole interface ----------------------------------------------------

    // "999 B", "1.5 KB", "1.0 MB", "5.0 GB" in decimal units (1 KB = 1000 bytes): one
    // decimal, a point, no grouping. The one size text of the window and the browser pages.
    static QString formatSize(qint64 bytes);
    // "Today 09:05", "Yesterday", "Mar 5", "Mar 5, 2024", against `now` (local time).
    static QString formatWhen(const QDateTime& when, const QDateTime& now = QDateTime::currentDateTime());

private:
    QString m_root;
};

} // namespace parvolan
