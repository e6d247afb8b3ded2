#include "host/desktop_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace parvolan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotification::DesktopNotification(QDBusConnection bus, std::function<void(const QString&)> onAction,
                                         QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_onAction(std::move(onAction)) {
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

DesktopNotification::~DesktopNotification() {
    if (m_id != 0 && m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << m_id;
        m_bus.send(call);
    }
}

void DesktopNotification::show(Content content) {
    m_wanted = std::move(content);
    sync();
}

void DesktopNotification::hide() {
    m_wanted.reset();
    sync();
}

void DesktopNotification::sync() {
    if (m_busy || m_wanted == m_shown)
        return;
    if (m_wanted && !m_markup)
        learnMarkup();
    else if (m_wanted)
        notify(*m_wanted);
    else
        close();
}

void DesktopNotification::learnMarkup() {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QStringList> reply = *done;
        m_busy = false;
        // A service that does not say reads no markup; the Notify that follows reports it missing.
        m_markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        sync();
    });
}

void DesktopNotification::notify(const Content& content) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The service takes actions as a flat list of identifier and label pairs.
    QStringList actions;
    for (const Action& action : content.actions)
        actions << action.id << action.label;
    const QString text = m_markup.value_or(false) ? content.text.toHtmlEscaped() : content.text;
    call << QStringLiteral("Parvolan") << m_id << QString() << content.title << text << actions
         << content.hints << qint32(0); // never expires
    m_busy = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, content](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        m_busy = false;
        if (reply.isError()) {
            // No notification service: what it would say goes unannounced. Not retried until
            // the content changes, so a missing service costs one call per change.
            qWarning().noquote() << "[Parvolan] [DesktopNotification] Could not show the notification"
                                 << content.title << ":" << reply.error().message();
        } else {
            m_id = reply.value();
        }
        m_shown = content;
        sync();
    });
}

void DesktopNotification::close() {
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

void DesktopNotification::onActionInvoked(uint id, const QString& action) {
    if (id == 0 || id != m_id || !m_shown || !m_onAction)
        return;
    const bool offered = std::any_of(m_shown->actions.cbegin(), m_shown->actions.cend(),
                                     [&](const Action& entry) { return entry.id == action; });
    if (offered)
        m_onAction(action);
}

void DesktopNotification::onClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Dismissed by the owner (or the service): it stays away until what it says changes.
    if (id != 0 && id == m_id)
        m_id = 0;
}

} // namespace parvolan
