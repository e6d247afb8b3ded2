/*
 * Keeps one desktop notification for linked devices, with a single button whose press is passed to
 * the callback given at construction. show fills in the texts and hide takes it down.
 */
#include "host/link_notification.h"

namespace parvolan {

LinkNotification::LinkNotification(QDBusConnection bus, std::function<void()> onDisconnect)
    : m_notification(std::move(bus), [onDisconnect = std::move(onDisconnect)](const QString& action) {
          // Other actions are ignored, and an empty callback makes the button do nothing.
          if (action == kDisconnectAction && onDisconnect)
              onDisconnect();
      }) {}

void LinkNotification::show(const Content& content) {
    // Resident: pressing the button does not take the notification away; the links' end does.
    m_notification.show({content.title,
                         content.text,
                         {{kDisconnectAction, content.button}},
                         {{QStringLiteral("resident"), true},
                          {QStringLiteral("desktop-entry"), QStringLiteral("parvolan")},
                          {QStringLiteral("category"), QStringLiteral("network.connected")}}});
}

void LinkNotification::hide() {
    m_notification.hide();
}

} // namespace parvolan
