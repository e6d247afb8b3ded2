#include "host/link_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QVariantMap>

namespace parvolan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

LinkNotification::LinkNotification(QDBusConnection bus, std::function<void()> onDisconnect, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_onDisconnect(std::move(onDisconnect)) {
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

// A notification left behind would offer to end links that no longer exist.
LinkNotification::~LinkNotification() {
    if (m_id != 0 && m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << m_id;
        m_bus.send(call);
    }
}

void LinkNotification::show(Content content) {
    m_wanted = std::move(content);
    sync();
}

void LinkNotification::hide() {
    m_wanted.reset();
    sync();
}

void LinkNotification::sync() {
    if (m_busy || m_wanted == m_shown)
        return;
    if (m_wanted)
        notify(*m_wanted);
    else
        close();
}

void LinkNotification::notify(const Content& content) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QStringList actions{kDisconnectAction, content.button};
    // Resident: pressing the button does not take the notification away; the links' end does.
    const QVariantMap hints{{QStringLiteral("resident"), true},
                            {QStringLiteral("desktop-entry"), QStringLiteral("parvolan")},
                            {QStringLiteral("category"), QStringLiteral("network.connected")}};
    call << QStringLiteral("Parvolan") << m_id << QString() << content.title << content.text << actions << hints
         << qint32(0); // never expires
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, content](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        m_busy = false;
        if (reply.isError()) {
            // No notification service: the links go on, unannounced. Not retried until the
            // content changes, so a missing service costs one call per change.
            qWarning().noquote() << "[Parvolan] [LinkNotification] Could not show the link notification:"
                                 << reply.error().message();
        } else {
            m_id = reply.value();
        }
        m_shown = content;
        sync();
    });
}

void LinkNotification::close() {
    const uint id = m_id;
    m_id = 0;
    m_shown.reset();
    if (id == 0)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        m_busy = false;
        sync();
    });
}

void LinkNotification::onActionInvoked(uint id, const QString& action) {
    if (id != 0 && id == m_id && action == kDisconnectAction && m_onDisconnect)
        m_onDisconnect();
}

void LinkNotification::onClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Dismissed by the owner (or the service): it stays away until what it says changes.
    if (id != 0 && id == m_id)
        m_id = 0;
}

} // namespace parvolan
