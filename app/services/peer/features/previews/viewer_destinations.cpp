/*
 * Turns the known devices into the places a file can be opened, each with an `open` callback that
 * already holds its client or its session token. A device that can be reached neither way is left
 * out.
 */
#include "app/services/peer/features/previews/viewer_destinations.h"

namespace parvolan {

namespace {

// A session here that has called in lately: the other device still polls this one.
bool liveSession(const ConnectedDevice& row, const QDateTime& now) {
    // Whole seconds are compared: 899 since the last call is live, 900 is not. A row without a
    // key, a session or a valid time is never live.
    return row.sessionKey && row.session && row.session->lastSeen.isValid() && row.session->lastSeen.secsTo(now) < 900;
}

} // namespace

QList<ViewerDestination> destinationsOf(const QList<ConnectedDevice>& devices, const PreviewPush& push,
                                        const HostedOpen& hosted, const QDateTime& now) {
    QList<ViewerDestination> destinations;
    for (const ConnectedDevice& row : devices) {
        const bool viaSession = hosted && liveSession(row, now);
        ViewerDestination destination;
        // A client that is not online is still used when no live session can take its place; when
        // one can, the open goes through `hosted`.
        if (row.client && (row.health == PeerHealth::online || !viaSession)) {
            destination.open = [push, client = row.client](QString path, std::optional<QJsonObject> playback) {
                return push(client, std::move(path), playback.value_or(QJsonObject()));
            };
        } else if (viaSession) {
            destination.open = [hosted, token = *row.sessionKey](QString path, std::optional<QJsonObject> playback) {
                return hosted(token, std::move(path), std::move(playback));
            };
        } else {
            continue;
        }
        destination.name = row.name;
        destination.key = row.key;
        destination.computer = row.isComputer();
        destinations.append(destination);
    }
    return destinations;
}

} // namespace parvolan
