#pragma once

#include "app/core/async/task.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace parvolan {

class AudioIO;

// One host player the engine feeds. It estimates when the last frame written will have played,
// so the playout in front of it knows how far ahead the player already is; a player the host
// has lost (a negative queue) takes nothing more.
class PlayerPipe {
public:
    using Clock = std::function<std::int64_t()>;

    PlayerPipe(AudioIO& io, QString id, int channels, std::int64_t latencyUs, Clock clock);

    // Writes without waiting; the answer corrects the estimate when it comes.
    void write(std::span<const std::int16_t> samples);

    const QString& id() const { return m_id; }
    int channels() const { return m_channels; }
    std::int64_t latencyUs() const { return m_latencyUs; }
    std::int64_t writtenUntil() const { return m_state->writtenUntil; }
    bool broken() const { return m_state->broken; }
    std::int64_t total() const { return m_state->total; }

private:
    // The answers of writes arrive after the pipe may be gone.
    struct State {
        std::int64_t writtenUntil = 0;
        std::int64_t inFlight = 0;
        std::int64_t total = 0;
        bool broken = false;
    };

    static Task<void> writeCounted(QPointer<AudioIO> io, QString id, std::vector<std::int16_t> samples,
                                   std::int64_t frames, Clock clock, std::shared_ptr<State> state);

    AudioIO* m_io;
    QString m_id;
    int m_channels;
    std::int64_t m_latencyUs;
    Clock m_clock;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace parvolan
