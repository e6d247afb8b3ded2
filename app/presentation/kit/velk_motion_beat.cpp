/*
 * Drives animation steps from one shared timer that runs only while it has riders. A running loop
 * joins the beat, adds up the seconds each beat brings and emits a step when the shared count
 * divides by its interval. Joins and leaves must balance, which the loop's running flag ensures.
 */
#include "app/presentation/kit/velk_motion_beat.h"

#include <QCoreApplication>

#include <algorithm>

namespace parvolan {

VelkMotionBeat::VelkMotionBeat(QObject* parent) : QObject(parent) {
    m_timer.setInterval(kIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { strike(static_cast<double>(m_since.restart()) / 1000.0); });
}

VelkMotionBeat* VelkMotionBeat::shared() {
    static QPointer<VelkMotionBeat> beat;
    // The weak pointer turns null when the application deletes the beat, so a later call makes a
    // new one.
    if (!beat)
        beat = new VelkMotionBeat(QCoreApplication::instance());
    return beat;
}

void VelkMotionBeat::strike(double seconds) {
    // Counted before the signal, because loops read the count while handling it.
    ++m_count;
    emit beat(seconds);
}

void VelkMotionBeat::join() {
    if (m_riders++ > 0)
        return;
    // Restarted with the first rider, so the idle time before it is not reported as part of a
    // beat.
    m_since.start();
    m_timer.start();
}

void VelkMotionBeat::leave() {
    // A view torn down while riding may leave after the others; never below none.
    if (m_riders == 0 || --m_riders > 0)
        return;
    m_timer.stop();
}

VelkBeatLoop::VelkBeatLoop(QObject* parent) : QObject(parent) {}

VelkBeatLoop::~VelkBeatLoop() {
    if (m_running && m_beat)
        m_beat->leave();
}

void VelkBeatLoop::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    if (running) {
        if (!m_beat)
            m_beat = VelkMotionBeat::shared();
        m_seconds = 0;
        m_riding = connect(m_beat, &VelkMotionBeat::beat, this, &VelkBeatLoop::onBeat);
        m_beat->join();
    } else {
        disconnect(m_riding);
        if (m_beat)
            m_beat->leave();
    }
    emit runningChanged();
}

void VelkBeatLoop::setEvery(int every) {
    every = std::max(1, every);
    if (m_every == every)
        return;
    m_every = every;
    emit everyChanged();
}

void VelkBeatLoop::onBeat(double seconds) {
    // Skipped beats still add their time: with every at 3, steps come at counts 3, 6 and 9, each
    // carrying about 0.12 seconds.
    m_seconds += seconds;
    if (!m_beat || m_beat->count() % static_cast<quint64>(m_every) != 0)
        return;
    const double since = m_seconds;
    m_seconds = 0;
    emit stepped(since);
}

} // namespace parvolan
