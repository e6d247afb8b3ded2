#pragma once

// One device of a two-hub test in one process: its own settings, known devices, uses and hub on
// loopback, with a beacon that greets the other device's port.

#include "app/core/store/settings_store.h"
#include "app/services/cable/cable_peers.h"
#include "app/main/peer_features.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_alerts/device_alerts.h"
#include "app/services/device_links/device_links.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/hub/device_hub.h"
#include "app/services/pairing_flows/pairing_flows.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/owner_answers.h"
#include "tests/support/test_env.h"

#include <QCoroTask>
#include <QDir>
#include <QHostAddress>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parvolan::test {

// The connected send target named `name` among `sends`' targets; a test failure when there is none.
inline SendTarget connectedTarget(const DeviceSends& sends, const QString& name) {
    for (const SendTarget& target : sends.sendTargets()) {
        if (target.connected && target.name == name)
            return target;
    }
    ADD_FAILURE() << name.toStdString() << " is no send target";
    return {};
}

using namespace std::chrono_literals;

// What a test tunes of a device: its hub's options, its features' and its sends', and the link
// to a host whose cable reaches phones (none: the hub rides no cable).
struct DeviceOptions : HubOptions {
    PeerFeatureOptions features;
    PeerSendOptions send;
    PairingOptions pairing;
    toolkit::BinaryMessenger* cableMessenger = nullptr;
};

// One device with its own settings, hub and features on loopback, as the composition root
// makes them; the beacon greets the other device.
struct Device {
    Device(const QString& folder, const QString& name, quint16 beaconPort, quint16 greets,
           const std::function<void(DeviceOptions&)>& tune)
        : folder(folder)
        , name(name)
        , settings(std::make_unique<SettingsStore>(folder + QStringLiteral("/settings.json")))
        , known(std::make_unique<KnownDevices>(*settings))
        , uses(std::make_unique<DeviceUses>(*settings))
        , peerSends(std::make_unique<PeerSends>()) {
        QDir(folder).mkpath(QStringLiteral("files"));
        DeviceOptions options;
        options.server.address = QHostAddress::LocalHost;
        options.server.port = 0;
        options.server.receivedFolder = received();
        options.features.inbox.recordFolder = records();
        options.identityDir = folder + QStringLiteral("/secure-peer");
        options.discovery.port = beaconPort;
        options.discovery.targetPort = greets;
        options.discovery.broadcastTargets = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
        options.discovery.interfaceAddresses = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
        options.client.connectLimit = 2'000ms;
        options.pollPeriod = 100ms;
        options.retryAfter = 200ms;
        options.pairing.askingDelay = 50ms;
        options.send.sends = peerSends.get();
        options.features.sends = peerSends.get();
        if (tune)
            tune(options);
        hub = std::make_unique<DeviceHub>(*settings, *known, *uses, nullptr,
                                                       static_cast<const HubOptions&>(options));
        if (options.cableMessenger) {
            cable = std::make_shared<CablePeers>(options.cableMessenger);
            hub->rideCable(cable);
        }
        pairing = std::make_unique<PairingFlows>(*hub, options.pairing);
        features = std::make_unique<PeerFeatures>(*hub, *uses, *thumbnails, options.features);
        hub->setRoot(folder + QStringLiteral("/files"));
        sends = std::make_unique<DeviceSends>(*hub, options.send);
        alerts = std::make_unique<DeviceAlerts>(*hub);
        links = std::make_unique<DeviceLinks>(*hub, *alerts, *pairing, *sends, *known, nullptr, *peerSends,
                                              features->questions());
        features->answerThrough(*links);
        hub->hooks().storageInfo = [this]() -> Task<std::optional<QVariantMap>> {
            co_return QVariantMap{{QStringLiteral("deviceName"), this->name},
                                  {QStringLiteral("freeBytes"), freeBytes}};
        };
    }

