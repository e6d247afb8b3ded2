#pragma once

#include "app/core/http/http_file.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/file_kinds.h"
#include "app/services/peer/features/files/offered_reads.h"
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

// A paired device's reach into the files under this device's storage root: its listings, its
// reads of file bytes (whole or one byte range), the free-space question before it sends, and
// its changes (new folders, renames, copies, moves, and deletes into a trash it can restore from). Every path it names is a wire path
// ("/"-prefixed, relative to the root) resolved inside the root and checked against the folder
// scope its owner gave it; changes need edit access and pass one at a time through the
// server's write chain, and never replace an item that is already at their target.
// What the remote files feature is handed when it is made.
struct RemoteFilesDeps {
    // The host's storage facts, answered unchanged to "/storage" and used by the free-space
    // check; unset: "/storage" answers an empty map and free space refuses nothing.
    DiskRoom::StorageReader storage;
    // The files offered to devices that joined here; unset or gone: nothing is offered.
    std::weak_ptr<OfferedReads> offered;
    // Where the files other devices read from here show as sends; null: nowhere.
    PeerSends* sends = nullptr;
    // Whether the device ended a part key ("/part" with end), so a read under it that broke
    // off is not held for a resume. Unset: none was.
    std::function<bool(const QString& key)> partGone;
    // The waits of those sends.
    ServedSendsOptions servedOptions;
    // How long "/thumbnail" waits for the queue before it gives up on the picture.
    std::chrono::milliseconds thumbnailWait{20'000};
    // Searches names and what files hold (the content index) and answers the shared results
    // map, with each path as `relative` writes it and only the files `allowed` lets through.
    // Unset, or answering nothing (its index not started yet): "/search" finds names only,
    // from a walk of the root.
    using ContentSearch = std::function<Task<std::optional<QJsonObject>>(
        QString query, std::function<QString(const QString&)> relative, std::function<bool(const QString&)> allowed)>;
    ContentSearch contentSearch;
};

class RemoteFilesFeature : public PeerFeature, public std::enable_shared_from_this<RemoteFilesFeature> {
public:
    static inline const QString kNotAFile = QStringLiteral("Not a file");
    static inline const QString kRangeRefused = QStringLiteral("Range not satisfiable");
    static inline const QString kSendingStopped = QStringLiteral("Sending stopped");

    using Deps = RemoteFilesDeps;

    // Makes the feature and registers it with the server. `thumbnails` makes files' pictures
    // (the host's thumbnail queue, then the in-process picture of an image) and must outlive
    // the feature.
    static std::shared_ptr<RemoteFilesFeature> joining(SecurePeerService& server, Thumbnails& thumbnails,
                                                       Deps deps = {});
    RemoteFilesFeature(std::weak_ptr<PeerServerState> server, Thumbnails& thumbnails, Deps deps = {});
    ~RemoteFilesFeature() override;

    // Whether a send is held for a resume or served in stripes under the part key `key`
    // ("<token>:<id>"); with `end`, that send stops. The route "/part" asks this for keys
    // it holds no receive part under.
    bool servedUnder(const QString& key, bool end);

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
    const Deps m_deps;
    Thumbnails& m_thumbnails;
    // The server's state keeps this feature while any call runs, but not the queue, which is
    // its owner's: a call that waited checks this before reaching the queue again.
    std::weak_ptr<const bool> m_thumbnailsAlive;
    // Made with the first read that is a transfer.
    std::unique_ptr<ServedSends> m_served;
};

} // namespace parvolan
