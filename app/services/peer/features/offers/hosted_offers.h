#pragma once

#include "app/services/peer/features/files/offered_reads.h"
#include "app/services/peer/server/peer_feature.h"
#include "app/services/peer/server/peer_file_offers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class PeerEventQueue;
class PeerServerState;
class SecurePeerService;

// How hosted offers wait; tests shorten them.
struct HostedOfferOptions {
    std::chrono::milliseconds answerWait{150'000};  // for the device to accept or decline
    std::chrono::milliseconds silenceLimit{120'000}; // without a sign of it once accepted
    std::chrono::milliseconds stopCheck{200};        // how often the caller's stop test is asked
    std::chrono::milliseconds watch{1'000};          // how often an accepted offer looks at its device
    std::chrono::milliseconds progressGap{120};      // between two progress reports
    std::chrono::milliseconds stoppedKeep{180'000};  // a stopped offer still refuses reads this long
};

// Files offered to a device that joined this server, which this device cannot call: the offer
// waits in that device's queue of viewer events, the device answers through "/inbox-ack" and
// fetches each file through "/file". The device may fetch exactly the offered files, and only
// while their offer lives; reads find their offer by the session's token, never by anything
// the device names.
class HostedOffers : public PeerFeature,
                     public PeerFileOffers,
                     public OfferedReads,
                     public std::enable_shared_from_this<HostedOffers> {
public:
    using Options = HostedOfferOptions;
    using Progress = std::function<void(qint64 bytes, qint64 total)>;

    static constexpr int kFileLimit = 500;
    static constexpr int kEventsWaitingLimit = 4;
    static inline const QString kStopped = QStringLiteral("Sending stopped");
    static inline const QString kDisconnected = QStringLiteral("Device disconnected");
    static inline const QString kExpired = QStringLiteral("Send request expired");

    // Makes the feature and registers it with the server; the file route finds its reads once
    // the remote files feature is handed it as its `OfferedReads`.
    static std::shared_ptr<HostedOffers> joining(SecurePeerService& server, std::shared_ptr<PeerEventQueue> events,
                                                 Options options = {});
    // Offers wait for the device in `events`, the server's queue of viewer events.
    HostedOffers(std::weak_ptr<PeerServerState> server, std::shared_ptr<PeerEventQueue> events, Options options);
    ~HostedOffers() override;

    // Offers the files at `paths` to the device of the session under `token` and waits until it
    // fetched them; answers the number it saved. `stopped` is asked now and then; true stops
    // the offer.
    static Task<int> offer(std::shared_ptr<HostedOffers> self, QString token, QStringList paths,
                           std::function<bool()> stopped = {}, Progress onProgress = {});
    // The read of the file at `path` by the session under `token` under the offer that holds the
    // file (a running offer before a stopped one); null when none does.
    std::shared_ptr<OfferedFileRead> readOf(const QString& token, const QString& path) override;
    // Offers kept now, running or stopped (tests).
    int count() const { return int(m_offers.size()); }

    // Offers the files as the server can serve them: one it would not serve as it lies (outside
    // the storage root, under a hidden folder, or private) goes as a copy in a staging folder of
    // the received-files folder, removed when the offer ends.
    Task<Sent> offerFiles(QString token, QStringList paths, std::function<bool()> stopped, Progress onProgress,
                          std::function<void(QStringList)> offering) override;

    QList<PeerRouteRow> routes() override;
    void stop() override;

private:
    struct Offer;
    class Read;
    using OfferPtr = std::shared_ptr<Offer>;
    using Self = std::shared_ptr<HostedOffers>;

    struct Listed {
        QMap<QString, qint64> files; // the resolved path of each file and its length
        QJsonArray items;
    };
    static Task<Listed> listFiles(Self self, QStringList paths);
    static Task<int> answered(Self self, OfferPtr offer, std::function<bool()> stopped);
    static Task<void> acknowledge(Self self, PeerCall call);
    static Task<Sent> offerStaged(Self self, QString token, QStringList paths, std::function<bool()> stopped,
                                  Progress onProgress, std::function<void(QStringList)> offering);

    std::shared_ptr<PeerServerState> server() const { return m_server.lock(); }
    QDateTime now() const;
    void stopOffer(const OfferPtr& offer);
    void advance(Offer& offer, const QString& path, qint64 bytes);
    // Ends what the offer left: its event, the files it handed over, and its place in the list.
    void release(const OfferPtr& offer);
    void forgetStale();

    const std::weak_ptr<PeerServerState> m_server;
    const std::shared_ptr<PeerEventQueue> m_events;
    const Options m_options;
    QList<OfferPtr> m_offers; // in the order they were made
};

} // namespace parvolan
