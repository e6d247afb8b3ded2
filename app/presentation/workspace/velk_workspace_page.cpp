/*
 * Feeds the workspace's item view: it lists a folder or reads the workspace's index, lays the
 * entries out in rows, and tracks clicks, bands and typed names over them. A change of folder goes
 * through relist() to the disk; most other changes go through rebuild(), which asks query() for
 * the entries and hands them to show(). The selection itself lives in the workspace. Slow work
 * runs in detached tasks that reach the page only through the shared landing, whose owner and
 * counters tell them whether their answer is still wanted.
 */
#include "app/presentation/workspace/velk_workspace_page.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/presentation/workspace/velk_entry_texts.h"
#include "app/presentation/workspace/velk_file_menus.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/file_index.h"
#include "app/services/files/local_files_service.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace parvolan {

namespace {

// The number is followed by the singular for exactly one and the plural otherwise, so 0 gives "0
// files", 1 gives "1 file" and 3 gives "3 files".
QString counted(qsizetype n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

VelkWorkspacePage::VelkWorkspacePage(QObject* parent)
    : QAbstractListModel(parent) {
    m_landing->owner = this;
    // The picks hold no selection of their own: they read and write the workspace's through these
    // closures, which cope with a page that has no workspace yet. The last one tells them whether
    // a path is on this page.
    m_picks = std::make_unique<VelkSelectionModel>(VelkSelectionModel::Access{
        [this] { return m_workspace ? m_workspace->selection() : VelkSelectionModel::Paths(); },
        [this](const VelkSelectionModel::Paths& paths) {
            if (m_workspace)
                m_workspace->setSelection(paths);
        },
        [this](const QString& path) { return m_positions.contains(path); },
    });
    // An empty grid layout at width 0 stands in until the first rebuild, so the model can be asked
    // for its rows straight away.
    m_layout = VelkWorkspaceLayout::make(0, true, 0, 0, true);
}

VelkWorkspacePage::~VelkWorkspacePage() {
    // Tasks still running share the landing and may finish after the page is gone. They check the
    // owner before touching it, so clearing it here makes them drop their answers.
    m_landing->owner = nullptr;
}

// The same workspace again does nothing, which keeps the connections below from being made twice.
// Null is allowed and leaves the page without a source.
void VelkWorkspacePage::setWorkspace(VelkWorkspace* workspace) {
    if (workspace == m_workspace)
        return;
    if (m_workspace) {
        disconnect(m_workspace, nullptr, this, nullptr);
        // The search box is a sender of its own, so dropping the workspace's connections would
        // leave this one in place and the old box would go on rebuilding the page.
        disconnect(m_workspace->dockSearch(), nullptr, this, nullptr);
    }
    m_workspace = workspace;
    if (m_workspace) {
        connect(m_workspace, &VelkWorkspace::changed, this, &VelkWorkspacePage::rebuild);
        // Only the storage line reads the figures: the items stay as they are.
        connect(m_workspace, &VelkWorkspace::storageChanged, this, &VelkWorkspacePage::contentChanged);
        connect(m_workspace, &VelkWorkspace::gridChanged, this, &VelkWorkspacePage::rebuild);
        connect(m_workspace, &VelkWorkspace::newestChanged, this, &VelkWorkspacePage::rebuild);
        // A new revision means the files themselves may differ, so the folder is read from the
        // disk again. The signals tied to rebuild() reuse the listing already held.
        connect(m_workspace, &VelkWorkspace::revisionChanged, this, &VelkWorkspacePage::relist);
        connect(m_workspace->dockSearch(), &VelkDockSearch::queryChanged, this, &VelkWorkspacePage::rebuild);
        connect(m_workspace, &VelkWorkspace::selectionChanged, this, [this] {
            // isSelected() answers for one path and cannot announce a change itself; the counter
            // gives readers something that changes with every new selection or selecting mode.
            ++m_selectionRevision;
            emit selectionRevisionChanged();
        });
        connect(m_workspace, &VelkWorkspace::selectingChanged, this, [this] {
            ++m_selectionRevision;
            emit selectionRevisionChanged();
        });
    }
    emit workspaceChanged();
    relist();
}

void VelkWorkspacePage::setView(int view) {
    if (view == m_view)
        return;
    m_view = view;
    emit viewChanged();
    if (showPlaces())
        startDetached(readPlaces(m_landing), QStringLiteral("VelkWorkspacePage"));
    rebuild();
}

void VelkWorkspacePage::setFolder(const QString& folder) {
    if (folder == m_folder)
        return;
    m_folder = folder;
    // The old folder's listing and error go before the signal, so whoever reads the page on
    // folderChanged finds it loading, not showing the entries of the folder it left.
    m_listing.reset();
    m_listingError.reset();
    emit folderChanged();
    relist();
}

void VelkWorkspacePage::setCollection(const QString& collection) {
    if (collection == m_collection)
        return;
    m_collection = collection;
    // The selection is dropped before the rebuild, since the picked items may not be part of the
    // new collection.
    if (m_workspace)
        m_workspace->clearSelection();
    emit collectionChanged();
    if (showPlaces())
        startDetached(readPlaces(m_landing), QStringLiteral("VelkWorkspacePage"));
    rebuild();
}

void VelkWorkspacePage::setWidth(double width) {
    if (width == m_layout.width)
        return;
    // The width is kept inside the layout, and relayout() hands it on to the next one. The entries
    // are untouched, so no listing or search is needed.
    m_layout.width = width;
    relayout();
}

void VelkWorkspacePage::reload() {
    relist();
}

void VelkWorkspacePage::relist() {
    if (!m_workspace)
        return;
    // Without a folder there is nothing to list: the entries come from the workspace's index or
    // its starred files, and only the places are checked on the disk.
    if (m_folder.isEmpty()) {
        if (showPlaces())
            startDetached(readPlaces(m_landing), QStringLiteral("VelkWorkspacePage"));
        rebuild();
        return;
    }
    // Each listing takes the next number. If folder A was asked as 4 and folder B as 5, A's late
    // answer finds 5 in the landing and is dropped.
    const int asked = ++m_landing->asked;
    startDetached(list(m_landing, asked, m_workspace, m_folder, VelkPlatform::host().receivedDir()),
                  QStringLiteral("VelkWorkspacePage"));
}

// Reaches the page only through the landing, as the page may go away at any await. The folder
// paths are taken by value for the same reason, while the workspace's files service is held by
// plain pointer and has to outlive the task.
Task<void> VelkWorkspacePage::list(std::shared_ptr<Landing> landing, int asked, VelkWorkspace* workspace,
                                   QString folder, QString received) {
    LocalFilesService* files = &workspace->files();
    std::optional<LocalEntries> entries;
    std::optional<QString> error;
    // The received folder is made on its first listing, as receiving a file would make it.
    const bool isReceived = paths::normalised(folder) == paths::normalised(received);
    // One try is the rule. A second follows only for the received folder, and only after that
    // folder has just been made.
    for (int attempt = 0; attempt < 2 && !entries; ++attempt) {
        // The first try's error must not survive into a second that succeeds, or the page would be
        // given both a listing and a failure.
        error.reset();
        try {
            entries = co_await files->list(folder);
        } catch (const FileSystemException& e) {
            error = e.message();
        } catch (const std::exception& e) {
            LoggingService::warning(QStringLiteral("A folder was not listed"), QStringLiteral("VelkWorkspacePage"), e);
            error = QStringLiteral("Parvolan could not read it.");
        } catch (...) {
            LoggingService::warning(QStringLiteral("A folder was not listed"), QStringLiteral("VelkWorkspacePage"),
                                    QStringLiteral("unknown error"));
            error = QStringLiteral("Parvolan could not read it.");
        }
        if (entries || !isReceived || attempt > 0)
            break;
        // False when the folder already exists, since the listing then failed for another reason
        // and a retry would not help, or when it could not be made. Either way the loop ends with
        // the first error kept.
        auto make = [folder] { return !QFileInfo::exists(folder) && QDir().mkpath(folder); };
        if (!co_await inWorker(std::move(make)))
            break;
    }
    if (landing->owner && landing->asked == asked)
        landing->owner->listed(std::move(entries), std::move(error));
}

void VelkWorkspacePage::listed(std::optional<LocalEntries> entries, std::optional<QString> error) {
    m_listing = std::move(entries);
    m_listingError = std::move(error);
    // The fresh listing now decides what exists. Cleared before the rebuild, so pruning no longer
    // spares an arrived path that the listing does not hold.
    m_arriving.clear();
    rebuild();
}

// Gathers all that the folders and files are worked out from into one value, which a worker can
// use without touching the page. With no workspace it carries just the page's own fields and an
// empty search.
VelkPageQuery VelkWorkspacePage::query() const {
    VelkPageQuery query;
    query.view = m_view;
    query.folder = m_folder;
    query.collection = m_collection;
    query.listing = m_listing;
    if (!m_workspace)
        return query;
    query.query = m_workspace->dockSearch()->query();
    query.newest = m_workspace->newest();
    query.home = m_workspace->home();
    // A folder page needs only its listing, so the starred files and the index are left out there.
    // Without a folder, view 2 reads the starred files and the other views the index.
    if (m_folder.isEmpty()) {
        if (m_view == 2)
            query.starred = m_workspace->starred();
        else
            query.index = m_workspace->index();
    }
    return query;
}

void VelkWorkspacePage::rebuild() {
    VelkPageQuery asked = query();
    // Files are held back while their source is still loading and when the folder could not be
    // read. Folders are shown regardless.
    const bool filesShown = !loading() && !(!m_folder.isEmpty() && m_listingError);
    // Counted up even when no search follows: clearing the search box shows the plain page at
    // once, and a search still running must not replace it when it ends.
    const int search = ++m_landing->searched;
    if (!asked.query.isEmpty() && m_workspace) {
        // A name search may run over every file of the index: it goes to a worker, and of the
        // searches typed in a row only the latest one's answer is shown.
        startDetached(searchAway(m_landing, search, std::move(asked), filesShown), QStringLiteral("VelkWorkspacePage"));
        return;
    }
    show(asked.folders(), filesShown ? asked.files() : LocalEntries());
}

Task<void> VelkWorkspacePage::searchAway(std::shared_ptr<Landing> landing, int search, VelkPageQuery asked,
                                         bool filesShown) {
    // The query is moved into the closure, so the worker has its own copy and both lists come from
    // the same state.
    auto work = [asked = std::move(asked), filesShown] {
        return std::make_pair(asked.folders(), filesShown ? asked.files() : LocalEntries());
    };
    std::pair<LocalEntries, LocalEntries> found = co_await inWorker(std::move(work));
    if (landing->owner && landing->searched == search)
        landing->owner->show(std::move(found.first), std::move(found.second));
}

void VelkWorkspacePage::show(LocalEntries shownFolders, LocalEntries shownFiles) {
    // The workspace says "changed" for much that leaves this page's items as they were (the index
    // of every file finishing its build, the starred files checked again). Laying out anew then
    // would remake every tile under the pointer, and a double click whose two presses fall on
    // either side of that is lost: the model is reset only when what it shows changed.
    const BuiltFrom builtFrom{m_view, m_folder, m_collection, !m_workspace || m_workspace->grid()};
    // Compared before the new lists are moved in. The grid setting belongs to the comparison
    // because the same entries are laid out differently when it changes.
    const bool same = m_builtFrom == builtFrom && shownFolders == m_folders && shownFiles == m_files;
    m_folders = std::move(shownFolders);
    m_files = std::move(shownFiles);
    // The signal still goes out, because texts and states such as loading can change while the
    // items do not. Pruning runs too, as it may have been put off until loading ended.
    if (same) {
        emit contentChanged();
        prune();
        return;
    }
    m_builtFrom = builtFrom;
    // Folders come first, then files, and m_positions is the reverse lookup of that order.
    // entry(), lowerNames() and the layout's item numbers count the same way, so the order must
    // change in all of them together.
    m_order.clear();
    m_positions.clear();
    for (const LocalEntry& entry : m_folders)
        m_order.append(entry.path);
    for (const LocalEntry& entry : m_files)
        m_order.append(entry.path);
    for (int i = 0; i < m_order.size(); ++i)
        m_positions.insert(m_order[i], i);
    relayout();
    emit contentChanged();
    prune();
}

// The selection is the workspace's, so a page not in front must leave it alone. While loading or
// building, items are missing only because they are not known yet, and pruning then would lose a
// valid selection.
void VelkWorkspacePage::prune() {
    // Selected items that went away leave the selection, once the page in front has its listing.
    if (!m_active || !m_workspace || loading() || m_workspace->building())
        return;
    VelkSelectionModel::Paths kept;
    for (const QString& path : m_workspace->selection())
        if (m_positions.contains(path) || m_arriving.contains(path))
            kept.insert(path);
    // Writing only when something was dropped avoids a needless selection signal, and with it
    // another round of updates.
    if (kept.size() < m_workspace->selection().size())
        m_workspace->setSelection(kept);
}

void VelkWorkspacePage::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    // Pruning was skipped while the page was not in front, so it catches up here.
    prune();
}

// The row model and m_runs, which the arrow steps use, are made from the same counts inside one
// reset, so a view never sees rows of one layout with the entries of another.
void VelkWorkspacePage::relayout() {
    const bool grid = !m_workspace || m_workspace->grid();
    beginResetModel();
    m_layout = VelkWorkspaceLayout::make(m_layout.width, grid, int(m_folders.size()), int(m_files.size()), true);
    m_runs = m_layout.runs(int(m_folders.size()), int(m_files.size()));
    endResetModel();
    emit layoutChanged();
}

int VelkWorkspacePage::rowCount(const QModelIndex& parent) const {
    // The model is a flat list of layout rows, not of files: a single row can cover several items,
    // given by its start and count.
    return parent.isValid() ? 0 : int(m_layout.rows.size());
}

QHash<int, QByteArray> VelkWorkspacePage::roleNames() const {
    return {{KindRole, "kind"},   {StartRole, "start"}, {CountRole, "count"}, {ColumnsRole, "columns"},
            {HeightRole, "rowHeight"}, {TextRole, "text"},   {MetaRole, "meta"}, {FolderSectionRole, "folderSection"}};
}

QVariant VelkWorkspacePage::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_layout.rows.size())
        return {};
    const VelkWorkspaceLayout::Row& row = m_layout.rows[index.row()];
    switch (role) {
    case KindRole:
        switch (row.kind) {
        case VelkWorkspaceLayout::Kind::title: return QStringLiteral("title");
        case VelkWorkspaceLayout::Kind::folders: return QStringLiteral("folders");
        case VelkWorkspaceLayout::Kind::files: return QStringLiteral("files");
        case VelkWorkspaceLayout::Kind::folderRow: return QStringLiteral("folderRow");
        case VelkWorkspaceLayout::Kind::fileRow: return QStringLiteral("fileRow");
        }
        return {};
    case StartRole: return row.start;
    case CountRole: return row.count;
    case ColumnsRole: return row.columns;
    case HeightRole: return row.height;
    case FolderSectionRole: return row.folderSection;
    case TextRole:
        if (row.kind != VelkWorkspaceLayout::Kind::title)
            return {};
        if (row.folderSection)
            return QStringLiteral("Folders");
        // The order of these checks matters: a search names the section whatever page it runs on,
        // and the places page comes before the collection and folder names.
        if (!searchText().isEmpty())
            return QStringLiteral("Search results");
        if (showPlaces())
            return QStringLiteral("Recent files");
        if (m_folder.isEmpty() && m_view == 0 && !m_collection.isEmpty())
            return m_collection;
        if (!m_folder.isEmpty())
            return QStringLiteral("Files");
        if (m_view == 2)
            return QStringLiteral("Your favorites");
        return QStringLiteral("All files");
    case MetaRole:
        if (row.kind != VelkWorkspaceLayout::Kind::title)
            return {};
        return row.folderSection ? counted(m_folders.size(), "folder", "folders")
                                 : counted(m_files.size(), "file", "files");
    default: return {};
    }
}

