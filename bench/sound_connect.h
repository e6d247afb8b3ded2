// The sound benchmarks connect as the program does, on their own event loop, and measure only
// once the server has answered.
#pragma once

#include "host/audio/sound_server.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <optional>

namespace parvolan::bench {

inline bool connectSound(sound::SoundServer& server) {
    std::optional<bool> connected;
    server.whenConnected([&connected](bool ok) { connected = ok; });
    while (!connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *connected;
}

} // namespace parvolan::bench
