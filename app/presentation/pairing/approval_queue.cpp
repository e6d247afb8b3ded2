/*
 * Questions wait on a chain of completers held in a shared State: takeTurn gives each one its
 * predecessor's completer and leaves its own as the new tail. The header's run awaits the first,
 * then ready, then asks, then settle, and finally completes its own so the next can start.
 * Coroutines hold State by shared pointer, so they can finish after the queue is destroyed.
 */
#include "app/presentation/pairing/approval_queue.h"

namespace parvolan {

ApprovalQueue::ApprovalQueue(Environment environment)
    : m_state(std::make_shared<State>()) {
    if (!environment.clock)
        environment.clock = std::make_shared<SystemApprovalClock>();
    m_state->environment = std::move(environment);
    // The first question has no predecessor, so the tail starts completed; otherwise it would wait
    // forever.
    m_state->tail.complete();
}

ApprovalQueue::~ApprovalQueue() {
    dispose();
}

ApprovalQueue::Turn ApprovalQueue::takeTurn(State& state) {
    Turn turn{state.tail, toolkit::Completer<void>()};
    state.tail = turn.mine;
    return turn;
}

bool ApprovalQueue::canAsk() const {
    switch (m_state->presence()) {
    case AppPresence::unknown:
    case AppPresence::front:
        return true;
    case AppPresence::away:
        return false;
    case AppPresence::background:
        m_state->attention();
        return true;
    }
    return true;
}

void ApprovalQueue::presenceChanged() {
    if (m_state->presence() == AppPresence::away || !m_state->resume)
        return;
    // Cleared before completing, so a waiter that loops in ready and parks again stores a fresh
    // `resume` that nothing here wipes.
    toolkit::Completer<bool> waiter = *m_state->resume;
    m_state->resume.reset();
    waiter.complete(true);
}

void ApprovalQueue::dispose() {
    if (!m_state->mounted)
        return;
    m_state->mounted = false;
    if (m_state->resume) {
        toolkit::Completer<bool> waiter = *m_state->resume;
        m_state->resume.reset();
        waiter.complete(false);
    }
}

bool ApprovalQueue::mounted() const {
    return m_state->mounted;
}

ApprovalClock& ApprovalQueue::clock() const {
    return *m_state->environment.clock;
}

Task<bool> ApprovalQueue::ready(std::shared_ptr<State> state, QDateTime deadline) {
    while (state->mounted) {
        const AppPresence presence = state->presence();
        if (presence == AppPresence::unknown || presence == AppPresence::front)
            break;
        if (presence == AppPresence::background) {
            // Shown at once while the window asks for the user's attention.
            state->attention();
            break;
        }
        if (state->now() >= deadline)
            co_return false;
        if (!state->resume)
            state->resume = toolkit::Completer<bool>();
        toolkit::Completer<bool> waiter = *state->resume;
        const ApprovalClock::Alarm alarm =
            state->environment.clock->at(deadline, [waiter]() mutable { waiter.complete(false); });
        const bool back = co_await waiter;
        // After the alarm fires, `resume` still holds this finished waiter; the id check leaves a
        // newer one alone.
        if (state->resume && state->resume->id() == waiter.id())
            state->resume.reset();
        if (!back)
            co_return false;
    }
    co_return state->mounted && state->now() < deadline;
}

Task<void> ApprovalQueue::settle(std::shared_ptr<State> state) {
    if (!state->environment.settled)
        co_return;
    // The local copy keeps the callable and its captures alive until the awaited task ends.
    const auto settled = state->environment.settled;
    co_await settled();
}

} // namespace parvolan
