#pragma once

// A session and a local player whose every move a test makes and reads, for the running cast
// and the cast service; and a cast from another own device with where it arrives, for the
// receiver screen.

#include "app/services/cast/cast_local_player.h"
#include "app/services/cast/cast_target.h"
#include "app/services/cast/received_cast.h"

#include <QPointer>

#include <vector>

namespace parvolan::test {

class FakeCastSession : public CastSession {
public:
    explicit FakeCastSession(WallClock clock) : CastSession(std::move(clock)) {}

    int refreshes = 0;
    int plays = 0;
    int pauses = 0;
    int stops = 0;
    std::vector<Millis> seeks;
    std::vector<bool> mutes;

    // The receiver reports `status` now.
    void report(const CastStatus& status) {
        markReported();
        publish(status);
    }
    // The receiver ended the session by itself.
    void endThere() { finish(); }

    Task<void> play() override {
        ++plays;
        publish(status().copyWith({.playing = true}));
        co_return;
    }
    Task<void> pause() override {
        ++pauses;
        publish(status().copyWith({.playing = false}));
        co_return;
    }
    Task<void> seek(Millis position) override {
        seeks.push_back(position);
        co_return;
    }
    Task<void> stop() override {
        ++stops;
        finish();
        co_return;
    }
    Task<void> setMuted(bool muted) override {
        mutes.push_back(muted);
        co_return;
    }
    Task<void> refresh() override {
        ++refreshes;
        co_return;
    }
};

class FakeLocalPlayer : public CastLocalPlayer {
public:
    bool ready = true;
    Millis at{0};
    std::optional<Millis> length = Millis(600'000);
    bool isPlaying = false;
    double speed = 1.0;
    double volume = 1.0;
    int seeksMade = 0;
    // It gave up on the medium.
    bool broken = false;

    bool initialised() const override { return ready; }
    bool failed() const override { return broken; }
    Millis position() const override { return at; }
    std::optional<Millis> duration() const override { return length; }
    bool playing() const override { return isPlaying; }
    void play() override { isPlaying = true; }
    void pause() override { isPlaying = false; }
    void seek(Millis position) override {
        at = position;
        ++seeksMade;
    }
    void setSpeed(double value) override { speed = value; }
    void setVolume(double value) override { volume = value; }
};

// A cast from another own device as the receiver screen here meets it.
class FakeReceivedCast final : public ReceivedCast {
public:
    explicit FakeReceivedCast(Facts facts) : m_facts(std::move(facts)) {}
    const Facts& facts() const override { return m_facts; }
    bool isOver() const override { return m_over; }
    void attach(CastLocalPlayer* player) override {
        attached = player;
        ++attaches;
    }
    void end(const std::optional<QString>& error) override {
        if (m_over)
            return;
        m_over = true;
        endedWith = error.value_or(QStringLiteral("no error"));
        emit changed();
    }
    // The sending device ended it.
    void endThere() { end(std::nullopt); }

    QPointer<CastLocalPlayer> attached;
    int attaches = 0;
    QString endedWith;

private:
    Facts m_facts;
    bool m_over = false;
};

class FakeArrivals final : public CastArrivals {
public:
    void showWith(Show show) override { m_show = std::move(show); }
    bool screenSet() const { return bool(m_show); }
    void arrive(ReceivedCast& cast) { if (m_show) m_show(&cast); }

private:
    Show m_show;
};

} // namespace parvolan::test