    // The settings writes still running end before the store goes: one that lands after the
    // test's folder was removed makes that folder again, and one that lands after a device was
    // made anew in the same folder writes over that device's settings.
    ~Device() { QCoro::waitFor(settings->flush()); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    QString received() const { return folder + QStringLiteral("/received"); }
    QString records() const { return folder + QStringLiteral("/state/inbox-parts"); }
    SecurePeerService& server() const { return *hub->server(); }
    QString codeLink() const {
        server().rotateCode();
        return QStringLiteral("https://parvolan.invalid/connect/p#v=1&h=127.0.0.1:%1&fp=%2&c=%3&n=%4")
            .arg(server().boundPort())
            .arg(server().fingerprint(), server().code(), name);
    }
    // The owner answers every offer of files with `decision`, noting what was offered.
    void ownerAnswers(InboxDecision decision) {
        answerFiles([this, decision](QString from, QList<InboxItem> items) -> Task<std::optional<InboxDecision>> {
            askedBy.append(from);
            offered = items;
            co_return decision;
        });
    }
    // Offers of files are answered by `answer` from now on (nothing: unanswered); unset, nobody
    // shows them and they are declined.
    void answerFiles(FilesAnswerer answer) { answerFilesOn(*features->questions(), this, std::move(answer)); }
    // Browsers relayed through a paired device are answered by `answer` from now on.
    void answerRelays(RelayAnswerer answer) { answerRelaysOn(*features->questions(), &features, std::move(answer)); }
    // The feature of type `T` on the device's server, or null.
    template <typename T>
    std::shared_ptr<T> feature() const {
        if (!hub->server())
            return nullptr;
        for (const std::shared_ptr<PeerFeature>& joined : hub->server()->state()->features())
            if (auto found = std::dynamic_pointer_cast<T>(joined))
                return found;
        return nullptr;
    }
    QStringList receivedNames() const {
        return QDir(received()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QString folder;
    QString name;
    qint64 freeBytes = qint64(1) << 40;
    QStringList askedBy;
    QList<InboxItem> offered;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<KnownDevices> known;
    std::unique_ptr<DeviceUses> uses;
    // The cable its hub rides, when the test gave it a host.
    std::shared_ptr<CablePeers> cable;
    // The files this device is sending, as its transfer list would show them.
    std::unique_ptr<PeerSends> peerSends;
    std::unique_ptr<Thumbnails> thumbnails = Thumbnails::overHostChannels();
    std::unique_ptr<DeviceHub> hub;
    std::unique_ptr<PairingFlows> pairing;
    std::unique_ptr<PeerFeatures> features;
    std::unique_ptr<DeviceSends> sends;
    std::unique_ptr<DeviceAlerts> alerts;
    // What the interface reads of `hub`; it goes before the hub does.
    std::unique_ptr<DeviceLinks> links;
};

// Starts both devices' nearby services and connects `joiner` to `host` by the host's code; the
// host lets every device in. The joiner's client of the host, once the host lists it.
inline std::shared_ptr<SecurePeerClient> joinByCode(Device& joiner, Device& host) {
    host.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    await(joiner.hub->startNearby());
    await(host.hub->startNearby());
    const auto result = joiner.pairing->connect(host.codeLink());
    std::shared_ptr<SecurePeerClient> client = await(result.future());
    if (!client || !runUntil([&host] { return host.hub->devices().size() == 1; }))
        return nullptr;
    return client;
}

// Short waits of a device's hub and beacon: a lost answer shows within a few hundred
// milliseconds, and a device is found again as soon as it greets.
inline void quickLinkWaits(DeviceOptions& options) {
    options.pollPeriod = 100ms;
    options.awayPeriod = 100ms;
    options.autoPeriod = 100ms;
    options.retryAfter = 200ms;
    options.discovery.greetingPeriod = 100ms;
    options.discovery.publishGap = 0us;
}

// A device with quick link waits whose owner lets every device in. Its identity and settings
// stay in `folder`, so one made again there with its old `port` is the same device started anew.
inline std::unique_ptr<Device> grantingDevice(const QString& folder, const QString& name, quint16 beaconPort,
                                              quint16 greets, quint16 port = 0) {
    auto device = std::make_unique<Device>(folder, name, beaconPort, greets, [port](DeviceOptions& options) {
        quickLinkWaits(options);
        options.server.port = port;
    });
    device->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    return device;
}

} // namespace parvolan::test
