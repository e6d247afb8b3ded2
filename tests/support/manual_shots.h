/*
 * Keeps a simulated millisecond clock and a table of pending waits keyed by id. The starter adds a
 * wait and returns a handle; advance runs what is due, and destroying the handle earlier removes
 * its wait. Starter and handles point back here, so this object must outlive them.
 */
#pragma once

#include "app/services/peer/features/sound/bonded/bonded_channel.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace parvolan::test {

// Single-shot waits that run only when the test moves time, in the order they fall due.
class ManualShots {
public:
    OneShotStarter starter() {
        return [this](std::chrono::milliseconds wait, std::function<void()> action) -> std::unique_ptr<OneShot> {
            const int id = m_nextId++;
            m_waits.emplace(id, Wait{m_now + wait.count(), std::move(action)});
            return std::make_unique<Handle>(this, id);
        };
    }
    void advance(std::chrono::milliseconds by) {
        const qint64 until = m_now + by.count();
        for (;;) {
            auto due = m_waits.end();
            for (auto it = m_waits.begin(); it != m_waits.end(); ++it) {
                // The strict comparison lets the lower id win a tie, so waits due together run in
                // starting order.
                if (it->second.at <= until && (due == m_waits.end() || it->second.at < due->second.at))
                    due = it;
            }
            if (due == m_waits.end())
                break;
            // Time stops at each due moment: in advance(100ms) from 0, a wait due at 30 that
            // starts one of 50 makes it due at 80, still within this call.
            m_now = due->second.at;
            const std::function<void()> action = std::move(due->second.action);
            // Erased before it runs, since the action may start waits or drop its own handle,
            // whose erase then finds nothing.
            m_waits.erase(due);
            action();
        }
        m_now = until;
    }
    int running() const { return int(m_waits.size()); }

private:
    struct Wait {
        qint64 at;
        std::function<void()> action;
    };
    struct Handle : OneShot {
        Handle(ManualShots* shots, int id) : shots(shots), id(id) {}
        ~Handle() override { shots->m_waits.erase(id); }
        ManualShots* shots;
        int id;
    };
    qint64 m_now = 0;
    int m_nextId = 0;
    std::map<int, Wait> m_waits;
};

} // namespace parvolan::test
