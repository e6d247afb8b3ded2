/*
 * Works out for each attached object whether its item can be seen and whether motion is allowed,
 * and signals when either answer changes. The constructor finds the item and connects the sources;
 * item visibility, window state, the desktop's setting and the run's switch all lead to `update`,
 * which reads everything afresh. A change of window goes through `follow` first, so that the right
 * window is being listened to.
 */
#include "app/presentation/theme/velk_on_screen.h"

#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/theme/theme_context.h"
#include "app/presentation/theme/velk_theme.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace parvolan {

namespace {

// The attachee itself, or for an animation, a timer or another plain object the item it sits in.
QQuickItem* itemOf(QObject* object) {
    // Starts with the object itself, so an item answers for itself and a timer for its closest
    // item ancestor; null when the chain holds no item.
    for (; object; object = object->parent())
        if (auto* item = qobject_cast<QQuickItem*>(object))
            return item;
    return nullptr;
}

} // namespace

VelkOnScreenAttached* VelkOnScreen::qmlAttachedProperties(QObject* object) {
    return new VelkOnScreenAttached(object);
}

VelkOnScreenAttached::VelkOnScreenAttached(QObject* owner) : QObject(owner), m_item(itemOf(owner)) {
    const ThemeContext& context = ThemeContext::current();
    if (context.systemAppearance)
        connect(context.systemAppearance, &SystemAppearance::animationsDisabledChanged, this,
                &VelkOnScreenAttached::update);
    if (context.motion)
        connect(context.motion, &SystemMotion::offChanged, this, &VelkOnScreenAttached::update);
    // Without an item nothing here is connected and `shown` stays false.
    if (m_item) {
        connect(m_item, &QQuickItem::visibleChanged, this, &VelkOnScreenAttached::update);
        connect(m_item, &QQuickItem::windowChanged, this, &VelkOnScreenAttached::follow);
        follow(m_item->window());
    }
    update();
}

void VelkOnScreenAttached::follow(QQuickWindow* window) {
    // Drops the connection to the previous window first, or a window the item has left would go on
    // triggering updates.
    disconnect(m_windowShown);
    m_window = window;
    if (window)
        m_windowShown = connect(window, &QWindow::visibilityChanged, this, &VelkOnScreenAttached::update);
    update();
}

void VelkOnScreenAttached::update() {
    const ThemeContext& context = ThemeContext::current();
    const bool motion = !VelkTheme::motionOff(context.systemAppearance, context.motion);
    // An item in no window, or whose window has been deleted, counts as hidden.
    const QWindow::Visibility visibility = m_window ? m_window->visibility() : QWindow::Hidden;
    const bool shown = m_item && m_item->isVisible() && visibility != QWindow::Hidden
                       && visibility != QWindow::Minimized;
    // Going from windowed to maximised, for example, changes neither flag, so bindings are not run
    // again.
    if (shown == m_shown && motion == m_motion)
        return;
    m_shown = shown;
    m_motion = motion;
    emit changed();
}

} // namespace parvolan
