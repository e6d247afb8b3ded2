/*
 * Lets tests run timers without waiting. The caller owns each timer and the clock keeps a bare
 * pointer to it, which the timer's destructor removes, so the clock must outlive its timers. A
 * timer is pending just while it holds a callback.
 */
#pragma once

#include "app/presentation/kit/kit_timer.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace parvolan::test {

// One hand-moved time for several kit timers and a clock: `advance` fires, in time order,
// whatever comes due on the way.
class ManualClock {
public:
    class Timer final : public KitTimer {
    public:
        explicit Timer(ManualClock& clock) : m_clock(clock) {}
        ~Timer() override { std::erase(m_clock.m_timers, this); }
        void start(int ms, std::function<void()> fire) override {
            m_due = m_clock.m_now + ms;
            m_fire = std::move(fire);
        }
        void stop() override { m_fire = nullptr; }
        bool pending() const { return bool(m_fire); }

    private:
        friend class ManualClock;
        ManualClock& m_clock;
        qint64 m_due = 0;
        std::function<void()> m_fire;
    };

    std::unique_ptr<KitTimer> timer() {
        auto made = std::make_unique<Timer>(*this);
        m_timers.push_back(made.get());
        return made;
    }
    qint64 now() const { return m_now; }

    void advance(qint64 ms) {
        const qint64 end = m_now + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* timer : m_timers)
                if (timer->m_fire && timer->m_due <= end && (!next || timer->m_due < next->m_due))
                    next = timer;
            if (!next)
                break;
            // The callback sees the time it was due, so a timer it starts counts from there.
            // Restarted every 400 ms, one fires twice within `advance(1000)`.
            m_now = next->m_due;
            // Taken out first, because the callback may start this same timer again or destroy it.
            auto fire = std::move(next->m_fire);
            next->m_fire = nullptr;
            fire();
        }
        m_now = end;
    }

private:
    qint64 m_now = 1'000'000;
    std::vector<Timer*> m_timers;
};

} // namespace parvolan::test
