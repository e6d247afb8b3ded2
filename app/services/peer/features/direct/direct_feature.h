#pragma once

#include "app/services/peer/server/peer_feature.h"

#include <QJsonObject>

#include <functional>
#include <memory>

namespace parvolan {

class PeerServerState;

// A phone's "/direct" requests: a POST whose JSON body names the step. The direct link answers
// them; without it every request hears that there is no direct link here.
class DirectFeature : public PeerFeature, public std::enable_shared_from_this<DirectFeature> {
public:
    using Hook = std::function<Task<QJsonObject>(QString token, PeerSession session, QJsonObject body)>;

    static inline const QString kAbsent = QStringLiteral("No direct link here");

    DirectFeature(std::weak_ptr<PeerServerState> server, Hook onDirect);

    QList<PeerRouteRow> routes() override;

private:
    static Task<void> serve(std::shared_ptr<DirectFeature> self, PeerCall call);

    std::weak_ptr<PeerServerState> m_server;
    Hook m_onDirect;
};

} // namespace parvolan
