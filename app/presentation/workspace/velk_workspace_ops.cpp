/*
 * Carries out the file operations of the workspace and reports on them with toasts. Operations
 * that change files here wait for a turn in one queue, do their work, record the change for undo
 * and adjust the selection, and ask for a refresh once the turn is over. They run as free
 * coroutines on a shared State, so work under way can finish after the QML object has gone. The
 * methods called from QML wrap such a task in a deliver function, which hands the result to a
 * JavaScript callback.
 */
#include "app/presentation/workspace/velk_workspace_ops.h"

#include "app/core/async/detached.h"
#include "app/core/async/serial_queue.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/platform/paste_choice.h"
#include "app/platform/velk_pasteboard.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/device_clipboard.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/local_item_moves.h"

#include <QJSEngine>
#include <QPointer>

#include <functional>
#include <utility>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("VelkWorkspaceOps");

using Pairs = QList<QPair<QString, QString>>;
using Tone = VelkToasts::Tone;

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole text.
QString lastName(const QString& path) {
    const QString clean = paths::normalised(path);
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

QString countPhrase(qsizetype n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// One path reads as its name, several as "<n> items".
QString itemPhrase(const QStringList& paths) {
    return paths.size() == 1 ? lastName(paths.first()) : countPhrase(paths.size());
}

// "Moved a.txt and copied 3 items", or with counts "Moved 2 and copied 1".
QString donePhrase(const QStringList& moved, const QStringList& copied, bool counts) {
    const auto phrase = [counts](const QStringList& paths) {
        return counts ? QString::number(paths.size()) : itemPhrase(paths);
    };
    // The second part starts in lower case only when a first one stands before it; with both lists
    // empty the phrase is empty.
    QStringList parts;
    if (!moved.isEmpty())
        parts << QStringLiteral("Moved ") + phrase(moved);
    if (!copied.isEmpty())
        parts << (moved.isEmpty() ? QStringLiteral("Copied ") : QStringLiteral("copied ")) + phrase(copied);
    return parts.join(QStringLiteral(" and "));
}

// The sentence for a failure: a file-system error's own message, else `fallback`. Anything
// that is not a file-system error is unexpected here and is logged.
QString problemText(const std::exception_ptr& failure, const QString& fallback) {
    // Rethrowing is how the stored exception gets sorted by type; callers pass
    // std::current_exception() from inside their own catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException& e) {
        return e.message().isEmpty() ? fallback : e.message();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A file operation failed"), kTag, e);
    } catch (...) {
        LoggingService::warning(QStringLiteral("A file operation failed"), kTag, QStringLiteral("unknown error"));
    }
    return fallback;
}

// Keeps a folder that already ends in a slash, such as "/", from getting two.
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// What the coroutines need, held by shared pointer from the operations object and from each task
// that runs. Objects owned elsewhere are held as QPointer and read as null once destroyed, so they
// must be tested again after a wait.
struct VelkWorkspaceOps::State {
    State(VelkWorkspaceOps* ops, VelkWorkspace& workspace, FavoritesService* favoritesService, VelkToasts* toastSlot,
          FileChangeHistory* changeHistory)
        : owner(ops)
        , workspace(&workspace)
        , favorites(favoritesService)
        , toasts(toastSlot)
        , history(changeHistory)
        , root(paths::normalisedAbsolute(workspace.home()))
        , files(root)
        , host(root) {}

    QPointer<VelkWorkspaceOps> owner;
    QPointer<VelkWorkspace> workspace;
    QPointer<FavoritesService> favorites;
    QPointer<VelkToasts> toasts;
    // Held by the composition root, or by the workspace when none was handed in; work queued
    // before it went still completes, its changes no longer remembered.
    QPointer<FileChangeHistory> history;
    // Declared before the file service and the host, which are built from it.
    QString root;
    LocalFilesService files;
    VelkHost host;
    // One queue for each operations object: two requests made in quick succession run one after
    // the other and do not mix their changes or their undo records.
    SerialQueue queue;
    bool disposed = false;

    // Says whether the window side may still be touched. Disk work does not ask this; toasts,
    // refreshes and selection changes do.
    bool live() const { return !disposed && owner && workspace && !workspace->disposed(); }

    void toast(const QString& message, Tone tone) {
        if (live() && toasts)
            toasts->show(message, tone);
    }

    // A toast whose Undo reverses the change just remembered, as Ctrl+Z does; once another
    // change has come after it, the Undo leaves that one alone.
    void toastUndoable(const QString& message, Tone tone) {
        if (!live() || !toasts)
            return;
        // The label is kept as text and compared with the history's next label at the click. The
        // click does nothing once the operations or the history have gone.
        const QString undone = label();
        QPointer<VelkWorkspaceOps> ops = owner;
        QPointer<FileChangeHistory> changes = history;
        toasts->showWithAction(message, tone, QStringLiteral("Undo"), [ops, changes, undone] {
            if (ops && changes && changes->nextLabel() == undone)
                ops->undo();
        });
    }

    void refresh() {
        if (live())
            workspace->startRefresh();
    }

    // Empty when the history has gone, which reads the same as having nothing to undo.
    QString label() const { return history ? history->nextLabel() : QString(); }

    void remember(FileChange change) {
        if (history)
            history->record(std::move(change));
    }

    // Keeps selected items selected where they went: an item that moved, or one inside a
    // folder that moved.
    void follow(const Pairs& pairs) {
        if (!live())
            return;
        const VelkWorkspace::Paths& selected = workspace->selection();
        // The new set is built apart, because `selected` refers to the workspace's own set and
        // setSelection() compares the two.
        VelkWorkspace::Paths mapped;
        for (const QString& path : selected) {
            QString where = path;
            for (const auto& [from, to] : pairs) {
                // The first pair that fits decides. After a move from "/s/a" to "/s/b", a selected
                // "/s/a/x.txt" keeps its tail "/x.txt" and becomes "/s/b/x.txt".
                if (path == from) {
                    where = to;
                    break;
                }
                if (paths::isWithin(path, from, paths::Root::excluded)) {
                    where = to + path.mid(from.size());
                    break;
                }
            }
            mapped.insert(where);
        }
        if (mapped != selected)
            workspace->setSelection(mapped);
    }

    void forget(const QStringList& gone) {
        if (live())
            workspace->forget(gone);
    }

    // Detached, so a file operation does not wait for the favourites to be stored.
    void favoritesFollow(const QString& from, const QString& to) {
        if (favorites)
            startDetached(favorites->moved(from, to), kTag);
    }
};

namespace {

using State = VelkWorkspaceOps::State;

// The outcome of one placing run. `created` holds new paths of moved and copied items alike,
// `moves` the old and new path of each moved one for undo, and `problem` the first failure.
struct Placed {
    QStringList copied;  // sources
    QStringList created; // new paths
    QStringList moved;   // sources
    Pairs moves;
    std::optional<QString> problem;
};

// The items go into `destination` one at a time; one that fails does not stop the rest.
Task<Placed> placeAll(std::shared_ptr<State> s, QStringList going, QString destination, bool move) {
    Placed out;
    if (going.isEmpty())
        co_return out;
    try {
        // The destination is created first if need be. When that fails there is nowhere to put the
        // items, so the run ends here with the problem set.
        auto making = std::bind_front(&itemmoves::makeFolders, s->root, destination);
        co_await inWorker(std::move(making));
    } catch (...) {
        out.problem = problemText(std::current_exception(), QStringLiteral("Some items could not be copied"));
        co_return out;
    }
    for (const QString& path : going) {
        const QString source = paths::normalisedAbsolute(path);
        try {
            if (paths::isWithin(source, s->root, paths::Root::excluded)) {
                const QString placed = co_await s->files.place(source, destination, move);
                // The same path coming back means nothing was done. The item joins no list, and
                // that is how the caller can later say it was already there.
                if (placed == source)
                    continue; // already there
                out.created << placed;
                if (move) {
                    out.moved << source;
                    out.moves << qMakePair(source, placed);
                    // Done right after each move, so a star follows its item even if a later item
                    // fails.
                    s->favoritesFollow(source, placed);
                } else {
                    out.copied << source;
                }
            } else {
                // Items from outside the storage are copied in, also when a move was asked.
                auto copying = std::bind_front(&itemmoves::copyIn, s->root, source, destination);
                const QString made = co_await inWorker(std::move(copying));
                out.created << made;
                out.copied << source;
            }
        } catch (...) {
            // The text is worked out for every failure, since that also logs the unexpected ones,
            // but only the first is kept for the toast.
            const QString problem = problemText(std::current_exception(), QStringLiteral("Some items could not be copied"));
            if (!out.problem)
                out.problem = problem;
        }
    }
    co_return out;
}

// Copies or moves items into a folder and returns the new paths. Folders that would land inside
// themselves are sorted out first and the rest still go. An empty list returns before the queue is
// joined.
Task<QStringList> runCopyInto(std::shared_ptr<State> s, QStringList paths, QString destination, bool move) {
    if (paths.isEmpty())
        co_return QStringList();
    const QString folder = paths::normalisedAbsolute(destination);
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;

    // Runs in a worker and answers one flag for each path in the same order, which the loop below
    // relies on when it pairs them by index.
    auto splitting = [paths, folder] {
        QList<bool> inside;
        for (const QString& path : paths)
            inside << itemmoves::intoItself(path, folder);
        return inside;
    };
    const QList<bool> inside = co_await inWorker(std::move(splitting));
    QStringList refused;
    QStringList going;
    for (qsizetype i = 0; i < paths.size(); ++i)
        (inside[i] ? refused : going) << paths[i];

    Placed out = co_await placeAll(s, going, folder, move);
    // One request leaves at most one history entry: the moves if something moved, otherwise the
    // copies. It is written while the turn is held, so an undo waiting behind this request finds
    // it.
    if (!out.moves.isEmpty()) {
        s->remember(FileChange{FileChange::Kind::moved, QStringLiteral("Move"), {}, out.moves});
        s->follow(out.moves);
    } else if (!out.created.isEmpty()) {
        s->remember(FileChange{FileChange::Kind::made, QStringLiteral("Copy"), out.created, {}});
    }
    // Given back before the reporting, so the next operation can begin.
    turn.release();

    // A refused folder takes the place of a problem met while placing. A single one is named;
    // several share one sentence.
    if (refused.size() == 1)
        out.problem = lastName(refused.first()) + QStringLiteral(" can\u2019t go inside itself");
    else if (refused.size() > 1)
        out.problem = QStringLiteral("A folder can\u2019t go inside itself");
    const QString place = s->host.placeOf(folder);
    // No problem and nothing created leaves one explanation: everything was in the folder before.
    if (!out.problem && out.created.isEmpty()) {
        const QString verb = paths.size() == 1 ? QStringLiteral(" is already in ") : QStringLiteral(" are already in ");
        s->toast(itemPhrase(paths) + verb + place, Tone::Neutral);
    } else if (!out.problem) {
        s->toast(donePhrase(out.moved, out.copied, false) + QStringLiteral(" to ") + place, Tone::Success);
    } else if (out.created.isEmpty()) {
        s->toast(*out.problem, Tone::Warning);
    } else {
        // With three items asked for, two moved and one failed, this reads "Moved 2 of 3."
        // followed by the problem.
        s->toast(donePhrase(out.moved, out.copied, true) + QStringLiteral(" of ") + QString::number(paths.size()) +
                     QStringLiteral(". ") + *out.problem,
                 Tone::Warning);
    }
    if (!out.created.isEmpty())
        s->refresh();
    co_return out.created;
}

// Moves items to the Trash one by one and returns the paths that went. A failure does not stop the
// others.
Task<QStringList> runTrash(std::shared_ptr<State> s, QStringList paths) {
    if (paths.isEmpty())
        co_return QStringList();
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    QStringList done;
    Pairs pairs;
    std::optional<QString> error;
    for (const QString& path : paths) {
        try {
            const std::optional<QString> inTrash = co_await s->files.trash(path);
            // Counted as done before its place in the Trash is looked at, so it leaves the
            // selection and the page even when undo cannot bring it back.
            done << path;
            // An item whose place in the Trash is not known cannot come back by undo.
            if (inTrash)
                pairs << qMakePair(paths::normalisedAbsolute(path), *inTrash);
        } catch (...) {
            const QString problem = problemText(std::current_exception(), QStringLiteral("Could not move it to the Trash"));
            if (!error)
                error = problem;
        }
    }
    // One entry for the whole request, so a single undo covers all pairs.
    if (!pairs.isEmpty())
        s->remember(FileChange{FileChange::Kind::trashed, QStringLiteral("Move to Trash"), {}, pairs});
    turn.release();

    s->forget(done);
    // A failure wins over the success message. What did go is still in the history, though this
    // toast carries no Undo button.
    if (error)
        s->toast(*error, Tone::Warning);
    else if (pairs.isEmpty()) // the Trash did not say where the items went: nothing to undo
        s->toast(done.size() == 1 ? QStringLiteral("Moved to Trash")
                                  : QStringLiteral("Moved %1 items to Trash").arg(done.size()),
                 Tone::Success);
    else if (done.size() == 1)
        s->toastUndoable(QStringLiteral("Moved to Trash"), Tone::Success);
    else
        s->toastUndoable(QStringLiteral("Moved %1 items to Trash").arg(done.size()), Tone::Success);
    if (!done.isEmpty())
        s->refresh();
    co_return done;
}

// Nothing of what goes for good is remembered: there is no way back from it.
Task<void> runDeleteForGood(std::shared_ptr<State> s, QStringList paths) {
    if (paths.isEmpty())
        co_return;
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    QStringList done;
    std::optional<QString> error;
    for (const QString& path : paths) {
        try {
            co_await s->files.deleteForGood(path);
            // Reached only when the deletion did not throw, so a path that failed stays selected.
            done << path;
        } catch (...) {
            const QString problem = problemText(std::current_exception(), QStringLiteral("Could not delete it"));
            if (!error)
                error = problem;
        }
    }
    turn.release();

    s->forget(done);
    if (error)
        s->toast(*error, Tone::Warning);
    else if (done.size() == 1)
        s->toast(QStringLiteral("Deleted %1").arg(paths::lastName(done.first())), Tone::Success);
    else
        s->toast(QStringLiteral("Deleted %1 items").arg(done.size()), Tone::Success);
    if (!done.isEmpty())
        s->refresh();
}

// The question asked before items go for good, with the size of all they hold.
Task<QVariantMap> runDeleteQuestion(std::shared_ptr<State> s, QStringList paths) {
    // Takes no turn, since it only reads: the question need not wait for a long copy to finish.
    qint64 bytes = 0;
    try {
        const LocalEntries files = co_await s->files.indexWithin(paths);
        for (const LocalEntry& file : files)
            bytes += file.size;
    } catch (...) {
        // The question is still asked; only its size is then what could be read.
        LoggingService::warning(QStringLiteral("The size of the items to delete could not be read"), kTag,
                                problemText(std::current_exception(), QString()));
    }
    // One path gives "Delete 1 item?", three give "Delete 3 items?". The count is of the paths
    // asked about, while the size adds up the files found within them.
    const qsizetype count = paths.size();
    co_return QVariantMap{
        {QStringLiteral("title"),
         QStringLiteral("Delete %1 item%2?").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"))},
        {QStringLiteral("message"), LocalFilesService::formatSize(bytes) +
                                        QStringLiteral(" goes for good, not to the Trash. This can't be undone.")},
    };
}

// Returns the new path, or nothing both when it failed and when the name did not change. A failure
// shows a toast; an unchanged name passes in silence.
Task<std::optional<QString>> runRename(std::shared_ptr<State> s, QString path, QString name) {
    const QString old = paths::normalisedAbsolute(path);
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    std::optional<QString> renamed;
    std::optional<QString> error;
    try {
        renamed = co_await s->files.rename(old, name);
    } catch (...) {
        error = problemText(std::current_exception(), QStringLiteral("Could not rename it"));
    }
    // The same path back means no rename took place. Clearing it here keeps an empty step out of
    // the undo history and saves a refresh.
    if (renamed && *renamed == old)
        renamed.reset();
    if (renamed) {
        s->favoritesFollow(old, *renamed);
        const Pairs pairs{qMakePair(old, *renamed)};
        // Stored as a move from the old path to the new one, under its own label. The same pair
        // lets the selection follow, including items selected inside a renamed folder.
        s->remember(FileChange{FileChange::Kind::moved, QStringLiteral("Rename"), {}, pairs});
        s->follow(pairs);
    }
    turn.release();
    if (error) {
        s->toast(*error, Tone::Danger);
        co_return std::nullopt;
    }
    if (renamed)
        s->refresh();
    co_return renamed;
}

// Copies each item into the folder it is in. Success shows no toast, as the refresh brings up the
// copies; a failure is reported while the other copies stay.
Task<QStringList> runDuplicate(std::shared_ptr<State> s, QStringList paths) {
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    QStringList created;
    std::optional<QString> error;
    for (const QString& path : paths) {
        const QString item = paths::normalisedAbsolute(path);
        try {
            const QString folder = paths::parentOf(item);
            // The target is the item's own folder, and the third argument makes it a copy. The
            // fourth is given here alone; placeAll() leaves it out and takes an unchanged path to
            // mean the item was already there.
            const QString copy = co_await s->files.place(item, folder, false, true);
            created << copy;
        } catch (...) {
            const QString problem = problemText(std::current_exception(), QStringLiteral("Could not duplicate it"));
            if (!error)
                error = problem;
        }
    }
    // All copies go into one entry, so one undo answers for the whole request.
    if (!created.isEmpty())
        s->remember(FileChange{FileChange::Kind::made, QStringLiteral("Duplicate"), created, {}});
    turn.release();
    if (error)
        s->toast(*error, Tone::Warning);
    if (!created.isEmpty())
        s->refresh();
    co_return created;
}

Task<std::optional<QString>> runNewFolder(std::shared_ptr<State> s, QString parent, QString name) {
    const QString trimmed = name.trimmed();
    // A name of blanks ends quietly, before a turn is taken and without a toast.
    if (trimmed.isEmpty())
        co_return std::nullopt;
    const QString folder = paths::normalisedAbsolute(parent);
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    std::optional<QString> made;
    std::optional<QString> error;
    try {
        // The parent may not exist yet, so it is made first; if that throws, the folder itself is
        // not attempted.
        auto making = std::bind_front(&itemmoves::makeFolders, s->root, folder);
        co_await inWorker(std::move(making));
        co_await s->files.createFolder(folder, trimmed);
        // The path is put together from the name as validName() returns it, not from the typed
        // text, because this path is what undo and the caller get.
        made = joined(folder, LocalFilesService::validName(trimmed));
        s->remember(FileChange{FileChange::Kind::made, QStringLiteral("New Folder"), {*made}, {}});
    } catch (...) {
        error = problemText(std::current_exception(), QStringLiteral("Could not create the folder"));
    }
    turn.release();
    if (error) {
        s->toast(*error, Tone::Danger);
        co_return std::nullopt;
    }
    s->toast(QStringLiteral("Folder created"), Tone::Success);
    s->refresh();
    co_return made;
}

// Waits in the same queue as the changes. Undo pressed during a copy therefore runs after that
// copy has been recorded, and the history is first asked once the turn has come.
Task<void> runUndo(std::shared_ptr<State> s) {
    SerialQueue::Waiting waiting = s->queue.turn();
    SerialQueue::Turn turn = co_await waiting;
    std::optional<FileUndo> undo;
    // Without a history the result stays empty and ends in the "Nothing to undo" message below.
    if (FileChangeHistory* history = s->history) {
        Task<std::optional<FileUndo>> undoing = history->undoLast();
        undo = co_await std::move(undoing);
    }
    if (!undo) {
        turn.release();
        s->toast(QStringLiteral("Nothing to undo"), Tone::Neutral);
        co_return;
    }
    // The selection lets go of what went and follows what came back.
    if (undo->undone) {
        // Paths that went are dropped first, then the selection is mapped along the pairs that
        // came back. Both happen before the turn ends, so the next operation starts from the
        // settled selection.
        s->forget(undo->gone);
        s->follow(undo->back);
    }
    turn.release();
    s->toast(undo->undone ? QStringLiteral("Undid ") + undo->label : QStringLiteral("Could not undo ") + undo->label,
             undo->undone ? Tone::Neutral : Tone::Warning);
    // Runs after a failed undo as well, so the pages show what is on the disk.
    s->refresh();
}

// Changes no file, so it takes no turn and leaves nothing to undo.
Task<void> runCopyToPasteboard(std::shared_ptr<State> s, QStringList paths) {
    if (paths.isEmpty())
        co_return;
    co_await VelkPasteboard::writeFiles(paths);
    // A later paste takes these files, not items copied on a device before.
    if (const std::shared_ptr<DeviceClipboard> device = s->workspace ? s->workspace->deviceClipboard() : nullptr)
        device->clear();
    s->toast(QStringLiteral("Copied ") + itemPhrase(paths), Tone::Neutral);
}

// Another device's items, pulled in as one transfer job that reports on its own.
Task<QStringList> pasteFromDevice(std::shared_ptr<State> s, std::shared_ptr<DeviceClipboard> device,
                                  QString destination, bool move) {
    const std::optional<QStringList> pulled = co_await device->pull(std::move(destination), move);
    // Refreshes whether or not the pull gave a result; without one the caller gets an empty list.
    s->refresh();
    co_return pulled.value_or(QStringList());
}

// Takes no turn of its own. runCopyInto() waits for one, and holding a turn here while awaiting it
// would block the queue for good.
Task<QStringList> runPaste(std::shared_ptr<State> s, QString destination, bool move) {
    // The shared pointer is held through the waits below, so the clipboard stays alive even if the
    // workspace is given another one meanwhile.
    std::shared_ptr<DeviceClipboard> device = s->workspace ? s->workspace->deviceClipboard() : nullptr;
    const bool deviceHeld = device && device->holds();
    // The stamp is asked for only when the device holds something; otherwise the choice is made
    // without one.
    const std::optional<qint64> deviceStamp = deviceHeld ? device->stamp() : std::nullopt;
    const PasteChoice choice = co_await choosePaste(deviceHeld, deviceStamp);
    switch (choice.source) {
    case PasteSource::device: {
        QStringList pulled = co_await pasteFromDevice(s, device, destination, move);
        co_return pulled;
    }
    case PasteSource::desktop: {
        QStringList created = co_await runCopyInto(s, choice.desktopFiles, destination, move);
        co_return created;
    }
    // Leaves the switch for the toast below; the other two cases have returned by then.
    case PasteSource::nothing:
        break;
    }
    s->toast(QStringLiteral("Nothing to paste. Copy files first."), Tone::Neutral);
    co_return QStringList();
}

// --- Answers to QML ------------------------------------------------------------------------------

void answer(const QPointer<QJSEngine>& engine, QJSValue done, const QJSValueList& arguments) {
    // The callback is optional: an undefined value is not callable and is passed over. An engine
    // destroyed while the work ran ends it here too.
    if (!engine || !done.isCallable())
        return;
    // An exception thrown in JavaScript comes back as an error value, not as a C++ exception, so
    // it would go unnoticed without the test below.
    const QJSValue result = done.call(arguments);
    if (result.isError())
        LoggingService::warning(QStringLiteral("A file operation's callback failed"), kTag, result.toString());
}

// Owns the task and the callback until the work is done. The engine is tested here as well,
// because turning the list into a script value already needs it.
Task<void> deliverList(Task<QStringList> work, QPointer<QJSEngine> engine, QJSValue done) {
    const QStringList value = co_await std::move(work);
    if (engine)
        answer(engine, done, QJSValueList{engine->toScriptValue(value)});
}

Task<void> deliverPath(Task<std::optional<QString>> work, QPointer<QJSEngine> engine, QJSValue done) {
    const std::optional<QString> value = co_await std::move(work);
    // No path becomes an empty string, so a callback tells failure or no change by an empty
    // argument.
    answer(engine, done, QJSValueList{QJSValue(value.value_or(QString()))});
}

Task<void> deliverMap(Task<QVariantMap> work, QPointer<QJSEngine> engine, QJSValue done) {
    const QVariantMap value = co_await std::move(work);
    if (engine)
        answer(engine, done, QJSValueList{engine->toScriptValue(value)});
}

Task<void> deliverNothing(Task<void> work, QPointer<QJSEngine> engine, QJSValue done) {
    co_await std::move(work);
    // Called without arguments: the callback learns that the work has ended, not whether it
    // succeeded.
    answer(engine, done, {});
}

} // namespace

// The history comes as a reference, since its signal is connected at once, while favourites and
// toasts may be null. The State keeps it as a QPointer, because queued work can outlive it.
VelkWorkspaceOps::VelkWorkspaceOps(VelkWorkspace& workspace, FavoritesService* favorites, VelkToasts* toasts,
                                   FileChangeHistory& history, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(this, workspace, favorites, toasts, &history)) {
    // A change recorded by another caller (the web server, a device) is the next to undo too.
    connect(&history, &FileChangeHistory::changed, this, &VelkWorkspaceOps::undoLabelChanged);
}

VelkWorkspaceOps::~VelkWorkspaceOps() {
    // Tasks still running hold the State, so they finish their disk work but no longer reach the
    // window.
    dispose();
}

QString VelkWorkspaceOps::undoLabel() const {
    return m_state->label();
}

void VelkWorkspaceOps::dispose() {
    // Sets a flag and cancels nothing: queued operations still take their turn, and live() now
    // keeps them from showing toasts or refreshing.
    m_state->disposed = true;
}

// Like the task methods below, passes the shared State and not `this`, so the task does not depend
// on this object staying alive.
Task<QStringList> VelkWorkspaceOps::trashTask(QStringList paths) {
    return runTrash(m_state, std::move(paths));
}

Task<void> VelkWorkspaceOps::deleteForGoodTask(QStringList paths) {
    return runDeleteForGood(m_state, std::move(paths));
}

Task<QVariantMap> VelkWorkspaceOps::deleteQuestionTask(QStringList paths) {
    return runDeleteQuestion(m_state, std::move(paths));
}

Task<QStringList> VelkWorkspaceOps::copyIntoTask(QStringList paths, QString destination, bool move) {
    return runCopyInto(m_state, std::move(paths), std::move(destination), move);
}

Task<std::optional<QString>> VelkWorkspaceOps::renameTask(QString path, QString name) {
    return runRename(m_state, std::move(path), std::move(name));
}

Task<QStringList> VelkWorkspaceOps::duplicateTask(QStringList paths) {
    return runDuplicate(m_state, std::move(paths));
}

Task<std::optional<QString>> VelkWorkspaceOps::newFolderTask(QString parent, QString name) {
    return runNewFolder(m_state, std::move(parent), std::move(name));
}

Task<void> VelkWorkspaceOps::copyToPasteboardTask(QStringList paths) {
    return runCopyToPasteboard(m_state, std::move(paths));
}

Task<QStringList> VelkWorkspaceOps::pasteTask(QString destination, bool move) {
    return runPaste(m_state, std::move(destination), move);
}

Task<QStringList> VelkWorkspaceOps::addFilesTask(QList<QUrl> picked, QString destination) {
    QStringList paths;
    for (const QUrl& url : picked) {
        // Addresses that are not local files are left out. If none remain, the result is an empty
        // list without a toast.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        co_return QStringList();
    // A move is not offered: picked files stay where they are and copies are made.
    co_return co_await runCopyInto(m_state, std::move(paths), std::move(destination), false);
}

Task<void> VelkWorkspaceOps::undoTask() {
    return runUndo(m_state);
}

void VelkWorkspaceOps::trash(const QStringList& paths, const QJSValue& done) {
    // The engine is looked up at the call, while this object surely exists, and then watched
    // through a QPointer. The same holds for the QML methods below.
    startDetached(deliverList(trashTask(paths), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::deleteForGood(const QStringList& paths, const QJSValue& done) {
    startDetached(deliverNothing(deleteForGoodTask(paths), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::deleteQuestion(const QStringList& paths, const QJSValue& done) {
    startDetached(deliverMap(deleteQuestionTask(paths), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::copyInto(const QStringList& paths, const QString& destination, bool move, const QJSValue& done) {
    startDetached(deliverList(copyIntoTask(paths, destination, move), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::rename(const QString& path, const QString& name, const QJSValue& done) {
    startDetached(deliverPath(renameTask(path, name), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::duplicate(const QStringList& paths, const QJSValue& done) {
    startDetached(deliverList(duplicateTask(paths), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::newFolder(const QString& parent, const QString& name, const QJSValue& done) {
    startDetached(deliverPath(newFolderTask(parent, name), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::copyToPasteboard(const QStringList& paths, const QJSValue& done) {
    startDetached(deliverNothing(copyToPasteboardTask(paths), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::paste(const QString& destination, bool move, const QJSValue& done) {
    startDetached(deliverList(pasteTask(destination, move), qjsEngine(this), done), kTag);
}

void VelkWorkspaceOps::addFiles(const QList<QUrl>& picked, const QString& destination, const QJSValue& done) {
    startDetached(deliverList(addFilesTask(picked, destination), qjsEngine(this), done), kTag);
}

// Also what the Undo button of a toast calls, without a callback; answer() then has nothing to do.
void VelkWorkspaceOps::undo(const QJSValue& done) {
    startDetached(deliverNothing(undoTask(), qjsEngine(this), done), kTag);
}

} // namespace parvolan
