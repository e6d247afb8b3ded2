#include "app/main/peer_features.h"

#include "app/core/fs/file_system_exception.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_links/device_links.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/previews/viewer_opens.h"
#include "app/services/peer/features/camera/camera_feature.h"
#include "app/services/peer/features/notify/notify_feature.h"
#include "app/services/peer/features/phone/phone_requests_feature.h"
#include "app/services/peer/features/screen/screen_feature.h"
#include "app/services/peer/features/sound/sound_feature.h"
#include "app/services/peer/features/space/space_requests_feature.h"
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
           std::shared_ptr<OwnerDesk> owner, std::shared_ptr<InboxReports> reports, std::shared_ptr<ServerEvents> events,
           std::shared_ptr<std::weak_ptr<ViewerOpens>> opened, PeerFeatureOptions options) {
    const DiskRoom::StorageReader storage = [links] { return storageOf(links); };
    auto viewer = std::make_shared<ViewerEventsFeature>(server.state());
    events->made(server, viewer);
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
    auto offers = std::make_shared<HostedOffers>(server.state(), viewer, options.offers);
    RemoteFilesDeps reach;
    reach.storage = storage;
    // Files read from here are sends in the transfer list, and "/part" answers for the ones
    // held for a resume or served in stripes, as it does for the parts the inbox receives.
    reach.sends = options.sends;
    const std::shared_ptr<ReceiveParts> parts = inbox->receiveParts();
    reach.partGone = [parts](const QString& key) { return parts->gone(key); };
    // The device reads the files offered to it through "/file" too.
    reach.offered = offers;
    reach.contentSearch = options.contentSearch;
    auto remoteFiles = std::make_shared<RemoteFilesFeature>(server.state(), *thumbnails, std::move(reach));
    *reads = remoteFiles;
    auto uploads = std::make_shared<UploadFeature>(server.state(), UploadDeps{parts, storage});
    // Files opened in the viewer of a device that joined here go through the same queue.
    auto opens = std::make_shared<ViewerOpens>(server.state(), viewer);
    *opened = opens;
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
std::shared_ptr<OfferTaker> takingOffers(DeviceHub& hub, std::shared_ptr<OwnerDesk> owner,
                                         std::shared_ptr<InboxReports> reports, OfferTakerOptions options) {
    const std::shared_ptr<PeerLinks> links = hub.links();
    DeviceHub* const at = &hub;
    OfferTakerDeps deps;
    deps.nameOf = [at](const SecurePeerClient* client) { return at->nameOf(client); };
    deps.receivedFolder = [at] { return at->receivedFolder(); };
    deps.storage = [links] { return links->storageInfo(); };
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
std::shared_ptr<PreviewTaker> takingPreviews(DeviceHub& hub, std::shared_ptr<OwnerDesk> owner,
                                             std::shared_ptr<PreviewHooks> hooks, PreviewTakerOptions options) {
    DeviceHub* const at = &hub;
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
    // A forgotten device takes along what its browsers were allowed.
    const std::weak_ptr<PeerRelayGate> weak = gate;
    QObject::connect(known, &KnownDevices::devicesChanged, &server, [weak, known] {
        const std::shared_ptr<PeerRelayGate> held = weak.lock();
        if (!held)
            return;
        QSet<QString> ids;
        for (const KnownDevice& device : known->devices())
            ids.insert(device.id);
        held->keepOnlyDevices(ids);
    });
    return {};
}

// Work a paired device asks of this computer's phone link: a computer has no phone of its own.
Made phoneRequests(SecurePeerService& server, Links) {
    return {std::make_shared<PhoneRequestsFeature>(server.state(), PhoneRequestsFeature::noPhone())};
}

// Work a paired device asks of this computer's storage cleaner, answered by `space`.
PeerFeatureMaker spaceRequests(PeerRequestHook space) {
    return [space](SecurePeerService& server, Links) -> Made {
        return {std::make_shared<SpaceRequestsFeature>(server.state(), space)};
    };
}

// The web sockets of one kind other devices open here (sound, camera, screen, notices), handed
// to whoever installed itself in `taker`; dial-back requests wait among the server's viewer events.
template <typename Feature>
PeerFeatureMaker socketRow(std::shared_ptr<const PeerChannelTaker> taker, std::shared_ptr<const ServerEvents> events) {
    return [taker, events](SecurePeerService& server, Links) -> Made {
        PeerSocketDeps deps;
        deps.server = server.state();
        deps.taker = taker;
        deps.events = events->of(server);
        return {std::make_shared<Feature>(std::move(deps))};
    };
}

// The notice sockets' row, which the phone link also asks to have devices that joined here dial back.
PeerFeatureMaker noticesRow(std::shared_ptr<const PeerChannelTaker> taker, std::shared_ptr<const ServerEvents> events,
                            std::shared_ptr<NoticeDialBacks> dialBacks) {
    return [taker, events, dialBacks](SecurePeerService& server, Links) -> Made {
        PeerSocketDeps deps;
        deps.server = server.state();
        deps.taker = taker;
        deps.events = events->of(server);
        const auto feature = std::make_shared<NoticesFeature>(std::move(deps));
        dialBacks->serve(feature);
        return {feature};
    };
}

} // namespace

void ServerEvents::made(const SecurePeerService& server, const std::shared_ptr<ViewerEventsFeature>& events) {
    m_server = &server;
    m_events = events;
}

std::shared_ptr<PeerEventQueue> ServerEvents::of(const SecurePeerService& server) const {
    return m_server == &server ? m_events.lock() : nullptr;
}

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

namespace {

Task<void> openThrough(std::shared_ptr<std::weak_ptr<ViewerOpens>> opened, QString token, QString path,
                       std::optional<QJsonObject> playback) {
    const std::shared_ptr<ViewerOpens> opens = opened->lock();
    if (!opens)
        throw FileSystemException(QStringLiteral("Device disconnected"));
    co_await ViewerOpens::openHere(opens, std::move(token), std::move(path), std::move(playback));
}

} // namespace

namespace {

// Asks through the row of the server made last; false once that row or the features are gone.
template <typename Feature>
std::function<bool(const QString&)> dialBackThrough(const std::shared_ptr<std::weak_ptr<Feature>>& made) {
    const std::weak_ptr<std::weak_ptr<Feature>> slot = made;
    return [slot](const QString& token) {
        const std::shared_ptr<std::weak_ptr<Feature>> row = slot.lock();
        const std::shared_ptr<Feature> feature = row ? row->lock() : nullptr;
        return feature && feature->queueDial(token);
    };
}

// Makes the rows of `make` and keeps the one made last in `made`, where dial-backs are asked.
template <typename Feature>
PeerFeatureMaker rememberedRow(PeerFeatureMaker make, std::shared_ptr<std::weak_ptr<Feature>> made) {
    return [make = std::move(make), made](SecurePeerService& server, Links links) {
        Made row = make(server, std::move(links));
        *made = std::static_pointer_cast<Feature>(row.first());
        return row;
    };
}

} // namespace

std::function<bool(const QString&)> PeerFeatures::soundDialBack() const { return dialBackThrough(m_soundRow); }

std::function<bool(const QString&)> PeerFeatures::cameraDialBack() const { return dialBackThrough(m_cameraRow); }

std::function<bool(const QString&)> PeerFeatures::screenDialBack() const { return dialBackThrough(m_screenRow); }

HostedOpen PeerFeatures::openOnJoined() const {
    return std::bind_front(&openThrough, m_opens);
}

PeerFeatures::PeerFeatures(DeviceHub& hub, DeviceUses& uses, Thumbnails& thumbnails, Options options) {
    const std::shared_ptr<PeerLinks> clock = hub.links();
    m_questions = std::make_shared<OwnerQuestions>([clock] { return clock->now(); });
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
    SettingsStore* const settings = &hub.settings();
    KnownDevices* const known = &hub.knownDevices();
    hub.addFeatures([owner, settings, known](SecurePeerService& server, Links) {
        return relays(server, owner, settings, known);
    });
    hub.addFeatures(phoneRequests);
    hub.addFeatures(spaceRequests(options.space));
    const std::shared_ptr<ServerEvents> events = m_events;
    const std::shared_ptr<std::weak_ptr<ViewerOpens>> opened = m_opens;
    hub.addFeatures([standing, pictures, owner, reports, events, opened, options](SecurePeerService& server, Links links) {
        return files(server, std::move(links), standing, pictures, owner, reports, events, opened, options);
    });
    // The sound, camera and screen rows of the server made last are where devices that joined
    // here are asked to dial their sound, camera or screen back.
    hub.addFeatures(rememberedRow(socketRow<SoundFeature>(m_sound, m_events), m_soundRow));
    hub.addFeatures(rememberedRow(socketRow<CameraFeature>(m_camera, m_events), m_cameraRow));
    hub.addFeatures(rememberedRow(socketRow<ScreenFeature>(m_screen, m_events), m_screenRow));
    hub.addFeatures(noticesRow(m_notices, m_events, m_noticeDialBacks));
}

} // namespace parvolan
