#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

class BrowserNoticeTaker;
class DeviceHub;
class HostAlertsChannel;
class LinkIO;
class LocalNoticeAlerts;
class NoticeDialBacks;
class NoticeDialer;
class NoticeHub;
class NotificationTaps;
class PeerChannelTaker;
class PhonePageRequests;
class SecurePeerClient;
struct PhoneContext;
template <typename Context> class ContextScope;
class SettingsStore;

// The phone link of one run: the one notice hub, its alerts on the desktop, the notice sockets
// that devices open on this computer's peer server handed to it, and those it dials itself to
// the connected devices that mirror notices, and the notice sockets of browsers. While these live the
// server takes "/notify" sockets and announces the feature word; the hub starts on the next
// turn of the event loop.
class PhoneLinkParts {
public:
    // `ownNotices` reads this computer's own notifications; none: the links are told it sends none.
    // Through `dialBacks` a device that joined here and that this computer cannot dial is asked
    // to open its notice socket here; none: such a device links only when it dials itself.
    PhoneLinkParts(DeviceHub& hub, SettingsStore& settings, NotificationTaps& taps,
                   std::shared_ptr<PeerChannelTaker> notices, std::unique_ptr<LinkIO> ownNotices = nullptr,
                   std::shared_ptr<const NoticeDialBacks> dialBacks = nullptr);
    ~PhoneLinkParts();
    PhoneLinkParts(const PhoneLinkParts&) = delete;
    PhoneLinkParts& operator=(const PhoneLinkParts&) = delete;

    NoticeHub& notices() const { return *m_notices; }
    // Where the web file server hands the notice sockets of browsers: each becomes a link.
    std::shared_ptr<const BrowserNoticeTaker> browserNotices() const { return m_browserNotices; }
    // The open peer client of the connected device behind notice link `linkId`, through which
    // that phone's remote reaches it; nothing when the device has none open.
    std::shared_ptr<SecurePeerClient> phoneClientOf(const QString& linkId) const;
    // Asks the window to open a linked device's notifications, messages or calls.
    PhonePageRequests& pageRequests() const { return *m_pageRequests; }

    // "computer" for a desktop system's word, "phone" for anything else, none included.
    static QString kindOf(const std::optional<QString>& platform);
    // The link of a session the hub's device list does not show. The session's key is its
    // bearer token: the link's id travels to the pages and the desktop's alerts, so it carries
    // a digest of the token, never the token.
    static QString sessionLinkId(const QString& sessionKey);

private:
    // Before the hub, which follows it.
    std::unique_ptr<LinkIO> m_own;
    std::unique_ptr<HostAlertsChannel> m_desktop;
    std::unique_ptr<NoticeHub> m_notices;
    std::unique_ptr<LocalNoticeAlerts> m_alerts;
    std::unique_ptr<NoticeDialer> m_dialer;
    std::shared_ptr<PeerChannelTaker> m_taker;
    std::shared_ptr<BrowserNoticeTaker> m_browserNotices;
    std::unique_ptr<PhonePageRequests> m_pageRequests;
    // What the phone pages read: the hub and the connected phones' remotes.
    std::unique_ptr<ContextScope<PhoneContext>> m_pages;
};

} // namespace parvolan
