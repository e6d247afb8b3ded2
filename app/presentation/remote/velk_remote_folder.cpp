#include "app/presentation/remote/velk_remote_folder.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/context/app_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/file_view_preferences.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/peer/features/files/remote_file_feeds.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/remote_files/remote_download_folder.h"
#include "app/services/playback/remote_tracks.h"
#include "app/core/fs/config_service.h"
#include "app/platform/velk_file_drag.h"
#include "app/platform/velk_pasteboard.h"
#include "app/services/files/device_clipboard.h"
#include "app/presentation/remote/velk_remote_thumbs.h"
#include "app/presentation/devices/velk_peer_health.h"
#include "app/services/transfers/private_temp.h"

#include <QQmlEngine>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace parvolan {

namespace {

const QString kFolderTag = QStringLiteral("VelkRemoteFolder");

QString lastPart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}


// Kinds a private copy may be opened in the desktop's application for; anything else (a
// program, a launcher) is only ever downloaded.
bool opensSafely(const QString& path) {
    switch (FileKinds::kind(path)) {
    case FileKind::image:
    case FileKind::video:
    case FileKind::audio:
    case FileKind::pdf:
    case FileKind::text:
        return !path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
    default:
        return false;
    }
}

// Fetches item `index` of a drag out of the window to the exact place the receiver named.
Task<void> pullDragged(QPointer<RemoteDevices> devices, QString fingerprint, QList<RemoteEntry> entries, int index,
                       QString target) {
    if (!devices || index < 0 || index >= entries.size())
        throw FileSystemException(QStringLiteral("That drag is over. Drag the files again."));
    co_await devices->pullTo(fingerprint, entries.at(index), target);
}

// What a paste into the device takes, by the same rule as this computer's pages: the items
// copied on a device while the desktop clipboard has not changed since, else the files copied
// on this computer, else those items.
Task<RemoteClip> clipToPaste(std::optional<PeerClip> held) {
    std::optional<qint64> marker;
    if (held)
        marker = co_await VelkPasteboard::stamp();
    const QStringList local = co_await VelkPasteboard::readFiles();
    const std::optional<qint64> heldStamp = held ? held->stamp : std::nullopt;
    RemoteClip clip;
    switch (pasteSource(held.has_value(), heldStamp, marker, !local.isEmpty())) {
    case PasteSource::device:
        clip.device = std::move(held);
        break;
    case PasteSource::desktop:
        clip.paths = local;
        break;
    case PasteSource::nothing:
        break;
    }
    co_return clip;
}

} // namespace

QString VelkRemoteFolder::counted(qint64 n, const QString& word) {
    return QStringLiteral("%1 %2%3").arg(QLocale(QLocale::English).toString(n), word, n == 1 ? QString() : QStringLiteral("s"));
}

VelkRemoteFolder::VelkRemoteFolder(QObject* parent)
    : QObject(parent) {
    // The owner may change what this computer may do at any time; the device says so in its
    // next answer, and the page offers or withdraws its writes at once.
    if (DeviceLinks* links = AppContext::current().links)
        connect(links, &DeviceLinks::changed, this, &VelkRemoteFolder::stateChanged);
    setDevices(AppContext::current().remoteDevices);
}

namespace {

// Removes a private copy's folder off the interface thread; the folder is ours alone.
void removeCopyFolder(const QString& folder) {
    if (folder.isEmpty())
        return;
    auto removing = [](QString gone) -> Task<void> {
        auto work = [gone] { QDir(gone).removeRecursively(); };
        co_await inWorker(std::move(work));
    };
    startDetached(removing(folder), kFolderTag);
}

// Kinds the window's viewer shows from a private copy.
bool viewedHere(const QString& path) {
    const FileKind kind = FileKinds::kind(path);
    return kind == FileKind::image || kind == FileKind::pdf;
}

} // namespace

VelkRemoteFolder::~VelkRemoteFolder() {
    if (m_stream)
        m_stream->release();
    removeCopyFolder(m_viewedCopy);
}

void VelkRemoteFolder::keepViewedCopy(const QString& folder) {
    removeCopyFolder(std::exchange(m_viewedCopy, folder));
}

