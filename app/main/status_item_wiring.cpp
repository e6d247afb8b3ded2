#include "app/main/status_item_wiring.h"

#include "app/platform/velk_menu_bar_channel.h"
#include "app/services/hub/connected_viewer_service.h"

namespace parvolan {

namespace {

std::optional<ConnectedDevice> rowOf(ConnectedViewerService* hub, const QString& key) {
    for (const ConnectedDevice& device : hub->devices()) {
        if (device.key == key)
            return device;
    }
    return std::nullopt;
}

QList<MenuBarDevice> menuRows(ConnectedViewerService* hub) {
    QList<MenuBarDevice> rows;
    for (const ConnectedDevice& device : hub->devices()) {
        rows.append({device.key, device.name, device.client != nullptr, device.session.has_value(),
                     device.health == PeerHealth::reconnecting, device.away});
    }
    return rows;
}

} // namespace

void startStatusItem(VelkMenuBarChannel& channel, ConnectedViewerService* hub) {
    if (channel.started())
        return;
    VelkMenuBarChannel::Sources sources;
    VelkMenuBarChannel::Actions actions;
    if (hub) {
        sources.visible = [hub] { return hub->visible(); };
        sources.devices = [hub] { return menuRows(hub); };
        actions.openDevice = [hub](QString key) {
            const auto device = rowOf(hub, key);
            if (device && device->client && hub->hooks().onOpenDevice)
                hub->hooks().onOpenDevice(device->client);
        };
        actions.disconnect = [hub](QString key) {
            if (const auto device = rowOf(hub, key))
                hub->disconnect(*device);
        };
        actions.disconnectAll = [hub] { hub->endAll(); };
        actions.setVisible = [hub](bool visible) { return hub->setVisible(visible); };
        actions.connect = [hub] {
            if (hub->hooks().onOpenConnect)
                hub->hooks().onOpenConnect();
        };
        QObject::connect(hub, &ConnectedViewerService::revisionChanged, &channel, [&channel] { channel.changed(); });
    }
    channel.start(std::move(sources), std::move(actions));
}

} // namespace parvolan
