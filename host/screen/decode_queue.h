#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace parvolan::screen {

// Received units decoded off the interface thread, at most `limit` waiting: a sender faster than
// the decoder cannot grow the queue. On overflow every waiting unit is dropped (the ones after
// them refer to them) and `dropped` is told, so the watcher asks for a key picture.
class DecodeQueue {
public:
    static constexpr int kLimit = 8;

    struct Listener {
        // Both on the thread that made the queue.
        std::function<void(const QImage&)> picture;
        std::function<void()> dropped;
    };

    // Decodes one unit on the worker; empty: H.264 (tests hold the worker with their own).
    using Decode = std::function<std::optional<QImage>(const QByteArray&)>;

    explicit DecodeQueue(Listener listener, int limit = kLimit, Decode decode = {});
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    void push(const QByteArray& unit);

private:
    struct State;
    std::shared_ptr<State> m_state;
    Listener m_listener;
    // Pictures come back here; gone with the queue, so none arrives after it.
    std::unique_ptr<QObject> m_context;
    std::thread m_worker;
};

} // namespace parvolan::screen
