/*
 * Keeps the state the local file pages share: the index and its builds, the starred entries, the
 * selection with its pending pick, and the view choices. A refresh moves the revision, rechecks
 * the favourites, runs a build through the hub and then rereads the storage figures, signalling
 * the pages between these steps. Work that outlives a wait holds a shared record with a pointer
 * back to the workspace instead of relying on `this`. dispose() clears that pointer, so a result
 * that lands later is dropped. Counters for builds and favourite checks tell a late answer from
 * the latest one.
 */
#include "app/presentation/workspace/velk_workspace.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/workspace/workspace_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/workspace/velk_workspace_ops.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/file_view_preferences.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/files/local_file_events.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/storage_figures.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>

namespace parvolan {

// Members are initialised in the order the class declares them, not the order written here. The
// owned history and storage reading must stay declared before the plain pointers that take their
// address, and the home path and favourites before the history built from them.
VelkWorkspace::VelkWorkspace(const QString& home, Options options, QObject* parent)
    : QObject(parent)
    , m_home(QDir::cleanPath(home))
    , m_loader(std::move(options.loader))
    , m_views(options.views)
    , m_favorites(options.favorites)
    , m_toasts(options.toasts)
    , m_ownHistory(options.history ? nullptr : std::make_unique<FileChangeHistory>(m_home, m_favorites))
    , m_history(options.history ? options.history : m_ownHistory.get())
    , m_ownStorage(options.storage ? nullptr : std::make_unique<StorageFigures>())
    , m_storageFigures(options.storage ? options.storage : m_ownStorage.get()) {
    // Set before restar() below can start a check, since the check finds its way back through this
    // record.
    m_alive->owner = this;
    // Another screen's reading is this page's too: the root's line follows whichever asked last.
    connect(m_storageFigures, &StorageFigures::changed, this, [this] {
        // Connections last until destruction, but dispose() may come earlier; the flag covers the
        // time between.
        if (!m_disposed)
            emit storageChanged();
    });
    if (m_views) {
        connect(m_views, &FileViewPreferences::gridChanged, this, &VelkWorkspace::gridChanged);
        connect(m_views, &FileViewPreferences::newestChanged, this, &VelkWorkspace::newestChanged);
    }
    // The favourites are read once at the start too, as the signal reports later changes only.
    if (m_favorites) {
        connect(m_favorites, &FavoritesService::changed, this, &VelkWorkspace::restar);
        restar();
    }
    // A change made elsewhere (another view, a received file) shows on every page.
    if (options.events)
        connect(options.events, &LocalFileEvents::changedChanged, this, &VelkWorkspace::startRefresh);
}

// Coroutines still waiting share the record and will read its owner after this object is gone, so
// it has to be cleared here at the latest.
VelkWorkspace::~VelkWorkspace() {
    dispose();
}

// Hands QML the workspace the application already made, or null when the context holds none.
VelkWorkspace* VelkWorkspace::create(QQmlEngine*, QJSEngine*) {
    VelkWorkspace* workspace = WorkspaceContext::current().workspace;
    // Without this the QML engine would take the singleton as its own and delete an object that
    // C++ owns.
    if (workspace)
        QJSEngine::setObjectOwnership(workspace, QJSEngine::CppOwnership);
    return workspace;
}

// Made on first use and kept for the workspace's life, so the reference may be held that long.
LocalFilesService& VelkWorkspace::files() {
    if (!m_files)
        m_files = std::make_unique<LocalFilesService>(m_home);
    return *m_files;
}

VelkWorkspaceOps* VelkWorkspace::ops() {
    if (!m_ops)
    {
        // Uses whichever history the constructor settled on, so undo covers the shared one when it
        // was handed in.
        m_ops = std::make_unique<VelkWorkspaceOps>(*this, m_favorites, m_toasts, *m_history);
        QJSEngine::setObjectOwnership(m_ops.get(), QJSEngine::CppOwnership);
    }
    return m_ops.get();
}

// Made on first request; refresh() tests the pointer itself, so a refresh does not create the
// service just to invalidate it.
FolderMetricsService& VelkWorkspace::metrics() {
    if (!m_metrics)
        m_metrics = std::make_unique<FolderMetricsService>(m_home);
    return *m_metrics;
}

// Without a preferences store the grid is on; newest() falls back to true in the same way.
bool VelkWorkspace::grid() const {
    return !m_views || m_views->grid();
}

bool VelkWorkspace::newest() const {
    return !m_views || m_views->newest();
}

// An equal set returns early, so selectionChanged means the contents really differ.
void VelkWorkspace::setSelection(const Paths& paths) {
    if (m_disposed || paths == m_selection)
        return;
    m_selection = paths;
    emit selectionChanged();
}

void VelkWorkspace::setSelecting(bool selecting) {
    if (m_disposed || selecting == m_selecting)
        return;
    m_selecting = selecting;
    emit selectingChanged();
}

void VelkWorkspace::start() {
    if (m_disposed)
        return;
    // Asked before the index build begins, so the figures do not queue behind it.
    m_storageFigures->refresh();
    startRefresh();
}

void VelkWorkspace::startRefresh() {
    startDetached(refresh(), QStringLiteral("VelkWorkspace"));
}

// Refreshes may overlap. Say build 1 is running when a second call starts build 2: m_building
// becomes 2, and when build 1 ends it leaves that number alone, so building() stays true until
// build 2 ends too.
Task<void> VelkWorkspace::refresh() {
    if (m_disposed)
        co_return;
    ++m_revision;
    emit revisionChanged();
    // Cached metrics are dropped along with the revision step, so pages that reload do not read
    // the old ones.
    if (m_metrics)
        m_metrics->invalidate();
    m_indexError.reset();
    restar();
    const int build = ++m_builds;
    m_building = build;
    emit changed();
    // A copy, because the hub is given the loader by move and m_loader must serve the next
    // refresh.
    FileIndexHub::Loader loader = m_loader;
    if (!loader) {
        LocalFilesService* files = &this->files();
        loader = [files](int limit) { return files->buildIndex(limit); };
    }
    // Taken before the wait: once the build is under way, `this` may be destroyed and only the
    // coroutine's own locals can be relied on.
    std::shared_ptr<Alive> alive = m_alive;
    std::optional<FileIndex> built;
    std::optional<VelkIndexError> failure;
    try {
        built = co_await m_hub.build(std::move(loader));
    } catch (const FileScanTimeoutException& e) {
        failure = VelkIndexError{true, e.message()};
    } catch (const FileSystemException& e) {
        // File-system errors bring their own message and are not logged; the two handlers below
        // log what was not expected.
        failure = VelkIndexError{e.reason() == FileSystemException::Reason::timedOut, e.message()};
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("The file index was not built"), QStringLiteral("VelkWorkspace"), e);
        failure = VelkIndexError{false, QString::fromUtf8(e.what())};
    } catch (...) {
        LoggingService::warning(QStringLiteral("The file index was not built"), QStringLiteral("VelkWorkspace"),
                                QStringLiteral("unknown error"));
        failure = VelkIndexError{false, {}};
    }
    // The workspace may have gone while the build ran.
    VelkWorkspace* self = alive->owner;
    if (!self || self->m_disposed)
        co_return;
    // A finished index is taken even from an overtaken build, since it is better than none or an
    // older one. A failure counts only for the latest build; with build 2 running, an error from
    // build 1 is dropped.
    if (built)
        self->m_index = std::move(built);
    else if (self->m_building == build)
        self->m_indexError = failure;
    if (self->m_building == build)
        self->m_building = 0;
    emit self->changed();
    // The build may have filled or freed the disk as it ran; the root page's figures follow.
    co_await askStorage(self->m_storageFigures);
}