QString VelkWorkspacePage::title() const {
    if (!m_folder.isEmpty()) {
        // The received folder goes by what the sidebar calls it, not by its folder's name.
        if (paths::normalised(m_folder) == VelkPlatform::host().receivedDir())
            return QStringLiteral("Received");
        const QString name = QFileInfo(m_folder).fileName();
        return name.isEmpty() ? m_folder : name;
    }
    return m_view == 1 ? QStringLiteral("Recents") : m_view == 2 ? QStringLiteral("Favorites") : QStringLiteral("My files");
}

// Finds the known place whose path equals the open folder once both are normalised, or an empty
// map for an ordinary folder. The tint and the symbol both rest on it.
QVariantMap VelkWorkspacePage::folderPlace() const {
    // Pure path work: the places are known without reading the disk.
    const VelkHost& host = VelkPlatform::host();
    const QString folder = paths::normalised(m_folder);
    for (const QVariant& row : host.placeRows(host.places())) {
        const QVariantMap place = row.toMap();
        if (paths::normalised(place.value(QStringLiteral("path")).toString()) == folder)
            return place;
    }
    return {};
}

QColor VelkWorkspacePage::folderTint() const {
    const QVariantMap place = folderPlace();
    // An ordinary folder gets one fixed, opaque colour.
    return place.isEmpty() ? QColor::fromRgba(0xFFFFDE8C) : place.value(QStringLiteral("tint")).value<QColor>();
}

