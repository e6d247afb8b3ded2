/*
 * Shows one folder of a connected device and hands the user's actions to helpers for changes,
 * uploads, downloads, songs and opening. `bind` finds the session for the fingerprint; a
 * handed-over listing or `fetch` fills `m_listing`; `reshape` combines that with the session's
 * index, the query and the collection into `m_shown` and `m_items`. `m_ticket` lets only the
 * newest read land, and `m_seen` is the last session revision this page took note of. Changes to
 * the device pass `editable` or `canAdd` first, which also prove that `m_session` is set.
 */
#include "app/presentation/remote/velk_remote_folder.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/context/remote_spaces.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/file_view_preferences.h"
#include "app/services/files/local_files_service.h"
#include "app/services/remote_files/remote_error_text.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/presentation/remote/velk_remote_thumbs.h"
#include "app/presentation/remote/velk_remote_words.h"
#include "app/presentation/devices/velk_peer_health.h"

#include <QQmlEngine>

#include <QClipboard>
#include <QGuiApplication>

namespace parvolan {

namespace {

const QString kFolderTag = QStringLiteral("VelkRemoteFolder");

// How long a folder about to be opened is read ahead: an answer in that time lets its page show
// at once; a slower one is left to the page, which shows that it reads.
constexpr std::chrono::milliseconds kReadAheadLimit{260};

// A folder's listing, or none when the device could not give it (the page then reads it itself
// and says why it failed).
Task<std::optional<QList<RemoteEntry>>> remoteFolderListedOrNone(RemotePeerFiles files, QString path) {
    std::optional<QList<RemoteEntry>> listing;
    try {
        listing = co_await files.list(path);
    } catch (...) {
        // Only logged: the caller cannot tell a failed read from a slow one and treats both as no
        // listing.
        LoggingService::info(QStringLiteral("A folder read ahead could not be read: ") +
                                 LogError(std::current_exception()).text,
                             kFolderTag);
    }
    co_return listing;
}

} // namespace

VelkRemoteFolder::VelkRemoteFolder(QObject* parent)
    : QObject(parent) {
    // The owner may change what this computer may do at any time; the device says so in its
    // next answer, and the page offers or withdraws its writes at once. A device that connected
    // again comes back on a new link, which the page moves to.
    if (DeviceLinks* links = RemoteContext::current().links)
        connect(links, &DeviceLinks::changed, this, &VelkRemoteFolder::follow);
    connect(&m_changes, &VelkRemoteChanges::started, this, [this] {
        m_busy = true;
        emit stateChanged();
    });
    connect(&m_changes, &VelkRemoteChanges::landed, this, [this](RemoteDeviceSession* session) {
        // The device's index feeds its newest files and searches: read before the change, it
        // would still name what was renamed, moved or trashed.
        landed(session, true);
    });
    connect(&m_uploads, &VelkRemoteUploads::lineChanged, this, &VelkRemoteFolder::sendingChanged);
    connect(&m_uploads, &VelkRemoteUploads::runningChanged, this, &VelkRemoteFolder::stateChanged);
    // The index is not read again after an upload, only the folder itself.
    connect(&m_uploads, &VelkRemoteUploads::ended, this, [this](RemoteDeviceSession* session) { landed(session, false); });
    connect(&m_opening, &VelkRemoteOpening::streamOpened, this, &VelkRemoteFolder::streamOpened);
    connect(&m_opening, &VelkRemoteOpening::copyOpened, this, &VelkRemoteFolder::copyOpened);
    setDevices(RemoteContext::current().remoteDevices);
}

VelkRemoteFolder::~VelkRemoteFolder() = default;

void VelkRemoteFolder::setDevices(RemoteDevices* devices) {
    m_devices = devices;
    // `UniqueConnection` keeps a second call with the same devices from connecting twice; it needs
    // member functions as slots, since it does not work with lambdas. `newestChanged` has two: one
    // refreshes the switch, the other puts the listing in its new order.
    if (FileViewPreferences* views = devices ? devices->views() : nullptr) {
        connect(views, &FileViewPreferences::gridChanged, this, &VelkRemoteFolder::viewChanged, Qt::UniqueConnection);
        connect(views, &FileViewPreferences::newestChanged, this, &VelkRemoteFolder::viewChanged, Qt::UniqueConnection);
        connect(views, &FileViewPreferences::newestChanged, this, &VelkRemoteFolder::resort, Qt::UniqueConnection);
    }
    bind();
}

// Without preferences to ask, the page shows a grid, and `newest` likewise answers true.
bool VelkRemoteFolder::grid() const {
    const FileViewPreferences* views = m_devices ? m_devices->views() : nullptr;
    return !views || views->grid();
}

bool VelkRemoteFolder::newest() const {
    const FileViewPreferences* views = m_devices ? m_devices->views() : nullptr;
    return !views || views->newest();
}

// Nothing is emitted here: the page hears of the new value through the preferences' `gridChanged`,
// connected in `setDevices`. The same holds for `setNewest`.
void VelkRemoteFolder::setGrid(bool grid) {
    if (FileViewPreferences* views = m_devices ? m_devices->views() : nullptr) {
        auto choosing = [](FileViewPreferences* views, bool value) -> Task<void> { co_await views->setGrid(value); };
        startDetached(choosing(views, grid), kFolderTag);
    }
}

void VelkRemoteFolder::setNewest(bool newest) {
    if (FileViewPreferences* views = m_devices ? m_devices->views() : nullptr) {
        auto choosing = [](FileViewPreferences* views, bool value) -> Task<void> { co_await views->setNewest(value); };
        startDetached(choosing(views, newest), kFolderTag);
    }
}

void VelkRemoteFolder::setFingerprint(const QString& fingerprint) {
    if (fingerprint == m_fingerprint)
        return;
    m_fingerprint = fingerprint;
    emit placeChanged();
    bind();
}

void VelkRemoteFolder::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    emit filterChanged();
    // A filter works on what is already held, the listing and the index, so typing does not send a
    // folder read to the device.
    reshape();
}

