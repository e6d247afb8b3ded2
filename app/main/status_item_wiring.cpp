/*
 * Feeds the menu bar channel from the running services and turns its menu actions into calls on
 * them. Sources are callbacks that read the current state when called, and the services' signals
 * only tell the channel that something changed. A service that is null leaves its callbacks unset.
 * The hub, links and server are captured as plain pointers, so they must outlive the channel's use
 * of these callbacks.
 */
#include "app/main/status_item_wiring.h"

#include "app/platform/velk_menu_bar_channel.h"
#include "app/services/device_links/device_links.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/sound_engine/sound_engine.h"

#include <QPointer>

namespace parvolan {

namespace {

// Returns a copy of the row, or nothing when no device has that key any more.
std::optional<ConnectedDevice> rowOf(DeviceHub* hub, const QString& key) {
    for (const ConnectedDevice& device : hub->devices()) {
        if (device.key == key)
            return device;
    }
    return std::nullopt;
}

QList<MenuBarDevice> menuRows(DeviceHub* hub, DeviceLinks* links) {
    QList<MenuBarDevice> rows;
    // A device's files open only once a page for them set the links' opener.
    const bool opensFiles = links && links->opensFiles();
    for (const ConnectedDevice& device : hub->devices()) {
        // The order follows MenuBarDevice's fields. The last flag needs both a client and an
        // opener, so a row without a client never offers its files.
        rows.append({device.key, device.name, device.client != nullptr, device.session.has_value(),
                     device.health == PeerHealth::reconnecting, device.away, device.client && opensFiles});
    }
    return rows;
}

std::optional<MenuBarSharing> sharingOf(const FileServerService* server) {
    if (!server->isRunning())
        return std::nullopt;
    // A server that runs but has no address yet still counts as sharing, with an empty address.
    return MenuBarSharing{server->serverUrl().value_or(QString()), server->connectedBrowsersCount()};
}

} // namespace

void startStatusItem(VelkMenuBarChannel& channel, DeviceHub* hub, DeviceLinks* links,
                     FileServerService* server, SoundEngine* sound) {
    // A second call must stop here, or each signal would be connected to the channel twice.
    if (channel.started())
        return;
    VelkMenuBarChannel::Sources sources;
    VelkMenuBarChannel::Actions actions;
    if (hub) {
        sources.visible = [hub] { return hub->visible(); };
        sources.devices = [hub, links] { return menuRows(hub, links); };
        // Set whenever there is a hub, even without links, so the null test is made at the click.
        actions.openDevice = [links](QString key) {
            if (links)
                links->open(key);
        };
        // The menu hands back only a key, so the device is looked up at the click; if it has left
        // the list meanwhile, nothing happens.
        actions.disconnect = [hub](QString key) {
            if (const auto device = rowOf(hub, key))
                hub->disconnect(*device);
        };
        actions.disconnectAll = [hub] { hub->endAll(); };
        actions.setVisible = [hub](bool visible) { return hub->setVisible(visible); };
        QObject::connect(hub, &DeviceHub::revisionChanged, &channel, [&channel] { channel.changed(); });
    }
    if (links)
        actions.connect = [links] { links->openConnect(); };
    if (server) {
        sources.sharing = [server] { return sharingOf(server); };
        actions.stopSharing = [server] { return server->stopServer(); };
        QObject::connect(server, &FileServerService::urlChanged, &channel, [&channel] { channel.changed(); });
        QObject::connect(server, &FileServerService::browsersChanged, &channel, [&channel] { channel.changed(); });
    }
    if (sound) {
        // The engine is held weakly: once it is gone the sound lines are empty and stopping does
        // nothing.
        const QPointer<SoundEngine> engine(sound);
        sources.sound = [engine] { return engine ? engine->lendTexts() : QStringList(); };
        actions.stopSound = [engine] {
            if (engine)
                engine->stopLends();
        };
        // The summary is sent only when it differs, so the engine's other changes cost nothing.
        QObject::connect(sound, &SoundEngine::revisionChanged, &channel, [&channel] { channel.changed(); });
    }
    channel.start(std::move(sources), std::move(actions));
}

} // namespace parvolan