QString VelkWorkspacePage::folderSymbol() const {
    return folderPlace().value(QStringLiteral("icon")).toString();
}

QString VelkWorkspacePage::subtitle() const {
    if (!m_folder.isEmpty()) {
        qsizetype n = m_folders.size();
        // Files are counted from the whole listing and not from m_files, so the number does not
        // follow the files on show. Until the listing arrives only the folders count.
        if (m_listing)
            for (const LocalEntry& entry : *m_listing)
                n += entry.isDirectory ? 0 : 1;
        return counted(n, "item", "items") + QStringLiteral("  \u00B7  ")
               + VelkPlatform::host().placeOf(paths::parentOf(paths::normalised(m_folder)));
    }
    if (m_view == 1)
        return QStringLiteral("Everything here, newest first");
    if (m_view == 2) {
        // While a search or a collection narrows the page, the count is still of every starred item.
        const qsizetype n = searchText().isEmpty() && m_collection.isEmpty()
                                ? m_files.size()
                                : (m_workspace ? m_workspace->starred().value_or(LocalEntries()).size() : 0);
        return n == 0 ? QStringLiteral("Star a file from its menu to keep it here")
                      : counted(n, "starred file", "starred files");
    }
    return storageLine();
}

QString VelkWorkspacePage::storageLine() const {
    const QString computer = QStringLiteral("This computer");
    if (!m_workspace || !m_workspace->storage())
        return computer;
    const QVariantMap& storage = *m_workspace->storage();
    const std::optional<qint64> totalBytes = DiskRoom::bytesOf(storage.value(QStringLiteral("totalBytes")));
    const std::optional<qint64> freeBytes = DiskRoom::bytesOf(storage.value(QStringLiteral("freeBytes")));
    // Both figures are needed and the total must be above zero; otherwise the line names just the
    // computer.
    if (!totalBytes || !freeBytes || *totalBytes <= 0)
        return computer;
    return computer + QStringLiteral("  \u00B7  ") + LocalFilesService::formatSize(*freeBytes) + QStringLiteral(" free of ")
           + LocalFilesService::formatSize(*totalBytes);
}