void VelkRemoteFolder::setCollection(const QString& collection) {
    if (collection == m_collection)
        return;
    m_collection = collection;
    emit filterChanged();
    reshape();
}

// Sorts the listing held here instead of reading the folder again.
void VelkRemoteFolder::resort() {
    if (m_session && m_listing)
        m_listing = m_session->files().sorted(*m_listing);
    reshape();
}

// The one place that fills `m_shown` and `m_items`. The titles, the empty texts and `entryOf` read
// `m_shown`, so it has to be in place before the signals make QML ask for them.
void VelkRemoteFolder::reshape() {
    const bool newest = m_session && m_session->files().newestFirst();
    m_shown = RemoteSearch::shown(m_path, m_listing, m_session ? m_session->index() : std::nullopt, m_query,
                                  m_collection, newest);
    m_items = itemsOf(m_shown);
    emit itemsChanged();
    emit stateChanged();
}

void VelkRemoteFolder::setPath(const QString& path) {
    // An empty path means the root, so setting "" while at "/" changes nothing.
    const QString wanted = path.isEmpty() ? QStringLiteral("/") : path;
    if (wanted == m_path)
        return;
    m_path = wanted;
    // Dropped before `reshape`, or the old folder's files would appear under the new path until
    // the read ends. Without a listing, `loading` can also answer true for the new folder.
    m_listing.reset();
    reshape();
    emit placeChanged();
    bind();
}

RemoteDeviceSession* VelkRemoteFolder::currentSession() const {
    // Null without devices or a fingerprint; the callers take that as not connected.
    return m_devices && !m_fingerprint.isEmpty() ? m_devices->session(m_fingerprint) : nullptr;
}

void VelkRemoteFolder::follow() {
    // The hub holds a new link to the device (it connected again, or was paired with anew): the
    // session of the ended link stays closed for good, so the page reads its folder afresh
    // through the new one. While the device has no link the page keeps what it showed.
    RemoteDeviceSession* now = currentSession();
    if (now && now != m_session)
        bind();
    else
        emit stateChanged();
}

