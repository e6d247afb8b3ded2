#pragma once

#include "host/desktop_notification.h"
#include "host/native_registry.h"
#include "host/reply_window.h"
#include "toolkit/method_channel.h"

#include <QDBusConnection>
#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>

namespace parvolan {

// Shows the library's alerts on "parvolan/alerts" as desktop notifications, one per id the
// library chose: "show" {"id", "title", "body", "actions": [{"id", "label"}], "payload",
// "urgent"} puts one up or replaces the one under that id, "close" {"id"} takes it away. A tap
// goes back on "parvolan/notifications" as "tap" with the action chosen (empty for the
// notification itself) and the payload the alert carried. The action "reply" {"action", "hint"}
// names takes a typed answer: typed on the notification where the desktop lets one, else in a
// small window the action opens; the tap then carries the "text". "picture" (encoded image
// bytes) shows with the notification.
class LocalAlerts : public NativeFeature {
public:
    // Alerts up at once: the library closes what it no longer needs, and this bound keeps a
    // device that posts without end from piling notifications onto the desktop.
    static constexpr std::size_t kAlertLimit = 64;

    explicit LocalAlerts(toolkit::BinaryMessenger& messenger, QDBusConnection bus = QDBusConnection::sessionBus());
    // A reply window left open would send its answer to nobody.
    ~LocalAlerts() override;

private:
    struct Alert {
        std::unique_ptr<DesktopNotification> notification;
        QString payload;
        QString title;
        QString body;
        // Where the person types the answer while the desktop cannot take it on the notification.
        QPointer<ReplyWindow> replying;
        // The action that takes a typed answer, and its hint.
        std::optional<DesktopNotification::Reply> reply;
        // When it was last shown, to drop the stalest first.
        quint64 turn = 0;
    };

    void show(const QVariantMap& arguments);
    void close(int id);
    void tapped(int id, const QString& action);
    void replied(int id, const QString& action, const QString& text);
    void askReply(int id, const QString& action, const QString& hint);

    toolkit::MethodChannel m_channel;
    toolkit::MethodChannel m_taps;
    QDBusConnection m_bus;
    std::map<int, Alert> m_alerts;
    quint64 m_turn = 0;
};

} // namespace parvolan
