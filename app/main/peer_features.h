#pragma once

// This device's peer features. Each is made on every peer server the hub makes, handed the
// server, the hub's link interface and the services it needs; the hub announces what they
// declare and tells them how links end. A new feature is one more registration here.

#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/notify/notify_feature.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/common/inbox_reports.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/features/offers/hosted_offers.h"
#include "app/services/peer/features/previews/preview_feature.h"
#include "app/services/peer/features/previews/preview_taker.h"
#include "app/services/peer/features/previews/viewer_destinations.h"
#include "app/services/peer/features/previews/viewer_opens.h"
#include "app/services/peer/features/taken_offers/offer_taker.h"
#include "app/services/peer/server/peer_event_queue.h"
#include "app/services/peer/server/peer_request_feature.h"
#include "app/services/peer/server/peer_socket_feature.h"

#include <functional>
#include <memory>

namespace parvolan {

class CameraFeature;
class ScreenFeature;
class DeviceHub;
class DeviceLinks;
class DeviceUses;
class PeerSends;
class SecurePeerService;
class SoundFeature;
class Thumbnails;
class ViewerEventsFeature;

struct PeerFeatureOptions {
    // The waits of the inbox that receives files from other devices.
    InboxOptions inbox;
    // The waits of offers this device hosts for devices that joined it.
    HostedOfferOptions offers;
    // Where the files other devices read from this device show as sends; null: nowhere.
    PeerSends* sends = nullptr;
    // The waits of offers that devices this one joined make it.
    OfferTakerOptions taken;
    // The waits of previews other devices show here.
    PreviewOptions previews;
    PreviewTakerOptions previewEvents;
    // Answers the storage cleaner's requests of paired devices; unset, they find nothing here.
    PeerRequestHook space;
    // Answers paired devices' searches by names and what files hold; unset, by names only.
    RemoteFilesDeps::ContentSearch contentSearch;
};

// Where a preview another device wants to show here is shown once the owner said yes; unset,
// nothing is shown.
struct PreviewHooks {
    std::function<PreviewLaunch(QString file, QJsonObject playback)> showPreview;
};

// The viewer events of the server whose features the hub is making, so that the features that
// queue dial-backs for a device that joined here are handed them. The files group makes them;
// the hub runs the makers in their order for each server it makes, so theirs runs first.
class ServerEvents {
public:
    void made(const SecurePeerService& server, const std::shared_ptr<ViewerEventsFeature>& events);
    // Those of `server`; null when its events were not made.
    std::shared_ptr<PeerEventQueue> of(const SecurePeerService& server) const;

private:
    const SecurePeerService* m_server = nullptr;
    std::weak_ptr<PeerEventQueue> m_events;
};

class PeerFeatures {
public:
    using Options = PeerFeatureOptions;

    // Registers every peer feature with `hub`, before its nearby service starts. The features
    // make files' pictures with `thumbnails`, which outlives the hub.
    PeerFeatures(DeviceHub& hub, DeviceUses& uses, Thumbnails& thumbnails, Options options = {});

    // The one desk where the features ask the owner, on the hub's clock: whoever shows a kind of
    // question (the window's approval desk through the device links) answers it there.
    const std::shared_ptr<OwnerQuestions>& questions() const { return m_questions; }
    // Shows the previews other devices send through `links`, whoever shows them there now, and
    // tells `links` of the files other devices delivered.
    void answerThrough(DeviceLinks& links);
    // Takes the offers of files that devices this one joined queue for it.
    const std::shared_ptr<OfferTaker>& offerTaker() const { return m_offerTaker; }
    // Where previews from other devices are asked about and shown.
    const std::shared_ptr<PreviewHooks>& previewHooks() const { return m_previewHooks; }
    // What the inbox and the offer taker tell of files other devices deliver here.
    const std::shared_ptr<InboxReports>& inboxReports() const { return m_inboxReports; }
    // Opens a file in the viewer of a device that joined this one, through the running server.
    HostedOpen openOnJoined() const;

    // Where the sockets other devices open here are handed, one taker per socket feature: the
    // service that serves the kind installs itself there. Until then the row refuses, and a
    // server made while the kind is taken is the one that announces its word.
    const std::shared_ptr<PeerChannelTaker>& soundTaker() const { return m_sound; }
    const std::shared_ptr<PeerChannelTaker>& cameraTaker() const { return m_camera; }
    const std::shared_ptr<PeerChannelTaker>& screenTaker() const { return m_screen; }
    const std::shared_ptr<PeerChannelTaker>& noticesTaker() const { return m_notices; }
    // Asks the device of the session under a token to open its sound socket back to this one,
    // through the running server; false when it cannot be asked.
    std::function<bool(const QString& token)> soundDialBack() const;
    // The same for the camera socket.
    std::function<bool(const QString& token)> cameraDialBack() const;
    // The same for the screen socket.
    std::function<bool(const QString& token)> screenDialBack() const;
    // Where the phone link asks a device that joined here to open its notice socket back.
    const std::shared_ptr<NoticeDialBacks>& noticeDialBacks() const { return m_noticeDialBacks; }

private:
    std::shared_ptr<OwnerQuestions> m_questions;
    std::shared_ptr<InboxReports> m_inboxReports = std::make_shared<InboxReports>();
    std::shared_ptr<OfferTaker> m_offerTaker;
    std::shared_ptr<PreviewHooks> m_previewHooks = std::make_shared<PreviewHooks>();
    std::shared_ptr<PreviewTaker> m_previewTaker;
    std::shared_ptr<ServerEvents> m_events = std::make_shared<ServerEvents>();
    // The opens of the server the hub made last.
    std::shared_ptr<std::weak_ptr<ViewerOpens>> m_opens = std::make_shared<std::weak_ptr<ViewerOpens>>();
    std::shared_ptr<PeerChannelTaker> m_sound = std::make_shared<PeerChannelTaker>();
    std::shared_ptr<PeerChannelTaker> m_camera = std::make_shared<PeerChannelTaker>();
    std::shared_ptr<PeerChannelTaker> m_screen = std::make_shared<PeerChannelTaker>();
    std::shared_ptr<PeerChannelTaker> m_notices = std::make_shared<PeerChannelTaker>();
    std::shared_ptr<std::weak_ptr<SoundFeature>> m_soundRow = std::make_shared<std::weak_ptr<SoundFeature>>();
    std::shared_ptr<std::weak_ptr<CameraFeature>> m_cameraRow = std::make_shared<std::weak_ptr<CameraFeature>>();
    std::shared_ptr<std::weak_ptr<ScreenFeature>> m_screenRow = std::make_shared<std::weak_ptr<ScreenFeature>>();
    std::shared_ptr<NoticeDialBacks> m_noticeDialBacks = std::make_shared<NoticeDialBacks>();
};

} // namespace parvolan