// Can be called at any time: the watches are made anew only when the session changed. With a
// session it ends in a folder shown or a read begun, even when nothing else is new.
void VelkRemoteFolder::bind() {
    // An object still in its constructor has no engine yet, so this is tried at every bind. The
    // engine owns the provider, and the check by name keeps one per engine.
    if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(VelkRemoteThumbs::kProvider))
        engine->addImageProvider(VelkRemoteThumbs::kProvider, new VelkRemoteThumbs);
    RemoteDeviceSession* now = currentSession();
    if (now != m_session) {
        // Without this a session left behind would go on reshaping the page and starting reads on
        // it.
        disconnect(m_watch);
        disconnect(m_indexWatch);
        disconnect(m_revisions);
        m_session = now;
        if (now) {
            m_watch = connect(now, &RemoteDeviceSession::changed, this, &VelkRemoteFolder::stateChanged);
            // A newer index changes what a search of the device and the newest files show.
            m_indexWatch = connect(now, &RemoteDeviceSession::changed, this, &VelkRemoteFolder::reshape);
            // Another page of the device changed something: this one reads its folder again.
            m_revisions = connect(now, &RemoteDeviceSession::revised, this, [this](int revision) {
                // A revision already noted starts no further read.
                if (revision != m_seen) {
                    m_seen = revision;
                    fetch();
                }
            });
            // Only later revisions count as news, because the folder is shown or read below in any
            // case.
            m_seen = now->revision();
            // The session's own facts are asked for at the root, or when it holds no storage
            // figures yet. Opening a deeper folder of a known device goes without that.
            if (m_path == QLatin1String("/") || !now->storage())
                startDetached(now->refresh(), kFolderTag);
        }
    }
    emit stateChanged();
    if (!m_session)
        return;
    // The page that opened this folder read it a moment ago: shown as it came, not read again.
    if (std::optional<QList<RemoteEntry>> handed = m_session->takeHandOver(m_path)) {
        ++m_ticket; // a read begun for another path before this one is dropped
        m_listing = m_session->files().sorted(*handed);
        m_error.clear();
        // The dropped read returns at its ticket check without clearing this, so the page would
        // stay busy if it were not done here.
        m_busy = false;
        reshape();
        emit stateChanged();
        return;
    }
    fetch();
}

// `done` is called whether or not the folder could be read, as long as this page lives, so opening
// never hangs on a slow device. While one read ahead is under way a further call is ignored and
// its `done` is not called.
void VelkRemoteFolder::readAhead(const QString& path, const QJSValue& done) {
    if (m_readingAhead || !done.isCallable())
        return;
    if (!m_session) {
        QJSValue(done).call();
        return;
    }
    m_readingAhead = true;
    auto reading = [](QPointer<VelkRemoteFolder> self, QPointer<RemoteDeviceSession> session, RemotePeerFiles files,
                      QString path, QJSValue done) -> Task<void> {
        // A device that needs 400 ms gives no listing here: `done` runs after about 260 ms and the
        // opened page reads the folder by itself.
        std::optional<QList<RemoteEntry>> listing =
            co_await withDeadline(remoteFolderListedOrNone(files, path), kReadAheadLimit, std::nullopt);
        // The page went meanwhile: nothing is pushed from it.
        if (!self)
            co_return;
        self->m_readingAhead = false;
        // Handed over before `done` is called: the page opened by it takes the listing in `bind`
        // and would otherwise read the folder again.
        if (listing && session)
            session->handOver(path, std::move(*listing));
        done.call();
    };
    startDetached(reading(QPointer<VelkRemoteFolder>(this), QPointer<RemoteDeviceSession>(m_session),
                          m_session->files(), path, done),
                  kFolderTag);
}

void VelkRemoteFolder::refresh() {
    // Picks up a new link first, if there is one. The read it may begin is overtaken by the
    // `fetch` at the end, which has the later ticket.
    bind();
    if (!m_session)
        return;
    m_error.clear();
    // Folder counts and peeks kept from earlier would otherwise be shown again after the user
    // asked for fresh ones.
    m_session->files().forgetDetails();
    m_session->files().forgetPeeks();
    if (m_path == QLatin1String("/"))
        startDetached(m_session->refresh(), kFolderTag);
    fetch();
}

