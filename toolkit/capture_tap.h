#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace parvolan::toolkit {

// The host's captured sound as it leaves the capture thread, for a library part that must not wait
// for the main event loop (the sound sent to other devices over their links). Each listener is
// called on the capture thread with every batch: "mic" or "system", the channel count and the
// batch's signed 16-bit interleaved samples at 48 kHz. A listener does its own work elsewhere and
// returns at once. Kept to one header without meta-objects for the same reason as the texture
// registry: the host and the library each carry a copy of this code and share the one tap the host
// made and handed over with the engine.
class CaptureTap {
public:
    using Listener = std::function<void(const QString& source, int channels, const QByteArray& samples)>;

    void publish(const QString& source, int channels, const QByteArray& samples) const {
        std::vector<Listener> told;
        {
            const std::lock_guard lock(m_mutex);
            told.reserve(m_listeners.size());
            for (const auto& [token, listener] : m_listeners)
                told.push_back(listener);
        }
        for (const Listener& listener : told)
            listener(source, channels, samples);
    }

    // A token for `unlisten`, never 0.
    int listen(Listener listener) {
        const std::lock_guard lock(m_mutex);
        const int token = ++m_tokens;
        m_listeners.emplace(token, std::move(listener));
        return token;
    }

    // Once this returns, the listener is not called again except by a publish already under way.
    void unlisten(int token) {
        const std::lock_guard lock(m_mutex);
        m_listeners.erase(token);
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, Listener> m_listeners;
    int m_tokens = 0;
};

} // namespace parvolan::toolkit
