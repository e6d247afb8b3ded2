#include "app/main/peer_features.h"

#include "app/services/connect/device_uses.h"
#include "app/services/device_links/device_links.h"
#include "app/services/hub/connected_viewer_service.h"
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
#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan {

namespace {

using Made = QList<std::shared_ptr<PeerFeature>>;
using Links = std::shared_ptr<PeerLinks>;

// Devices pair here; the hub's trust decides, asking the owner when it must. A device that
// paired here and handed over an invite is connected back to.
Made pairing(SecurePeerService& server, Links links) {
    auto feature = std::make_shared<PairingFeature>(server.state());
    feature->connectBack = [links](QString link, QString deviceName) {
        links->connectBack(std::move(link), std::move(deviceName));
    };
    feature->askPairing = [links](std::shared_ptr<PeerRequest> request) {
        return links->approvePairing(std::move(request));
    };
    feature->onGranted = [links](PeerSession session, PeerGrant grant) {
        links->granted(std::move(session), std::move(grant));
    };
    feature->nearbyVisible = [links] { return links->nearbyVisible(); };
    return {feature};
}

// The owner's answer to an offer of files, asked under the device's shown name. A device whose
// files are always taken is not asked; without anyone to ask, nothing is taken.
Task<std::optional<InboxDecision>> askOwner(Links links, DeviceUses* uses, std::shared_ptr<InboxOwner> owner,
                                            std::chrono::milliseconds wait, PeerSession session,
                                            QList<InboxItem> items) {
    if (uses->takesFiles(session.deviceId))
        co_return InboxDecision::accept;
    const auto ask = owner->askFiles;
    if (!ask)
        co_return InboxDecision::decline;
    const QString name = links->shownName(session);
    // The inbox gives the owner `wait` from now; the question is told the same moment.
    const QDateTime deadline = links->now().addMSecs(wait.count());
    owner->deadline = deadline;
    InboxDecision decision = InboxDecision::decline;
    try {
        decision = co_await ask(name, std::move(items));
    } catch (...) {
        if (owner->deadline == deadline)
            owner->deadline.reset();
        throw;
    }
    if (owner->deadline == deadline)
        owner->deadline.reset();
    co_return decision;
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
           std::shared_ptr<InboxOwner> owner, std::shared_ptr<ServerEvents> events, PeerFeatureOptions options) {
    const DiskRoom::StorageReader storage = [links] { return storageOf(links); };
    auto viewer = std::make_shared<ViewerEventsFeature>(server.state());
    events->made(server, viewer);
    auto inbox = std::make_shared<InboxFeature>(server.state(), options.inbox);
    const std::chrono::milliseconds wait = options.inbox.ownerWait;
    inbox->askInbox = [links, uses, owner, wait](PeerSession session, QList<InboxItem> items) {
        return askOwner(links, uses, owner, wait, std::move(session), std::move(items));
    };
    inbox->onReceived = [links](PeerSession session, QStringList paths) {
        links->received(links->shownName(session), std::move(paths));
    };
    inbox->onArriving = [links](PeerSession session, PeerArrival arrival) {
        arrival.device = links->shownName(session);
        links->arriving(std::move(arrival));
    };
    inbox->storage = storage;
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
    auto remoteFiles = std::make_shared<RemoteFilesFeature>(server.state(), *thumbnails, std::move(reach));
    const std::weak_ptr<RemoteFilesFeature> reads = remoteFiles;
    inbox->servedUnder = [reads](const QString& key, bool end) {
        const std::shared_ptr<RemoteFilesFeature> files = reads.lock();
        return files && files->servedUnder(key, end);
    };
    auto uploads = std::make_shared<UploadFeature>(server.state(), UploadDeps{parts, storage});
    // Files opened in the viewer of a device that joined here go through the same queue.
    auto opens = std::make_shared<ViewerOpens>(server.state(), viewer);
    return {viewer, inbox, remoteFiles, uploads, offers, opens};
}

// The owner's word on a preview, from whoever shows the question now; nobody there is a no.
std::function<Task<bool>(QString, QString)> askingThrough(std::shared_ptr<PreviewHooks> hooks) {
    return [hooks](QString device, QString name) -> Task<bool> {
        const auto ask = hooks->approvePreview;
        if (!ask)
            co_return false;
        const bool yes = co_await ask(std::move(device), std::move(name));
        co_return yes;
    };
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
Made previews(SecurePeerService& server, Links links, std::shared_ptr<PreviewHooks> hooks, PreviewOptions options) {
    auto feature = std::make_shared<PreviewFeature>(server.state(), options);
    feature->storage = [links] { return storageOf(links); };
    feature->approvePreview = askingThrough(hooks);
    feature->showPreview = showingThrough(hooks);
    return {feature};
}

// The inbox's question in the words of the device links, and their answer back.
Task<InboxDecision> askThrough(QPointer<DeviceLinks> links, QString name, QList<InboxItem> items) {
    if (!links)
        co_return InboxDecision::decline;
    QList<OfferedFile> files;
    files.reserve(items.size());
    for (const InboxItem& item : items)
        files.append(OfferedFile{item.name, item.size});
    Task<FilesAnswer> asking = links->askOwnerAboutFiles(std::move(name), std::move(files));
    switch (co_await std::move(asking)) {
    case FilesAnswer::accept:
        co_return InboxDecision::accept;
    case FilesAnswer::acceptAlways:
        co_return InboxDecision::acceptAlways;
    case FilesAnswer::decline:
        break;
    }
    co_return InboxDecision::decline;
}

// Offers from devices this one joined: asked through the inbox's own question, fetched into the
// folder this device's server receives into, and told to whoever listens to the hub.
std::shared_ptr<OfferTaker> takingOffers(ConnectedViewerService& hub, std::shared_ptr<InboxOwner> owner,
                                         OfferTakerOptions options) {
    const std::shared_ptr<PeerLinks> links = hub.links();
    if (!options.now)
        options.now = [links] { return links->now(); };
    auto taker = std::make_shared<OfferTaker>(std::move(options));
    ConnectedViewerService* const at = &hub;
    taker->nameOf = [at](const SecurePeerClient* client) { return at->nameOf(client); };
    taker->receivedFolder = [at] { return at->receivedFolder(); };
    taker->storage = [links] { return links->storageInfo(); };
    taker->owner = std::move(owner);
    taker->landed = [links](QString name, QStringList paths) { links->received(std::move(name), std::move(paths)); };
    const std::weak_ptr<OfferTaker> weak = taker;
    hub.takeEvents(QStringLiteral("inbox"), [weak](const PolledEvent& polled) {
        if (const std::shared_ptr<OfferTaker> taking = weak.lock())
            taking->take(polled.client, polled.event);
    });
    return taker;
}

// Files a device this one joined wants to show here, asked about and shown through `hooks`.
std::shared_ptr<PreviewTaker> takingPreviews(ConnectedViewerService& hub, std::shared_ptr<PreviewHooks> hooks,
                                             PreviewTakerOptions options) {
    auto taker = std::make_shared<PreviewTaker>(std::move(options));
    ConnectedViewerService* const at = &hub;
    taker->nameOf = [at](const SecurePeerClient* client) { return at->nameOf(client); };
    taker->approvePreview = askingThrough(hooks);
    taker->showPreview = showingThrough(hooks);
    const std::weak_ptr<PreviewTaker> weak = taker;
    // Events without a kind ask for a file to be shown.
    hub.takeEvents(QString(), [weak](const PolledEvent& polled) {
        if (const std::shared_ptr<PreviewTaker> taking = weak.lock())
            taking->take(polled.client, polled.event);
    });
    return taker;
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

// The owner's word on a preview in the words of the device links.
Task<bool> askPreviewThrough(QPointer<DeviceLinks> links, QString device, QString name) {
    if (!links)
        co_return false;
    Task<bool> asking = links->askOwnerAboutPreview(std::move(device), std::move(name));
    const bool yes = co_await std::move(asking);
    co_return yes;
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
    m_inboxOwner->askFiles = [target](QString name, QList<InboxItem> items) {
        return askThrough(target, std::move(name), std::move(items));
    };
    const std::weak_ptr<InboxOwner> owner = m_inboxOwner;
    // Previews other devices send are asked about and shown by whoever does so for the links.
    m_previewHooks->approvePreview = [target](QString device, QString name) {
        return askPreviewThrough(target, std::move(device), std::move(name));
    };
    m_previewHooks->showPreview = [target](QString file, QJsonObject playback) {
        if (!target)
            return previewNotShown(PreviewFeature::kNotInFront);
        return target->showPreview(std::move(file), std::move(playback));
    };
    links.readFilesDeadlineFrom([owner]() -> std::optional<QDateTime> {
        const std::shared_ptr<InboxOwner> asked = owner.lock();
        return asked ? asked->deadline : std::nullopt;
    });
}

PeerFeatures::PeerFeatures(ConnectedViewerService& hub, DeviceUses& uses, Thumbnails& thumbnails, Options options) {
    DeviceUses* const standing = &uses;
    Thumbnails* const pictures = &thumbnails;
    const std::shared_ptr<InboxOwner> owner = m_inboxOwner;
    m_offerTaker = takingOffers(hub, owner, options.taken);
    m_previewTaker = takingPreviews(hub, m_previewHooks, options.previewEvents);
    hub.addFeatures(pairing);
    const std::shared_ptr<PreviewHooks> previewHooks = m_previewHooks;
    const PreviewOptions previewOptions = options.previews;
    hub.addFeatures([previewHooks, previewOptions](SecurePeerService& server, Links links) {
        return previews(server, std::move(links), previewHooks, previewOptions);
    });
    hub.addFeatures(phoneRequests);
    hub.addFeatures(spaceRequests(options.space));
    const std::shared_ptr<ServerEvents> events = m_events;
    hub.addFeatures([standing, pictures, owner, events, options](SecurePeerService& server, Links links) {
        return files(server, std::move(links), standing, pictures, owner, events, options);
    });
    hub.addFeatures(socketRow<SoundFeature>(m_sound, m_events));
    hub.addFeatures(socketRow<CameraFeature>(m_camera, m_events));
    hub.addFeatures(socketRow<ScreenFeature>(m_screen, m_events));
    hub.addFeatures(socketRow<NoticesFeature>(m_notices, m_events));
}

} // namespace parvolan