// Reads the current folder again while the old listing stays in view; only a folder without a
// listing shows as loading.
void VelkRemoteFolder::fetch() {
    if (!m_session)
        return;
    // If ticket 4 reads "/a" and ticket 5 then reads "/b", a late answer to 4 finds `m_ticket` at
    // 5 and is dropped.
    const int ticket = ++m_ticket;
    m_busy = true;
    emit stateChanged();
    const QPointer<VelkRemoteFolder> self(this);
    auto reading = [](QPointer<VelkRemoteFolder> self, RemotePeerFiles files, QString path, int ticket) -> Task<void> {
        std::optional<QList<RemoteEntry>> listing;
        QString error;
        try {
            listing = co_await files.list(path);
        } catch (...) {
            error = remoteErrorText(std::current_exception());
        }
        // A read overtaken by a later one changes nothing.
        if (!self || ticket != self->m_ticket)
            co_return;
        if (listing) {
            self->m_listing = std::move(listing);
            self->m_error.clear();
        } else {
            // A listing from an earlier read is kept beside the error. A folder just opened has
            // none, as `setPath` dropped it.
            self->m_error = error;
        }
        // Cleared before `reshape`, whose `stateChanged` is what tells the page about the busy
        // flag and the error.
        self->m_busy = false;
        self->reshape();
    };
    startDetached(reading(self, m_session->files(), m_path, ticket), kFolderTag);
}

// The facts shared by the rows and the info view. A folder gets an empty size, and `thumb` is
// empty where the device makes no picture.
QVariantMap VelkRemoteFolder::factsOf(const RemoteEntry& entry) const {
    const QString name = paths::lastStep(entry.path);
    return QVariantMap{
        {QStringLiteral("path"), entry.path},
        {QStringLiteral("name"), name},
        {QStringLiteral("folder"), entry.directory},
        {QStringLiteral("size"), entry.directory ? QString() : LocalFilesService::formatSize(entry.size)},
        {QStringLiteral("kind"), VelkKind::of(name, entry.size).name()},
        {QStringLiteral("kindLabel"), entry.directory ? QStringLiteral("Folder") : VelkKind::of(name, entry.size).label()},
        {QStringLiteral("thumb"), RemotePeerFiles::hasThumb(entry) ? thumbUrlOf(entry) : QString()},
    };
}

// Flattens the three lists into one, folders first, then files, then recent ones. Each row carries
// its section's name so that the page can still tell them apart.
QVariantList VelkRemoteFolder::itemsOf(const RemoteShown& shown) const {
    QVariantList out;
    const auto add = [this, &out](const QList<RemoteEntry>& entries, const QString& section) {
        for (const RemoteEntry& entry : entries) {
            QVariantMap item = factsOf(entry);
            const QString when = LocalFilesService::formatWhen(entry.modified.toLocalTime());
            item.insert(QStringLiteral("when"), when);
            // Folders have no second line, since a size is not known for them; `countItems` can
            // supply a count.
            item.insert(QStringLiteral("line"), entry.directory ? QString()
                                                                : QStringLiteral("%1  ·  %2").arg(item.value(QStringLiteral("size")).toString(), when));
            item.insert(QStringLiteral("section"), section);
            out.append(item);
        }
    };
    add(shown.folders, QStringLiteral("folders"));
    add(shown.files, QStringLiteral("files"));
    add(shown.recent, QStringLiteral("recent"));
    return out;
}

// A search across the device waits for the index and not for this folder's read, so it has a
// loading flag of its own. Otherwise only a first read counts, not one that renews a listing.
bool VelkRemoteFolder::loading() const {
    if (m_shown.searchAll)
        return m_shown.loading;
    return m_busy && !m_listing;
}

QString VelkRemoteFolder::foldersTitle() const {
    if (m_shown.folders.isEmpty())
        return {};
    // Only at the root are the folders the shared ones themselves; deeper down they are ordinary
    // subfolders even if the owner chose what to share.
    const bool chosenOnly = m_path == QLatin1String("/") && !m_shown.searchAll && m_session &&
                            m_session->files().sharesChosenFolders();
    return chosenOnly ? QStringLiteral("Shared with you") : QStringLiteral("Folders");
}

// A query outranks a collection: with both set the title is "Search results". A query of spaces
// alone counts as none.
QString VelkRemoteFolder::filesTitle() const {
    if (!m_query.trimmed().isEmpty())
        return QStringLiteral("Search results");
    if (m_shown.searchAll)
        return m_collection;
    return QStringLiteral("Files");
}

