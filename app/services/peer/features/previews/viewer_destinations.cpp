#include "app/services/peer/features/previews/viewer_destinations.h"

namespace parvolan {

QList<ViewerDestination> destinationsOf(const QList<ConnectedDevice>& devices, const PreviewPush& push,
                                        const QDateTime& now) {
    QList<ViewerDestination> destinations;
    for (const ConnectedDevice& row : devices) {
        if (!row.client)
            continue;
        const bool hosted = row.sessionKey && row.session && row.session->lastSeen.isValid() &&
                            row.session->lastSeen.secsTo(now) < 900;
        // A quiet client of a device that calls in here is reached through its session instead,
        // which this side does not offer yet.
        if (row.health != PeerHealth::online && hosted)
            continue;
        ViewerDestination destination;
        destination.name = row.name;
        destination.key = row.key;
        destination.computer = row.isComputer();
        destination.open = [push, client = row.client](QString path, std::optional<QJsonObject> playback) {
            return push(client, std::move(path), playback.value_or(QJsonObject()));
        };
        destinations.append(destination);
    }
    return destinations;
}

} // namespace parvolan
