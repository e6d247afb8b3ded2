#pragma once

#include "app/presentation/kit/kit_timer.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

namespace parvolan::test {

// Time moved by hand for the connect flow's models: every timer it makes fires when `advance`
// passes its due time, and `now` moves with it.
class ConnectTestClock {
public:
    class Timer final : public KitTimer {
    public:
        explicit Timer(ConnectTestClock& clock)
            : m_clock(clock) {}
        void start(int ms, std::function<void()> fire) override {
            due = m_clock.m_elapsed + ms;
            this->fire = std::move(fire);
        }
        void stop() override { fire = nullptr; }
        // Milliseconds until it fires; -1 when it is not running.
        qint64 remaining() const { return fire ? due - m_clock.m_elapsed : -1; }

        qint64 due = 0;
        std::function<void()> fire;

    private:
        ConnectTestClock& m_clock;
    };

    QDateTime now() const { return m_start.addMSecs(m_elapsed); }

    std::unique_ptr<KitTimer> make() {
        auto timer = std::make_unique<Timer>(*this);
        m_timers.push_back(timer.get());
        return timer;
    }
    // The timers in the order they were made.
    Timer& timer(size_t index) { return *m_timers.at(index); }

    // Moves time on, firing each timer that comes due at its own moment, earliest first.
    void advance(qint64 ms) {
        const qint64 end = m_elapsed + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* timer : m_timers)
                if (timer->fire && timer->due <= end && (!next || timer->due < next->due))
                    next = timer;
            if (!next)
                break;
            m_elapsed = std::max(m_elapsed, next->due);
            auto fire = std::move(next->fire);
            next->fire = nullptr;
            fire();
        }
        m_elapsed = end;
    }

private:
    QDateTime m_start = QDateTime(QDate(2026, 3, 14), QTime(12, 0));
    qint64 m_elapsed = 0;
    std::vector<Timer*> m_timers;
};

} // namespace parvolan::test
