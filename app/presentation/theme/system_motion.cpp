#include "app/presentation/theme/system_motion.h"

#include <QJSEngine>

namespace parvolan {

SystemMotion& SystemMotion::instance() {
    static SystemMotion motion;
    return motion;
}

SystemMotion* SystemMotion::create(QQmlEngine*, QJSEngine*) {
    SystemMotion* motion = &instance();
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
