/*
 * Runs one worker thread that takes units from a bounded queue, decodes and turns them, and posts
 * the results to the thread that made the queue. Pushing and closing reach the worker through
 * shared state under one lock. The worker holds copies of the callbacks, not the queue object.
 */
#include "host/screen/decode_queue.h"

#include "host/screen/h264_decoder.h"

#include <QTransform>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <tuple>

namespace parvolan::screen {

struct DecodeQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    // Each unit with the quarter turns its picture is given.
    std::deque<std::pair<QByteArray, int>> waiting;
    bool closing = false;
    int limit = kLimit;
};

DecodeQueue::DecodeQueue(Listener listener, int limit, Decode decode)
    : m_state(std::make_shared<State>()), m_listener(std::move(listener)), m_context(std::make_unique<QObject>()) {
    // At least 1, since with 0 every push would overflow.
    m_state->limit = std::max(1, limit);
    QObject* const context = m_context.get();
    auto picture = m_listener.picture;
    auto failed = m_listener.failed;
    m_worker = std::thread([state = m_state, context, picture, failed, decode] {
        H264Decoder decoder;
        for (;;) {
            QByteArray unit;
            int turns = 0;
            {
                std::unique_lock<std::mutex> held(state->lock);
                state->wake.wait(held, [&] { return state->closing || !state->waiting.empty(); });
                // Closing wins over waiting units, which are then discarded undecoded.
                if (state->closing)
                    return;
                std::tie(unit, turns) = std::move(state->waiting.front());
                state->waiting.pop_front();
            }
            // Runs with the lock released, so a push does not wait for a decode.
            Decoded result = decode ? decode(unit) : Decoded(decoder.decode(unit), decoder.error());
            // Only the low two bits count: 5 turns rotate by 90 degrees, -1 by 270.
            if (result.picture && (turns & 3) != 0)
                result.picture = result.picture->transformed(QTransform().rotate(90.0 * (turns & 3)));
            if (result.error && failed)
                QMetaObject::invokeMethod(context, [failed, why = std::move(*result.error)] { failed(why); });
            if (result.picture && picture)
                QMetaObject::invokeMethod(context, [picture, shown = std::move(*result.picture)] { picture(shown); });
        }
    });
}

DecodeQueue::~DecodeQueue() {
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->closing = true;
    }
    m_state->wake.notify_all();
    // Waits out a unit still being decoded; the context the worker posts to must outlive it.
    m_worker.join();
}

void DecodeQueue::push(const QByteArray& unit, int turns) {
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        // The new unit is lost too: with a limit of 8, a ninth clears the eight waiting and is not
        // queued itself.
        if (qsizetype(m_state->waiting.size()) >= m_state->limit) {
            m_state->waiting.clear();
            overflowed = true;
        } else {
            m_state->waiting.emplace_back(unit, turns);
        }
    }
    // Told on the pushing thread once the lock is released, so the callback may itself push.
    if (overflowed) {
        if (m_listener.dropped)
            m_listener.dropped();
        return;
    }
    m_state->wake.notify_one();
}

} // namespace parvolan::screen
