#pragma once

#include "host/desktop_notification.h"
#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <QDBusConnection>
#include <QList>
#include <QVariantMap>

#include <map>
#include <memory>

namespace parvolan {

// Shows the library's alerts on "parvolan/alerts" as desktop notifications, one per id the
// library chose: "show" {"id", "title", "body", "actions": [{"id", "label"}], "payload",
// "urgent"} puts one up or replaces the one under that id, "close" {"id"} takes it away. A tap
// goes back on "parvolan/notifications" as "tap" with the action chosen (empty for the
// notification itself) and the payload the alert carried.
class LocalAlerts : public NativeFeature {
public:
    // Alerts up at once: the library closes what it no longer needs, and this bound keeps a
    // device that posts without end from piling notifications onto the desktop.
    static constexpr std::size_t kAlertLimit = 64;

    explicit LocalAlerts(toolkit::BinaryMessenger& messenger, QDBusConnection bus = QDBusConnection::sessionBus());

private:
    struct Alert {
        std::unique_ptr<DesktopNotification> notification;
        QString payload;
        // When it was last shown, to drop the stalest first.
        quint64 turn = 0;
    };

    void show(const QVariantMap& arguments);
    void close(int id);
    void tapped(int id, const QString& action);

    toolkit::MethodChannel m_channel;
    toolkit::MethodChannel m_taps;
    QDBusConnection m_bus;
    std::map<int, Alert> m_alerts;
    quint64 m_turn = 0;
};

} // namespace parvolan
