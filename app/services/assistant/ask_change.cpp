/*
 * Carries one proposed file change from its question to its undo. question() and verb() word the
 * proposal; apply() runs it once, item by item, and returns an AskDone with the result text, the
 * names that failed and, if something can be reversed, an undo callable. Moves, renames, new items
 * and trashed items are gathered into one FileChange, which goes into the history if that still
 * exists and is also kept by the undo. State is shared with the running work and the undo, so both
 * can outlive the AskChange.
 */
#include "app/services/assistant/ask_change.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/content_search/content_index.h"

#include <stdexcept>
#include <utility>

namespace parvolan {

namespace {

const QString kAskChangeTag = QStringLiteral("Ask");

// The nouns are English in both languages; only the sentence around them changes. AskKind::any
// falls through to "file" or "files".
QString nounOf(AskKind kind, bool one) {
    switch (kind) {
    case AskKind::photo: return one ? QStringLiteral("photo") : QStringLiteral("photos");
    case AskKind::video: return one ? QStringLiteral("video") : QStringLiteral("videos");
    case AskKind::audio: return one ? QStringLiteral("song") : QStringLiteral("songs");
    case AskKind::pdf: return one ? QStringLiteral("PDF") : QStringLiteral("PDFs");
    case AskKind::document: return one ? QStringLiteral("document") : QStringLiteral("documents");
    case AskKind::code: return one ? QStringLiteral("code file") : QStringLiteral("code files");
    case AskKind::archive: return one ? QStringLiteral("archive") : QStringLiteral("archives");
    case AskKind::any: break;
    }
    return one ? QStringLiteral("file") : QStringLiteral("files");
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A trashed item: where it was, and where the Trash put it when the host said.
struct TrashedItem {
    QString former;
    std::optional<QString> inTrash;
};

} // namespace

struct AskChange::State {
    Fields fields;
    LocalFilesService files;
    QPointer<FileChangeHistory> history;
    bool applied = false;

