/*
 * Pumps the calling thread's Qt event loop by hand, so a test can wait for queued work that needs
 * this thread.
 */
#include "tests/support/test_env.h"

#include <QEventLoop>
#include <QThread>

namespace parvolan::test {

QString sandboxRoot() {
    return QString::fromLocal8Bit(qgetenv("PARVOLAN_TEST_SANDBOX"));
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        // With nothing pending, processEvents returns without waiting; this sleep keeps the loop
        // from spinning.
        if (!done())
            QThread::msleep(1);
    }
    return true;
}

void drainEvents() {
    // A handler may post further events, hence several rounds; a longer chain can remain queued.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace parvolan::test
