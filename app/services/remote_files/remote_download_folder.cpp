/*
 * Picks the folder a download picker opens at and remembers the user's choice under one settings
 * key. Disk checks run in a worker, and the write to the settings is not waited for.
 */
#include "app/services/remote_files/remote_download_folder.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/store/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace parvolan {

Task<QString> RemoteDownloadFolder::start(const SettingsStore* settings, QString receivedDir) {
    // Read before the worker starts, so the worker touches only the disk and never the settings
    // store.
    const QString remembered = settings ? settings->getString(QString::fromLatin1(kSettingKey)).value_or(QString())
                                        : QString();
    auto pick = [remembered, receivedDir] {
        if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
            return remembered;
        QDir().mkpath(receivedDir);
        return receivedDir;
    };
    co_return co_await inWorker(std::move(pick));
}

QString RemoteDownloadFolder::remember(SettingsStore* settings, const QString& folder, const QString& root) {
    if (settings) {
        // A choice the store did not take only means the picker opens elsewhere next time.
        auto keep = [](SettingsStore* store, QString value) -> Task<void> {
            // The lambda captures nothing: store and value are parameters, kept in the coroutine's
            // own frame after `keep` is gone.
            co_await store->setString(QString::fromLatin1(kSettingKey), std::move(value));
        };
        startDetached(keep(settings, folder), QStringLiteral("RemoteDownloadFolder"));
    }
    // With root /data, the folder /data gives "Storage" and /data/Music/Live gives "Live".
    if (paths::normalised(folder) == paths::normalised(root))
        return QStringLiteral("Storage");
    return QFileInfo(paths::normalised(folder)).fileName();
}

QString RemoteDownloadFolder::receivedDir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(QStringLiteral("Parvolan"));
}

} // namespace parvolan
