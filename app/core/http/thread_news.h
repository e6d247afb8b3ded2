#pragma once

// What a thread moving a body tells the coroutine that waits for it on the calling thread: a
// running count of bytes and, last, how it ended. Every report is posted to the calling thread in
// order. A waiter that goes before the end (its frame destroyed) cuts the link first: the thread,
// which may go on for a while, then posts nothing more, and what it posted before is dropped with
// the relay.

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "toolkit/completer.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parvolan::http {

template <typename End> class ThreadNews {
public:
    ThreadNews() { m_link->relay = &m_relay; }
    ~ThreadNews() {
        const std::lock_guard<std::mutex> held(m_link->lock);
        m_link->relay = nullptr;
    }
    ThreadNews(const ThreadNews&) = delete;
    ThreadNews& operator=(const ThreadNews&) = delete;

    // For the thread, callable from it, also after this went.
    std::function<void(qint64 bytes)> counter() {
        return [link = m_link, this](qint64 bytes) {
            link->post([this, bytes] {
                m_count += bytes;
                wake();
            });
        };
    }
    std::function<void(End end)> ender() {
        return [link = m_link, this](End end) {
            link->post([this, end = std::move(end)]() mutable {
                m_end = std::move(end);
                wake();
            });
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
    struct Link {
        std::mutex lock;
        QObject* relay = nullptr; // cleared when the waiter goes
        template <typename Call> void post(Call call) {
            const std::lock_guard<std::mutex> held(lock);
            if (relay)
                QMetaObject::invokeMethod(relay, std::move(call), Qt::QueuedConnection);
        }
    };

    void wake() {
        toolkit::Completer<bool> woke = std::exchange(m_woke, toolkit::Completer<bool>());
        woke.complete(true);
    }

    QObject m_relay;
    const std::shared_ptr<Link> m_link = std::make_shared<Link>();
    qint64 m_count = 0;
    std::optional<End> m_end;
    toolkit::Completer<bool> m_woke;
};

} // namespace parvolan::http
