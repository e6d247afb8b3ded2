/*
 * Shows the sharing state as a desktop notification and passes each action chosen on it to the
 * messenger channel. show builds the content from the address alone, and the callback given at
 * construction sends the taps back.
 */
#include "host/sharing_notification.h"

#include <QVariantMap>

namespace parvolan {

SharingNotification::SharingNotification(QDBusConnection bus, toolkit::BinaryMessenger& messenger)
    : m_taps(messenger, QStringLiteral("parvolan/notifications"))
    , m_notification(std::move(bus), [this](const QString& action) {
          // The default action, a click on the notification itself, goes out as an empty id; other
          // ids, such as "copy_ip", pass unchanged.
          const QString actionId = action == DesktopNotification::kDefaultAction ? QString() : action;
          m_taps.invokeMethodDetached(QStringLiteral("tap"), QVariantMap{{QStringLiteral("actionId"), actionId},
                                                                         {QStringLiteral("payload"), QString()}});
      }) {}

void SharingNotification::show(const QString& url) {
    DesktopNotification::Content content;
    content.title = QStringLiteral("Sharing in a browser");
    content.actions.append({DesktopNotification::kDefaultAction, QStringLiteral("Open")});
    // Without an address the notification says it is waiting and offers only Open; with one it
    // also offers the copy button.
    if (url.isEmpty()) {
        content.text = QStringLiteral("Waiting for Wi-Fi");
    } else {
        content.text = QStringLiteral("Browsers on your network open ") + url;
        // Nothing to copy before there is an address.
        content.actions.append({kCopyAddressAction, QStringLiteral("Copy address")});
    }
    // Resident: copying the address does not take the notification away; sharing's end does.
    content.hints = {{QStringLiteral("resident"), true},
                     {QStringLiteral("desktop-entry"), QStringLiteral("parvolan")},
                     {QStringLiteral("category"), QStringLiteral("network")}};
    m_notification.show(std::move(content));
}

void SharingNotification::hide() {
    m_notification.hide();
}

} // namespace parvolan
