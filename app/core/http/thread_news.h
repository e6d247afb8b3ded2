#pragma once

// What a thread moving a body tells the coroutine that waits for it on the calling thread: a
// running count of bytes and, last, how it ended. Every report is posted to the calling thread in
// order; the waiter waits for the end whatever happens, so this outlives every report.

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "toolkit/completer.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace parvolan::http {

template <typename End> class ThreadNews {
public:
    // For the thread, callable from it.
    std::function<void(qint64 bytes)> counter() {
        return [this](qint64 bytes) {
            QMetaObject::invokeMethod(
                &m_relay,
                [this, bytes] {
                    m_count += bytes;
                    wake();
                },
                Qt::QueuedConnection);
        };
    }
    std::function<void(End end)> ender() {
        return [this](End end) {
            QMetaObject::invokeMethod(
                &m_relay,
                [this, end = std::move(end)]() mutable {
                    m_end = std::move(end);
                    wake();
                },
                Qt::QueuedConnection);
        };
    }

    qint64 count() const { return m_count; }
    const std::optional<End>& end() const { return m_end; }

    // Waits for the next report, or `tick`: false when the tick came first.
    Task<bool> next(std::chrono::milliseconds tick) {
        const toolkit::Completer<bool> woke = m_woke;
        const bool heard = co_await withDeadline(woke, tick, false);
        if (!heard && !m_end)
            m_woke = toolkit::Completer<bool>(); // the deadline completed this one itself
        co_return heard || m_end.has_value();
    }

private:
    void wake() {
        toolkit::Completer<bool> woke = std::exchange(m_woke, toolkit::Completer<bool>());
        woke.complete(true);
    }

    QObject m_relay;
    qint64 m_count = 0;
    std::optional<End> m_end;
    toolkit::Completer<bool> m_woke;
};

} // namespace parvolan::http