// A search across the device that finds nothing has no title, and `emptyBody` alone says so.
// Within a folder the same query gives "Nothing by that name" with a hint below it.
QString VelkRemoteFolder::emptyTitle() const {
    if (!m_query.trimmed().isEmpty())
        return m_shown.searchAll ? QString() : QStringLiteral("Nothing by that name");
    if (!m_collection.isEmpty())
        return QStringLiteral("No %1 here").arg(m_collection.toLower());
    return QStringLiteral("Nothing here yet");
}

QString VelkRemoteFolder::emptyBody() const {
    if (!m_query.trimmed().isEmpty())
        return m_shown.searchAll ? QStringLiteral("No file is named like that.")
                                 : QStringLiteral("Try another word, or another file type.");
    if (!m_collection.isEmpty())
        return m_shown.searchAll ? QStringLiteral("%1 shares none yet.").arg(device())
                                 : QStringLiteral("This folder has none. Try All files.");
    // The invitation to add files appears only where `canAdd` would let an upload through.
    return canAdd() ? QStringLiteral("Drop files here from Files, or upload them.")
                    : QStringLiteral("There are no files in this folder yet.");
}

// A session whose link has ended can still be held, and its folder still shown; that counts as not
// connected.
bool VelkRemoteFolder::connected() const { return m_session && !m_session->files().closed(); }

// Asked for this one folder, whereas `editable` is asked for the device as a whole. Both are false
// without a session, which lets the write methods dereference `m_session` once either has passed.
bool VelkRemoteFolder::canAdd() const { return connected() && m_session->files().canAddTo(m_path); }

bool VelkRemoteFolder::editable() const { return connected() && m_session->files().editable(); }

bool VelkRemoteFolder::canFreeSpace() const {
    const RemoteSpaces* spaces = RemoteContext::current().remoteSpaces;
    // `canClean` is tested before it is called because it may not be set.
    return connected() && spaces && spaces->canClean && spaces->canClean(m_fingerprint);
}

// Falls back step by step: the name the session knows, then the one kept for the fingerprint, then
// a general one, so the result is not left empty for want of a connection.
QString VelkRemoteFolder::device() const {
    if (m_session) {
        if (const auto name = m_session->files().deviceName(m_session->storage()))
            return *name;
    }
    if (m_devices) {
        if (const auto name = m_devices->nameOf(m_fingerprint))
            return *name;
    }
    return QStringLiteral("Paired phone");
}

QString VelkRemoteFolder::title() const { return m_path == QLatin1String("/") ? device() : paths::lastStep(m_path); }

QString VelkRemoteFolder::meta() const {
    QString text = QStringLiteral("Encrypted  ·  ") +
                   (m_session && m_session->files().mayEdit()
                        ? QStringLiteral("editing allowed")
                        : QStringLiteral("read only"));
    // The count goes in front of the text made above; the root shows none, nor does a folder whose
    // listing is not there yet.
    if (m_path != QLatin1String("/") && m_listing)
        text = VelkRemoteWords::counted(m_listing->size(), QStringLiteral("item")) + QStringLiteral("  ·  ") + text;
    return text;
}

// The steps from the device to this folder, leaving out those above what is shared. With the one
// root "/storage/DCIM" and the path "/storage/DCIM/Trip", "storage" is skipped and the device,
// "DCIM" and "Trip" remain. Without a list of roots every step is shown.
QVariantList VelkRemoteFolder::steps() const {
    QVariantList out;
    out.append(QVariantMap{{QStringLiteral("label"), device()}, {QStringLiteral("path"), QStringLiteral("/")}});
    const QStringList parts = m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const std::optional<QStringList> roots = m_session ? m_session->files().roots() : std::nullopt;
    QString walked;
    for (const QString& part : parts) {
        walked += QLatin1Char('/') + part;
        if (roots) {
            const bool shared = std::any_of(roots->begin(), roots->end(), [&walked](const QString& root) {
                // The added slash keeps a neighbour such as "/DCIM2" from passing as part of
                // "/DCIM".
                return walked == root || walked.startsWith(root + QLatin1Char('/'));
            });
            if (!shared)
                continue;
        }
        out.append(QVariantMap{{QStringLiteral("label"), part}, {QStringLiteral("path"), walked}});
    }
    return out;
}

