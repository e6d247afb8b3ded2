#include "app/main/peer_features.h"

#include "app/services/connect/device_uses.h"
#include "app/services/device_links/device_links.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/hub/hub_state.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/previews/viewer_opens.h"
#include "app/services/peer/features/requests/hook_requests_feature.h"
#include "app/services/peer/features/sockets/peer_sockets_feature.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/peer_relay_gate.h"
#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan {

namespace {

using Made = QList<std::shared_ptr<PeerFeature>>;
using Links = std::shared_ptr<PeerLinks>;

// Devices pair here; the hub's trust decides, asking the owner when it must. A device that
// paired here and handed over an invite is connected back to.
Made pairing(SecurePeerService& server, Links links) {
    PairingDeps deps;
    deps.connectBack = [links](QString link, QString deviceName) {
        links->connectBack(std::move(link), std::move(deviceName));
    };
    deps.askPairing = [links](std::shared_ptr<PeerRequest> request) { return links->approvePairing(std::move(request)); };
    deps.onGranted = [links](PeerSession session, PeerGrant grant) {
        links->granted(std::move(session), std::move(grant));
    };
    deps.nearbyVisible = [links] { return links->nearbyVisible(); };
    return {std::make_shared<PairingFeature>(server.state(), std::move(deps))};
}

Task<std::optional<QVariantMap>> storageOf(Links links) {
    std::optional<QVariantMap> facts = co_await links->storageInfo();
    co_return facts;
}

// Files between devices: the inbox, a paired device's reach into this device's files and its
// uploads (which share the inbox's receive parts, so that one "/part" answers for both), the
// events queued for devices that joined here, and the files offered to them, as such devices
// cannot be called.
Made files(SecurePeerService& server, Links links, DeviceUses* uses, Thumbnails* thumbnails,
           std::shared_ptr<OwnerDesk> owner, std::shared_ptr<InboxReports> reports, PeerFeatureOptions options) {
    const DiskRoom::StorageReader storage = [links] { return storageOf(links); };
    auto viewer = std::make_shared<ViewerEventsFeature>(server.state());
    // The inbox: asked under the device's shown name; a device whose files are always taken is
    // not asked. Its "/part" also answers for the sends the remote files hold, made below.
    const auto reads = std::make_shared<std::weak_ptr<RemoteFilesFeature>>();
    InboxDeps inboxDeps;
    inboxDeps.owner = std::move(owner);
    inboxDeps.shownName = [links](const PeerSession& session) { return links->shownName(session); };
    inboxDeps.takesFiles = [uses](const std::optional<QString>& deviceId) { return uses->takesFiles(deviceId); };
    inboxDeps.reports = std::move(reports);
    inboxDeps.storage = storage;
    inboxDeps.servedUnder = [reads](const QString& key, bool end) {
        const std::shared_ptr<RemoteFilesFeature> files = reads->lock();
        return files && files->servedUnder(key, end);
    };
    auto inbox = std::make_shared<InboxFeature>(server.state(), options.inbox, std::move(inboxDeps));
    auto remoteFiles = std::make_shared<RemoteFilesFeature>(server.state(), *thumbnails);
    remoteFiles->storage = storage;
    // Files read from here are sends in the transfer list, and "/part" answers for the ones
    // held for a resume or served in stripes, as it does for the parts the inbox receives.
    remoteFiles->sends = options.sends;
    const std::shared_ptr<ReceiveParts> parts = inbox->receiveParts();
    remoteFiles->partGone = [parts](const QString& key) { return parts->gone(key); };
    *reads = remoteFiles;
    auto uploads = std::make_shared<UploadFeature>(server.state(), inbox->receiveParts());
    uploads->storage = storage;
    auto offers = std::make_shared<HostedOffers>(server.state(), viewer, options.offers);
    const std::weak_ptr<HostedOffers> weak = offers;
    remoteFiles->offeredRead = [weak](const QString& token, const QString& path) -> std::shared_ptr<OfferedFileRead> {
        const std::shared_ptr<HostedOffers> hosted = weak.lock();
        return hosted ? hosted->readOf(token, path) : nullptr;
    };
    // Files opened in the viewer of a device that joined here go through the same queue.
    auto opens = std::make_shared<ViewerOpens>(server.state(), viewer);
    return {viewer, inbox, remoteFiles, uploads, offers, opens};
}

// The viewer that shows a preview now; without one the copy goes at once and the sender hears
// it was not opened.
std::function<PreviewLaunch(QString, QJsonObject)> showingThrough(std::shared_ptr<PreviewHooks> hooks) {
    return [hooks](QString file, QJsonObject playback) {
        if (hooks->showPreview)
            return hooks->showPreview(std::move(file), std::move(playback));
        return previewNotShown(PreviewFeature::kNotInFront);
    };
}

// Another device's file shown in this device's viewer, after the owner's yes.
Made previews(SecurePeerService& server, Links links, std::shared_ptr<OwnerDesk> owner,
              std::shared_ptr<PreviewHooks> hooks, PreviewOptions options) {
    PreviewDeps deps;
    deps.owner = std::move(owner);
    deps.showPreview = showingThrough(std::move(hooks));
    deps.storage = [links] { return storageOf(links); };
    return {std::make_shared<PreviewFeature>(server.state(), options, std::move(deps))};
}

// Offers from devices this one joined: asked through the inbox's own question, fetched into the
// folder this device's server receives into, and told to whoever listens to the hub.
std::shared_ptr<OfferTaker> takingOffers(ConnectedViewerService& hub, std::shared_ptr<OwnerDesk> owner,
                                         std::shared_ptr<InboxReports> reports, OfferTakerOptions options) {
    const std::weak_ptr<HubState> state = hub.state();
    ConnectedViewerService* const at = &hub;
    OfferTakerDeps deps;
    deps.nameOf = [at](const SecurePeerClient* client) { return at->nameOf(client); };
    deps.receivedFolder = [at]() -> QString {
        if (SecurePeerService* const server = at->server())
            return server->state()->receivedFolder();
        return at->state()->options.server.receivedFolder;
    };
    deps.storage = [state]() -> Task<std::optional<QVariantMap>> {
        const std::shared_ptr<HubState> s = state.lock();
        const auto read = s ? s->hooks.storageInfo : nullptr;
        if (!read)
            co_return std::nullopt;
        std::optional<QVariantMap> facts = co_await read();
        co_return facts;
    };
    deps.owner = std::move(owner);
    deps.reports = std::move(reports);
    auto taker = std::make_shared<OfferTaker>(std::move(options), std::move(deps));
    const std::weak_ptr<OfferTaker> weak = taker;
    hub.takeEvents(QStringLiteral("inbox"), [weak](const PolledEvent& polled) {
        if (const std::shared_ptr<OfferTaker> taking = weak.lock())
            taking->take(polled.client, polled.event);
    });
    return taker;
}

// Files a device this one joined wants to show here, asked about and shown through `hooks`.
std::shared_ptr<PreviewTaker> takingPreviews(ConnectedViewerService& hub, std::shared_ptr<OwnerDesk> owner,
                                             std::shared_ptr<PreviewHooks> hooks, PreviewTakerOptions options) {
    ConnectedViewerService* const at = &hub;
    PreviewTakerDeps deps;
    deps.nameOf = [at](const SecurePeerClient* client) { return at->nameOf(client); };
    deps.owner = std::move(owner);
    deps.showPreview = showingThrough(std::move(hooks));
    auto taker = std::make_shared<PreviewTaker>(std::move(options), std::move(deps));
    const std::weak_ptr<PreviewTaker> weak = taker;
    // Events without a kind ask for a file to be shown.
    hub.takeEvents(QString(), [weak](const PolledEvent& polled) {
        if (const std::shared_ptr<PreviewTaker> taking = weak.lock())
            taking->take(polled.client, polled.event);
    });
    return taker;
}

// Browsers that reach this device through a paired device: the owner is asked once per browser
// and device, under the name this device knows the device by; the gate remembers for as long as
// the server lives.
Made relays(SecurePeerService& server, std::shared_ptr<OwnerDesk> owner, SettingsStore* settings,
            KnownDevices* known) {
    const PeerRelayGate::KnownName knownName = [known](const QString& device) -> std::optional<QString> {
        if (const std::optional<KnownDevice> found = known->byId(device))
            return found->name;
        return std::nullopt;
    };
    const auto gate = std::make_shared<PeerRelayGate>(*settings, std::move(owner), knownName);
    server.setRelayGate([gate](PeerRelayAsk question) -> Task<std::optional<QString>> {
        co_return gate->check(question);
    });
    return {};
}

// Work a paired device asks of this computer's phone link and storage cleaner. A computer has
// no phone of its own.
Made requests(SecurePeerService& server, PeerRequestHook space) {
    return {std::make_shared<HookRequestsFeature>(server.state(), HookRequestsFeature::phone(),
                                                  HookRequestsFeature::noPhone()),
            std::make_shared<HookRequestsFeature>(server.state(), HookRequestsFeature::space(), std::move(space))};
}

// The web sockets other devices open here for sound, pictures, screens and notices, handed to
// whoever installed a hook for their kind; dial-back requests wait among the viewer events.
Made sockets(SecurePeerService& server, std::shared_ptr<PeerSocketHooks> hooks) {
    std::shared_ptr<ViewerEventsFeature> events;
    for (const std::shared_ptr<PeerFeature>& feature : server.state()->features()) {
        if (auto viewer = std::dynamic_pointer_cast<ViewerEventsFeature>(feature))
            events = viewer;
    }
    return {std::make_shared<PeerSocketsFeature>(server.state(), events, std::move(hooks))};
}

} // namespace

