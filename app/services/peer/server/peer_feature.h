#pragma once

// How a feature joins the peer server: the rows of the route table it answers (each with its own
// method, access level and feature word), the feature words it stands behind, and its part in
// starting, in the ends of links and sessions, in leaving and in stopping.

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace parvolan {

class PeerLinks;
class SecurePeerService;

namespace http {
class Request;
class Response;
} // namespace http

// A stored answer to an operation a client may send twice ("x-velk-op"): the repeat gets the
// first answer instead of running the operation again.
struct PeerReplay {
    QString key; // "<token>:<op>"
    toolkit::Completer<std::pair<int, QJsonObject>> answer;
    QDateTime completedAt; // null while pending
};

// One request on its way through the route handler. Small and copied into every route; the
// state is shared, so what one step learns the final step sees.
struct PeerCall {
    struct State {
        QString token; // empty before the session check
        PeerSession session; // the caller as it was when its route was chosen
        std::shared_ptr<PeerReplay> replay;
    };
    http::Request* request = nullptr;
    http::Response* response = nullptr;
    std::shared_ptr<State> state = std::make_shared<State>();

    const QString& token() const { return state->token; }
    const PeerSession& session() const { return state->session; }
};

// Who may use a row: anyone (no session), any session, an edit session, or an edit session
// over the whole device (no folder scope).
enum class PeerAccess { none, session, edit, wholeDevice };

// The route layer's rule of one row; checked once, before the row's code runs.
struct PeerRouteRule {
    QByteArray method;          // empty: any method
    QString path;               // the path, or with `prefix` every path that starts with it
    bool prefix = false;
    bool upgrade = false;       // only a web socket upgrade matches
    PeerAccess access = PeerAccess::session;
    QString refusal;            // the 403 sentence when the session falls short of `access`
    QString feature;            // an own feature word the row needs; without it the row is absent
    bool writes = false;        // runs one at a time through the write chain
    bool waitsWithoutLimit = false; // a write that waits for the one before it without a limit
    bool keepsSessionAlive = true;  // whether the request counts as a sign of life
};

using PeerRoute = std::function<Task<void>(PeerCall call)>;

struct PeerRouteRow {
    PeerRouteRule rule;
    PeerRoute route;
};

// One feature of the peer server (pairing, inbox, viewer, …). It owns its tables; the server
// tells it when a session ends and when the server stops, and the hub when the owner revokes a
// device, when a link of this device's goes and when the program leaves, so nothing it waits on hangs.
class PeerFeature {
public:
    virtual ~PeerFeature() = default;
    // Asked once, when the feature joins the server.
    virtual QList<PeerRouteRow> routes() = 0;
    // The feature words it stands behind: announced while it is registered, and the only words
    // its rows may need besides those of the server itself.
    virtual QStringList words() const { return {}; }
    // Runs before the server listens, so that no device finds the feature half ready.
    virtual Task<void> prepare() { co_return; }
    // The session under `token` ended: end everything tied to it.
    virtual void sessionEnded(const QString& token) { Q_UNUSED(token); }
    // The owner took back the access of the session under `token`; its end follows at once.
    virtual void accessRevoked(const QString& token) { Q_UNUSED(token); }
    // A link this device opened to another device (by its id) is gone.
    virtual void linkGone(const QString& deviceId) { Q_UNUSED(deviceId); }
    // The program leaves: the feature's last step, before device links end.
    virtual Task<void> exit() { co_return; }
    // The server stops: end every wait and clear the tables.
    virtual void stop() {}
};

// Makes features on a peer server the hub has just made, with the hub's link interface. The
// composition root registers one per feature, or one per group of features sharing tables.
using PeerFeatureMaker =
    std::function<QList<std::shared_ptr<PeerFeature>>(SecurePeerService& server, std::shared_ptr<PeerLinks> links)>;

} // namespace parvolan
