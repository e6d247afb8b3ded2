#pragma once

#include "app/core/http/http_file.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/file_kinds.h"
#include "app/services/peer/features/files/served_sends.h"
#include "app/services/peer/server/peer_feature.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class PeerServerState;
class SecurePeerService;
class Thumbnails;

// A read of a file that this device offered to the reading device (the hosted offers keep
// them). The file route refuses the read once the offer is stopped, ends it at its next piece
// when the offer stops meanwhile, and tells it how far the file got.
class OfferedFileRead {
public:
    virtual ~OfferedFileRead() = default;
    virtual bool stopped() const = 0;
    // The file's bytes delivered so far reach `bytes` (a read from one place onwards).
    virtual void reached(qint64 bytes) = 0;
    // `bytes` more of the file went out (one of the ranged reads of a stripe).
    virtual void added(qint64 bytes) = 0;
};

// A paired device's reach into the files under this device's storage root: its listings, its
// reads of file bytes (whole or one byte range), the free-space question before it sends, and
// its changes (new folders, renames, copies, moves, and deletes into a trash it can restore from). Every path it names is a wire path
// ("/"-prefixed, relative to the root) resolved inside the root and checked against the folder
// scope its owner gave it; changes need edit access and pass one at a time through the
// server's write chain, and never replace an item that is already at their target.
class RemoteFilesFeature : public PeerFeature, public std::enable_shared_from_this<RemoteFilesFeature> {
public:
    static inline const QString kNotAFile = QStringLiteral("Not a file");
    static inline const QString kRangeRefused = QStringLiteral("Range not satisfiable");
    static inline const QString kSendingStopped = QStringLiteral("Sending stopped");

    // Makes the feature and registers it with the server. `thumbnails` makes files' pictures
    // (the host's thumbnail queue, then the in-process picture of an image) and must outlive
    // the feature.
    static std::shared_ptr<RemoteFilesFeature> joining(SecurePeerService& server, Thumbnails& thumbnails);
    RemoteFilesFeature(std::weak_ptr<PeerServerState> server, Thumbnails& thumbnails);
    ~RemoteFilesFeature() override;

    // The host's storage facts, answered unchanged to "/storage" and used by the free-space
    // check; unset: "/storage" answers an empty map and free space refuses nothing.
    DiskRoom::StorageReader storage;

    // The offered read of the file at the absolute `path` for the session under `token`, held
    // while the read runs; null when no offer holds the file. Unset: nothing is offered.
    std::function<std::shared_ptr<OfferedFileRead>(const QString& token, const QString& path)> offeredRead;

    // Where the files other devices read from here show as sends; null: nowhere. Set before
    // the first read.
    PeerSends* sends = nullptr;
    // Whether the device ended a part key ("/part" with end), so a read under it that broke
    // off is not held for a resume. Unset: none was. Set before the first read.
    std::function<bool(const QString& key)> partGone;
    // The waits of those sends.
    ServedSendsOptions servedOptions;

    // Whether a send is held for a resume or served in stripes under the part key `key`
    // ("<token>:<id>"); with `end`, that send stops. The route "/part" asks this for keys
    // it holds no receive part under.
    bool servedUnder(const QString& key, bool end);

    // How long "/thumbnail" waits for the queue before it gives up on the picture.
    std::chrono::milliseconds thumbnailWait{20'000};

    // How many name hits "/search" answers.
    static constexpr int kSearchLimit = 20;

    QList<PeerRouteRow> routes() override;
    // The session's reads end at their next piece of the file; what it holds or stripes stops.
    void sessionEnded(const QString& token) override;
    void stop() override;
    // Reads in stripes over several lanes, the room check for files over 2 GB, and name search.
    QStringList words() const override {
        return {QStringLiteral("stripes"), QStringLiteral("bigfiles"), QStringLiteral("search")};
    }

private:
    using Self = std::shared_ptr<RemoteFilesFeature>;

    static Task<void> storageFacts(Self self, PeerCall call);
    static Task<void> room(Self self, PeerCall call);
    static Task<void> list(Self self, PeerCall call);
    static Task<void> file(Self self, PeerCall call);
    // One ranged read of a stripe, counted with the stripe's other reads as one send.
    static Task<void> index(Self self, PeerCall call);
    static Task<void> search(Self self, PeerCall call);
    static Task<void> folderMetrics(Self self, PeerCall call);
    static Task<void> thumbnail(Self self, PeerCall call);
    static Task<std::optional<QByteArray>> picture(Self self, QString path, ThumbKind kind, qint64 modified);
    static Task<void> noLanes(Self self, PeerCall call);
    static Task<void> change(Self self, PeerCall call, QString operation);
    static Task<void> trash(Self self, PeerCall call);
    static Task<void> trashList(Self self, PeerCall call);
    static Task<void> restore(Self self, PeerCall call);

    std::shared_ptr<PeerServerState> server() const { return m_server.lock(); }
    ServedSends& served();

    std::weak_ptr<PeerServerState> m_server;
    Thumbnails& m_thumbnails;
    // The server's state keeps this feature while any call runs, but not the queue, which is
    // its owner's: a call that waited checks this before reaching the queue again.
    std::weak_ptr<const bool> m_thumbnailsAlive;
    // Made with the first read that is a transfer.
    std::unique_ptr<ServedSends> m_served;
};

} // namespace parvolan
