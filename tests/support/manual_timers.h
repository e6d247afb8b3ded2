/*
 * Keeps a simulated clock and a list of entries, each shared with the alarm that started it.
 * Starting an alarm adds an entry and advance fires it; the done flag, set by firing or by
 * destroying the alarm, stops any later ring. No alarm may be started once this object is gone.
 */
#pragma once

#include "app/core/async/deadline.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace parvolan::test {

// Alarms that ring only when the test moves time on; a dropped alarm never rings.
class ManualTimers {
public:
    DeadlineTimers timers() {
        return [this] { return std::make_unique<Alarm>(*this); };
    }
    // Moves time on by `by`, ringing every alarm that came due, in order.
    void advance(std::chrono::milliseconds by) {
        // The clock jumps to the end before anything rings: in advance(100ms) from 0, an alarm due
        // at 30 whose callback starts one of 50 makes it due at 150, left for a later call.
        m_now += by;
        for (bool rang = true; rang;) {
            rang = false;
            for (const std::shared_ptr<Entry>& entry : m_entries)
                if (!entry->done && entry->at <= m_now && entry->fire) {
                    entry->done = true;
                    rang = true;
                    entry->fire();
                    // The callback may have grown the list and invalidated the iterators, so the
                    // scan restarts from the front.
                    break;
                }
        }
        std::erase_if(m_entries, [](const std::shared_ptr<Entry>& entry) { return entry->done; });
    }
    int pending() const {
        // Dropped alarms stay listed until the next advance, so done entries are not counted.
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& entry) { return !entry->done; }));
    }

private:
    struct Entry {
        std::chrono::milliseconds at{};
        std::function<void()> fire;
        bool done = false;
    };
    class Alarm final : public DeadlineTimer {
    public:
        explicit Alarm(ManualTimers& owner) : m_owner(owner) {}
        ~Alarm() override {
            if (m_entry)
                m_entry->done = true;
        }
        void start(std::chrono::milliseconds after, std::function<void()> fire) override {
            m_entry = std::make_shared<Entry>(Entry{m_owner.m_now + after, std::move(fire)});
            m_owner.m_entries.push_back(m_entry);
        }

    private:
        ManualTimers& m_owner;
        std::shared_ptr<Entry> m_entry;
    };

    std::chrono::milliseconds m_now{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace parvolan::test
