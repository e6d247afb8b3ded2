/*
 * Runs the start as a chain of steps, with the timer calling seeking() or starting() again until
 * the player's state lets the next one begin. goesOn() is asked again after calls that may have
 * stopped the start, ended the cast or destroyed an object. The chain ends in the ready callback,
 * in fail(), or silently once goesOn() finds it stopped or over.
 */
#include "app/presentation/cast/cast_here_start.h"

#include <cstdlib>

namespace parvolan {

CastHereStart::CastHereStart(CastLocalPlayer& player, ReceivedCast& cast, std::unique_ptr<KitTimer> timer,
                             std::function<void()> ready)
    : m_player(&player), m_cast(&cast), m_timer(std::move(timer)), m_ready(std::move(ready)) {}

void CastHereStart::begin() {
    if (!goesOn())
        return;
    const Millis at = m_cast->facts().startAt;
    if (at <= Millis(0)) {
        bind();
        return;
    }
    m_player->seek(at);
    seeking(0);
}

void CastHereStart::stop() {
    m_stopped = true;
    m_timer->stop();
}

bool CastHereStart::goesOn() {
    if (m_stopped || !m_player || !m_cast || m_cast->isOver())
        return false;
    // Looked at last, so a player that fails after the cast is over does not end it again.
    if (!m_player->failed())
        return true;
    fail();
    return false;
}

void CastHereStart::seeking(int waited) {
    if (!goesOn())
        return;
    const qint64 off = std::llabs((m_player->position() - m_cast->facts().startAt).count());
    // With a start at 60000 ms, a position of 59200 is 800 off and goes on at once. Otherwise the
    // wait lasts 50 polls of 100 ms, counted by poll and not by clock.
    if (off <= kSeekSlackMs || waited >= kSeekWaitMs) {
        bind();
        return;
    }
    m_timer->start(kPollMs, [this, waited] { seeking(waited + kPollMs); });
}

void CastHereStart::bind() {
    const ReceivedCast::Facts& facts = m_cast->facts();
    // Silent before the sender can steer it: the sound plays there.
    if (facts.mode == CastMode::pictureThere) {
        m_player->setVolume(0.0);
        if (!goesOn())
            return;
    }
    m_cast->attach(m_player);
    if (!goesOn())
        return;
    if (!facts.autoplay) {
        m_ready();
        return;
    }
    // Read before play(), so that any movement after it counts as running.
    const Millis from = m_player->position();
    m_player->play();
    starting(from, 0);
}

void CastHereStart::starting(Millis from, int waited) {
    if (!goesOn())
        return;
    // It runs once its place moves; one the sender paused meanwhile waits where it was sent.
    if (m_player->position() != from || !m_player->playing()) {
        m_ready();
        return;
    }
    if (waited >= kPlayWaitMs) {
        fail();
        return;
    }
    m_timer->start(kPollMs, [this, from, waited] { starting(from, waited + kPollMs); });
}

void CastHereStart::fail() {
    m_timer->stop();
    if (m_cast)
        m_cast->end(kCannotPlay);
}

} // namespace parvolan
