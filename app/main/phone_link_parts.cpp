/*
 * Joins one notice hub to its sources of links: sockets that devices open on the peer server,
 * those the dialer opens to devices that ask for it in their events, and those of browsers. The
 * constructor builds the parts, leaves a handler with each source and puts the hub's start on the
 * event loop. Every arriving socket ends in `attach`, with a link id, a kind, a name and a way to
 * ask for its rights. The handlers hold guarded pointers, so one called late finds null instead of
 * a dead object.
 */
#include "app/main/phone_link_parts.h"

#include "app/main/phone_pages_wiring.h"
#include "app/presentation/phone/phone_context.h"
#include "app/presentation/phone/phone_page_requests.h"

#include "app/core/async/detached.h"
#include "app/main/notice_dialer.h"
#include "app/platform/host_alerts_channel.h"
#include "app/services/file_server/notice_socket/web_notice_socket_feature.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/server/peer_socket_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/phone_link/local_notice_alerts.h"
#include "app/services/phone_link/notice_hub.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>

namespace parvolan {

namespace {

// The link of a device that opened its notice socket here: the key the hub's device list gives
// it (its device id where it told one), so that the one device has one link however it came.
QString linkIdOf(const DeviceHub& hub, const QString& sessionKey) {
    // A listed device whose key is empty is passed over like an unlisted one; otherwise all such
    // devices would share the empty id as their link.
    for (const ConnectedDevice& device : hub.devices())
        if (device.sessionKey == sessionKey && !device.key.isEmpty())
            return device.key;
    return PhoneLinkParts::sessionLinkId(sessionKey);
}

} // namespace

// Members are built in the order the class declares them, not the order written here. The alerts
// take references to the notice hub and the desktop channel, so both must stay declared before
// them.
PhoneLinkParts::PhoneLinkParts(DeviceHub& hub, SettingsStore& settings, NotificationTaps& taps,
                               std::shared_ptr<PeerChannelTaker> notices, std::unique_ptr<LinkIO> ownNotices,
                               std::shared_ptr<const NoticeDialBacks> dialBacks)
    : m_own(std::move(ownNotices))
    , m_desktop(std::make_unique<HostAlertsChannel>())
    , m_notices(std::make_unique<NoticeHub>(m_own.get(), &settings))
    , m_alerts(std::make_unique<LocalNoticeAlerts>(*m_notices, *m_desktop, taps))
    , m_taker(std::move(notices))
    , m_browserNotices(std::make_shared<BrowserNoticeTaker>()) {
    m_notices->setAlerts(m_alerts.get());
    m_dialer = std::make_unique<NoticeDialer>(hub, *m_notices, std::move(dialBacks));
    // A device that wants a link asks through its events to be dialled.
    const QPointer<NoticeDialer> dialer = m_dialer.get();
    hub.takeEvents(QStringLiteral("notify"), [dialer](const PolledEvent& polled) {
        if (dialer)
            dialer->dial(polled.client);
    });
    m_pageRequests = std::make_unique<PhonePageRequests>();
    // The context holds plain pointers to the notice hub and the page requests, so both are made
    // before it.
    m_pages = std::make_unique<PhoneContextScope>(PhoneContext{.hub = m_notices.get(),
                                                               .remotes = phoneRemotesOf(hub),
                                                               .linkOf = phoneLinksOf(hub),
                                                               .pages = m_pageRequests.get()});
    const QPointer<NoticeHub> target = m_notices.get();
    // The start waits until control is back in the event loop, so whatever the caller still sets
    // up in this turn comes first. With the hub as the timer's context, nothing fires once it is
    // destroyed.
    QTimer::singleShot(0, m_notices.get(), [target] {
        if (target)
            startDetached(target->start(), QStringLiteral("Notice hub"));
    });
    DeviceHub* const devices = &hub;
    // The last argument of `attach` is a question, not an answer: each call goes back to the
    // device hub with the session key. `devices` is a plain pointer, so the device hub must
    // outlive these links.
    m_taker->install([target, devices](QString sessionKey, PeerSession session, std::shared_ptr<MessageChannel> channel) {
        if (!target) {
            channel->close();
            return;
        }
        target->attach(std::move(channel), linkIdOf(*devices, sessionKey), kindOf(session.platform), session.name,
                       [devices, sessionKey] { return noticeSessionMayAct(*devices, sessionKey); });
    });
    // A browser's page: its rights are the web file server's to tell, asked afresh each time.
    m_browserNotices->install([target](BrowserNoticeSocket socket) {
        if (!target) {
            socket.channel->close();
            return;
        }
        // Socket id 7 becomes link "browser:7", which cannot collide with a "session:" id. The
        // two-argument `arg` fills both places in one pass, so a "%2" inside the browser's text
        // stays as it is.
        target->attach(std::move(socket.channel), QStringLiteral("browser:") + socket.id, QStringLiteral("browser"),
                       QStringLiteral("%1 on %2").arg(socket.browser, socket.system), std::move(socket.fullAccess));
    });
}

PhoneLinkParts::~PhoneLinkParts() {
    // The pages lose their context first, while the hub and page requests it points to still
    // exist.
    m_pages.reset();
    // The servers outlive these parts: they refuse notice sockets again from now on.
    m_taker->remove();
    m_browserNotices->remove();
}

std::shared_ptr<SecurePeerClient> PhoneLinkParts::phoneClientOf(const QString& linkId) const {
    return m_dialer->clientOf(linkId);
}

// Only the platform of a blank device is filled in, so that links and the device list share one
// test for a computer.
QString PhoneLinkParts::kindOf(const std::optional<QString>& platform) {
    ConnectedDevice device;
    device.platform = platform;
    return device.isComputer() ? QStringLiteral("computer") : QStringLiteral("phone");
}

QString PhoneLinkParts::sessionLinkId(const QString& sessionKey) {
    // The first 12 of the digest's 32 bytes give 24 hex digits, so with its prefix the id is 32
    // characters long. The same session key gives the same id each time.
    const QByteArray digest = QCryptographicHash::hash(sessionKey.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("session:") + QString::fromLatin1(digest.left(12).toHex());
}

} // namespace parvolan
