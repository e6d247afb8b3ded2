#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>

namespace parvolan {

// Spreads the decoding of thumbnails that come back into view (a page or tab shown again) over
// frames: a few tickets are let go per frame, in the order they were queued, and another frame
// is asked for while tickets wait. A full queue takes no ticket: that thumbnail shows at once.
class RestoreQueue {
public:
    static constexpr int kPerFrame = 4;
    static constexpr int kLimit = 256;

    // `requestFrame` asks for one call of frame() at the next frame; `cancelFrame` takes that
    // back.
    RestoreQueue(std::function<void()> requestFrame, std::function<void()> cancelFrame);

    // A ticket, or 0 when the queue is full. `release` runs when the ticket's turn comes.
    quint64 enqueue(std::function<void()> release);
    // Idempotent; a released or unknown ticket is ignored.
    void cancel(quint64 ticket);
    // One frame: lets go of the oldest tickets, at most kPerFrame.
    void frame();

    int waiting() const { return int(m_tickets.size()); }

private:
    struct Ticket {
        quint64 id;
        std::function<void()> release;
    };
    std::function<void()> m_requestFrame;
    std::function<void()> m_cancelFrame;
    std::deque<Ticket> m_tickets;
    quint64 m_next = 0;
    bool m_frameAsked = false;
};

} // namespace parvolan
