/*
 * Queues release callbacks and runs them a few per frame, keeping at most one frame request open
 * at a time. Ten waiting tickets go out as 4, 4 and 2.
 */
#include "app/presentation/thumbs/restore_queue.h"

#include <algorithm>

namespace parvolan {

RestoreQueue::RestoreQueue(std::function<void()> requestFrame, std::function<void()> cancelFrame)
    : m_requestFrame(std::move(requestFrame))
    , m_cancelFrame(std::move(cancelFrame)) {}

quint64 RestoreQueue::enqueue(std::function<void()> release) {
    if (int(m_tickets.size()) >= kLimit)
        return 0;
    // Counts up before use, so the first id is 1 and 0 stays free to mean a full queue.
    const quint64 id = ++m_next;
    m_tickets.push_back({id, std::move(release)});
    if (!m_frameAsked) {
        m_frameAsked = true;
        m_requestFrame();
    }
    return id;
}

void RestoreQueue::cancel(quint64 ticket) {
    const auto found = std::find_if(m_tickets.begin(), m_tickets.end(), [ticket](const Ticket& t) { return t.id == ticket; });
    if (found == m_tickets.end())
        return;
    m_tickets.erase(found);
    // The last waiting ticket is gone, so the frame asked for has nothing left to do.
    if (m_tickets.empty() && m_frameAsked) {
        m_frameAsked = false;
        m_cancelFrame();
    }
}

void RestoreQueue::frame() {
    m_frameAsked = false;
    // Taken out before any runs: a release may queue or cancel tickets.
    std::deque<Ticket> due;
    for (int i = 0; i < kPerFrame && !m_tickets.empty(); ++i) {
        due.push_back(std::move(m_tickets.front()));
        m_tickets.pop_front();
    }
    // Asked before the releases run, so a ticket queued by one of them finds the request open and
    // does not make a second.
    if (!m_tickets.empty()) {
        m_frameAsked = true;
        m_requestFrame();
    }
    for (Ticket& ticket : due)
        ticket.release();
}

} // namespace parvolan
