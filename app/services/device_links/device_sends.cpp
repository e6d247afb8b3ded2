// Sending files to a connected device: through its peer client's inbox offer, or as an offer
// hosted here for a device that only joined this one.

#include "app/services/device_links/device_sends.h"

#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/peer_file_offers.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace parvolan {

VelkDeviceKind deviceKindOf(const std::optional<QString>& platform) {
    static const QStringList computers = {QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    return platform && computers.contains(*platform) ? VelkDeviceKind::computer : VelkDeviceKind::phone;
}

// One send in progress: the name it is made under and the base names of its files.
struct DeviceSending {
    QString label;
    QSet<QString> names;
    bool stopped = false;
};

struct DeviceSendsState {
    // Null once the hub went: a send still running then ends with what it has.
    QPointer<DeviceHub> hub;
    PeerSendOptions options;
    // The sends moving files now, in order of start.
    QList<std::shared_ptr<DeviceSending>> sendings;
};

namespace {

using Ptr = std::shared_ptr<DeviceSendsState>;
using ClientPtr = std::shared_ptr<SecurePeerClient>;

// The send's options, with the way back to its device when a connection breaks: the hub's
// client for the same certificate, which auto-connect renews once the device is back.
PeerSendOptions sendOptions(const Ptr& s, const SecurePeerClient& client) {
    PeerSendOptions options = s->options;
    const QString fingerprint = client.fingerprint().toLower();
    const std::weak_ptr<DeviceSendsState> weak = s;
    options.deviceClient = [weak, fingerprint](const ClientPtr&) -> std::optional<ClientPtr> {
        const Ptr state = weak.lock();
        if (!state || !state->hub)
            return std::nullopt;
        return state->hub->wayBackTo(fingerprint);
    };
    return options;
}

// Whether all went: none saved is a plain failure, some saved a partial one.
void allWent(int saved, int offered) {
    if (saved >= offered)
        return;
    if (saved <= 0)
        throw FileSystemException(QStringLiteral("The other device could not save them"));
    throw SendPartial(saved, offered);
}

std::shared_ptr<PeerFileOffers> offersOf(const SecurePeerService& server) {
    for (const std::shared_ptr<PeerFeature>& feature : server.state()->features())
        if (auto offers = std::dynamic_pointer_cast<PeerFileOffers>(feature))
            return offers;
    return nullptr;
}

SecurePeerService* runningServer(const DeviceSendsState& s) {
    SecurePeerService* const server = s.hub ? s.hub->server() : nullptr;
    return server && server->running() ? server : nullptr;
}

// Offers `paths` to a device that joined this device's server and cannot be called: the
// registered feature that offers files does, for the device to fetch them.
Task<void> sendAsOffer(Ptr s, ConnectedDevice device, QStringList paths, std::shared_ptr<DeviceSending> sending,
                       std::function<bool()> stopped, std::function<void(qint64, qint64)> onProgress) {
    SecurePeerService* const server = runningServer(*s);
    const PeerSession* session = device.sessionKey && server ? server->sessions().find(*device.sessionKey) : nullptr;
    if (!session && device.session && device.sessionKey)
        session = &*device.session;
    if (!session || !session->features.contains(QStringLiteral("inbox")))
        throw SendNeedsUpdate();
    sending->label = session->name;
    const QString token = *device.sessionKey;
    s->sendings.append(sending);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PeerFileOffers> offers = server ? offersOf(*server) : nullptr;
        if (!offers)
            throw SendNotConnected();
        const std::function<void(QStringList)> offering = [sending](QStringList names) {
            for (const QString& name : names)
                sending->names.insert(name);
        };
        const PeerFileOffers::Sent sent = co_await offers->offerFiles(token, paths, stopped, onProgress, offering);
        allWent(sent.saved, sent.offered);
    } catch (...) {
        failure = std::current_exception();
    }
    s->sendings.removeOne(sending);
    if (!failure)
        co_return;
    if (stopped())
        throw SendStopped();
    try {
        std::rethrow_exception(failure);
    } catch (const InboxUnanswered&) {
        throw SendUnanswered();
    }
}

Task<void> sendTo(Ptr s, SendTarget target, QStringList paths, std::function<bool()> cancelled,
                  std::function<void(qint64, qint64)> onProgress) {
    std::optional<ConnectedDevice> device;
    if (s->hub) {
        for (const ConnectedDevice& row : s->hub->devices()) {
            if (row.key == target.id) {
                device = row;
                break;
            }
        }
    }
    if (!device)
        throw SendNotConnected();
    if (paths.isEmpty())
        co_return;
    const std::shared_ptr<SecurePeerClient> client = device->client;
    const bool pushes =
        client && s->hub->isOpen(client.get()) && s->hub->featuresOf(*client).contains(QStringLiteral("inbox"));

    auto sending = std::make_shared<DeviceSending>();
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

std::shared_ptr<DeviceSending> sendingOf(const DeviceSendsState& s, const PeerSend& send) {
    if (send.state != PeerSendState::sending)
        return nullptr;
    for (const std::shared_ptr<DeviceSending>& sending : s.sendings) {
        if (sending->label == send.device && sending->names.contains(send.name))
            return sending;
    }
    return nullptr;
}

} // namespace

DeviceSends::DeviceSends(DeviceHub& hub, PeerSendOptions options)
    : m_state(std::make_shared<DeviceSendsState>()) {
    m_state->hub = &hub;
    m_state->options = std::move(options);
}

DeviceSends::~DeviceSends() = default;

QList<SendTarget> DeviceSends::sendTargets() const {
    QList<SendTarget> targets;
    DeviceHub* const hub = m_state->hub;
    if (!hub)
        return targets;
    const QList<ConnectedDevice> rows = hub->devices();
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
    for (const NearbyPeer& peer : hub->discovery().onNetwork()) {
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

Task<void> DeviceSends::send(SendTarget target, QStringList paths, std::function<bool()> cancelled,
                             std::function<void(qint64, qint64)> onProgress) {
    return sendTo(m_state, std::move(target), std::move(paths), std::move(cancelled), std::move(onProgress));
}

bool DeviceSends::canStopSend(const PeerSend& send) const {
    const std::shared_ptr<DeviceSending> sending = sendingOf(*m_state, send);
    if (sending)
        return !sending->stopped;
    // A file another device reads from this device stops through the server that serves it.
    return send.state == PeerSendState::sending && send.stop;
}

qsizetype DeviceSends::running() const {
    return m_state->sendings.size();
}

bool DeviceSends::stopSend(const PeerSend& send) {
    const std::shared_ptr<DeviceSending> sending = sendingOf(*m_state, send);
    if (!sending) {
        if (send.state != PeerSendState::sending || !send.stop)
            return false;
        // A copy: stopping publishes the send's end, which may let go of the record.
        const std::function<void()> stop = send.stop;
        stop();
        return true;
    }
    sending->stopped = true;
    return true;
}

} // namespace parvolan