QString VelkRemoteFolder::storageText() const {
    return m_session ? VelkRemoteWords::storageWords(m_session->storage()) : QString();
}

double VelkRemoteFolder::storageFraction() const {
    // -1 stands for no known fraction, as opposed to 0 for an empty storage.
    return m_session ? VelkRemoteWords::usedFraction(m_session->storage()) : -1;
}

QString VelkRemoteFolder::countText() const {
    return m_session ? VelkRemoteWords::fileCount(m_session->index(), m_session->loading()) : QString();
}

std::optional<RemotePeerFiles> VelkRemoteFolder::files() const {
    if (!m_session)
        return std::nullopt;
    return m_session->files();
}

int VelkRemoteFolder::revision() const { return m_session ? m_session->revision() : 0; }

QString VelkRemoteFolder::nameOf(const QString& path) const {
    return path == QLatin1String("/") ? device() : paths::lastStep(path);
}

QString VelkRemoteFolder::parentOf(const QString& path) const {
    return m_session ? m_session->files().parentOf(path) : QStringLiteral("/");
}

bool VelkRemoteFolder::isFolder(const QString& path) const {
    const auto entry = entryOf(path);
    return entry && entry->directory;
}

QObject* VelkRemoteFolder::peeker() const { return m_session ? m_session->peeker() : nullptr; }

QString VelkRemoteFolder::thumbUrl(const QString& path) const {
    const std::optional<RemoteEntry> entry = entryOf(path);
    // A path the page does not know is asked about as a file of size 0 without a date, so its name
    // alone can still speak for a picture.
    const RemoteEntry asked = entry ? *entry : RemoteEntry{path, false, 0, {}};
    // The device is never asked for a picture of a kind it makes none of.
    return RemotePeerFiles::hasThumb(asked) ? thumbUrlOf(asked) : QString();
}

QString VelkRemoteFolder::thumbUrlOf(const RemoteEntry& entry) const {
    VelkRemoteThumbs::Request request;
    request.fingerprint = m_fingerprint;
    request.path = entry.path;
    request.size = entry.size;
    // Size and time go into the request next to the path, so it describes the file as listed and
    // not just its place; 0 stands for a missing time.
    request.modifiedMs = entry.modified.isValid() ? entry.modified.toMSecsSinceEpoch() : 0;
    return QStringLiteral("image://%1/%2").arg(VelkRemoteThumbs::kProvider, VelkRemoteThumbs::idOf(request));
}

// Looks through what is shown first, then the full listing, which still holds entries that a query
// or collection hides.
std::optional<RemoteEntry> VelkRemoteFolder::entryOf(const QString& path) const {
    // Search hits and the newest files come from the device's index, not the folder's listing.
    for (const QList<RemoteEntry>* entries : {&m_shown.folders, &m_shown.files, &m_shown.recent}) {
        for (const RemoteEntry& entry : *entries) {
            if (entry.path == path)
                return entry;
        }
    }
    if (m_listing) {
        for (const RemoteEntry& entry : *m_listing) {
            if (entry.path == path)
                return entry;
        }
    }
    return std::nullopt;
}

// Keeps the order of `paths` and silently leaves out those no longer known, so the result may be
// shorter or empty; the methods that act on it check for that.
QList<RemoteEntry> VelkRemoteFolder::entriesOf(const QStringList& paths) const {
    QList<RemoteEntry> out;
    for (const QString& path : paths) {
        if (const auto entry = entryOf(path))
            out.append(*entry);
    }
    return out;
}

QVariantMap VelkRemoteFolder::info(const QString& path) const {
    const auto entry = entryOf(path);
    if (!entry)
        return {};
    QStringList where{device()};
    // "/DCIM/Trip/a.jpg" is cut at its last slash, so the place reads device, DCIM, Trip. Without
    // a slash `lastIndexOf` gives -1, and `left(-1)` would return the whole name as if it were a
    // folder; the lower bound of 0 prevents that.
    const QString parent = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    where += parent.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QVariantMap facts = factsOf(*entry);
    facts.insert(QStringLiteral("where"), where.join(QStringLiteral("  \u203a  ")));
    facts.insert(QStringLiteral("modified"), LocalFilesService::formatWhen(entry->modified.toLocalTime()));
    facts.insert(QStringLiteral("access"), editable() ? QStringLiteral("You can edit") : QStringLiteral("Read only"));
    facts.insert(QStringLiteral("footer"), QStringLiteral("On %1, over an encrypted link.").arg(device()));
    return facts;
}