void PeerFeatures::answerThrough(DeviceLinks& links) {
    const QPointer<DeviceLinks> target(&links);
    // Files other devices delivered are told to whoever listens to the links.
    QObject::connect(m_inboxReports.get(), &InboxReports::received, &links, &DeviceLinks::received);
    // Previews other devices send are shown by whoever does so for the links.
    m_previewHooks->showPreview = [target](QString file, QJsonObject playback) {
        if (!target)
            return previewNotShown(PreviewFeature::kNotInFront);
        return target->showPreview(std::move(file), std::move(playback));
    };
}

PeerFeatures::PeerFeatures(ConnectedViewerService& hub, DeviceUses& uses, Thumbnails& thumbnails, Options options) {
    const std::weak_ptr<HubState> clock = hub.state();
    m_questions = std::make_shared<OwnerQuestions>([clock] {
        const std::shared_ptr<HubState> s = clock.lock();
        return s ? s->now() : QDateTime::currentDateTime();
    });
    DeviceUses* const standing = &uses;
    Thumbnails* const pictures = &thumbnails;
    const std::shared_ptr<OwnerDesk> owner = m_questions;
    const std::shared_ptr<InboxReports> reports = m_inboxReports;
    m_offerTaker = takingOffers(hub, owner, reports, options.taken);
    m_previewTaker = takingPreviews(hub, owner, m_previewHooks, options.previewEvents);
    hub.addFeatures(pairing);
    const std::shared_ptr<PreviewHooks> previewHooks = m_previewHooks;
    const PreviewOptions previewOptions = options.previews;
    hub.addFeatures([owner, previewHooks, previewOptions](SecurePeerService& server, Links links) {
        return previews(server, std::move(links), owner, previewHooks, previewOptions);
    });
    SettingsStore* const settings = &hub.state()->settings;
    KnownDevices* const known = &hub.state()->known;
    hub.addFeatures([owner, settings, known](SecurePeerService& server, Links) {
        return relays(server, owner, settings, known);
    });
    const PeerRequestHook space = options.space;
    hub.addFeatures([space](SecurePeerService& server, Links) { return requests(server, space); });
    hub.addFeatures([standing, pictures, owner, reports, options](SecurePeerService& server, Links links) {
        return files(server, std::move(links), standing, pictures, owner, reports, options);
    });
    const std::shared_ptr<PeerSocketHooks> hooks = m_socketHooks;
    hub.addFeatures([hooks](SecurePeerService& server, Links) { return sockets(server, hooks); });
}

} // namespace parvolan
