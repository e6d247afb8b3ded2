/*
 * Drives the sound engine from a timer: each tick mixes the frames that are due, then runs the
 * feeds, then the slower control steps and the meters when their intervals have passed. Frame
 * times advance in fixed steps from the first tick, so timer jitter does not shift them. Each hook
 * runs through guard, which keeps an exception from reaching the steps after it.
 */
#include "app/services/sound_mixing/sound_tick.h"

#include "app/core/log/logging_service.h"

#include <algorithm>

namespace parvolan {

SoundTick::SoundTick(SoundTickSteps steps, Clock now, QObject* parent)
    : QObject(parent), m_steps(std::move(steps)), m_now(std::move(now)) {
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SoundTick::debugTick);
}

void SoundTick::startTicking() {
    if (!m_timer.isActive())
        m_timer.start();
}

void SoundTick::stop() {
    m_timer.stop();
    m_nextFrame.reset();
}

void SoundTick::debugTick() {
    const std::int64_t now = m_now();
    std::int64_t next = m_nextFrame.value_or(now);
    for (int mixed = 0; next <= now && mixed < kMaxFramesPerTick; ++mixed) {
        if (m_steps.frame)
            guard(QStringLiteral("mix"), [this, next] { m_steps.frame(next); });
        next += kFrameUs;
    }
    // After a 100 ms stall six frames are mixed, from now - 100 ms to now - 50 ms. The next would
    // be now - 40 ms; raising it to now drops four frames and leaves the one at now for the next
    // tick.
    m_nextFrame = std::max(next, now);

    if (m_steps.feeds) {
        std::vector<NamedStep> feeds;
        guard(QStringLiteral("feeds"), [this, &feeds] { feeds = m_steps.feeds(); });
        for (const NamedStep& feed : feeds)
            if (feed.run)
                guard(QStringLiteral("feed ") + feed.name, feed.run);
    }

    if (now - m_lastHousekeeping > kHousekeepingUs) {
        m_lastHousekeeping = now;
        // Pointers to the hooks avoid copying them, and the order of the table is the order they
        // run in.
        const std::pair<const char*, const std::function<void()>*> steps[] = {
            {"margin", &m_steps.adaptMargin}, {"needs", &m_steps.sayNeeds}, {"heard", &m_steps.sayHeard},
            {"steps", &m_steps.syncSteps},    {"relax", &m_steps.relax},    {"own", &m_steps.ownSync},
        };
        for (const auto& [name, step] : steps)
            if (*step)
                guard(QString::fromLatin1(name), *step);
    }

    if (now - m_lastMeters > kMetersUs) {
        m_lastMeters = now;
        if (m_steps.meters)
            guard(QStringLiteral("meters"), m_steps.meters);
    }
}

bool SoundTick::guard(const QString& name, const std::function<void()>& step) {
    try {
        step();
        // Success forgets the failure, so a later one is logged again.
        m_failing.remove(name);
        return true;
    } catch (const std::exception& e) {
        // A step that keeps failing would otherwise write a line 100 times a second.
        if (!m_failing.contains(name))
            LoggingService::warning(QStringLiteral("Sound step %1 failed").arg(name), QStringLiteral("SoundTick"), e);
    } catch (...) {
        if (!m_failing.contains(name))
            LoggingService::warning(QStringLiteral("Sound step %1 failed").arg(name), QStringLiteral("SoundTick"),
                                    QStringLiteral("unknown error"));
    }
    m_failing.insert(name);
    return false;
}

} // namespace parvolan
