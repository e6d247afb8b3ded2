// Sending files to a connected device: through its peer client's inbox offer, or as an offer
// hosted here for a device that only joined this one.

#include "app/services/hub/hub_send.h"
#include "app/services/hub/hub_steps.h"

#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/discovery/peer_discovery.h"

#include <QFileInfo>

namespace parvolan {

// Turns the hub's device rows and the peers heard nearby into send targets, and carries each send
// to a plain return or an exception. send() looks its target up again among the connected rows,
// then pushes through the client or hands over to sendAsOffer(). Either way a shared HubSending
// sits in the state's sendings while the transfer runs. sendingOf() finds it by device and file
// name, and stopSend() sets its flag, which the running send reads through its stopped callback.
VelkDeviceKind deviceKindOf(const std::optional<QString>& platform) {
    static const QStringList computers = {QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    // An absent or unlisted platform counts as a phone.
    return platform && computers.contains(*platform) ? VelkDeviceKind::computer : VelkDeviceKind::phone;
}

namespace hub {

namespace {

QSet<QString> learnedFeatures(const HubState& s, const SecurePeerClient& client) {
    QSet<QString> features = client.peerFeatures();
    // Features remembered for the hub's entry count beside those the client reports now, so an
    // "inbox" in either set lets send() push.
    if (const HubClient* entry = s.find(&client); entry && entry->remembered)
        features.unite(entry->remembered->first);
    return features;
}

// The send's options, with the way back to its device when a connection breaks: the hub's
// client for the same certificate, which auto-connect renews once the device is back. A device
// disconnected from this side (quitting disconnects them all) is not connected again by itself,
// so a send to it stops waiting.
PeerSendOptions sendOptions(const Ptr& s, const SecurePeerClient& client) {
    PeerSendOptions options = s->options.send;
    const QString fingerprint = client.fingerprint().toLower();
    // Held weakly, so that options kept by a long send do not keep the hub's state alive.
    const std::weak_ptr<HubState> weak = s;
    options.deviceClient = [weak, fingerprint](const ClientPtr&) -> std::optional<ClientPtr> {
        const Ptr state = weak.lock();
        if (!state || state->dropped)
            return std::nullopt;
        for (const HubClient& entry : state->clients) {
            if (entry.client->fingerprint().toLower() == fingerprint && !entry.client->closed())
                return entry.client;
        }
        if (state->autoSkip.contains(fingerprint))
            return std::nullopt;
        // A null client is a different answer from nullopt: there is no open link now, but the
        // device has not been given up.
        return ClientPtr();
    };
    return options;
}

} // namespace

// Compares counts: 5 of 5 returns, 3 of 5 throws SendPartial(3, 5), 0 of 5 throws the plain
// failure. With nothing offered, 0 of 0 returns.
void allWent(int saved, int offered) {
    if (saved >= offered)
        return;
    if (saved <= 0)
        throw FileSystemException(QStringLiteral("The other device could not save them"));
    throw SendPartial(saved, offered);
}

QList<SendTarget> sendTargets(const HubState& s) {
    QList<SendTarget> targets;
    const QList<ConnectedDevice> rows = devices(s);
    for (const ConnectedDevice& row : rows) {
        SendTarget target;
        target.id = row.key;
        target.name = row.name;
        target.kind = deviceKindOf(row.platform);
        target.connected = true;
        target.canReceive = row.features.contains(QStringLiteral("inbox"));
        target.device = row;
        targets.append(target);
    }
    if (!s.discovery)
        return targets;
    for (const NearbyPeer& peer : s.discovery->onNetwork()) {
        // A peer may already have a row under its id, under an "fp:" key or through its client's
        // certificate. One match is enough to leave it out, so the device is not listed twice.
        const bool connected = std::any_of(rows.begin(), rows.end(), [&peer](const ConnectedDevice& row) {
            return row.key == peer.id || row.key == QStringLiteral("fp:") + peer.fingerprint ||
                   (row.client && row.client->fingerprint() == peer.fingerprint);
        });
        if (connected)
            continue;
        SendTarget target;
        target.id = peer.id;
        target.name = peer.name;
        target.kind = deviceKindOf(peer.platform);
        target.canReceive = peer.features.contains(QStringLiteral("inbox"));
        target.nearby = NearbyTarget::of(peer);
        targets.append(target);
    }
    return targets;
}

Task<void> send(Ptr s, SendTarget target, QStringList paths, std::function<bool()> cancelled,
                std::function<void(qint64, qint64)> onProgress) {
    // The target may be out of date, so only its id is used. One that was heard nearby passes once
    // a connected row has that id as its key.
    std::optional<ConnectedDevice> device;
    for (const ConnectedDevice& row : devices(*s)) {
        if (row.key == target.id) {
            device = row;
            break;
        }
    }
    if (!device)
        throw SendNotConnected();
    if (paths.isEmpty())
        co_return;
    const std::shared_ptr<SecurePeerClient> client = device->client;
    const bool pushes = client && s->find(client.get()) && learnedFeatures(*s, *client).contains(QStringLiteral("inbox"));

    auto sending = std::make_shared<HubSending>();
    sending->label = device->name;
    for (const QString& path : std::as_const(paths))
        sending->names.insert(QFileInfo(path).fileName());
    const std::function<bool()> stopped = [sending, cancelled] {
        return sending->stopped || (cancelled && cancelled());
    };
    if (!pushes) {
        // A device that only joined here cannot be called: it fetches what is offered to it.
        co_await sendAsOffer(s, *device, paths, sending, stopped, onProgress);
        co_return;
    }
    // Added only on this path, because sendAsOffer() adds the record itself.
    s->sendings.append(sending);
    QStringList saved;
    std::exception_ptr failure;
    try {
        saved = co_await sendFiles(client, paths, stopped, onProgress, device->name, sendOptions(s, *client));
    } catch (...) {
        failure = std::current_exception();
    }
    s->sendings.removeOne(sending);
    if (failure) {
        // After a stop, whatever exception ended the transfer is reported as SendStopped.
        // Otherwise InboxUnanswered is translated and the rest pass unchanged.
        if (stopped())
            throw SendStopped();
        try {
            std::rethrow_exception(failure);
        } catch (const InboxUnanswered&) {
            throw SendUnanswered();
        }
    }
    allWent(int(saved.size()), int(paths.size()));
}

std::shared_ptr<HubSending> sendingOf(const HubState& s, const PeerSend& send) {
    if (send.state != PeerSendState::sending)
        return nullptr;
    for (const std::shared_ptr<HubSending>& sending : s.sendings) {
        // If two running sends share both label and file name, the one added first is taken.
        if (sending->label == send.device && sending->names.contains(send.name))
            return sending;
    }
    return nullptr;
}

bool canStopSend(const HubState& s, const PeerSend& send) {
    const std::shared_ptr<HubSending> sending = sendingOf(s, send);
    return sending && !sending->stopped;
}

bool stopSend(HubState& s, const PeerSend& send) {
    const std::shared_ptr<HubSending> sending = sendingOf(s, send);
    if (!sending)
        return false;
    // The record stays listed until the send itself ends, so a second call still returns true,
    // while canStopSend() turns false at once.
    sending->stopped = true;
    return true;
}

} // namespace hub
} // namespace parvolan
