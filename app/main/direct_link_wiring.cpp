/*
 * Puts one DirectLink between the hub's devices and the requests they send. The caller gets the
 * owning pointer; the feature hook and the revision signal hold weak ones, so dropping the link
 * turns both into no-ops without unregistering anything.
 */
#include "app/main/direct_link_wiring.h"

#include "app/services/hub/device_hub.h"
#include "app/services/peer/features/direct/direct_feature.h"
#include "app/services/peer/features/direct/direct_link.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QPointer>

namespace parvolan {

namespace {

Task<QJsonObject> answerDirect(std::weak_ptr<DirectLink> weak, QString token, PeerSession session, QJsonObject body) {
    // The lock keeps the link alive across the await below, even if its owner lets go meanwhile.
    const std::shared_ptr<DirectLink> direct = weak.lock();
    if (!direct)
        co_return QJsonObject{{QStringLiteral("error"), DirectFeature::kAbsent}};
    QJsonObject answer = co_await direct->heard(std::move(token), std::move(session), std::move(body));
    co_return answer;
}

} // namespace

std::shared_ptr<DirectLink> wireDirectLink(DeviceHub& hub) {
    const QPointer<DeviceHub> at(&hub);
    DirectLinkOptions options;
    // Only the variable's presence counts: set to "0" or to nothing, it still turns the link off.
    options.enabled = !qEnvironmentVariableIsSet("PARVOLAN_NO_DIRECT");
    auto link = std::make_shared<DirectLink>(
        [at]() -> QList<std::shared_ptr<DirectPeer>> { return at ? directPeersOf(at->clients()) : QList<std::shared_ptr<DirectPeer>>(); },
        std::make_shared<NativeDirectRadio>(), std::move(options));
    const std::weak_ptr<DirectLink> weak = link;
    hub.addFeatures([weak](SecurePeerService& server, std::shared_ptr<PeerLinks>) -> QList<std::shared_ptr<PeerFeature>> {
        DirectFeature::Hook hook = [weak](QString token, PeerSession session, QJsonObject body) {
            return answerDirect(weak, std::move(token), std::move(session), std::move(body));
        };
        return {std::make_shared<DirectFeature>(server.state(), std::move(hook))};
    });
    // The check runs once devices come; a change of devices (re)starts it, which is a no-op once running.
    QObject::connect(&hub, &DeviceHub::revisionChanged, [weak] {
        // This connection has no context object, so it lasts as long as the hub and may fire after
        // the link is gone.
        if (const std::shared_ptr<DirectLink> direct = weak.lock())
            direct->start();
    });
    return link;
}

} // namespace parvolan