QString VelkWorkspacePage::searchText() const {
    return m_workspace ? m_workspace->dockSearch()->query() : QString();
}

// True only on the plain start page: view 0 with no folder, collection or search. A change to any
// of these can turn it on, which is why several setters read the places anew.
bool VelkWorkspacePage::showPlaces() const {
    return m_folder.isEmpty() && m_view == 0 && m_collection.isEmpty() && searchText().isEmpty();
}

bool VelkWorkspacePage::indexTimedOut() const {
    return m_workspace && m_workspace->indexError() && m_workspace->indexError()->timedOut;
}

// The index failed to refresh but an earlier one is still held, so the page has files to show that
// may be out of date.
bool VelkWorkspacePage::staleIndex() const {
    return m_folder.isEmpty() && m_workspace && m_workspace->indexError() && m_workspace->hasIndex();
}

// A failure ends loading just as an answer does, for a folder and for the index. The favorites
// page waits for the starred files alone.
bool VelkWorkspacePage::loading() const {
    if (!m_folder.isEmpty())
        return !m_listing && !m_listingError;
    if (m_view == 2)
        return !m_workspace || !m_workspace->starred();
    return !m_workspace || (!m_workspace->hasIndex() && !m_workspace->indexError());
}

QString VelkWorkspacePage::state() const {
    // Checked before the spinner: on the favorites page loading() looks only at the starred files,
    // so a failed index would otherwise be hidden behind an endless wait.
    if (m_folder.isEmpty() && m_workspace && m_workspace->indexError() && m_files.isEmpty() && !m_workspace->hasIndex())
        return QStringLiteral("indexFailed");
    if (loading() && m_files.isEmpty())
        return QStringLiteral("spinner");
    if (!m_folder.isEmpty() && m_listingError)
        return QStringLiteral("failed");
    if (m_files.isEmpty() && !searchText().isEmpty())
        return m_folder.isEmpty() ? QStringLiteral("noMatch") : QStringLiteral("nothingByName");
    if (m_files.isEmpty())
        return m_view == 2 ? QStringLiteral("favorites") : QStringLiteral("room");
    // An empty answer means there are files to show and nothing stands in their place.
    return {};
}

