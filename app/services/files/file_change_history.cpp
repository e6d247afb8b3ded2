/*
 * Keeps a bounded list of file changes and reverses them on request, either the newest or one
 * particular recorded change. Both routes take the change off the list and emit changed() before
 * the disk is touched, then go through undoOne, which turns an exception from reverse into a
 * FileUndo whose `undone` is false. The list, the file service and the favourites pointer sit in
 * one State held by shared_ptr, so a suspended reversal can finish after the QObject is gone.
 */
#include "app/services/files/file_change_history.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/local_files_service.h"

#include <QPointer>

#include <utility>

namespace parvolan {

namespace {

const QString kFileChangeHistoryTag = QStringLiteral("FileChangeHistory");

// Why a reversal failed, for the log: a file-system error's own message; anything else is
// unexpected here and logged as a warning too.
QString undoProblem(const std::exception_ptr& failure) {
    // Rethrowing is the way to get at the type behind an exception_ptr. Only a FileSystemException
    // yields text; the other branches log and fall through to the empty string.
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A file operation failed"), kFileChangeHistoryTag, e);
    } catch (...) {
        LoggingService::warning(QStringLiteral("A file operation failed"), kFileChangeHistoryTag,
                                QStringLiteral("unknown error"));
    }
    return {};
}

} // namespace

// Shared with the reversals under way, which may outlive the history.
struct FileChangeHistory::State {
    State(const QString& storageRoot, FavoritesService* favoritesService)
        : root(paths::normalisedAbsolute(storageRoot))
        , files(root)
        , favorites(favoritesService) {}

    // Must stay declared before `files`, which is built from it: members are initialised in
    // declaration order.
    QString root;
    LocalFilesService files;
    // A QPointer turns null when the service is destroyed, which favoritesFollow checks, since a
    // reversal may still be running then.
    QPointer<FavoritesService> favorites;
    QList<FileChange> changes; // newest last

    void favoritesFollow(const QString& from, const QString& to) {
        // Detached, so the reversal neither waits for the favourites to be saved nor fails when
        // that does.
        if (favorites)
            startDetached(favorites->moved(from, to), kFileChangeHistoryTag);
    }
};

namespace {

using HistoryState = FileChangeHistory::State;

// Reverses one change; the first failure stops it and is thrown.
Task<FileUndo> reverse(std::shared_ptr<HistoryState> s, FileChange change) {
    FileUndo done{change.label, true, {}, {}};
    switch (change.kind) {
    case FileChange::Kind::made:
        for (const QString& path : std::as_const(change.created))
            co_await s->files.trash(path);
        done.gone = change.created;
        break;
    case FileChange::Kind::moved:
        // Last first, because later pairs may build on earlier ones: after a to b and then b to c,
        // c must return to b before b can return to a.
        for (qsizetype i = change.pairs.size() - 1; i >= 0; --i) {
            const auto& [from, to] = change.pairs[i];
            co_await s->files.moveBack(to, from, false);
            // Called after each move rather than at the end, so favourites match the disk even if
            // a later pair throws.
            s->favoritesFollow(to, from);
            done.back << qMakePair(to, from);
        }
        break;
    case FileChange::Kind::trashed:
        for (const auto& [former, inTrash] : std::as_const(change.pairs)) {
            co_await s->files.moveBack(inTrash, former, true);
        }
        break;
    }
    co_return done;
}

Task<FileUndo> undoOne(std::shared_ptr<HistoryState> s, FileChange change) {
    // Copied first: `change` is moved into reverse, and the failure path still needs the label.
    const QString label = change.label;
    try {
        FileUndo done = co_await reverse(s, std::move(change));
        co_return done;
    } catch (...) {
        const QString problem = undoProblem(std::current_exception());
        LoggingService::info(QStringLiteral("Could not undo ") + label + QStringLiteral(": ") + problem,
                             kFileChangeHistoryTag);
    }
    // Steps that went through before the failure are not rolled back, and the empty lists do not
    // report them.
    co_return FileUndo{label, false, {}, {}};
}

// `change` as one change per item, in the order they were made.
QList<FileChange> itemsOf(const FileChange& change) {
    QList<FileChange> items;
    for (const QString& path : change.created)
        items.append(FileChange{change.kind, change.label, {path}, {}});
    for (const auto& pair : change.pairs)
        items.append(FileChange{change.kind, change.label, {}, {pair}});
    return items;
}

} // namespace

FileChangeHistory::FileChangeHistory(const QString& root, FavoritesService* favorites, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(root, favorites)) {}

FileChangeHistory::~FileChangeHistory() = default;

const QString& FileChangeHistory::root() const {
    return m_state->root;
}

void FileChangeHistory::record(FileChange change) {
    m_state->changes.append(std::move(change));
    // With kDepth at 30, recording a 31st change drops the first.
    while (m_state->changes.size() > kDepth)
        m_state->changes.removeFirst();
    emit changed();
}

QString FileChangeHistory::nextLabel() const {
    return m_state->changes.isEmpty() ? QString() : m_state->changes.last().label;
}

Task<std::optional<FileUndo>> FileChangeHistory::undoLast() {
    // The history may go while the reversal runs: from here on only the shared state is used.
    std::shared_ptr<State> s = m_state;
    if (s->changes.isEmpty())
        co_return std::nullopt;
    // Taken before the first step, so a change recorded meanwhile is the next to undo.
    FileChange change = s->changes.takeLast();
    emit changed();
    Task<FileUndo> undoing = undoOne(std::move(s), std::move(change));
    FileUndo done = co_await std::move(undoing);
    co_return done;
}

Task<std::optional<FileUndo>> FileChangeHistory::undoRecorded(FileChange change) {
    std::shared_ptr<State> s = m_state;
    // Found by comparing whole values; among equal changes the newest is taken.
    const qsizetype held = s->changes.lastIndexOf(change);
    if (held < 0)
        co_return std::nullopt;
    s->changes.removeAt(held);
    emit changed();
    FileUndo all{change.label, true, {}, {}};
    const QList<FileChange> items = itemsOf(change);
    // Each item has its own undoOne, so a failure ends only that item. If the second of three
    // moves fails, `undone` is false while `back` still holds the other two.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        Task<FileUndo> undoing = undoOne(s, items[i]);
        const FileUndo one = co_await std::move(undoing);
        all.undone = all.undone && one.undone;
        all.gone << one.gone;
        all.back << one.back;
    }
    co_return all;
}

} // namespace parvolan
