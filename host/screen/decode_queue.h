#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace parvolan::screen {

// What one unit gave: a picture, why it failed, both (a damaged picture), or neither.
struct Decoded {
    Decoded(std::optional<QImage> picture = std::nullopt, std::optional<QString> error = std::nullopt)
        : picture(std::move(picture)), error(std::move(error)) {}
    std::optional<QImage> picture;
    std::optional<QString> error;
};

// Received units decoded off the interface thread, at most `limit` waiting: a sender faster than
// the decoder cannot grow the queue. On overflow every waiting unit is dropped (the ones after
// them refer to them) and `dropped` is told, so the watcher asks for a key picture; so is a unit
// that fails to decode (`failed`).
class DecodeQueue {
public:
    static constexpr int kLimit = 8;

    struct Listener {
        // All on the thread that made the queue.
        std::function<void(const QImage&)> picture;
        std::function<void()> dropped;
        // The decoder's own words: "decode <status>", "decoder <status>".
        std::function<void(const QString&)> failed;
    };

    // Decodes one unit on the worker; empty: H.264 (tests hold the worker with their own).
    using Decode = std::function<Decoded(const QByteArray&)>;

    explicit DecodeQueue(Listener listener, int limit = kLimit, Decode decode = {});
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    // `turns`: clockwise quarter turns the decoded picture is given, on the worker, before it
    // is told.
    void push(const QByteArray& unit, int turns = 0);

private:
    struct State;
    std::shared_ptr<State> m_state;
    Listener m_listener;
    // Pictures come back here; gone with the queue, so none arrives after it.
    std::unique_ptr<QObject> m_context;
    std::thread m_worker;
};

} // namespace parvolan::screen
