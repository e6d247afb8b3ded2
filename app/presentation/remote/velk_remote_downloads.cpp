/*
 * Starts the downloads of a device page, each as a detached task that holds copies of what it
 * needs. The page picks a folder through `chooseFolder` and hands it to `into`, which remembers it
 * before the download begins. A drag out first promises names only; the files are fetched through
 * `pullDragged` when the receiver asks for them.
 */
#include "app/presentation/remote/velk_remote_downloads.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_file_drag.h"
#include "app/presentation/remote/remote_context.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/remote_files/remote_download_folder.h"

#include <QPointer>

namespace parvolan {

namespace {

const QString kDownloadsTag = QStringLiteral("VelkRemoteDownloads");

Task<void> downloading(RemotePeerFiles files, QList<RemoteEntry> entries, QString folder, QString label) {
    // A failure is handed back as text, which is only logged here.
    const std::optional<QString> failure = co_await files.downloadAll(entries, folder, label);
    if (failure)
        LoggingService::info(QStringLiteral("A download ended: ") + *failure, kDownloadsTag);
}

// Fetches item `index` of a drag out of the window to the exact place the receiver named.
Task<void> pullDragged(QPointer<RemoteDevices> devices, QString fingerprint, QList<RemoteEntry> entries, int index,
                       QString target) {
    // The drop may come long after the drag began. Throwing, rather than returning quietly, tells
    // whoever awaits the item that no file was written.
    if (!devices || index < 0 || index >= entries.size())
        throw FileSystemException(QStringLiteral("That drag is over. Drag the files again."));
    co_await devices->pullTo(fingerprint, entries.at(index), target);
}

} // namespace

void VelkRemoteDownloads::chooseFolder(const QJSValue& done) {
    auto choosing = [](QPointer<VelkRemoteDownloads> self, QJSValue done) -> Task<void> {
        const QString start =
            co_await RemoteDownloadFolder::start(RemoteContext::current().settings, RemoteDownloadFolder::receivedDir());
        // The page may have gone while the start folder was looked up; its callback is then left
        // alone.
        if (self && done.isCallable())
            done.call({QJSValue(ConfigService::basePath()), QJSValue(start)});
    };
    startDetached(choosing(QPointer<VelkRemoteDownloads>(this), done), kDownloadsTag);
}

void VelkRemoteDownloads::into(const RemotePeerFiles& files, const QList<RemoteEntry>& entries, const QString& folder) {
    // Remembered before the download starts, so the choice is kept even if the download fails. The
    // label that comes back goes to the download.
    const QString label = RemoteDownloadFolder::remember(RemoteContext::current().settings, folder, ConfigService::basePath());
    startDetached(downloading(files, entries, folder, label), kDownloadsTag);
}

void VelkRemoteDownloads::dragOut(RemoteDevices& devices, const QString& fingerprint, const QList<RemoteEntry>& entries) {
    VelkFileDrag* drag = RemoteContext::current().fileDrag;
    if (!drag)
        return;
    QList<VelkPromisedItem> items;
    // One item per entry in the same order: the index the receiver asks with is used on `entries`
    // again in `pullDragged`.
    for (const RemoteEntry& entry : entries)
        items.append(VelkPromisedItem{paths::lastStep(entry.path), entry.directory});
    // The device list is held weakly, as the writer can be called after this method has returned.
    auto writer = [devices = QPointer<RemoteDevices>(&devices), fingerprint, entries](int index, QString target) {
        return pullDragged(devices, fingerprint, entries, index, std::move(target));
    };
    startDetached(drag->startPromised(items, std::move(writer)), kDownloadsTag);
}

void VelkRemoteDownloads::pullTo(RemoteDevices& devices, const QString& fingerprint, const RemoteEntry& entry,
                                 const QString& target) {
    auto pulling = [](QPointer<RemoteDevices> devices, QString fingerprint, RemoteEntry entry, QString target) -> Task<void> {
        // If the devices are gone this ends without a word, unlike `pullDragged`, which throws.
        if (devices)
            co_await devices->pullTo(fingerprint, entry, target);
    };
    startDetached(pulling(QPointer<RemoteDevices>(&devices), fingerprint, entry, target), kDownloadsTag);
}

} // namespace parvolan
