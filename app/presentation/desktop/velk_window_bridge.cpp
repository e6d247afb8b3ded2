/*
 * Passes requests from the window frame on to VelkWindow and keeps the window's title in step with
 * the tabs. Each request starts a detached task, so the caller doesn't wait for the window. In the
 * other direction, a handler given to VelkWindow in the constructor carries full-screen changes
 * back into a member and a signal.
 */
#include "app/presentation/desktop/velk_window_bridge.h"

#include "app/core/async/detached.h"
#include "app/platform/velk_window.h"
#include "app/presentation/desktop/velk_tabs.h"

namespace parvolan {

namespace {
const QString kVelkWindowBridgeTag = QStringLiteral("VelkDesktopShell");
}

VelkWindowBridge::VelkWindowBridge(QObject* parent)
    : QObject(parent) {
    QPointer<VelkWindowBridge> self(this);
    // The captured QPointer turns null with the bridge, so a late call does nothing; a repeated
    // state emits no signal.
    VelkWindow::setOnFullScreen([self](bool fullScreen) {
        if (!self || self->m_fullScreen == fullScreen)
            return;
        self->m_fullScreen = fullScreen;
        emit self->fullScreenChanged();
    });
}

VelkWindowBridge::~VelkWindowBridge() {
    VelkWindow::setOnFullScreen({});
}

void VelkWindowBridge::setTabs(VelkTabs* tabs) {
    if (tabs == m_tabs)
        return;
    // The old tabs must be let go first, or their changes and close requests would still reach
    // this bridge.
    disconnect(m_changed);
    disconnect(m_closing);
    m_tabs = tabs;
    if (tabs) {
        m_changed = connect(tabs, &VelkTabs::changed, this, &VelkWindowBridge::sendTitle);
        m_closing = connect(tabs, &VelkTabs::closeWindowRequested, this, &VelkWindowBridge::close);
    }
    emit tabsChanged();
    // Sent at once, because the new tabs may not change for a while.
    sendTitle();
}

void VelkWindowBridge::close() {
    emit closeRequested();
    startDetached(VelkWindow::close(), kVelkWindowBridgeTag);
}

void VelkWindowBridge::minimize() {
    startDetached(VelkWindow::minimize(), kVelkWindowBridgeTag);
}

void VelkWindowBridge::zoom() {
    startDetached(VelkWindow::zoom(), kVelkWindowBridgeTag);
}

void VelkWindowBridge::startDrag() {
    startDetached(VelkWindow::startDrag(), kVelkWindowBridgeTag);
}

void VelkWindowBridge::titleBarDoubleClick() {
    startDetached(VelkWindow::titleBarDoubleClick(), kVelkWindowBridgeTag);
}

void VelkWindowBridge::sendTitle() {
    if (!m_tabs)
        return;
    const QString title = m_tabs->windowTitle();
    // The tabs emit changed for more than titles, so an equal title stops here and the window
    // hears only real changes.
    if (title == m_sentTitle)
        return;
    m_sentTitle = title;
    emit sentTitleChanged();
    startDetached(VelkWindow::setTitle(title), kVelkWindowBridgeTag);
}

} // namespace parvolan