    // Names win when present: for a restore, paths holds Trash ids, which would tell a reader
    // nothing.
    QString whatOf(std::optional<int> count = std::nullopt) const {
        return what(fields.names.isEmpty() ? fields.paths : fields.names, count);
    }
    // The label set by the caller comes before the folder's own name. Without a label or a folder,
    // as for a rename, the result is empty.
    QString where() const {
        if (!fields.label.isEmpty())
            return fields.label;
        return fields.folder.isEmpty() ? QString() : paths::lastName(fields.folder);
    }
    QString doneText(int count, const QStringList& failed) const;
};

AskChange::AskChange(Fields fields, LocalFilesService files, QPointer<FileChangeHistory> history)
    : m_state(std::make_shared<State>(State{std::move(fields), std::move(files), std::move(history)})) {}

const AskChange::Fields& AskChange::fields() const {
    return m_state->fields;
}

AskAction AskChange::action() const {
    return m_state->fields.action;
}

bool AskChange::applied() const {
    return m_state->applied;
}

// Describes a set of paths as a name or as a count with a noun. A single path gives its file name.
// A count of 1 out of three photos gives "1 photo", because the count does not say which one it
// was.
QString AskChange::what(const QStringList& paths, std::optional<int> count) {
    const int n = count.value_or(int(paths.size()));
    if (n == 1 && paths.size() == 1)
        return paths::lastName(paths.first());
    std::optional<AskKind> shared;
    for (const QString& path : paths) {
        const AskKind kind = ContentIndex::kindOf(path);
        // Once two kinds differ, the result stays at any: photo, photo, PDF gives photo, photo,
        // any, and so "3 files". Without paths, shared stays unset and also reads as files.
        shared = !shared || *shared == kind ? kind : AskKind::any;
    }
    return QString::number(n) + QLatin1Char(' ') + nounOf(shared.value_or(AskKind::any), n == 1);
}

// Has words for the same seven actions that apply() accepts and returns an empty string for
// others. A new action that changes files needs a case here, in verb(), in doneText() and in
// apply().
QString AskChange::question() const {
    const State& s = *m_state;
    const bool r = s.fields.roman;
    const QString what = s.whatOf();
    const QString where = s.where();
    const QString& name = s.fields.name;
    switch (s.fields.action) {
    case AskAction::move:
        return r ? what + QLatin1Char(' ') + where + QStringLiteral(" mein move karun?")
                 : QStringLiteral("Move ") + what + QStringLiteral(" to ") + where + QLatin1Char('?');
    case AskAction::copy:
        return r ? what + QStringLiteral(" ki copy ") + where + QStringLiteral(" mein banaun?")
                 : QStringLiteral("Copy ") + what + QStringLiteral(" to ") + where + QLatin1Char('?');
    case AskAction::trash:
        return r ? what + QStringLiteral(" Trash mein daal dun?")
                 : QStringLiteral("Move ") + what + QStringLiteral(" to the Trash?");
    case AskAction::rename: {
        // A rename concerns one file, so only the first path is named.
        const QString base = s.fields.paths.isEmpty() ? QString() : paths::lastName(s.fields.paths.first());
        return r ? base + QStringLiteral(" ka naam ") + quoted(name) + QStringLiteral(" kar dun?")
                 : QStringLiteral("Rename ") + base + QStringLiteral(" to ") + quoted(name) + QLatin1Char('?');
    }
    case AskAction::createFolder:
        return r ? where + QStringLiteral(" mein ") + quoted(name) + QStringLiteral(" folder banaun?")
                 : QStringLiteral("Make a folder ") + quoted(name) + QStringLiteral(" in ") + where + QLatin1Char('?');
    case AskAction::createTextFile:
        return r ? where + QStringLiteral(" mein ") + quoted(name) + QStringLiteral(" file banaun?")
                 : QStringLiteral("Make the file ") + quoted(name) + QStringLiteral(" in ") + where + QLatin1Char('?');
    case AskAction::restore:
        return r ? what + QStringLiteral(" wapas laun?") : QStringLiteral("Put back ") + what + QLatin1Char('?');
    default:
        return {};
    }
}

QString AskChange::verb() const {
    const bool r = m_state->fields.roman;
    switch (m_state->fields.action) {
    case AskAction::move: return r ? QStringLiteral("Move karo") : QStringLiteral("Move");
    case AskAction::copy: return r ? QStringLiteral("Copy karo") : QStringLiteral("Copy");
    case AskAction::trash: return r ? QStringLiteral("Delete karo") : QStringLiteral("Delete");
    case AskAction::rename: return r ? QStringLiteral("Naam badlo") : QStringLiteral("Rename");
    case AskAction::createFolder:
    case AskAction::createTextFile: return r ? QStringLiteral("Bana do") : QStringLiteral("Make it");
    case AskAction::restore: return r ? QStringLiteral("Wapas lao") : QStringLiteral("Put back");
    default: return {};
    }
}

// The count covers only the items that succeeded, while the kind is still taken from all of them.
// Three photos moved to Trips with c.jpg failing give "Moved 2 photos to Trips. c.jpg could not be
// done."
QString AskChange::State::doneText(int count, const QStringList& failed) const {
    const bool r = fields.roman;
    const QString what = whatOf(count);
    const QString place = where();
    QString text;
    switch (fields.action) {
    case AskAction::move:
        text = r ? what + QLatin1Char(' ') + place + QStringLiteral(" mein chali gayin.")
                 : QStringLiteral("Moved ") + what + QStringLiteral(" to ") + place + QLatin1Char('.');
        break;
    case AskAction::copy:
        text = r ? what + QLatin1Char(' ') + place + QStringLiteral(" mein copy ho gayin.")
                 : QStringLiteral("Copied ") + what + QStringLiteral(" to ") + place + QLatin1Char('.');
        break;
    case AskAction::trash:
        text = r ? what + QStringLiteral(" Trash mein chali gayin.")
                 : QStringLiteral("Moved ") + what + QStringLiteral(" to the Trash.");
        break;
    case AskAction::rename: text = r ? QStringLiteral("Naam badal diya.") : QStringLiteral("Renamed."); break;
    case AskAction::createFolder:
        text = r ? quoted(fields.name) + QStringLiteral(" folder ban gaya.")
                 : QStringLiteral("Made the folder ") + quoted(fields.name) + QLatin1Char('.');
        break;
    case AskAction::createTextFile:
        text = r ? quoted(fields.name) + QStringLiteral(" ban gayi.")
                 : QStringLiteral("Made ") + quoted(fields.name) + QLatin1Char('.');
        break;
    case AskAction::restore: text = r ? QStringLiteral("Wapas aa gayin.") : QStringLiteral("Put back."); break;
    default: break;
    }
    if (!failed.isEmpty()) {
        text += QLatin1Char(' ');
        // One failure is given by name; several are only counted, to keep the sentence short.
        text += failed.size() == 1 ? failed.first() : QString::number(failed.size()) + QStringLiteral(" files");
        text += r ? QStringLiteral(" nahi ho saki.") : QStringLiteral(" could not be done.");
    }
    return text;
}

namespace {

using ChangeState = AskChange::State;

// An item the host's Trash did not place: found again by its former path in the own trash.
Task<void> putBack(LocalFilesService files, QString former) {
    const QVariantList items = co_await files.trashItems();
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        // The first item with this former path is restored and the search ends there. If none
        // matches, for instance because the Trash was emptied, nothing happens and no error is
        // raised.
        if (map.value(QStringLiteral("path")).toString() == former) {
            co_await files.restoreTrash(map.value(QStringLiteral("id")).toString());
            co_return;
        }
    }
}

// Reverses what one apply did; a record that cannot be reversed is logged and passed over.
Task<void> undoChange(std::shared_ptr<ChangeState> s, std::optional<FileChange> recorded, QStringList unplaced) {
    // Works backwards, last trashed first. The index is signed, so an empty list starts at -1 and
    // the loop does not run. Each item has its own try, so one failure does not keep the others in
    // the Trash.
    for (qsizetype i = unplaced.size() - 1; i >= 0; --i) {
        try {
            co_await putBack(s->files, unplaced[i]);
        } catch (const std::exception& error) {
            LoggingService::warning(QStringLiteral("Could not put back ") + unplaced[i], kAskChangeTag, LogError(error));
        }
    }
    // The history is a QPointer and may be gone by the time the undo runs, in which case this part
    // is skipped. Unlike the loop above, an exception from here reaches whoever awaits the undo.
    if (recorded && s->history) {
        Task<std::optional<FileUndo>> undoing = s->history->undoRecorded(*recorded);
        const std::optional<FileUndo> undone = co_await std::move(undoing);
        if (undone && !undone->undone)
            LoggingService::info(QStringLiteral("Some items did not come back"), kAskChangeTag);
    }
}

// Names the FileChange for the history. The default serves the new text file; a restore gets it
// too, but it records nothing, so that label goes unused.
QString labelOf(AskAction action) {
    switch (action) {
    case AskAction::move: return QStringLiteral("Move");
    case AskAction::copy: return QStringLiteral("Copy");
    case AskAction::trash: return QStringLiteral("Move to Trash");
    case AskAction::rename: return QStringLiteral("Rename");
    case AskAction::createFolder: return QStringLiteral("New Folder");
    default: return QStringLiteral("New File");
    }
}

// Works through the items one after another. A FileSystemException fails only its own item and the
// loop goes on; an exception of another type ends the run and reaches the caller.
Task<AskDone> applyChange(std::shared_ptr<ChangeState> s) {
    const AskChange::Fields f = s->fields;
    // Starts as made, which copying and creating leave as it is; moving, renaming and trashing set
    // their own kind below.
    FileChange change{FileChange::Kind::made, labelOf(f.action), {}, {}};
    QStringList unplaced;
    QStringList failed;
    int count = 0;
    const bool makes = f.action == AskAction::createFolder || f.action == AskAction::createTextFile;
    // Creating has a single item, the new name. The other actions go through paths, which for a
    // restore are Trash ids.
    const QStringList items = makes ? QStringList{f.name} : f.paths;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& item = items[i];
        try {
            switch (f.action) {
            case AskAction::move: {
                // The last argument is true for a move and false for the copy below.
                const QString moved = co_await s->files.place(item, f.folder, true);
                change.kind = FileChange::Kind::moved;
                // A file that ends up at the path it already had leaves nothing to reverse, so no
                // pair is noted, though it still counts as done.
                if (moved != paths::normalisedAbsolute(item))
                    change.pairs << qMakePair(paths::normalisedAbsolute(item), moved);
                break;
            }
            case AskAction::copy: {
                const QString copied = co_await s->files.place(item, f.folder, false);
                change.created << copied;
                break;
            }
            case AskAction::trash: {
                const std::optional<QString> inTrash = co_await s->files.trash(item);
                change.kind = FileChange::Kind::trashed;
                // A known place in the Trash makes a pair that the history can reverse. Without
                // one, only the former path is kept, and the undo looks it up through putBack().
                if (inTrash)
                    change.pairs << qMakePair(paths::normalisedAbsolute(item), *inTrash);
                else
                    unplaced << paths::normalisedAbsolute(item);
                break;
            }
            case AskAction::rename: {
                const QString renamed = co_await s->files.rename(item, f.name);
                change.kind = FileChange::Kind::moved;
                change.pairs << qMakePair(paths::normalisedAbsolute(item), renamed);
                break;
            }
            case AskAction::createFolder:
                co_await s->files.createFolder(f.folder, item);
                // The path of the new folder is put together here for the record, with the name
                // passed through validName() rather than taken as typed.
                change.created << paths::normalisedAbsolute(f.folder + QLatin1Char('/') + LocalFilesService::validName(item));
                break;
            case AskAction::createTextFile: {
                const QString made = co_await s->files.createTextFile(f.folder, item, f.content);
                change.created << made;
                break;
            }
            case AskAction::restore:
                // Nothing is noted for a restore, so it gets no history entry and no undo.
                co_await s->files.restoreTrash(item);
                break;
            default:
                break;
            }
            // Reached only when the item's call did not throw, so count and failed never include
            // the same item.
            ++count;
        } catch (const FileSystemException& error) {
            LoggingService::info(QStringLiteral("An item could not be changed: ") + error.message(), kAskChangeTag);
            // An item being restored is an id, so its name comes from the parallel names list. The
            // index check covers a names list shorter than paths.
            const bool named = f.action == AskAction::restore && i < f.names.size();
            failed << (makes ? item : named ? f.names[i] : paths::lastName(item));
        }
    }
    // Stays empty when no item left anything to reverse, which keeps empty entries out of the
    // history.
    std::optional<FileChange> recorded;
    if (!change.created.isEmpty() || !change.pairs.isEmpty()) {
        recorded = change;
        if (s->history)
            s->history->record(change);
    }
    AskDone done{s->doneText(count, failed), failed, {}};
    // The undo holds the State and its own copies of the records, so it works after this coroutine
    // has ended. It stays unset when there is nothing to reverse, so callers must test it before
    // calling.
    if (recorded || !unplaced.isEmpty())
        done.undo = [s, recorded, unplaced] { return undoChange(s, recorded, unplaced); };
    co_return done;
}

} // namespace

Task<AskDone> AskChange::apply() {
    std::shared_ptr<State> s = m_state;
    if (s->applied)
        throw std::logic_error("This change was already made");
    // Set before the first co_await, so a second call is refused even while the first is still
    // running. It is not cleared after a failure: a change gets one attempt.
    s->applied = true;
    // Lists the accepted actions by name, so one that changes no files throws here instead of
    // running through the loop and counting items as done.
    switch (s->fields.action) {
    case AskAction::move:
    case AskAction::copy:
    case AskAction::trash:
    case AskAction::rename:
    case AskAction::createFolder:
    case AskAction::createTextFile:
    case AskAction::restore:
        break;
    default:
        throw std::logic_error((askActionName(s->fields.action) + QStringLiteral(" does not change files")).toStdString());
    }
    Task<AskDone> applying = applyChange(std::move(s));
    AskDone done = co_await std::move(applying);
    co_return done;
}

} // namespace parvolan
