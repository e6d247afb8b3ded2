/*
 * Eases a level and a presence towards their targets, frame by frame. Changes to active, allowed
 * or the application's state go through `sync`, which starts the clock or blanks it at once.
 * `advance` does the easing and stops the clock itself when a fade out is finished, so `running`
 * tells the caller whether frames are still needed.
 */
#include "app/presentation/live/velk_sound_clock.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// An inactive application still counts as showing, so losing focus alone does not stop the motion.
bool shows(Qt::ApplicationState state) {
    return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
}

} // namespace

VelkSoundClock::VelkSoundClock(QObject* parent) : QObject(parent) {
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_foreground = shows(QGuiApplication::applicationState());
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            m_foreground = shows(state);
            sync();
        });
    }
}

void VelkSoundClock::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    sync();
}

void VelkSoundClock::setInput(double input) {
    if (m_input == input)
        return;
    m_input = input;
    emit inputChanged();
}

void VelkSoundClock::setAllowed(bool allowed) {
    if (m_allowed == allowed)
        return;
    m_allowed = allowed;
    emit allowedChanged();
    sync();
}

void VelkSoundClock::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged();
}

// Hidden or held still, a view shows no life at all; else it ticks while live or fading out.
void VelkSoundClock::sync() {
    if (!m_allowed || !m_foreground) {
        setRunning(false);
        if (m_level != 0 || m_presence != 0) {
            m_level = 0;
            m_presence = 0;
            emit pulsed();
        }
        return;
    }
    // Starts but does not stop: once active turns off, `advance` must run on until the fade ends.
    if (m_active || m_presence > 0)
        setRunning(true);
}

void VelkSoundClock::advance(double dt) {
    if (!m_running)
        return;
    dt = std::clamp(std::isfinite(dt) ? dt : 0.0, 0.0, kLongestFrame);
    const double target = m_active ? std::clamp(std::isfinite(m_input) ? m_input : 0.0, 0.0, 1.0) : 0.0;
    m_t += dt;
    const double rate = target > m_level ? kRiseRate : kFallRate;
    // The exponential step makes the easing independent of the frame rate; a 0.05 s frame closes
    // about 59 % of the gap when rising and 18 % when falling.
    m_level += (target - m_level) * (1 - std::exp(-rate * dt));
    m_presence += ((m_active ? 1.0 : 0.0) - m_presence) * (1 - std::exp(-kPresenceRate * dt));
    // Easing nears 0 without reaching it, so the rest is cut off, about 1.06 s after a full
    // presence began to fade.
    if (!m_active && m_presence < kGone) {
        m_presence = 0;
        m_level = 0;
        setRunning(false);
    }
    emit pulsed();
}

} // namespace parvolan
