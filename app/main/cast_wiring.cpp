/*
 * Joins casting to the hub, the peer streams and the network browse through callbacks that look
 * things up when they are called. Targets come from two places, the browse and the hub's connected
 * devices, and a cast to an own device runs over the client the hub has for it. Casts coming in
 * take the opposite path: the features registered with the hub all point at the one receiver. The
 * hub is watched through QPointers, so once it is gone the lists come back empty and a start on an
 * own device fails with CastFailed.
 */
#include "app/main/cast_wiring.h"

#include "app/services/cast/cast_media_server.h"
#include "app/services/file_server/avahi_mdns.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/features/cast/cast_feature.h"
#include "app/services/peer/features/cast/own_cast_targets.h"
#include "app/services/peer/features/cast/parvolan_cast_session.h"
#include "app/services/peer/features/previews/preview_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/peer_streams.h"

#include <QPointer>
#include <QSysInfo>

namespace parvolan {

namespace {

// The cast finder's browse through the same Avahi client the web file server announces with,
// one instance of its own so that the two browses do not meet.
class AvahiCastBrowser : public CastBrowser {
public:
    bool browse(const QString& type, std::function<void(const CastAnnouncement&)> found,
                std::function<void(const QString& name)> gone) override {
        return m_mdns.browse(
            type,
            [found = std::move(found)](const MdnsService& service) {
                found(CastAnnouncement{service.name, service.addresses, service.port, service.txt});
            },
            std::move(gone));
    }
    void stopBrowse() override { m_mdns.stopBrowse(); }

private:
    AvahiMdns m_mdns;
};

// A cast to an own device goes through the hub's client of that device.
Task<std::unique_ptr<CastSession>> startOnOwnDevice(QPointer<DeviceHub> hub, CastTarget target,
                                                    CastStart start) {
    // Held in the coroutine's frame until the session has started, because the start below is
    // given only the bare pointer.
    std::shared_ptr<SecurePeerClient> client;
    if (hub)
        client = castClientIn(hub->devices(), target.id);
    // A hub that is gone and a device without a client both end here, before any session is made.
    if (!client)
        throw CastFailed(QStringLiteral("%1 is not connected").arg(target.name));
    const ParvolanCastSession::Media media{.at = start.at, .autoplay = start.autoplay, .contentType = start.contentType,
                                           .media = start.media, .mode = start.mode, .title = start.title};
    const ParvolanCastSession::Options options;
    std::unique_ptr<CastSession> session = co_await ParvolanCastSession::start(target, client.get(), media, options);
    co_return session;
}

} // namespace

CastParts::CastParts(VideoResume& resume, DeviceHub& hub, PeerStreams& streams,
                     std::shared_ptr<OwnerDesk> owner, HostedOpen hosted, CastMediaServerOptions media)
    : mediaServer(std::make_unique<CastMediaServer>(std::move(media))),
      receiver(std::make_unique<CastReceiver>(
          CastReceiver::Options{.hereName = QSysInfo::machineHostName(), .owner = std::move(owner)})) {
    CastService::Options options;
    options.browser = std::make_shared<AvahiCastBrowser>();
    // The same streams the viewers open a connected device's files through.
    PeerStreams* const opened = &streams;
    options.streamOf = [opened](const QString& path) { return opened->uriFor(path); };
    options.holdStream = [opened](const QString& path) { return opened->hold(path); };
    // Made in the body, once its options are filled. It gets the media server by reference and
    // `resume` by pointer, so neither may go while the service can still use them.
    service = std::make_unique<CastService>(*mediaServer, &resume, std::move(options));
    const QPointer<DeviceHub> links(&hub);
    // The lambda only forwards to a coroutine that takes its arguments by value, so a suspended
    // start does not depend on these captures.
    service->setStarter(CastKind::parvolan, [links](CastTarget target, CastStart start) {
        return startOnOwnDevice(links, std::move(target), std::move(start));
    });
    service->setOwnTargets([links] { return links ? castTargetsOf(links->devices()) : QList<CastTarget>(); });
    QObject::connect(&hub, &DeviceHub::revisionChanged, service.get(), &CastService::ownTargetsChanged);
    // Worked out afresh on each call, against the devices and the UTC time of that moment.
    destinations = [links, hosted] {
        if (!links)
            return QList<ViewerDestination>();
        const PreviewPush push = [](std::shared_ptr<SecurePeerClient> client, QString path, QJsonObject playback) {
            return sendPreview(std::move(client), std::move(path), std::move(playback));
        };
        return destinationsOf(links->devices(), push, hosted, QDateTime::currentDateTimeUtc());
    };
    // The features get a watching pointer, which turns null when the destructor drops the
    // receiver.
    const QPointer<CastReceiver> taking(receiver.get());
    hub.addFeatures([taking](SecurePeerService& server, std::shared_ptr<PeerLinks>) {
        return QList<std::shared_ptr<PeerFeature>>{std::make_shared<CastFeature>(server.state(), taking)};
    });
}

CastParts::~CastParts() {
    // The running cast ends before the server its receiver fetches from.
    service.reset();
    mediaServer.reset();
    // Left to themselves the members would go in reverse order of declaration, the receiver first;
    // here it goes last.
    receiver.reset();
}

} // namespace parvolan
