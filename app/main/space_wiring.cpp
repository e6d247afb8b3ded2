/*
 * Connects the space service to other devices in both directions: peer requests are answered from
 * the local service, and a remote service's requests travel over that device's client. It also
 * starts the low-storage watch after a delay, with its alerts going out through the tools channel.
 */
#include "app/main/space_wiring.h"

#include "app/core/async/detached.h"
#include "app/core/notify/notification_taps.h"
#include "app/platform/velk_platform.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/space/space_service.h"
#include "app/services/space/space_tools_channel.h"
#include "app/services/space/space_watch.h"

#include <QPointer>
#include <QTimer>

namespace parvolan {

PeerRequestHook spaceRequests(std::function<SpaceService&()> local) {
    return [local = std::move(local)](PeerHookRequest request) -> Task<QJsonValue> {
        const QPointer<SpaceService> service = &local();
        co_return co_await SpaceRemote::answer(service, VelkPlatform::host().home(), std::move(request.session),
                                               std::move(request.operation), std::move(request.body), request.post);
    };
}

// Only a weak hold is stored, so a remote space does not keep its client alive. During a request
// the locked pointer holds the client until the reply; once the client is gone, a request throws
// with the reason "ended".
SpaceRemote::Ask spaceAskOver(std::weak_ptr<SecurePeerClient> client) {
    return [client = std::move(client)](QString op, std::optional<QJsonObject> body) -> Task<QJsonValue> {
        const std::shared_ptr<SecurePeerClient> held = client.lock();
        if (!held)
            throw PeerAccessException(PeerAccessException::Reason::ended);
        co_return co_await held->space(std::move(op), std::move(body));
    };
}

void scheduleSpaceWatch(SpaceWatch& watch, NotificationTaps& taps) {
    const QPointer<SpaceWatch> target = &watch;
    const QPointer<NotificationTaps> tapsTarget = &taps;
    QTimer::singleShot(std::chrono::seconds(30), &watch, [target, tapsTarget] {
        if (!target || !tapsTarget)
            return;
        const auto tools = std::make_shared<SpaceToolsChannel>();
        target->startDesktop(*tapsTarget, [tools](const QString& title, const QString& body) {
            // Channel, title and body are parameters rather than captures, so the coroutine's own
            // frame keeps them after this callback has returned.
            startDetached([](std::shared_ptr<SpaceToolsChannel> channel, QString heading, QString text) -> Task<void> {
                co_await channel->showAlert(heading, text, SpaceWatch::kPayload);
            }(tools, title, body), QStringLiteral("Space watch"));
        });
    });
}

} // namespace parvolan
