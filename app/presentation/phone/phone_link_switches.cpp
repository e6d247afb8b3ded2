/*
 * Connects the phone link's switches in QML to the notice hub and keeps no copy of their values:
 * getters ask the hub, setters write to it, and its change signal makes QML read again.
 */
#include "app/presentation/phone/phone_link_switches.h"

#include "app/core/async/detached.h"
#include "app/presentation/phone/phone_context.h"
#include "app/services/phone_link/notice_hub.h"

#include <QGuiApplication>

namespace parvolan {

namespace {

// Holds a guarded pointer of its own, so it ends without doing anything if the hub is already gone
// when it runs.
Task<void> refreshOf(QPointer<NoticeHub> hub) {
    if (hub)
        co_await hub->refreshOwn();
}

} // namespace

PhoneLinkSwitches::PhoneLinkSwitches(QObject* parent)
    : PhoneLinkSwitches(PhoneContext::current().hub, parent) {}

PhoneLinkSwitches::PhoneLinkSwitches(NoticeHub* hub, QObject* parent)
    : QObject(parent)
    , m_hub(hub) {
    if (m_hub)
        connect(m_hub, &NoticeHub::changed, this, &PhoneLinkSwitches::changed);
    // The cast gives null without a GUI application, and then nothing refreshes on activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refreshOwn();
        });
}

bool PhoneLinkSwitches::available() const {
    return !m_hub.isNull();
}

bool PhoneLinkSwitches::allowed() const {
    // Without a hub each switch reads as off.
    return m_hub && m_hub->allowed();
}

bool PhoneLinkSwitches::sendOwn() const {
    return m_hub && m_hub->sendOwn();
}

bool PhoneLinkSwitches::showOthers() const {
    return m_hub && m_hub->showOthers();
}

void PhoneLinkSwitches::setSendOwn(bool on) {
    // Writing the current value back is dropped, so a binding that echoes it does not reach the
    // hub.
    if (m_hub && on != m_hub->sendOwn())
        m_hub->setSendOwn(on);
}

void PhoneLinkSwitches::setShowOthers(bool on) {
    if (m_hub && on != m_hub->showOthers())
        m_hub->setShowOthers(on);
}

void PhoneLinkSwitches::refreshOwn() {
    startDetached(refreshOf(m_hub), QStringLiteral("Phone link settings"));
}

} // namespace parvolan