QStringList VelkWorkspacePage::filePaths() const {
    QStringList paths;
    paths.reserve(m_files.size());
    for (const LocalEntry& entry : m_files)
        paths.append(entry.path);
    return paths;
}

// Takes an item number in page order. With 3 folders, 2 is the last folder and 5 is m_files[2]; a
// number outside the order gives an empty map.
QVariantMap VelkWorkspacePage::entry(int index) const {
    if (index < 0 || index >= m_order.size())
        return {};
    const bool listedAsFolder = index < m_folders.size();
    const LocalEntry& e = listedAsFolder ? m_folders[index] : m_files[index - m_folders.size()];
    // A starred folder stands among the files of the Favorites page.
    const bool isFolder = listedAsFolder || e.isDirectory;
    const VelkKind kind = isFolder ? VelkKind(VelkKind::folder) : VelkKind::of(e.name, e.size);
    const VelkCaption caption = velk_entry_texts::fileMetadata(e);
    return {{QStringLiteral("index"), index},
            {QStringLiteral("path"), e.path},
            {QStringLiteral("name"), e.name},
            {QStringLiteral("folder"), isFolder},
            {QStringLiteral("size"), isFolder ? QString() : LocalFilesService::formatSize(e.size)},
            {QStringLiteral("when"), LocalFilesService::formatWhen(e.modified)},
            // The picture's keys: a file that changed is pictured anew.
            {QStringLiteral("modified"), e.modified},
            {QStringLiteral("bytes"), isFolder ? qint64(-1) : qint64(e.size)},
            {QStringLiteral("line"), velk_entry_texts::tileLine(e)},
            {QStringLiteral("kind"), kind.name()},
            {QStringLiteral("label"), isFolder ? QStringLiteral("Folder") : kind.label()},
            {QStringLiteral("caption"), caption.text},
            {QStringLiteral("tooltip"), caption.tooltip},
            {QStringLiteral("typeLine"), isFolder ? QStringLiteral("Folder") : VelkFileMenus::typeLine(e.path, e.size)}};
}

