#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/features/files/peer_pulls.h"
#include "app/services/transfers/peer_streams.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;
class TransferCenter;

// What the files of one connected device need besides its client; each empty part is left out.
struct RemotePeerFilesOptions {
    TransferCenter* transfers = nullptr; // where uploads and downloads show as jobs and records
    // The hub's name for the device, when it has one.
    std::function<std::optional<QString>()> hubName;
    // The shared newest-first choice of the file pages; empty: by name.
    std::function<bool()> newestFirst;
    // The waits of downloads and uploads; tests shorten them.
    DownloadOptions download;
    PeerSendOptions send;
    // Told after every change and upload, whatever its outcome, so cached folder pictures of
    // the device go.
    std::function<void()> forgetPeeks;
};

// One planned upload: the folders to make on the device, parents first, and each local file
// with the device folder it goes into.
struct RemoteUploadPlan {
    QStringList folders;
    QList<QPair<QString, QString>> files;
};

// The files of one connected device as its pages work on them: listing, folder facts, changes,
// uploads and downloads, within the permission and scope the device's owner gave. Copies share
// one state, which every running call holds, so dropping the object never cuts a call short.
class RemotePeerFiles {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    static inline const QString kUploadStopped = QStringLiteral("Upload stopped");
    static inline const QString kDownloadCancelled = QStringLiteral("Download cancelled");
    static inline const QString kDownloadStopped = QStringLiteral("Download stopped");

    RemotePeerFiles(std::shared_ptr<SecurePeerClient> client, RemotePeerFilesOptions options = {});

    const std::shared_ptr<SecurePeerClient>& client() const;
    // The device's certificate fingerprint: its key in the pages and caches.
    QString fingerprint() const;
    bool closed() const;
    // The device shares chosen folders only: its root lists those.
    bool sharesChosenFolders() const;
    // The folders it shares, when it shares chosen folders only.
    std::optional<QStringList> roots() const;
    // The owner lets this device change its files.
    bool mayEdit() const;

    // The folder's items, folders first (see `sorted`).
    Task<QList<RemoteEntry>> list(QString path) const;
    // Folders first; then newest first when that choice is on, else by lower-cased name.
    static QList<RemoteEntry> sorted(QList<RemoteEntry> entries, bool newestFirst);
    QList<RemoteEntry> sorted(QList<RemoteEntry> entries) const;
    // The shared newest-first choice as it stands now.
    bool newestFirst() const;

    // The hub's name for the device, else the storage answer's "deviceName", else nothing.
    std::optional<QString> deviceName(const std::optional<QJsonObject>& storage = std::nullopt) const;
    bool editable() const;
    // Items may be added to `path`: edit permission, and not the virtual root of a device that
    // shares chosen folders only.
    bool canAddTo(const QString& path) const;
    // The parent folder; "/" above a shared root of a device that shares chosen folders only.
    QString parentOf(const QString& path) const;
    // Whether the device can give a picture of this item.
    static bool hasThumb(const RemoteEntry& entry);

    // The item count and weight of a folder, asked once per folder until `forgetDetails`
    // (a failure is kept too).
    Task<RemoteFolderMetrics> folderDetails(QString path) const;
    void forgetDetails() const;
    // Drops what the device's folder tiles peeked, so they look again (a read of everything anew).
    void forgetPeeks() const;

    Task<void> rename(QString path, QString name) const;
    Task<void> newFolder(QString parent, QString name) const;
    Task<void> trash(QString path) const;
    Task<void> restore(QString id) const;
    // The device's trash: {"id", "name", "path"} each.
    Task<QJsonArray> trashItems() const;
    // One change on the device; whatever its outcome, folder pictures are forgotten.
    Task<void> change(QString action, QJsonObject body) const;

    // The folders and files an upload of `paths` into the device folder `folder` makes.
    Task<RemoteUploadPlan> plan(QStringList paths, QString folder) const;
    // Sends local files and folders (hidden items inside folders left out) into `folder`, three
    // files at a time, each shown as a record of the transfer list. A stop fails with
    // FileSystemException kUploadStopped.
    Task<void> upload(QStringList paths, QString folder, std::function<bool()> cancelled = {},
                      Progress progress = {}) const;
    // `upload` as a job of the transfer list; true on success or when there is nothing to send.
    // Never throws.
    Task<bool> uploadAll(QStringList paths, QString folder, QString deviceLabel) const;
    // Brings `entries` into the local `folder` (shown as `folderLabel`) as one job. Never throws;
    // answers how it ended: nothing for success, else the sentence its job shows.
    Task<std::optional<QString>> downloadAll(QList<RemoteEntry> entries, QString folder, QString folderLabel) const;

    // Copies one file of the device to the new local file `localFile` to look at.
    Task<void> previewCopy(QString path, QString localFile) const;
    // The device's files as byte ranges, for the streams the players open. It holds the client
    // weakly, so an open stream never keeps an ended connection alive.
    RemoteStreamDevice streamDevice() const;

    // "<n> items" when a path is a folder, "<n> files" otherwise, the one path's name for one.
    static QString uploadLabel(const QStringList& paths);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