void VelkRemoteFolder::setDevices(RemoteDevices* devices) {
    m_devices = devices;
    if (FileViewPreferences* views = devices ? devices->views() : nullptr) {
        connect(views, &FileViewPreferences::gridChanged, this, &VelkRemoteFolder::viewChanged, Qt::UniqueConnection);
        connect(views, &FileViewPreferences::newestChanged, this, &VelkRemoteFolder::viewChanged, Qt::UniqueConnection);
        connect(views, &FileViewPreferences::newestChanged, this, &VelkRemoteFolder::resort, Qt::UniqueConnection);
    }
    bind();
}

bool VelkRemoteFolder::grid() const {
    const FileViewPreferences* views = m_devices ? m_devices->views() : nullptr;
    return !views || views->grid();
}

bool VelkRemoteFolder::newest() const {
    const FileViewPreferences* views = m_devices ? m_devices->views() : nullptr;
    return !views || views->newest();
}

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
    reshape();
}

void VelkRemoteFolder::setCollection(const QString& collection) {
    if (collection == m_collection)
        return;
    m_collection = collection;
    emit filterChanged();
    reshape();
}

void VelkRemoteFolder::resort() {
    if (m_session && m_listing)
        m_listing = m_session->files().sorted(*m_listing);
    reshape();
}

void VelkRemoteFolder::reshape() {
    const bool newest = m_session && m_session->files().newestFirst();
    m_shown = RemoteSearch::shown(m_path, m_listing, m_session ? m_session->index() : std::nullopt, m_query,
                                  m_collection, newest);
    m_items = itemsOf(m_shown);
    emit itemsChanged();
    emit stateChanged();
}

void VelkRemoteFolder::setPath(const QString& path) {
    const QString wanted = path.isEmpty() ? QStringLiteral("/") : path;
    if (wanted == m_path)
        return;
    m_path = wanted;
    m_listing.reset();
    reshape();
    emit placeChanged();
    bind();
}

RemoteDeviceSession* VelkRemoteFolder::session() const { return m_session; }

void VelkRemoteFolder::bind() {
    if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(VelkRemoteThumbs::kProvider))
        engine->addImageProvider(VelkRemoteThumbs::kProvider, new VelkRemoteThumbs);
    RemoteDeviceSession* now = m_devices && !m_fingerprint.isEmpty() ? m_devices->session(m_fingerprint) : nullptr;
    if (now != m_session) {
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
                if (revision != m_seen) {
                    m_seen = revision;
                    fetch();
                }
            });
            m_seen = now->revision();
            if (m_path == QLatin1String("/") || !now->storage())
                startDetached(now->refresh(), kFolderTag);
        }
    }
    emit stateChanged();
    if (m_session)
        fetch();
}

void VelkRemoteFolder::refresh() {
    bind();
    if (!m_session)
        return;
    m_error.clear();
    m_session->files().forgetDetails();
    if (m_path == QLatin1String("/"))
        startDetached(m_session->refresh(), kFolderTag);
    fetch();
}

void VelkRemoteFolder::fetch() {
    if (!m_session)
        return;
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
            error = peerErrorText(std::current_exception());
        }
        // A read overtaken by a later one changes nothing.
        if (!self || ticket != self->m_ticket)
            co_return;
        if (listing) {
            self->m_listing = std::move(listing);
            self->m_error.clear();
        } else {
            self->m_error = error;
        }
        self->m_busy = false;
        self->reshape();
    };
    startDetached(reading(self, m_session->files(), m_path, ticket), kFolderTag);
}