Task<void> VelkWorkspace::loadStorage() {
    co_await askStorage(m_storageFigures);
}

const std::optional<QVariantMap>& VelkWorkspace::storage() const {
    return m_storageFigures->latest();
}

// The figures land in the shared reading, which tells this workspace (while it lives) and every
// other screen; a failed call leaves the old ones.
Task<void> VelkWorkspace::askStorage(StorageFigures* figures) {
    co_await figures->read();
}

// The starred paths are checked on the disk in a worker: a favourite on a hung mount must not
// stop the window. A path that is gone, or cannot be read, is left out.
void VelkWorkspace::restar() {
    if (m_disposed || !m_favorites)
        return;
    // The count goes up with each check, and the check carries its own number along.
    startDetached(checkStarred(m_alive, ++m_starredAsked, m_favorites->paths()), QStringLiteral("VelkWorkspace"));
}

// Static, so that no member can be touched by accident after the wait; the owner is fetched again
// from the record.
Task<void> VelkWorkspace::checkStarred(std::shared_ptr<Alive> alive, int asked, QStringList paths) {
    // The worker gets its own copy of the paths. Folders are entered with size 0, as their
    // contents are not measured here.
    std::function<LocalEntries()> check = [paths] {
        LocalEntries found;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            if (info.exists())
                found.append(LocalEntry::make(path, info.isDir(), info.isDir() ? 0 : info.size(), info.lastModified()));
        }
        return found;
    };
    LocalEntries found = co_await inWorker(std::move(check));
    VelkWorkspace* self = alive->owner;
    // If check 1 hangs on a slow mount and a new favourite starts check 2, the late answer of
    // check 1 finds 2 in the counter and is thrown away.
    if (!self || self->m_disposed || self->m_starredAsked != asked)
        co_return;
    self->m_starred = std::move(found);
    emit self->changed();
}