bool VelkWorkspacePage::isSelected(const QString& path) const {
    return m_workspace && m_workspace->selection().contains(path);
}

// Checks on the disk which places exist. Rows equal to those held raise no signal, so asking often
// does not make the view rebuild its places.
Task<void> VelkWorkspacePage::readPlaces(std::shared_ptr<Landing> landing) {
    const QVariantList rows = co_await VelkPlatform::existingPlaceRows();
    VelkWorkspacePage* page = landing->owner;
    if (!page || page->m_places == rows)
        co_return;
    page->m_places = rows;
    emit page->placesChanged();
}

void VelkWorkspacePage::itemDown(const QString& path, bool shift, bool control) {
    if (!m_workspace || !m_positions.contains(path))
        return;
    // A press ends any name being typed and forgets what an earlier press left for its release.
    m_typeSelect.clear();
    m_collapseOnUp.clear();
    m_toggleOnUp.clear();
    const bool selected = m_workspace->selection().contains(path);
    if (shift) {
        m_picks->extendTo(path, m_order);
    } else if (control || m_workspace->selecting()) {
        if (!selected)
            m_picks->toggle(path);
        else
            m_toggleOnUp = path;
    } else if (!selected) {
        m_picks->only(path);
    } else if (m_picks->shownSelection().size() > 1) {
        // With A, B and C selected, a plain press on B keeps all three so they can be dragged
        // together. Only a release without a drag leaves B alone.
        m_collapseOnUp = path;
    } else {
        m_picks->only(path);
    }
}

void VelkWorkspacePage::itemUp(const QString& path, bool dragged) {
    // Both notes are taken and cleared before the drag check, so a drag cannot leave one behind
    // for a later release.
    const QString collapse = std::exchange(m_collapseOnUp, QString());
    const QString toggle = std::exchange(m_toggleOnUp, QString());
    if (dragged || !m_workspace)
        return;
    if (collapse == path)
        m_picks->only(path);
    // The selection may have changed since the press, and toggling an item no longer in it would
    // select it again.
    if (toggle == path && m_workspace->selection().contains(path))
        m_picks->toggle(path);
}

