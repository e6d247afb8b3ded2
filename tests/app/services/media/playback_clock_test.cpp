#include "app/services/media/media_time.h"
#include "app/services/media/playback_clock.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using Duration = PlaybackClock::Duration;

class PlaybackClockTest : public ::testing::Test {
protected:
    PlaybackClock m_clock{[this] { return m_now; }};
    Duration m_now = 1000s;
};

TEST_F(PlaybackClockTest, ExtrapolatesWhilePlayingAndHoldsWhilePaused) {
    m_clock.report(10s, 0s, true, 1.5);
    m_now += 2s;
    EXPECT_EQ(m_clock.position(), 13s);
    m_clock.report(13s, 0s, false, 1.5);
    m_now += 60s;
    EXPECT_EQ(m_clock.position(), 13s);
    EXPECT_EQ(m_clock.positionAt(m_now + 1h), 13s);
}

TEST_F(PlaybackClockTest, ClampsToZeroAndToTheLength) {
    m_clock.report(170s, 180s, true, 1.0);
    EXPECT_EQ(m_clock.positionAt(m_now + 1h), 180s);
    EXPECT_EQ(m_clock.positionAt(m_now - 1h), 0s);
    m_clock.report(170s, 0s, true, 1.0);
    EXPECT_EQ(m_clock.positionAt(m_now + 1h), 3770s);
}

// A small disagreement while playing steadily is eased 30 % of the way; a pause, a start, a new
// speed or a jump of 450 ms or more is taken as reported.
TEST_F(PlaybackClockTest, EasesOnlySmallSteadyDisagreements) {
    const struct {
        const char* name;
        bool wasPlaying;
        double speedBefore;
        Duration reported;
        bool playing;
        double speed;
        Duration anchor;
    } cases[] = {
        {"eased", true, 1.0, 10200ms, true, 1.0, 10060ms},
        {"eased back", true, 1.0, 9800ms, true, 1.0, 9940ms},
        {"jump", true, 1.0, 10450ms, true, 1.0, 10450ms},
        {"new speed", true, 1.0, 10200ms, true, 2.0, 10200ms},
        {"paused", true, 1.0, 10200ms, false, 1.0, 10200ms},
        {"started", false, 1.0, 10200ms, true, 1.0, 10200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Duration now = 50s;
        PlaybackClock clock([&now] { return now; });
        clock.report(c.wasPlaying ? 9s : 10s, 0s, c.wasPlaying, c.speedBefore);
        now += 1s; // predicted: 10 s
        clock.report(c.reported, 0s, c.playing, c.speed);
        EXPECT_EQ(clock.position(), c.anchor);
    }
}

TEST_F(PlaybackClockTest, JumpKeepsPlayingAndSpeed) {
    m_clock.report(10s, 0s, true, 2.0);
    m_clock.jump(100s);
    m_now += 1s;
    EXPECT_EQ(m_clock.position(), 102s);
}

TEST(MediaTimeTest, Texts) {
    const struct {
        Duration time;
        const char* text;
    } cases[] = {{-5s, "0:00"},       {0s, "0:00"},        {999ms, "0:00"},      {59s, "0:59"},
                 {65s, "1:05"},       {3599s, "59:59"},    {3600s, "1:00:00"},   {3725s, "1:02:05"},
                 {1'000'000s, "277:46:39"}};
    for (const auto& c : cases)
        EXPECT_EQ(mediaTime(c.time), QString::fromLatin1(c.text)) << c.time.count();
}

// Nothing of the frame is cut, however close the box's shape is to the picture's.
TEST(MediaTimeTest, CinemaScaleShowsTheWholePicture) {
    const struct {
        QSizeF content;
        QSizeF box;
        double scale;
    } cases[] = {
        {{1600, 900}, {900, 1600}, 900.0 / 1600.0}, // 16:9 in 9:16: contain
        {{400, 300}, {1600, 1000}, 1000.0 / 300.0}, // 4:3 in 16:10: bars at the sides
        {{1280, 720}, {1279, 858}, 1279.0 / 1280.0}, // 16:9 in a slightly taller box: bars above and below
        {{300, 300}, {400, 300}, 1.0},              // a square in 4:3
        {{1000, 500}, {100, 100}, 0.1},             // 2:1 in a square: contain
        {{0, 500}, {100, 100}, 1.0},                // no picture size yet
        {{100, 100}, {0, 100}, 0.0},                // no room
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(cinemaScale(c.content, c.box), c.scale);
}

} // namespace
} // namespace parvolan
