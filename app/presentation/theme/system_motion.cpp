/*
 * Hands QML the motion switch held by the theme context and announces each real change of its
 * value.
 */
#include "app/presentation/theme/system_motion.h"

#include "app/presentation/theme/theme_context.h"

#include <QJSEngine>

namespace parvolan {

SystemMotion::SystemMotion(QObject* parent) : QObject(parent) {}

SystemMotion* SystemMotion::create(QQmlEngine*, QJSEngine*) {
    SystemMotion* motion = ThemeContext::current().motion;
    // Without this the QML engine would own the singleton and delete it with itself.
    if (motion)
        QJSEngine::setObjectOwnership(motion, QJSEngine::CppOwnership);
    return motion;
}

void SystemMotion::setOff(bool off) {
    if (m_off == off)
        return;
    m_off = off;
    emit offChanged();
}

} // namespace parvolan
