#pragma once

// How a live engine that links to other devices over its own socket row (sound, screen, camera)
// joins the hub, written once for every engine kind: this computer's name and the engine's saved
// choices arrive after the start, a device this computer joined that asks for the engine's
// channel back is dialled, and the sockets devices open on this computer's servers become links
// filed under the key the hub knows the device by. `Engine` has `load()` and
// `attach(key, channel, dialer, name)`.

#include "app/main/hub_link_peers.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/peer_socket_feature.h"

#include <QPointer>

namespace parvolan {

template <class Engine>
class LinkEngineJoints {
public:
    // This computer's name as the hub gives it goes into `name` (a failure keeps the one before),
    // then the saved choices load; neither holds up the start.
    static void loadLater(Engine& engine, DeviceHub& hub, std::shared_ptr<QString> name, QString tag) {
        startDetached(loadNow(QPointer<Engine>(&engine), QPointer<DeviceHub>(&hub), std::move(name), tag), tag);
    }

    // A device this computer joined asks (through the hub's polled events of `word`) for a
    // channel back: `open` dials one to it.
    static void answerDialBacks(Engine& engine, DeviceHub& hub, QString word, HubLinkPeers::Opener open, QString tag) {
        const QPointer<Engine> live(&engine);
        const QPointer<DeviceHub> devices(&hub);
        hub.takeEvents(word, [live, devices, open, tag](const PolledEvent& polled) {
            if (live && polled.client)
                startDetached(dialBack(live, devices, polled.client, polled.name, open, tag), tag);
        });
    }

    // The sockets other devices open on this computer's servers become links of `engine`; the
    // servers made from now on announce the row's word.
    static void takeSockets(PeerChannelTaker& sockets, Engine& engine, DeviceHub& hub) {
        const QPointer<Engine> live(&engine);
        DeviceHub* const devices = &hub;
        sockets.install([live, devices](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
            if (!live) {
                channel->close();
                return;
            }
            // The device's key as the hub's device list gives it, so one device has one key
            // however its channel came.
            live->attach(socketKey(*devices, token, session), std::move(channel), false, session.name);
        });
    }

private:
    static Task<void> loadNow(QPointer<Engine> engine, QPointer<DeviceHub> hub, std::shared_ptr<QString> name, QString tag) {
        try {
            if (hub) {
                const QString named = co_await hub->deviceName();
                if (!named.trimmed().isEmpty())
                    *name = named.trimmed();
            }
        } catch (const std::exception& e) {
            LoggingService::info(QStringLiteral("This computer's name is not known yet: ") + QString::fromUtf8(e.what()), tag);
        }
        if (engine)
            co_await engine->load();
    }

    static Task<void> dialBack(QPointer<Engine> engine, QPointer<DeviceHub> hub, std::shared_ptr<SecurePeerClient> client,
                               QString name, HubLinkPeers::Opener open, QString tag) {
        try {
            std::shared_ptr<MessageChannel> channel = co_await open(client);
            if (!engine || !hub)
                co_return;
            // Filed under the key the hub's device list gives the device, as its dials are.
            engine->attach(clientKey(*hub, client), std::move(channel), true, name);
        } catch (const std::exception& e) {
            LoggingService::info(QStringLiteral("A dial-back failed: ") + QString::fromUtf8(e.what()), tag);
        }
    }
};

} // namespace parvolan
