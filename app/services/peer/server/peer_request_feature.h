#pragma once

#include "app/services/peer/server/peer_feature.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace parvolan {

class PeerServerState;

// One request for a hook: who asks, the operation (everything after the family's "/<word>/",
// slashes included, never escaped: a hook looks it up, it never joins it to a path), the
// address's query, and the JSON body of a POST (empty otherwise).
struct PeerHookRequest {
    PeerSession session;
    QString operation;
    QMap<QString, QString> query;
    QJsonObject body;
    bool post = false;
};

using PeerRequestHook = std::function<Task<QJsonValue>(PeerHookRequest request)>;

// A family of requests under "/<word>/" that another part of the program (its hook) answers.
struct PeerRequestFamily {
    QString word;
    QString absent;   // the 404 sentence while no hook is installed
    bool wholeDevice; // besides full access, the caller must not be limited to folders
    QString refusal;  // the 403 sentence for a caller who may not
    // The hook's own failures as a status and a sentence; any other goes to the server.
    std::function<std::optional<std::pair<int, QString>>(std::exception_ptr)> failure;
};

// The feature of one request family: any method under "/<word>/"; the route checks who may call,
// hands the rest to the hook and answers {"data": <its result>}. Its word is announced while it
// is registered, with or without a hook.
class PeerRequestFeature : public PeerFeature, public std::enable_shared_from_this<PeerRequestFeature> {
public:
    // Without `hook` every request answers `family.absent`.
    PeerRequestFeature(std::weak_ptr<PeerServerState> server, PeerRequestFamily family, PeerRequestHook hook);

    QList<PeerRouteRow> routes() override;
    QStringList words() const override { return {m_family.word}; }

private:
    static Task<void> serve(std::shared_ptr<PeerRequestFeature> self, PeerCall call);

    const std::weak_ptr<PeerServerState> m_server;
    const PeerRequestFamily m_family;
    const PeerRequestHook m_hook;
};

} // namespace parvolan
