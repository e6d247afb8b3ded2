#include "app/presentation/kit/kit_timer.h"

namespace parvolan {

QtKitTimer::QtKitTimer() {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // Moved out first: the call may start the timer again with a new action.
        auto fire = std::move(m_fire);
        m_fire = nullptr;
        if (fire)
            fire();
    });
}

void QtKitTimer::start(int ms, std::function<void()> fire) {
    m_fire = std::move(fire);
    m_timer.start(ms);
}

void QtKitTimer::stop() {
    m_timer.stop();
    m_fire = nullptr;
}

} // namespace parvolan
