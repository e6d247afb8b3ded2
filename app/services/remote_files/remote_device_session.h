#pragma once

#include "app/core/async/task.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/remote_files/remote_peer_files.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace parvolan {

// What every page of one connected device shares: its files, its storage facts and file index
// as last read, and a revision that each change made from any of its pages raises, so the
// pages beneath read their folder again once they are on top.
class RemoteDeviceSession : public QObject {
    Q_OBJECT
public:
    explicit RemoteDeviceSession(RemotePeerFiles files, QObject* parent = nullptr);
    ~RemoteDeviceSession() override;

    const RemotePeerFiles& files() const { return m_files; }
    const std::optional<QJsonObject>& storage() const { return m_shared->storage; }
    const std::optional<QList<RemoteEntry>>& index() const { return m_shared->index; }
    bool loading() const { return m_shared->loading; }
    int revision() const { return m_revision; }
    // One more change was made; answers the new revision.
    int raise();

    // The peeks of the device's folder tiles, made on first use; it lives as long as the
    // session, which lives as long as the device's link.
    FolderPeeker* peeker();
    // The device's folders as a peek sees them: hidden entries left out. A failed listing throws.
    static Task<FolderPeeker::Listing> peekListing(RemotePeerFiles files, QString path);

    // Reads the storage facts and the index together; a failed read keeps the last good value.
    Task<void> refresh();

    // A folder read ahead by the page that opens it, for the page about to show it: that page
    // takes it once instead of asking the device again. Only the latest hand-over is kept.
    void handOver(const QString& path, QList<RemoteEntry> listing);
    std::optional<QList<RemoteEntry>> takeHandOver(const QString& path);

signals:
    void changed();
    void revised(int revision);

private:
    struct Shared {
        std::optional<QJsonObject> storage;
        std::optional<QList<RemoteEntry>> index;
        bool loading = false;
        bool disposed = false;
        int ticket = 0; // the latest read
    };

    RemotePeerFiles m_files;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    int m_revision = 0;
    std::unique_ptr<FolderPeeker> m_peeker;
    QString m_handedPath;
    std::optional<QList<RemoteEntry>> m_handed;
};

} // namespace parvolan