// With "/home/a" given, a selection of "/home/a/x.txt" and "/home/b" shrinks to "/home/b". Empty
// paths are skipped.
void VelkWorkspace::forget(const QStringList& paths) {
    QStringList gone;
    for (const QString& path : paths)
        if (!path.isEmpty())
            gone.append(paths::normalised(path));
    if (gone.isEmpty() || m_selection.isEmpty())
        return;
    Paths kept;
    for (const QString& selected : m_selection) {
        bool inside = false;
        for (const QString& g : gone)
            if (selected == g || paths::isWithin(selected, g)) {
                inside = true;
                break;
            }
        if (!inside)
            kept.insert(selected);
    }
    // What is kept is a subset of the selection, so a smaller size is enough to show that
    // something went.
    if (kept.size() < m_selection.size())
        setSelection(kept);
}

void VelkWorkspace::clearSelection() {
    setSelection({});
    setSelecting(false);
}

// There is one slot, so a later pick replaces an earlier one. The folder must come in normalised,
// because openedFolder() compares it with a normalised path; pickListInOpening() does that for
// QML.
void VelkWorkspace::pickInOpening(const QString& folder, const Paths& items) {
    m_pendingPick = std::make_pair(folder, items);
    setSelection(items);
}

void VelkWorkspace::pickListInOpening(const QString& folder, const QStringList& items) {
    pickInOpening(paths::normalised(folder), Paths(items.begin(), items.end()));
}

void VelkWorkspace::select(const QStringList& paths) {
    setSelection(Paths(paths.begin(), paths.end()));
}

void VelkWorkspace::openedFolder(const QString& folder) {
    if (m_pendingPick && m_pendingPick->first == paths::normalised(folder))
        setSelection(m_pendingPick->second);
    // Cleared whichever folder opened, so an old pick cannot come back on a later visit.
    m_pendingPick.reset();
}

void VelkWorkspace::setOpeningTags(const QString& folder, const QHash<QString, QString>& tags) {
    m_openingTags = std::make_pair(folder, tags);
}

std::optional<QHash<QString, QString>> VelkWorkspace::takeOpeningTags(const QString& folder) {
    std::optional<std::pair<QString, QHash<QString, QString>>> taken;
    // The swap empties the slot before the folder is compared, so a record is handed out at most
    // once. Folders are compared as written, without normalising.
    taken.swap(m_openingTags);
    if (taken && taken->first == folder)
        return taken->second;
    return std::nullopt;
}

void VelkWorkspace::setOpeningTagMap(const QString& folder, const QVariantMap& tags) {
    QHash<QString, QString> held;
    for (auto it = tags.begin(); it != tags.end(); ++it)
        held.insert(it.key(), it.value().toString());
    setOpeningTags(folder, held);
}

QVariantMap VelkWorkspace::takeOpeningTagMap(const QString& folder) {
    QVariantMap tags;
    if (const auto taken = takeOpeningTags(folder))
        for (auto it = taken->begin(); it != taken->end(); ++it)
            tags.insert(it.key(), it.value());
    return tags;
}

// Emits nothing itself: gridChanged is relayed from the preferences. Without a store the call has
// no effect.
void VelkWorkspace::setGrid(bool grid) {
    if (m_views)
        startDetached(keepChoice(m_alive, m_views, true, grid), QStringLiteral("VelkWorkspace"));
}

void VelkWorkspace::setNewest(bool newest) {
    if (m_views)
        startDetached(keepChoice(m_alive, m_views, false, newest), QStringLiteral("VelkWorkspace"));
}

// `grid` says which of the two choices is meant and `value` what it becomes. The toast is skipped
// when the workspace has gone in the meantime.
Task<void> VelkWorkspace::keepChoice(std::shared_ptr<Alive> alive, FileViewPreferences* views, bool grid, bool value) {
    bool kept = false;
    if (grid)
        kept = co_await views->setGrid(value);
    else
        kept = co_await views->setNewest(value);
    if (kept || !alive->owner)
        co_return;
    VelkToasts::showInRun(QStringLiteral("Could not save the file view preference"), VelkToasts::Tone::Danger);
}

void VelkWorkspace::dispose() {
    if (m_disposed)
        return;
    // The flag and the cleared owner come first, so whatever the calls below set off already finds
    // the workspace closed. The parts are closed here but destroyed later, with the object.
    m_disposed = true;
    m_alive->owner = nullptr;
    if (m_ops)
        m_ops->dispose();
    m_hub.dispose();
    if (m_metrics)
        m_metrics->dispose();
}

} // namespace parvolan