void VelkWorkspacePage::pageDown(bool additive) {
    m_typeSelect.clear();
    // The band builds on what was selected when the press began, or on nothing for a plain press,
    // which also clears the selection.
    m_bandBase = additive ? m_picks->shownSelection() : VelkSelectionModel::Paths();
    if (!additive && m_workspace)
        m_workspace->setSelection({});
}

// The hits are worked out afresh from the start point on every move and joined with the unchanged
// base, so an item the band has left again is not held from an earlier move.
void VelkWorkspacePage::bandTo(const QPointF& start, const QPointF& end) {
    VelkSelectionModel::Paths hits;
    for (int index : m_layout.hits(QRectF(start, end)))
        hits.insert(m_order[index]);
    m_picks->band(m_bandBase, hits, m_order);
}

int VelkWorkspacePage::step(int direction, bool extend) {
    m_typeSelect.clear();
    // The direction is clamped to 0 to 3 before the cast, so a stray number still becomes one of
    // four steps. The answer is the new item's number, or -1 when there is nowhere to go.
    const std::optional<QString> to =
        m_picks->step(m_order, m_runs, static_cast<VelkStep>(std::clamp(direction, 0, 3)), extend);
    return to ? m_positions.value(*to, -1) : -1;
}

// Must keep the order of m_order, folders and then files, since typeKey() uses a position in this
// list as one in that.
QStringList VelkWorkspacePage::lowerNames() const {
    QStringList names;
    names.reserve(m_order.size());
    for (const LocalEntry& entry : m_folders)
        names.append(entry.lowerName);
    for (const LocalEntry& entry : m_files)
        names.append(entry.lowerName);
    return names;
}

int VelkWorkspacePage::typeKey(const QString& text) {
    if (text.isEmpty() || m_order.isEmpty())
        return -1;
    const char32_t code = text.toUcs4().value(0);
    // Control characters, delete and this part of the private use range are not letters of a name,
    // so they are turned away before they reach the typed text.
    if (code < 0x20 || code == 0x7F || (code >= 0xF700 && code <= 0xF8FF))
        return -1;
    // A space counts only as part of a name already being typed. As a first key it gives -1 and
    // the caller may use it for something else.
    if (code == U' ' && !m_typeSelect.typing())
        return -1;
    const std::optional<int> found = m_typeSelect.type(text.at(0), lowerNames());
    if (!found)
        return -1;
    m_picks->only(m_order[*found]);
    return *found;
}

void VelkWorkspacePage::selectAll() {
    m_picks->all(m_order);
}

// Answers in page order, whatever order the items were picked in, and leaves out selected paths
// that are not on this page.
QStringList VelkWorkspacePage::picked() const {
    const VelkSelectionModel::Paths shown = m_picks->shownSelection();
    QStringList ordered;
    for (const QString& path : m_order)
        if (shown.contains(path))
            ordered.append(path);
    return ordered;
}

QString VelkWorkspacePage::target() const {
    // Pages without a folder of their own put new files into the received folder.
    return m_folder.isEmpty() ? VelkPlatform::host().receivedDir() : m_folder;
}

void VelkWorkspacePage::landed(const QStringList& created) {
    if (m_folder.isEmpty() || !m_workspace)
        return;
    const QString folder = paths::normalised(m_folder);
    QStringList here;
    // Only direct children of the open folder are selected. With /a open, /a/x counts but /a/b/x
    // does not.
    for (const QString& path : created)
        if (paths::parentOf(paths::normalised(path)) == folder)
            here.append(path);
    if (here.isEmpty())
        return;
    // Noted before the selection is made: the listing does not hold these paths yet, and pruning
    // would drop them before it arrives.
    m_arriving = VelkSelectionModel::Paths(here.begin(), here.end());
    m_picks->these(here);
}

// False means there was neither a selection nor a selecting mode to leave, so the caller can give
// the key another use.
bool VelkWorkspacePage::escape() {
    m_typeSelect.clear();
    if (!m_workspace || (m_workspace->selection().isEmpty() && !m_workspace->selecting()))
        return false;
    m_workspace->clearSelection();
    return true;
}

} // namespace parvolan
