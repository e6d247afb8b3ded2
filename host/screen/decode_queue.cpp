#include "host/screen/decode_queue.h"

#include "host/screen/h264_decoder.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace parvolan::screen {

struct DecodeQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QByteArray> waiting;
    bool closing = false;
    int limit = kLimit;
};

DecodeQueue::DecodeQueue(Listener listener, int limit, Decode decode)
    : m_state(std::make_shared<State>()), m_listener(std::move(listener)), m_context(std::make_unique<QObject>()) {
    m_state->limit = std::max(1, limit);
    QObject* const context = m_context.get();
    auto picture = m_listener.picture;
    m_worker = std::thread([state = m_state, context, picture, decode] {
        H264Decoder decoder;
        for (;;) {
            QByteArray unit;
            {
                std::unique_lock<std::mutex> held(state->lock);
                state->wake.wait(held, [&] { return state->closing || !state->waiting.empty(); });
                if (state->closing)
                    return;
                unit = std::move(state->waiting.front());
                state->waiting.pop_front();
            }
            auto image = decode ? decode(unit) : decoder.decode(unit);
            if (image && picture)
                QMetaObject::invokeMethod(context, [picture, shown = std::move(*image)] { picture(shown); });
        }
    });
}

DecodeQueue::~DecodeQueue() {
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->closing = true;
    }
    m_state->wake.notify_all();
    m_worker.join();
}

void DecodeQueue::push(const QByteArray& unit) {
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        if (qsizetype(m_state->waiting.size()) >= m_state->limit) {
            m_state->waiting.clear();
            overflowed = true;
        } else {
            m_state->waiting.push_back(unit);
        }
    }
    if (overflowed) {
        if (m_listener.dropped)
            m_listener.dropped();
        return;
    }
    m_state->wake.notify_one();
}

} // namespace parvolan::screen