QVariantList VelkRemoteFolder::itemsOf(const RemoteShown& shown) const {
    QVariantList out;
    const auto add = [this, &out](const QList<RemoteEntry>& entries, const QString& section) {
        for (const RemoteEntry& entry : entries) {
            const QString when = LocalFilesService::formatWhen(entry.modified.toLocalTime());
            const QString size = entry.directory ? QString() : LocalFilesService::formatSize(entry.size);
            out.append(QVariantMap{
                {QStringLiteral("path"), entry.path},
                {QStringLiteral("name"), lastPart(entry.path)},
                {QStringLiteral("folder"), entry.directory},
                {QStringLiteral("size"), size},
                {QStringLiteral("when"), when},
                {QStringLiteral("line"), entry.directory ? QString() : QStringLiteral("%1  ·  %2").arg(size, when)},
                {QStringLiteral("kind"), VelkKind::of(lastPart(entry.path), entry.size).name()},
                {QStringLiteral("kindLabel"), entry.directory ? QStringLiteral("Folder") : VelkKind::of(lastPart(entry.path), entry.size).label()},
                {QStringLiteral("thumb"), RemotePeerFiles::hasThumb(entry) ? thumbUrlOf(entry) : QString()},
                {QStringLiteral("section"), section},
            });
        }
    };
    add(shown.folders, QStringLiteral("folders"));
    add(shown.files, QStringLiteral("files"));
    add(shown.recent, QStringLiteral("recent"));
    return out;
}

bool VelkRemoteFolder::loading() const {
    if (m_shown.searchAll)
        return m_shown.loading;
    return m_busy && !m_listing;
}

QString VelkRemoteFolder::foldersTitle() const {
    if (m_shown.folders.isEmpty())
        return {};
    const bool chosenOnly = m_path == QLatin1String("/") && !m_shown.searchAll && m_session &&
                            m_session->files().sharesChosenFolders();
    return chosenOnly ? QStringLiteral("Shared with you") : QStringLiteral("Folders");
}

QString VelkRemoteFolder::filesTitle() const {
    if (!m_query.trimmed().isEmpty())
        return QStringLiteral("Search results");
    if (m_shown.searchAll)
        return m_collection;
    return QStringLiteral("Files");
}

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
    return canAdd() ? QStringLiteral("Drop files here from Files, or upload them.")
                    : QStringLiteral("There are no files in this folder yet.");
}

bool VelkRemoteFolder::connected() const { return m_session && !m_session->files().closed(); }

bool VelkRemoteFolder::canAdd() const { return connected() && m_session->files().canAddTo(m_path); }

bool VelkRemoteFolder::editable() const { return connected() && m_session->files().editable(); }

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

QString VelkRemoteFolder::title() const { return m_path == QLatin1String("/") ? device() : lastPart(m_path); }

QString VelkRemoteFolder::meta() const {
    QString text = QStringLiteral("Encrypted  ·  ") +
                   (m_session && m_session->files().mayEdit()
                        ? QStringLiteral("editing allowed")
                        : QStringLiteral("read only"));
    if (m_path != QLatin1String("/") && m_listing)
        text = counted(m_listing->size(), QStringLiteral("item")) + QStringLiteral("  ·  ") + text;
    return text;
}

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
                return walked == root || walked.startsWith(root + QLatin1Char('/'));
            });
            if (!shared)
                continue;
        }
        out.append(QVariantMap{{QStringLiteral("label"), part}, {QStringLiteral("path"), walked}});
    }
    return out;
}

QString VelkRemoteFolder::storageWords(const std::optional<QJsonObject>& storage) {
    if (!storage)
        return {};
    const double total = storage->value(QStringLiteral("totalBytes")).toDouble(-1);
    const double free = storage->value(QStringLiteral("freeBytes")).toDouble(-1);
    if (total <= 0 || free < 0)
        return QStringLiteral("Size unknown");
    return QStringLiteral("%1 free of %2").arg(LocalFilesService::formatSize(qint64(free)),
                                               LocalFilesService::formatSize(qint64(total)));
}

double VelkRemoteFolder::usedFraction(const std::optional<QJsonObject>& storage) {
    if (!storage)
        return -1;
    const double total = storage->value(QStringLiteral("totalBytes")).toDouble(-1);
    const double free = storage->value(QStringLiteral("freeBytes")).toDouble(-1);
    double used = storage->value(QStringLiteral("usedBytes")).toDouble(-1);
    if (used < 0 && total > 0 && free >= 0)
        used = total - free;
    if (total <= 0 || used < 0)
        return -1;
    return std::clamp(used / total, 0.0, 1.0);
}

