/*
 * Supplies the alarm a deadline runs on: whatever the caller's factory makes, or else a
 * single-shot QTimer that the returned object owns, so destroying that object also stops it.
 */
#include "app/core/async/deadline.h"

#include <QTimer>

#include <algorithm>

namespace parvolan {

namespace {

class QtDeadlineTimer final : public DeadlineTimer {
public:
    void start(std::chrono::milliseconds after, std::function<void()> fire) override {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        // A negative limit counts as zero and fires from the event loop, not inside this call.
        m_timer.start(std::max(after, std::chrono::milliseconds(0)));
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<DeadlineTimer> deadlineTimer(const DeadlineTimers& timers) {
    if (timers)
        return timers();
    return std::make_unique<QtDeadlineTimer>();
}

} // namespace parvolan
