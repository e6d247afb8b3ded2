#pragma once

// One program's hub on a host of a two-host run, as the composition root makes it with the
// product's ports. Free of the test framework, so the benchmarks that run on two hosts use it too.

#include "app/core/store/settings_store.h"
#include "app/main/peer_features.h"
#include "tests/support/owner_answers.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/connect/device_uses.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/hub/device_hub.h"
#include "app/services/pairing_flows/pairing_flows.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"

#include <QDir>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace parvolan::test {

// The hub named `name` over the folder of that name in `notes`, with its settings, known
// devices, uses and transfer list kept there and the sends that go over its links, so a second run on the same host is the same device.
struct LanHub {
    enum class Transfers { kept, none };

    LanHub(const QString& notes, const QString& name, HubOptions options = {}, Transfers list = Transfers::kept)
        : folder(notes + QLatin1Char('/') + name)
        , settings((QDir().mkpath(folder + QStringLiteral("/files")), folder + QStringLiteral("/settings.json")))
        , known(settings)
        , uses(settings)
        , transfers(settings) {
        options.identityDir = folder + QStringLiteral("/secure-peer");
        options.server.receivedFolder = folder + QStringLiteral("/received");
        hub = std::make_unique<DeviceHub>(settings, known, uses,
                                                       list == Transfers::kept ? &transfers : nullptr, options);
        pairing = std::make_unique<PairingFlows>(*hub);
        PeerFeatureOptions kept;
        kept.inbox.recordFolder = folder + QStringLiteral("/state/inbox-parts");
        features = std::make_unique<PeerFeatures>(*hub, uses, *thumbnails, kept);
        PeerSendOptions sending;
        sending.sends = &peerSends;
        sends = std::make_unique<DeviceSends>(*hub, sending);
        hub->setRoot(folder + QStringLiteral("/files"));
        hub->hooks().storageInfo = [name]() -> Task<std::optional<QVariantMap>> {
            co_return QVariantMap{{QStringLiteral("deviceName"), name}};
        };
    }

    // Offers of files are answered by `answer` from now on; unset, they are declined.
    void answerFiles(FilesAnswerer answer) { answerFilesOn(*features->questions(), this, std::move(answer)); }

    QString folder;
    SettingsStore settings;
    KnownDevices known;
    DeviceUses uses;
    TransferCenter transfers;
    // The files this device is sending, as its transfer list would show them.
    PeerSends peerSends;
    std::unique_ptr<Thumbnails> thumbnails = Thumbnails::overHostChannels();
    std::unique_ptr<DeviceHub> hub;
    std::unique_ptr<PairingFlows> pairing;
    std::unique_ptr<PeerFeatures> features;
    std::unique_ptr<DeviceSends> sends;
};

} // namespace parvolan::test