QString VelkRemoteFolder::storageText() const { return m_session ? storageWords(m_session->storage()) : QString(); }

double VelkRemoteFolder::storageFraction() const { return m_session ? usedFraction(m_session->storage()) : -1; }

QString VelkRemoteFolder::countText() const {
    if (!m_session)
        return {};
    if (!m_session->index())
        return m_session->loading() ? QStringLiteral("Counting files…") : QString();
    const QList<RemoteEntry>& index = *m_session->index();
    qint64 media = 0;
    for (const RemoteEntry& entry : index) {
        const FileKind kind = FileKinds::kind(entry.path);
        media += kind == FileKind::image || kind == FileKind::video || kind == FileKind::audio;
    }
    QString text = counted(index.size(), QStringLiteral("file"));
    if (media > 0)
        text += QStringLiteral("  ·  %1 photos, videos and songs").arg(media);
    return text;
}

std::optional<RemotePeerFiles> VelkRemoteFolder::files() const {
    if (!m_session)
        return std::nullopt;
    return m_session->files();
}

int VelkRemoteFolder::revision() const { return m_session ? m_session->revision() : 0; }

QString VelkRemoteFolder::nameOf(const QString& path) const {
    return path == QLatin1String("/") ? device() : lastPart(path);
}

QString VelkRemoteFolder::parentOf(const QString& path) const {
    return m_session ? m_session->files().parentOf(path) : QStringLiteral("/");
}

bool VelkRemoteFolder::isFolder(const QString& path) const {
    const auto entry = entryOf(path);
    return entry && entry->directory;
}

QString VelkRemoteFolder::thumbUrl(const QString& path) const {
    const std::optional<RemoteEntry> entry = entryOf(path);
    return thumbUrlOf(entry ? *entry : RemoteEntry{path, false, 0, {}});
}

QString VelkRemoteFolder::thumbUrlOf(const RemoteEntry& entry) const {
    VelkRemoteThumbs::Request request;
    request.fingerprint = m_fingerprint;
    request.path = entry.path;
    request.size = entry.size;
    request.modifiedMs = entry.modified.isValid() ? entry.modified.toMSecsSinceEpoch() : 0;
    return QStringLiteral("image://%1/%2").arg(VelkRemoteThumbs::kProvider, VelkRemoteThumbs::idOf(request));
}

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

QList<RemoteEntry> VelkRemoteFolder::entriesOf(const QStringList& paths) const {
    QList<RemoteEntry> out;
    for (const QString& path : paths) {
        if (const auto entry = entryOf(path))
            out.append(*entry);
    }
    return out;
}

void VelkRemoteFolder::toast(const QString& text, int tone) const {
    if (VelkToasts* toasts = AppContext::current().toasts)
        toasts->show(text, VelkToasts::Tone(tone));
}

