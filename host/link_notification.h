#pragma once

#include "host/desktop_notification.h"

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace parvolan {

// The desktop notification that says which devices are linked. It stays until the links end,
// so it never expires on its own; its one button ends them.
class LinkNotification {
public:
    struct Content {
        QString title;
        QString text;
        QString button;
        bool operator==(const Content&) const = default;
    };

    static inline const QString kDisconnectAction = QStringLiteral("disconnect");

    // `onDisconnect` runs when the owner presses the notification's button.
    LinkNotification(QDBusConnection bus, std::function<void()> onDisconnect);

    void show(const Content& content);
    void hide();

private:
    DesktopNotification m_notification;
};

} // namespace parvolan
