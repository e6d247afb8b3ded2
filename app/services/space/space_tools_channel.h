#pragma once

#include "app/core/async/task.h"
#include "app/services/space/space_records.h"

#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace parvolan {

// The library's end of the host channel that knows what the program cannot see by itself: the
// Trash, the running applications, the system's storage settings, and the phone operations
// that only a phone host answers. A missing host, a missing method or a platform error reads
// as "no answer", never as a failure, so callers need no guard for a host without the feature.
class SpaceToolsChannel {
public:
    // The host serves "parvolan/space"; remote devices' services get "parvolan/space-far",
    // which nothing serves.
    static inline const QString kLocal = QStringLiteral("parvolan/space");
    static inline const QString kFar = QStringLiteral("parvolan/space-far");

    struct TrashFigures {
        std::optional<qint64> bytes;
        qint64 count = 0; // -1: the host could not read the Trash
    };

    explicit SpaceToolsChannel(QString channel = kLocal);

    const QString& channel() const { return m_channel; }

    Task<std::optional<TrashFigures>> trash() const;
    Task<bool> emptyTrash() const;
    Task<QSet<QString>> runningApps() const;
    Task<void> openStorageSettings() const;
    Task<bool> usageAccess() const;
    Task<bool> knowsApps() const;
    Task<bool> canClearAppCaches() const;
    Task<std::optional<qint64>> appCacheBytes() const;
    Task<QList<SpaceApp>> apps() const;
    Task<QSet<QString>> installedApks(QStringList paths) const;
    Task<bool> installed(QString package) const;
    Task<bool> uninstall(QString package) const;
    Task<bool> clearAppCaches() const;
    Task<void> openUsageAccess() const;
    // Shows this program's notification `id` through the host; a tap on it comes back with
    // `payload`. True when the host showed it.
    Task<bool> showAlert(QString title, QString body, QString payload, int id = 7301) const;

private:
    Task<QVariant> call(QString method, QVariant arguments = {}) const;

    QString m_channel;
};

} // namespace parvolan
