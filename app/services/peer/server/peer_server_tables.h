#pragma once

// The records the peer server keeps per session and per transfer. The routes that fill them
// add their own fields; the server's lifecycle (stop, revoke) already ends each one soundly.

#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace parvolan {

// Files a device was allowed to send into the inbox.
struct PeerInboxGrant {
    QString token;
    PeerSession session;
    QStringList saved; // final paths of the files already received
    std::shared_ptr<QTimer> timer;
};

// An offer of this device's files to a joined device, waiting for its answer and its fetch.
struct PeerJoinedOffer {
    QString token;
    toolkit::Completer<void> answered;
    toolkit::Completer<void> fetched;
    bool finished = false;
};

// A request to open something in another device's viewer, waiting for its acknowledgement.
struct PeerViewerOpen {
    QString token;
    toolkit::Completer<bool> acknowledged;
};

// A preview another device sent here.
struct PeerReceivedPreview {
    QString token;
};

// A "/file" answer in progress: its waiter and the way to cut the answer off at once.
struct PeerOpenFileAnswer {
    toolkit::Completer<void> waiter;
    std::function<void()> endNow;
};

// A one-time pairing invite made for one client address.
struct PeerInvite {
    PeerGrant grant;
    QDateTime expires;
    QString address;
    toolkit::Completer<bool> release;
    bool cancelled = false;
    std::optional<QString> sessionToken;
};

// A nearby pairing commitment received by "/pair-commit".
struct PeerNearbyAsk {
    QString commit;
    QDateTime expires;
    QString address;
    QString nonce;
};

// Bookkeeping of resumable receives, their lanes and stripes.
struct PeerReceivePart {};
struct PeerReceiveLane {};
struct PeerReceiveStripe {};

} // namespace parvolan
