/*
 * Pins down how a position, speed and autoplay flag are read from JSON or a native map, written
 * back, and handed from one player to another. The first tests work on PlaybackIntent values
 * alone; the later ones pass a player, or none, to transferPlayback with a send coroutine that
 * records the intent, throws, or starts a second player with it. In the fixture, players and
 * clocks read the time from m_now, so time passes just where a test adds to it.
 */
#include "app/services/media/playback_clock.h"
#include "app/services/playback/playback_intent.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::FakeMediaPlayer;

// Text that does not parse gives a null document and so an empty object, which fromJson reads as
// the defaults.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(PlaybackIntent, ReadsTheDefaultsAndTheValuesAtTheirBounds) {
    const PlaybackIntent empty = PlaybackIntent::fromJson({});
    EXPECT_EQ(empty.position, 0us);
    EXPECT_EQ(empty.speed, 1.0);
    EXPECT_TRUE(empty.autoplay);
    // An explicit null counts as a missing key, not as a value of the wrong type.
    EXPECT_EQ(PlaybackIntent::fromJson(json(R"({"positionMs":null,"speed":null,"autoplay":null})")), empty);

    // 604'800'000 ms is seven days. Both this position and the speed 0.25 lie on their limits and
    // are accepted, as is the upper speed limit of 3 below.
    const PlaybackIntent edge = PlaybackIntent::fromJson(json(R"({"positionMs":604800000,"speed":0.25,"autoplay":false})"));
    EXPECT_EQ(edge.position, 604'800'000ms);
    EXPECT_EQ(edge.speed, 0.25);
    EXPECT_FALSE(edge.autoplay);
    EXPECT_EQ(PlaybackIntent::fromJson(json(R"({"speed":3})")).speed, 3.0);
    EXPECT_EQ(PlaybackIntent::fromJson(json(R"({"speed":2})")).speed, 2.0);
}

