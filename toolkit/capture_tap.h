#pragma once

#include "toolkit/listener_table.h"

#include <QByteArray>
#include <QString>

#include <utility>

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
    using Listener = ListenerTable<const QString&, int, const QByteArray&>::Listener;

    void publish(const QString& source, int channels, const QByteArray& samples) const {
        m_listeners.tell(0, source, channels, samples);
    }

    // A token for `unlisten`, never 0.
    int listen(Listener listener) { return m_listeners.listen(std::move(listener)); }

    // Once this returns, the listener is not called again except by a publish already under way.
    void unlisten(int token) { m_listeners.unlisten(token); }

private:
    ListenerTable<const QString&, int, const QByteArray&> m_listeners;
};

} // namespace parvolan::toolkit