void VelkRemoteFolder::run(std::function<Task<void>()> change, QString doneWords) {
    if (!m_session)
        return;
    m_busy = true;
    emit stateChanged();
    const QPointer<VelkRemoteFolder> self(this);
    const QPointer<RemoteDeviceSession> session(m_session);
    auto running = [](QPointer<VelkRemoteFolder> self, QPointer<RemoteDeviceSession> session,
                      std::function<Task<void>()> change, QString doneWords) -> Task<void> {
        std::exception_ptr failure;
        try {
            co_await change();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            self->toast(peerErrorText(failure), int(VelkToasts::Tone::Danger));
        else if (!doneWords.isEmpty())
            self->toast(doneWords, int(VelkToasts::Tone::Success));
        if (session) {
            session->files().forgetDetails();
            self->m_seen = session->raise();
            // The device's index feeds its newest files and searches: read before the change, it
            // would still name what was renamed, moved or trashed.
            startDetached(session->refresh(), kFolderTag);
        }
        self->fetch();
    };
    startDetached(running(self, session, std::move(change), std::move(doneWords)), kFolderTag);
}

void VelkRemoteFolder::rename(const QString& path, const QString& name) {
    const QString clean = name.trimmed();
    if (!editable() || clean.isEmpty() || clean == lastPart(path))
        return;
    const RemotePeerFiles files = m_session->files();
    run([files, path, clean] { return files.rename(path, clean); }, QString());
}

void VelkRemoteFolder::newFolder(const QString& name) {
    const QString clean = name.trimmed();
    if (!canAdd() || clean.isEmpty())
        return;
    const RemotePeerFiles files = m_session->files();
    const QString folder = m_path;
    run([files, folder, clean] { return files.newFolder(folder, clean); }, QStringLiteral("Folder created"));
}

void VelkRemoteFolder::trash(const QStringList& paths) {
    if (!editable() || paths.isEmpty())
        return;
    const RemotePeerFiles files = m_session->files();
    const QString words = paths.size() == 1 ? QStringLiteral("Moved to trash")
                                            : QStringLiteral("Moved %1 items to trash").arg(paths.size());
    run(
        [files, paths]() -> Task<void> {
            for (const QString& path : paths)
                co_await files.trash(path);
        },
        words);
}

void VelkRemoteFolder::copy(const QStringList& paths) {
    const QList<RemoteEntry> entries = entriesOf(paths);
    if (entries.isEmpty() || !m_devices)
        return;
    toast(entries.size() == 1 ? QStringLiteral("Copied %1").arg(lastPart(entries.first().path))
                              : QStringLiteral("Copied %1 items").arg(entries.size()),
          int(VelkToasts::Tone::Neutral));
    const QPointer<VelkRemoteFolder> self(this);
    m_devices->copy(m_fingerprint, entries, device(), [](QString message, bool failed) {
        if (VelkToasts* toasts = AppContext::current().toasts)
            toasts->show(message, failed ? VelkToasts::Tone::Danger : VelkToasts::Tone::Success);
    });
}

void VelkRemoteFolder::paste(bool move) {
    if (!canAdd() || m_busy || !m_devices)
        return;
    std::optional<PeerClip> held;
    if (PeerClipSlot* slot = m_devices->clip(); slot && slot->clip())
        held = slot->clip();
    const RemotePeerFiles files = m_session->files();
    const QString folder = m_path;
    const QString target = title();
    RemotePasteOptions options = m_devices->pasteOptions();
    options.toast = [](QString text, RemoteTone tone) {
        if (VelkToasts* toasts = AppContext::current().toasts)
            toasts->show(text, VelkToasts::Tone(int(tone)));
    };
    run(
        [files, held, folder, target, move, options]() -> Task<void> {
            const RemoteClip clip = co_await clipToPaste(held);
            if (!clip.device && clip.paths.isEmpty()) {
                options.toast(QStringLiteral("Nothing to paste. Copy files first."), RemoteTone::warning);
                co_return;
            }
            const bool pasted = co_await pasteIntoDevice(files, clip, folder, target, move, options);
            Q_UNUSED(pasted);
        },
        QString());
}

void VelkRemoteFolder::downloadInto(const QList<RemoteEntry>& entries, const QString& folder, const QString& label) {
    if (entries.isEmpty() || !m_session)
        return;
    const RemotePeerFiles files = m_session->files();
    auto pulling = [](RemotePeerFiles files, QList<RemoteEntry> entries, QString folder, QString label) -> Task<void> {
        const std::optional<QString> failure = co_await files.downloadAll(entries, folder, label);
        if (failure)
            LoggingService::info(QStringLiteral("A download ended: ") + *failure, kFolderTag);
    };
    startDetached(pulling(files, entries, folder, label), kFolderTag);
}

void VelkRemoteFolder::chooseDownloadFolder(const QJSValue& done) {
    const QPointer<VelkRemoteFolder> self(this);
    auto choosing = [](QPointer<VelkRemoteFolder> self, QJSValue done) -> Task<void> {
        const QString start =
            co_await RemoteDownloadFolder::start(AppContext::current().settings, RemoteDownloadFolder::receivedDir());
        if (self && done.isCallable())
            done.call({QJSValue(ConfigService::basePath()), QJSValue(start)});
    };
    startDetached(choosing(self, done), kFolderTag);
}

void VelkRemoteFolder::downloadTo(const QStringList& paths, const QString& folder) {
    const QList<RemoteEntry> entries = entriesOf(paths);
    if (entries.isEmpty() || folder.isEmpty() || !m_session)
        return;
    const QString label = RemoteDownloadFolder::remember(AppContext::current().settings, folder, ConfigService::basePath());
    downloadInto(entries, folder, label);
}

void VelkRemoteFolder::dragOut(const QStringList& paths) {
    const QList<RemoteEntry> entries = entriesOf(paths);
    VelkFileDrag* drag = AppContext::current().fileDrag;
    if (entries.isEmpty() || !drag || !m_devices)
        return;
    QList<VelkPromisedItem> items;
    for (const RemoteEntry& entry : entries)
        items.append(VelkPromisedItem{lastPart(entry.path), entry.directory});
    // Each item is fetched only when the receiving application asks for it, to the exact place
    // it names.
    const QPointer<RemoteDevices> devices(m_devices);
    const QString fingerprint = m_fingerprint;
    auto writer = [devices, fingerprint, entries](int index, QString target) {
        return pullDragged(devices, fingerprint, entries, index, std::move(target));
    };
    startDetached(drag->startPromised(items, std::move(writer)), kFolderTag);
}

QVariantMap VelkRemoteFolder::info(const QString& path) const {
    const auto entry = entryOf(path);
    if (!entry)
        return {};
    QStringList where{device()};
    const QString parent = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    where += parent.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = lastPart(entry->path);
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), entry->path},
        {QStringLiteral("folder"), entry->directory},
        {QStringLiteral("kind"), VelkKind::of(name, entry->size).name()},
        {QStringLiteral("kindLabel"), entry->directory ? QStringLiteral("Folder") : VelkKind::of(name, entry->size).label()},
        {QStringLiteral("where"), where.join(QStringLiteral("  \u203a  "))},
        {QStringLiteral("size"), entry->directory ? QString() : LocalFilesService::formatSize(entry->size)},
        {QStringLiteral("modified"), LocalFilesService::formatWhen(entry->modified.toLocalTime())},
        {QStringLiteral("access"), editable() ? QStringLiteral("You can edit") : QStringLiteral("Read only")},
        {QStringLiteral("footer"), QStringLiteral("On %1, over an encrypted link.").arg(device())},
        {QStringLiteral("thumb"), RemotePeerFiles::hasThumb(*entry) ? thumbUrlOf(*entry) : QString()},
    };
}

