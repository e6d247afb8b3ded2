/*
 * Keeps a time that a test sets and a list of one-shot alarms tied to it. `at` hands the caller
 * the alarm and keeps just a weak pointer, so an alarm that nobody holds any more is skipped.
 * `advance` moves the time, then runs what is due, earliest first.
 */
#pragma once

#include "app/presentation/pairing/approval_clock.h"

#include <QList>

#include <functional>
#include <memory>

namespace parvolan::test {

// The questions' clock moved by hand: `advance` fires the alarms that have come due, in order.
class ManualApprovalClock final : public ApprovalClock {
public:
    explicit ManualApprovalClock(QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(9, 0)))
        : m_now(std::move(start)) {}

    QDateTime now() const override { return m_now; }
    Alarm at(const QDateTime& when, std::function<void()> fire) override {
        auto alarm = std::make_shared<Entry>(Entry{when, std::move(fire)});
        m_alarms.append(alarm);
        return alarm;
    }
    void advance(qint64 ms) {
        // The whole step is taken first, so a callback reads the end time from now(), even if its
        // alarm was due earlier.
        m_now = m_now.addMSecs(ms);
        for (;;) {
            std::shared_ptr<Entry> due;
            for (const std::weak_ptr<Entry>& weak : std::as_const(m_alarms)) {
                const std::shared_ptr<Entry> alarm = weak.lock();
                if (alarm && alarm->fire && alarm->when <= m_now && (!due || alarm->when < due->when))
                    due = alarm;
            }
            if (!due)
                break;
            const std::function<void()> fire = std::move(due->fire);
            // Emptied before the call, so the alarm fires once even if its callback calls advance
            // again.
            due->fire = nullptr;
            fire();
        }
    }

private:
    struct Entry {
        QDateTime when;
        std::function<void()> fire;
    };
    QDateTime m_now;
    QList<std::weak_ptr<Entry>> m_alarms;
};

} // namespace parvolan::test