// On failure `done` still gets "Unknown", so the view that asked does not wait for good. Without a
// session it is not called at all.
void VelkRemoteFolder::countFolder(const QString& path, const QJSValue& done) const {
    if (!m_session)
        return;
    const QPointer<const VelkRemoteFolder> self(this);
    auto counting = [](QPointer<const VelkRemoteFolder> self, RemotePeerFiles files, QString path, QJSValue done) -> Task<void> {
        QString words = QStringLiteral("Unknown");
        try {
            const RemoteFolderMetrics metrics = co_await files.folderDetails(path);
            words = VelkRemoteWords::counted(metrics.itemCount, QStringLiteral("item")) + QStringLiteral(", ") +
                    LocalFilesService::formatSize(metrics.totalBytes);
        } catch (...) {
            LoggingService::info(QStringLiteral("A folder could not be counted: ") + LogError(std::current_exception()).text,
                                 kFolderTag);
        }
        if (self && done.isCallable())
            done.call({QJSValue(words)});
    };
    startDetached(counting(self, m_session->files(), path, done), kFolderTag);
}

void VelkRemoteFolder::countItems(const QString& path, const QJSValue& done) const {
    if (!m_session || !done.isCallable())
        return;
    const QPointer<const VelkRemoteFolder> self(this);
    auto counting = [](QPointer<const VelkRemoteFolder> self, RemotePeerFiles files, QString path, QJSValue done) -> Task<void> {
        std::optional<qint64> count;
        try {
            const RemoteFolderMetrics metrics = co_await files.folderDetails(path);
            count = metrics.itemCount;
        } catch (...) {
            LoggingService::info(QStringLiteral("A folder's items could not be counted: ") + LogError(std::current_exception()).text,
                                 kFolderTag);
        }
        // Unlike `countFolder`, a failed count calls nothing back.
        if (self && count)
            done.call({QJSValue(VelkRemoteWords::counted(*count, QStringLiteral("item")))});
    };
    startDetached(counting(self, m_session->files(), path, done), kFolderTag);
}

// Runs after each change or upload, failed ones included, since a change that failed halfway may
// still have altered the device. `session` is null when it went meanwhile; the folder is then read
// through whatever session the page has now.
void VelkRemoteFolder::landed(RemoteDeviceSession* session, bool readIndex) {
    if (session) {
        session->files().forgetDetails();
        // Raising the revision tells the device's other pages to read again through `revised`. The
        // new number is noted here because this page reads its folder below anyway.
        m_seen = session->raise();
        if (readIndex)
            startDetached(session->refresh(), kFolderTag);
    }
    fetch();
}

void VelkRemoteFolder::rename(const QString& path, const QString& name) {
    const QString clean = name.trimmed();
    // An empty or unchanged name sends nothing. The comparison is with the trimmed name, so added
    // spaces around the old one count as unchanged.
    if (!editable() || clean.isEmpty() || clean == paths::lastStep(path))
        return;
    m_changes.rename(*m_session, path, clean);
}

void VelkRemoteFolder::newFolder(const QString& name) {
    const QString clean = name.trimmed();
    // Making a folder adds to this one, so it asks `canAdd` and not `editable`.
    if (!canAdd() || clean.isEmpty())
        return;
    m_changes.newFolder(*m_session, m_path, clean);
}

void VelkRemoteFolder::trash(const QStringList& paths) {
    if (!editable() || paths.isEmpty())
        return;
    m_changes.trash(*m_session, paths);
}

void VelkRemoteFolder::restore(const QString& id) {
    if (!editable() || id.isEmpty())
        return;
    m_changes.restore(*m_session, id);
}