void VelkRemoteFolder::countFolder(const QString& path, const QJSValue& done) const {
    if (!m_session)
        return;
    const QPointer<const VelkRemoteFolder> self(this);
    auto counting = [](QPointer<const VelkRemoteFolder> self, RemotePeerFiles files, QString path, QJSValue done) -> Task<void> {
        QString words = QStringLiteral("Unknown");
        try {
            const RemoteFolderMetrics metrics = co_await files.folderDetails(path);
            words = counted(metrics.itemCount, QStringLiteral("item")) + QStringLiteral(", ") +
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

void VelkRemoteFolder::restore(const QString& id) {
    if (!editable() || id.isEmpty())
        return;
    const RemotePeerFiles files = m_session->files();
    run([files, id] { return files.restore(id); }, QStringLiteral("Restored"));
}

void VelkRemoteFolder::upload(const QVariantList& files) {
    if (!canAdd())
        return;
    if (m_sending) {
        toast(QStringLiteral("An upload is still going. Try again once it is done."), int(VelkToasts::Tone::Warning));
        return;
    }
    QStringList paths;
    for (const QVariant& file : files) {
        const QUrl url = file.toUrl();
        const QString path = url.isLocalFile() ? url.toLocalFile() : file.toString();
        if (!path.isEmpty() && QFileInfo::exists(path))
            paths.append(path);
    }
    if (paths.isEmpty())
        return;
    const QString target = title();
    const QString label = RemotePeerFiles::uploadLabel(paths);
    m_sending = VelkRemoteSending{label, target};
    m_stopRequested = std::make_shared<bool>(false);
    emit sendingChanged();
    emit stateChanged();
    startDetached(sendInto(QPointer<VelkRemoteFolder>(this), QPointer<RemoteDeviceSession>(m_session),
                           m_session->files(), paths, m_path, m_stopRequested),
                  kFolderTag);
}

Task<void> VelkRemoteFolder::sendInto(QPointer<VelkRemoteFolder> self, QPointer<RemoteDeviceSession> session,
                                      RemotePeerFiles peer, QStringList paths, QString folder,
                                      std::shared_ptr<bool> stop) {
    const std::function<bool()> cancelled = [stop] { return *stop; };
    const RemotePeerFiles::Progress progress = [self](qint64 sent, qint64 total) {
        if (!self || !self->m_sending)
            return;
        self->m_sending = self->m_sending->moved(sent, total);
        emit self->sendingChanged();
    };
    std::exception_ptr failure;
    try {
        co_await peer.upload(paths, folder, cancelled, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->m_sending)
        co_return;
    const VelkRemoteSending ended = *self->m_sending;
    self->m_sending.reset();
    emit self->sendingChanged();
    emit self->stateChanged();
    if (!failure)
        self->toast(QStringLiteral("Uploaded %1 to %2").arg(ended.label, ended.target), int(VelkToasts::Tone::Success));
    else if (*stop)
        self->toast(RemotePeerFiles::kUploadStopped, int(VelkToasts::Tone::Warning));
    else
        self->toast(peerErrorText(failure), int(VelkToasts::Tone::Danger));
    if (session) {
        session->files().forgetDetails();
        self->m_seen = session->raise();
    }
    self->fetch();
}

void VelkRemoteFolder::stopSending() {
    if (!m_sending || !m_stopRequested || *m_stopRequested)
        return;
    *m_stopRequested = true;
    m_sending = m_sending->stopped();
    emit sendingChanged();
}

void VelkRemoteFolder::copyPath(const QString& path) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(path);
    toast(QStringLiteral("Path copied"), int(VelkToasts::Tone::Neutral));
}

void VelkRemoteFolder::openFile(const QString& path) {
    const auto entry = entryOf(path);
    if (!entry || entry->directory || !m_session)
        return;
    if (!opensSafely(entry->path)) {
        // Never opened from here: it lands in the received-files folder instead.
        auto saving = [](RemotePeerFiles files, RemoteEntry entry) -> Task<void> {
            const QString folder = co_await RemoteDownloadFolder::start(nullptr, RemoteDownloadFolder::receivedDir());
            const QList<RemoteEntry> entries{entry};
            const QString label = QStringLiteral("Parvolan");
            const std::optional<QString> failure = co_await files.downloadAll(entries, folder, label);
            if (failure)
                LoggingService::info(QStringLiteral("A download ended: ") + *failure, kFolderTag);
        };
        startDetached(saving(m_session->files(), *entry), kFolderTag);
        return;
    }
    if (FileKinds::kind(entry->path) == FileKind::video && AppContext::current().streams) {
        streamFile(*entry);
        return;
    }
    if (FileKinds::kind(entry->path) == FileKind::audio && AppContext::current().remoteTracks) {
        playSongs(entry->path, {});
        return;
    }
    const RemotePeerFiles files = m_session->files();
    const QPointer<VelkRemoteFolder> self(this);
    auto opening = [](QPointer<VelkRemoteFolder> self, RemotePeerFiles files, RemoteEntry entry) -> Task<void> {
        auto making = [] {
            QTemporaryDir dir(QDir(PrivateTemp::cacheFolder()).filePath(QStringLiteral("peer-preview-XXXXXX")));
            dir.setAutoRemove(false);
            return dir.isValid() ? dir.path() : QString();
        };
        const QString folder = co_await inWorker(std::move(making));
        if (folder.isEmpty())
            co_return;
        const QString copy = QDir(folder).filePath(LocalFilesService::validName(lastPart(entry.path)));
        try {
            co_await files.previewCopy(entry.path, copy);
        } catch (...) {
            if (self)
                self->toast(peerErrorText(std::current_exception()), int(VelkToasts::Tone::Danger));
            removeCopyFolder(folder);
            co_return;
        }
        if (!self) {
            removeCopyFolder(folder);
            co_return;
        }
        if (viewedHere(entry.path)) {
            self->keepViewedCopy(folder);
            emit self->copyOpened(copy);
            co_return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(copy));
    };
    startDetached(opening(self, files, *entry), kFolderTag);
}

void VelkRemoteFolder::streamFile(const RemoteEntry& entry) {
    auto opening = [](QPointer<VelkRemoteFolder> self, Task<PeerStream> open) -> Task<void> {
        std::optional<PeerStream> stream;
        try {
            stream = co_await std::move(open);
        } catch (...) {
            if (self)
                self->toast(peerErrorText(std::current_exception()), int(VelkToasts::Tone::Danger));
            co_return;
        }
        if (!self) {
            stream->release();
            co_return;
        }
        if (self->m_stream)
            self->m_stream->release();
        self->m_stream = stream;
        emit self->streamOpened(stream->path());
    };
    const RemoteStreamEntry wanted{.path = entry.path, .name = lastPart(entry.path), .size = entry.size};
    Task<PeerStream> open = AppContext::current().streams->open(streamDeviceOf(m_session->files().client()), wanted);
    startDetached(opening(QPointer<VelkRemoteFolder>(this), std::move(open)), kFolderTag);
}

QList<RemoteEntry> VelkRemoteFolder::songsWith(const RemoteEntry& entry, const QStringList& chosen) const {
    QList<RemoteEntry> around;
    if (chosen.size() > 1 && chosen.contains(entry.path)) {
        around = entriesOf(chosen);
    } else {
        for (const QList<RemoteEntry>* section : {&m_shown.files, &m_shown.recent}) {
            if (std::any_of(section->begin(), section->end(), [&](const RemoteEntry& e) { return e.path == entry.path; })) {
                around = *section;
                break;
            }
        }
    }
    QList<RemoteEntry> songs;
    for (const RemoteEntry& song : std::as_const(around)) {
        if (!song.directory && FileKinds::kind(song.path) == FileKind::audio && opensSafely(song.path))
            songs.append(song);
    }
    if (!std::any_of(songs.begin(), songs.end(), [&](const RemoteEntry& e) { return e.path == entry.path; }))
        songs = {entry};
    return songs;
}

void VelkRemoteFolder::playSongs(const QString& path, const QStringList& chosen) {
    RemoteTracks* tracks = AppContext::current().remoteTracks;
    const auto entry = entryOf(path);
    if (!tracks || !m_session || !entry || entry->directory || FileKinds::kind(entry->path) != FileKind::audio)
        return;
    QList<RemoteStreamEntry> songs;
    qsizetype first = 0;
    for (const RemoteEntry& song : songsWith(*entry, chosen)) {
        if (song.path == entry->path)
            first = songs.size();
        songs.append({.path = song.path, .name = lastPart(song.path), .size = song.size});
    }
    auto playing = [](QPointer<VelkRemoteFolder> self, Task<void> play) -> Task<void> {
        try {
            co_await std::move(play);
        } catch (...) {
            if (self)
                self->toast(peerErrorText(std::current_exception()), int(VelkToasts::Tone::Danger));
        }
    };
    Task<void> play = tracks->play(streamDeviceOf(m_session->files().client()), std::move(songs), first);
    startDetached(playing(QPointer<VelkRemoteFolder>(this), std::move(play)), kFolderTag);
}

void VelkRemoteFolder::pullTo(const QString& path, const QString& target) {
    const auto entry = entryOf(path);
    if (!entry || !m_devices)
        return;
    auto pulling = [](QPointer<RemoteDevices> devices, QString fingerprint, RemoteEntry entry, QString target) -> Task<void> {
        if (devices)
            co_await devices->pullTo(fingerprint, entry, target);
    };
    startDetached(pulling(m_devices, m_fingerprint, *entry, target), kFolderTag);
}

} // namespace parvolan
