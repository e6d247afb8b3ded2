#pragma once

#include "app/services/files/disk_room.h"
#include "app/services/peer/features/inbox/receive_parts.h"
#include "app/services/peer/server/peer_feature.h"

#include <QHash>

#include <memory>

namespace parvolan {

class PeerServerState;
class SecurePeerService;

// What the upload feature is handed when it is made.
struct UploadDeps {
    // The server's shared table of receive parts, which the inbox keeps.
    std::shared_ptr<ReceiveParts> parts;
    // The host's storage facts for the free-space check; unset: free space refuses nothing.
    DiskRoom::StorageReader storage;
};

// A paired device with edit access writes one file into a folder of this device ("/upload").
// The bytes land in a hidden ".parvolan-<random>.part" beside the target and take the file's
// name only once complete, and never over an item that appeared there meanwhile. A broken
// body is held for its resume under the sender's part id, in the same table of receive parts
// the inbox keeps, so that "/part" answers for both.
class UploadFeature : public PeerFeature, public std::enable_shared_from_this<UploadFeature> {
public:
    static inline const QString kExists = QStringLiteral("File already exists");
    static inline const QString kInterrupted = QStringLiteral("Transfer interrupted");
    static inline const QString kTooBig = QStringLiteral("File is bigger than it said");

    using Deps = UploadDeps;

    // Makes the feature and registers it.
    static std::shared_ptr<UploadFeature> joining(SecurePeerService& server, Deps deps);
    UploadFeature(std::weak_ptr<PeerServerState> server, Deps deps);

    QList<PeerRouteRow> routes() override;

private:
    using Self = std::shared_ptr<UploadFeature>;
    struct Target;
    struct Record;
    using RecordPointer = std::shared_ptr<Record>;

    static Task<void> upload(Self self, PeerCall call);
    static Task<Target> targetOf(Self self, PeerCall call);
    static Task<void> receive(Self self, PeerCall call, QString target, qint64 size, std::optional<QString> key,
                              ReceiveParts::Pointer part, RecordPointer record);

    std::shared_ptr<PeerServerState> server() const { return m_server.lock(); }

    std::weak_ptr<PeerServerState> m_server;
    const std::shared_ptr<ReceiveParts> m_parts;
    const DiskRoom::StorageReader m_storage;
    // The transfer-list record of each resumable upload, by part key, for its resumed requests.
    QHash<QString, RecordPointer> m_records;
};

} // namespace parvolan
