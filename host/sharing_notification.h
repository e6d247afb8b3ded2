#pragma once

#include "host/desktop_notification.h"
#include "toolkit/method_channel.h"

#include <QDBusConnection>
#include <QString>

namespace parvolan {

// The desktop notification that says browser sharing is on and where browsers open it. It stays
// while sharing runs; its button copies the address. What a tap does is the interface's: each
// tap on it goes to the library on "parvolan/notifications" as "tap" with the action chosen
// ("actionId", empty for a click on the notification itself) and its "payload" (none here).
class SharingNotification {
public:
    static inline const QString kCopyAddressAction = QStringLiteral("copy_ip");

    SharingNotification(QDBusConnection bus, toolkit::BinaryMessenger& messenger);

    // `url` is the address browsers open, empty while sharing has none yet.
    void show(const QString& url);
    void hide();

private:
    toolkit::MethodChannel m_taps;
    DesktopNotification m_notification;
};

} // namespace parvolan
