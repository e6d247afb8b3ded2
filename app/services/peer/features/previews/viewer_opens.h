#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/features/previews/opened_copies.h"
#include "app/services/peer/server/peer_feature.h"
#include "toolkit/completer.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace parvolan {

class PeerEventQueue;
class PeerServerState;

// Opens a file of this device in the viewer of a device that joined it. This device cannot
// call such a device, so the file is handed to its session and an event waits in its queue;
// the device fetches the file with its next poll. An open that hands over playback waits
// until the device says its viewer is up ("/viewer-ack"), or gives up.
class ViewerOpens : public PeerFeature, public std::enable_shared_from_this<ViewerOpens> {
public:
    static inline const QString kExpired = QStringLiteral("Open request expired");
    static inline const QString kNotOpened = QStringLiteral("Receiving device could not open this file");

    // Opens wait for the device in `events`, the server's queue of viewer events.
    ViewerOpens(std::weak_ptr<PeerServerState> server, std::shared_ptr<PeerEventQueue> events,
                std::chrono::milliseconds wait = std::chrono::milliseconds(120'000));

    // Queues the open of `path` for the device of the session under `token`; with `playback`,
    // waits for the device's word that it opened it.
    static Task<void> open(std::shared_ptr<ViewerOpens> self, QString token, QString path,
                           std::optional<QJsonObject> playback = std::nullopt);
    // Opens any file of this device there: as the server serves it where it lies, else as a copy
    // under "Opened on device" in the received folder. A copy the device fetched for a playback
    // goes at once; one without stays until the sweep of stale copies (at start and daily), as
    // the device fetches it later.
    static Task<void> openHere(std::shared_ptr<ViewerOpens> self, QString token, QString path,
                               std::optional<QJsonObject> playback = std::nullopt);
    // The copy folders of opens that a device may still fetch; those of a session go when it ends.
    QSet<QString> copiesInUse() const;

    QList<PeerRouteRow> routes() override;
    // Starts the sweeps of stale copies: one now, for what an earlier run left, then daily.
    Task<void> prepare() override;
    void sessionEnded(const QString& token) override;
    void stop() override;

private:
    struct Waiting {
        toolkit::Completer<void> opened;
        QString token;
    };
    static Task<void> acknowledged(std::shared_ptr<ViewerOpens> self, PeerCall call);
    static Task<void> dropCopy(std::shared_ptr<ViewerOpens> self, QString token, QString folder);
    void failAll(const QString& token);

    const std::weak_ptr<PeerServerState> m_server;
    const std::shared_ptr<PeerEventQueue> m_events;
    const std::chrono::milliseconds m_wait;
    QHash<QString, Waiting> m_opens; // by request id
    QHash<QString, QSet<QString>> m_copies; // copy folders by session token
    std::unique_ptr<OpenedCopiesSweep> m_sweep;
};

} // namespace parvolan
