#pragma once

#include "app/services/sound_sharing/audio_clock.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace parvolan {

// One step of the tick with the name its failure is logged under.
struct NamedStep {
    QString name;
    std::function<void()> run;
};

// What the engine does on its clock. Every hook may be empty.
struct SoundTickSteps {
    // Mixes the frame that starts at the given time (microseconds of the audio clock).
    std::function<void(std::int64_t frameTimeUs)> frame;
    // Every local output and play-in, then the own copy's play-in: each takes what is due.
    // A step named "<id>" runs as "feed <id>".
    std::function<std::vector<NamedStep>()> feeds;
    // The half-second control steps, in this order.
    std::function<void()> adaptMargin;
    std::function<void()> sayNeeds;
    std::function<void()> sayHeard;
    std::function<void()> syncSteps;
    std::function<void()> relax;
    std::function<void()> ownSync;
    // Publishes the meters, about 14 times a second.
    std::function<void()> meters;
};

// The sound engine's clock: every 5 ms it mixes the 10 ms frames that are due (at most six, so
// a stalled event loop drops its backlog instead of mixing a burst the players cannot take),
// feeds the players, and now and then runs the slower steps. A failing step is logged and
// skipped, so one bad stream never stops the sound of the others.
class SoundTick : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>;

    static constexpr int kTickMs = 5;
    static constexpr std::int64_t kFrameUs = 10'000;
    static constexpr int kMaxFramesPerTick = 6;
    static constexpr std::int64_t kHousekeepingUs = 500'000;
    static constexpr std::int64_t kMetersUs = 70'000;

    explicit SoundTick(SoundTickSteps steps, Clock now = &AudioClock::now, QObject* parent = nullptr);

    // Starts the timer unless it runs; its first tick mixes a frame at once.
    void startTicking();
    // One tick, as the timer runs it: tests drive the clock by hand.
    void debugTick();
    // Stops the timer and forgets the frame time: the next start begins afresh.
    void stop();
    bool isTicking() const { return m_timer.isActive(); }
    std::optional<std::int64_t> nextFrameTime() const { return m_nextFrame; }

    // Runs `step`; answers false when it failed, which is logged once until the step works again.
    bool guard(const QString& name, const std::function<void()>& step);

private:
    SoundTickSteps m_steps;
    Clock m_now;
    QTimer m_timer;
    std::optional<std::int64_t> m_nextFrame;
    std::int64_t m_lastHousekeeping = 0;
    std::int64_t m_lastMeters = 0;
    QSet<QString> m_failing;
};

} // namespace parvolan