void VelkRemoteFolder::paste(bool move) {
    // Refused while a read or another change runs, so pressing paste twice does not start a second
    // one before the first has landed.
    if (!canAdd() || m_busy || !m_devices)
        return;
    m_changes.paste(*m_session, *m_devices, m_path, title(), move);
}

void VelkRemoteFolder::copy(const QStringList& paths) {
    const QList<RemoteEntry> entries = entriesOf(paths);
    if (entries.isEmpty() || !m_devices)
        return;
    // Shown before the copy is handed on; the callback below may follow with its own message. That
    // callback captures nothing of the page, so it can still speak once the page is gone.
    VelkToasts::showInRun(entries.size() == 1 ? QStringLiteral("Copied %1").arg(paths::lastStep(entries.first().path))
                                              : QStringLiteral("Copied %1 items").arg(entries.size()),
                          VelkToasts::Tone::Neutral);
    m_devices->copy(m_fingerprint, entries, device(), [](QString message, bool failed) {
        VelkToasts::showInRun(message, failed ? VelkToasts::Tone::Danger : VelkToasts::Tone::Success);
    });
}

void VelkRemoteFolder::copyPath(const QString& path) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(path);
    VelkToasts::showInRun(QStringLiteral("Path copied"), VelkToasts::Tone::Neutral);
}

void VelkRemoteFolder::upload(const QVariantList& files) {
    if (canAdd())
        m_uploads.start(*m_session, files, m_path, title());
}

void VelkRemoteFolder::stopSending() { m_uploads.stop(); }

QString VelkRemoteFolder::sendingText() const {
    return m_uploads.line() ? m_uploads.line()->words() : QString();
}

double VelkRemoteFolder::sendingFraction() const {
    // -1 both when nothing is being sent and when the share sent is not known yet.
    return m_uploads.line() ? m_uploads.line()->fraction().value_or(-1.0) : -1.0;
}

bool VelkRemoteFolder::sendingStopping() const { return m_uploads.line() && m_uploads.line()->stopping; }

void VelkRemoteFolder::chooseDownloadFolder(const QJSValue& done) { m_downloads.chooseFolder(done); }

void VelkRemoteFolder::downloadTo(const QStringList& paths, const QString& folder) {
    const QList<RemoteEntry> entries = entriesOf(paths);
    // The entries must still be known to the page; paths that have vanished from it are not
    // downloaded.
    if (entries.isEmpty() || folder.isEmpty() || !m_session)
        return;
    m_downloads.into(m_session->files(), entries, folder);
}

void VelkRemoteFolder::dragOut(const QStringList& paths) {
    const QList<RemoteEntry> entries = entriesOf(paths);
    if (entries.isEmpty() || !m_devices)
        return;
    // Handed over by fingerprint and not by session, as the files are fetched at the drop, which
    // may be much later.
    m_downloads.dragOut(*m_devices, m_fingerprint, entries);
}

void VelkRemoteFolder::pullTo(const QString& path, const QString& target) {
    const auto entry = entryOf(path);
    if (!entry || !m_devices)
        return;
    m_downloads.pullTo(*m_devices, m_fingerprint, *entry, target);
}

void VelkRemoteFolder::openFile(const QString& path) {
    const auto entry = entryOf(path);
    if (!entry || entry->directory || !m_session)
        return;
    // Songs go to the player as streams when the run can play them so; otherwise audio is opened
    // like other files.
    if (FileKinds::kind(entry->path) == FileKind::audio && RemoteContext::current().remoteTracks) {
        playSongs(entry->path, {});
        return;
    }
    m_opening.open(m_session->files(), *entry);
}

void VelkRemoteFolder::playSongs(const QString& path, const QStringList& chosen) {
    const auto entry = entryOf(path);
    // Repeats the checks of `openFile` because it does not rely on being called from there.
    if (!RemoteContext::current().remoteTracks || !m_session || !entry || entry->directory ||
        FileKinds::kind(entry->path) != FileKind::audio)
        return;
    // The queue is built from the song, the chosen entries and `m_shown`, which is what the page
    // shows under its present filter, not the raw listing.
    m_songs.play(m_session->files(), *entry, VelkRemoteSongs::queueOf(*entry, chosen, entriesOf(chosen), m_shown));
}

} // namespace parvolan
