/*
 * Stands in for a real media player in tests, with no media and no real time. A factory records
 * each player it makes and gives it a clock that moves only when a test moves it. The position is
 * worked out on demand from an anchor, the clock reading at that anchor and the speed, so calls
 * that change how time runs must first store the position reached. Initialisation waits on a
 * completer that the test, or disposal, settles.
 */
#pragma once

#include "app/services/playback/media_player.h"
#include "toolkit/completer.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::test {

// A player whose time comes from the test: its position runs from the last seek or play at
// `speed` while it plays. Initialisation finishes when the test says (or at once with `ready`).
class FakeMediaPlayer : public MediaPlayer {
public:
    using Clock = std::function<Duration()>;

    FakeMediaPlayer(QUrl source, Clock clock)
        : source(std::move(source))
        , m_clock(std::move(clock)) {}

    Task<void> initialize() override {
        ++initializeCalls;
        const toolkit::Completer<void> ready = m_ready;
        // A failed completer throws here, so m_initialized stays false and the error goes on to
        // the caller.
        co_await ready;
        m_initialized = true;
    }
    bool initialized() const override { return m_initialized && !disposed; }
    void finishInit() { m_ready.complete(); }
    void failInit(const char* why) { m_ready.completeError(std::make_exception_ptr(MediaPlayerError(why))); }

    void play() override {
        // Read before m_since and m_playing change, as position() depends on both. There is no
        // rewind: after reachEnd() the position stays at the end until someone seeks.
        m_anchor = position();
        m_since = m_clock();
        m_playing = true;
        m_completed = false;
        ++playCalls;
        emit changed();
    }
    void pause() override {
        // Must come before m_playing is cleared, or position() would return the old anchor and
        // lose the time played since.
        m_anchor = position();
        m_playing = false;
        emit changed();
    }
    void seekTo(Duration to) override {
        // A seek that does not land is only noted, unclamped: the position, seekCalls and
        // listeners see nothing of it.
        if (!seeksLand) {
            pendingSeek = to;
            return;
        }
        m_anchor = std::clamp(to, Duration(0), m_duration);
        m_since = m_clock();
        m_completed = false;
        ++seekCalls;
        emit changed();
    }
    Duration position() const override {
        if (!m_playing)
            return m_anchor;
        // From an anchor of 83 s at speed 1.5, 200 ms on the clock give 83.3 s. Running into the
        // duration only caps the value; completion is reported by reachEnd() alone.
        const auto ran = Duration(qint64(double((m_clock() - m_since).count()) * m_speed));
        return std::min(m_anchor + ran, m_duration);
    }
    Duration duration() const override { return m_duration; }
    bool playing() const override { return m_playing; }
    bool buffering() const override { return false; }
    bool completed() const override { return m_completed; }
    bool hasError() const override { return !error.isEmpty(); }
    QString errorText() const override { return error; }
    bool looping() const override { return m_looping; }
    void setLooping(bool looping) override { m_looping = looping; emit changed(); }
    double volume() const override { return m_volume; }
    void setVolume(double volume) override { m_volume = volume; emit changed(); }
    double speed() const override { return m_speed; }
    void setSpeed(double speed) override {
        // Stores the time run at the old speed first. After 10 s at 1.0 and 5 s at 2.0 the
        // position is 20 s; without this, all 15 s would count double.
        m_anchor = position();
        m_since = m_clock();
        m_speed = speed;
        emit changed();
    }
    void dispose() override {
        disposed = true;
        m_playing = false;
        // Ends an initialize() that is still waiting, which would otherwise stay suspended.
        m_ready.completeError(std::make_exception_ptr(MediaPlayerError("closed")));
    }

    // Plays to the end: the way a platform player reports completion.
    void reachEnd() {
        m_anchor = m_duration;
        // A looping player starts over and keeps playing, with no completion and no new play call.
        if (m_looping) {
            m_anchor = Duration(0);
            m_since = m_clock();
        } else {
            m_playing = false;
            m_completed = true;
        }
        emit changed();
    }
    void setDuration(Duration length) { m_duration = length; }

    // Reports the position again without moving (a player whose seek has not landed yet).
    void report() { emit changed(); }

    QUrl source;
    bool seeksLand = true;
    std::optional<Duration> pendingSeek;
    bool disposed = false;
    int initializeCalls = 0;
    int playCalls = 0;
    int seekCalls = 0;
    QString error;

private:
    Clock m_clock;
    toolkit::Completer<void> m_ready;
    bool m_initialized = false;
    bool m_playing = false;
    bool m_completed = false;
    bool m_looping = false;
    double m_volume = 1.0;
    double m_speed = 1.0;
    Duration m_anchor{0};
    Duration m_since{0};
    Duration m_duration{std::chrono::minutes(4)};
};

// The players a factory made, newest last, and a test clock they share.
struct FakePlayers {
    std::chrono::microseconds now{0};
    bool readyAtOnce = true;
    // Shared ownership keeps players inspectable after the service has let them go.
    QList<std::shared_ptr<FakeMediaPlayer>> made;

    MediaPlayerFactory factory() {
        // Captures this, so the struct must stay in place for as long as the factory or its
        // players are in use.
        return [this](const QUrl& source) -> std::shared_ptr<MediaPlayer> {
            auto player = std::make_shared<FakeMediaPlayer>(source, [this] { return now; });
            // Read as each player is made: changing the flag later does not affect existing
            // players.
            if (readyAtOnce)
                player->finishInit();
            made.append(player);
            return player;
        };
    }
    // Needs at least one player; tests that hold back initialisation wait for it first.
    FakeMediaPlayer& last() { return *made.last(); }
};

} // namespace parvolan::test