TEST(PlaybackIntent, RejectsAnyValueOutOfRangeOrOfTheWrongTypeWhole) {
    // The numbers stand one step outside the limits tested above: 604800001 and -1, 0.24 and 3.01.
    // The last text has a good position and speed, and its bad autoplay still rejects the whole
    // intent instead of falling back for that one field.
    for (const char* text : {R"({"positionMs":604800001})", R"({"positionMs":-1})", R"({"positionMs":12.5})",
                             R"({"positionMs":"100"})", R"({"speed":0.24})", R"({"speed":3.01})",
                             R"({"speed":"1"})", R"({"autoplay":"true"})", R"({"autoplay":1})",
                             R"({"positionMs":1000,"speed":1,"autoplay":"yes"})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(PlaybackIntent::fromJson(json(text)), PlaybackIntentFormatError);
    }
    // Not finite: only a native map can carry one.
    for (double speed : {std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(PlaybackIntent::fromVariant({{QStringLiteral("speed"), speed}}), PlaybackIntentFormatError);
    try {
        PlaybackIntent::fromJson(json(R"({"speed":9})"));
    } catch (const PlaybackIntentFormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid playback position or speed");
    }
}

TEST(PlaybackIntent, WritesWholeMillisecondsAndReadsARequestWithoutIntentAsTheDefaults) {
    PlaybackIntent intent;
    // 1999 µs is 1.999 ms and is written as 1: the rest is cut off, not rounded to 2.
    intent.position = 1999us;
    intent.speed = 1.5;
    intent.autoplay = false;
    const QJsonObject written = intent.toJson();
    EXPECT_EQ(written.value(QLatin1String("positionMs")).toInteger(), 1);
    EXPECT_EQ(written.value(QLatin1String("speed")).toDouble(), 1.5);
    EXPECT_FALSE(written.value(QLatin1String("autoplay")).toBool());
    // A "playback" that is an array counts as no intent and gives the defaults, while a bad field
    // inside an object throws.
    EXPECT_EQ(PlaybackIntent::fromRequest(json(R"({"path":"/a.mp3","playback":[1]})")), PlaybackIntent());
    EXPECT_EQ(PlaybackIntent::fromRequest(json(R"({"playback":{"positionMs":190000}})")).position, 190s);
}

class TransferPlaybackTest : public ::testing::Test {
protected:
    // Declared before the player, whose time callback reads it through this at each call, so a
    // later change to m_now is seen at once.
    std::chrono::microseconds m_now{0};
    std::shared_ptr<FakeMediaPlayer> m_player =
        std::make_shared<FakeMediaPlayer>(QUrl(), [this] { return m_now; });

    void SetUp() override {
        m_player->finishInit();
        test::await(m_player->initialize());
    }
};

TEST_F(TransferPlaybackTest, WithoutAPlayerSendsNoIntent) {
    // The outer optional tells whether the send ran at all, the inner one whether it was given an
    // intent. With a single optional the two could not be told apart.
    std::optional<std::optional<PlaybackIntent>> sent;
    const int result = test::await(transferPlayback<int>(nullptr, [&sent](std::optional<PlaybackIntent> intent) -> Task<int> {
        sent = intent;
        co_return 7;
    }));
    // The send's own result comes back through transferPlayback unchanged.
    EXPECT_EQ(result, 7);
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(sent->has_value());
}

// The player stops where the intent says, and stays paused there whatever the send does.
TEST_F(TransferPlaybackTest, APausedPlayerSendsItsPlaceWithAutoplayAndStaysPaused) {
    m_player->seekTo(42s);
    m_player->setSpeed(1.25);
    std::optional<PlaybackIntent> sent;
    test::await(transferPlayback<bool>(m_player, [&](std::optional<PlaybackIntent> intent) -> Task<bool> {
        sent = intent;
        co_return true;
    }));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->position, 42s);
    EXPECT_EQ(sent->speed, 1.25);
    // The intent asks the receiver to play although this player was paused: autoplay does not
    // mirror the sender's state.
    EXPECT_TRUE(sent->autoplay);
    EXPECT_FALSE(m_player->playing());

    EXPECT_THROW(test::await(transferPlayback<bool>(m_player, [](std::optional<PlaybackIntent>) -> Task<bool> {
                     throw std::runtime_error("refused");
                     // Never reached, but the co_return makes the lambda a coroutine. Without it
                     // the exception would leave a plain call before there was a task to await.
                     co_return false;
                 })),
                 std::runtime_error);
    EXPECT_FALSE(m_player->playing());
}

TEST_F(TransferPlaybackTest, APlayingPlayerWhoseSendFailsPlaysAgainAndTheFailureReachesTheCaller) {
    m_player->play();
    bool pausedDuringSend = false;
    try {
        test::await(transferPlayback<bool>(m_player, [&](std::optional<PlaybackIntent>) -> Task<bool> {
            // Noted inside the send, since the player is playing again by the time the failure
            // reaches the test.
            pausedDuringSend = !m_player->playing();
            throw std::runtime_error("The device is not reachable");
            co_return false;
        }));
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The device is not reachable");
    }
    EXPECT_TRUE(pausedDuringSend);
    EXPECT_TRUE(m_player->playing());
}

// A track playing here for 3:10 at 1.5× goes to another player: the first stops at 3:10, the
// second starts there at the same rate, and the clocks that draw both positions agree however
// long the send took.
TEST_F(TransferPlaybackTest, TheHandOffKeepsOnePositionAcrossPlayers) {
    PlaybackClock here([this] { return m_now; });
    PlaybackClock there([this] { return m_now; });
    // Gives a clock one snapshot of a player. Between snapshots the clock works out the position
    // itself from the time and the reported speed.
    const auto feed = [](PlaybackClock& clock, const MediaPlayer& player) {
        clock.report(player.position(), player.duration(), player.playing(), player.speed());
    };
    m_player->setSpeed(1.5);
    m_player->play();
    // The time is rounded up on purpose: 126'666'667 µs × 1.5 is just over 190 s, while
    // 126'666'666 would give 189.999999 s, which the cast to whole seconds turns into 189.
    m_now += 126'666'667us; // 190 s of the track at 1.5×
    feed(here, *m_player);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(here.position()), 190s);

    auto next = std::make_shared<FakeMediaPlayer>(QUrl(), [this] { return m_now; });
    next->finishInit();
    test::await(next->initialize());
    test::await(transferPlayback<bool>(m_player, [&](std::optional<PlaybackIntent> intent) -> Task<bool> {
        m_now += 3s; // the request travels; the paused player does not move
        // Goes through JSON as a real request would, which cuts the position to whole
        // milliseconds. That is why the two clocks are compared in milliseconds below.
        const PlaybackIntent received = PlaybackIntent::fromJson(intent->toJson());
        received.applyTo(*next);
        co_return true;
    }));
    // The last report to this clock said the player was playing. Without a new one it would have
    // run on for the 3 s of the send, to 194.5 s.
    feed(here, *m_player);
    feed(there, *next);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(there.position()),
              std::chrono::duration_cast<std::chrono::milliseconds>(here.position()));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(there.position()), 190s);
    EXPECT_TRUE(next->playing());
    EXPECT_FALSE(m_player->playing());
    // Neither clock is fed again: 2 s at 1.5× take the playing one from 190 s to 193 s, and the
    // paused one stays.
    m_now += 2s;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(there.position()), 193s);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(here.position()), 190s);
}

} // namespace
} // namespace parvolan
