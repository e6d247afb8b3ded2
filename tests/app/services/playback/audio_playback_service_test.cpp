/*
 * Drives the playback service through opening, replacing, renaming and stopping a track, with real
 * files in a temporary directory but fake players. The service asks the fixture's factory for a
 * player per source, and the tests inspect those players afterwards. Where a test only needs the
 * result, it awaits the open; where it must act in the middle of one, it holds back
 * initialisation, runs the open in a small coroutine that sets a flag, and pumps the event loop
 * until the wanted state is reached.
 */
#include "app/services/playback/audio_playback_service.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::FakePlayers;

// The assertion returns from this helper only: the test is marked as failed, but its caller runs
// on. The file is flushed and closed when the function returns, so its bytes are on disk before a
// service looks at it.
void write(const QString& path, const QByteArray& bytes = "ID3 fake audio") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class AudioPlaybackServiceTest : public ::testing::Test {
protected:
    // The order of these members matters. The paths are built from m_root, and the players and
    // speaker are declared before the service so that they are destroyed after it; the factory
    // handed to the service points into m_players.
    QTemporaryDir m_root;
    QString m_music = m_root.filePath(QStringLiteral("music"));
    QString m_temp = m_root.filePath(QStringLiteral("temp"));
    QString m_copies = m_root.filePath(QStringLiteral("cache/audio-playback"));
    FakePlayers m_players;
    SpeakerTurns m_speaker;
    std::unique_ptr<AudioPlaybackService> m_service;

    void SetUp() override {
        QDir().mkpath(m_music);
        QDir().mkpath(m_temp);
        for (const char* name : {"a.mp3", "b.mp3"})
            write(m_music + QLatin1Char('/') + QLatin1String(name));
        write(m_temp + QStringLiteral("/received.mp3"));
        make();
    }
    void make(RemoteStreamLookup remote = RemoteStreamLookup::none()) {
        // The old service goes first. Assigning straight away would build the new one while the
        // old still lived on the same copies folder and speaker.
        m_service.reset();
        m_service = std::make_unique<AudioPlaybackService>(
            AudioPlaybackService::Options{m_players.factory(), std::move(remote), {m_temp}, m_copies}, m_speaker);
    }
    QString music(const char* name) const { return m_music + QLatin1Char('/') + QLatin1String(name); }
    // Gives an empty list when the copies folder does not exist yet, so a test may ask before a
    // copy was ever made.
    QStringList copyFolders() const {
        return QDir(m_copies).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(AudioPlaybackServiceTest, OpensAndPlaysALocalFileInPlace) {
    test::await(m_service->open(music("a.mp3")));
    ASSERT_TRUE(m_service->controller());
    EXPECT_TRUE(m_service->controller()->playing());
    EXPECT_EQ(m_service->requestedPath(), music("a.mp3"));
    EXPECT_EQ(m_service->playingPath(), music("a.mp3"));
    EXPECT_EQ(m_players.last().source, QUrl::fromLocalFile(music("a.mp3")));
    EXPECT_FALSE(m_service->loading());

    // With false the new track is installed but left paused, and the player it replaces is
    // disposed.
    test::await(m_service->open(music("b.mp3"), false));
    EXPECT_EQ(m_service->requestedPath(), music("b.mp3"));
    EXPECT_FALSE(m_service->controller()->playing());
    EXPECT_TRUE(m_players.made.first()->disposed);
}

// Two opens in a row while the first still initialises: only the second installs a player.
TEST_F(AudioPlaybackServiceTest, OverlappingOpensResolveToTheNewest) {
    m_players.readyAtOnce = false;
    // The event loop gets no turn between these two calls, and the first player cannot finish
    // until finishInit(), so the second request is sure to arrive during the first.
    auto first = m_service->open(music("a.mp3"));
    auto second = m_service->open(music("b.mp3"));
    bool firstDone = false;
    bool secondDone = false;
    // The task and the flag are passed as parameters because a coroutine keeps its parameters in
    // its own frame. Captures would live in the lambda, a temporary that is gone at the end of
    // this statement while the coroutine is still suspended.
    [](Task<void> a, bool* done) -> QCoro::Task<void> { co_await std::move(a); *done = true; }(std::move(first), &firstDone);
    [](Task<void> b, bool* done) -> QCoro::Task<void> { co_await std::move(b); *done = true; }(std::move(second), &secondDone);
    // The second player is made only after the first has finished initialising, so the steps must
    // alternate: wait for one player, finish it, wait for the next. last() names a different
    // player each time.
    ASSERT_TRUE(test::runUntil([&] { return m_players.made.size() == 1; }));
    m_players.last().finishInit();
    ASSERT_TRUE(test::runUntil([&] { return m_players.made.size() == 2; }));
    m_players.last().finishInit();
    ASSERT_TRUE(test::runUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(m_service->requestedPath(), music("b.mp3"));
    EXPECT_EQ(m_service->controller(), m_players.made.last());
    EXPECT_TRUE(m_players.made.first()->disposed);
    EXPECT_TRUE(m_service->controller()->playing());
}

TEST_F(AudioPlaybackServiceTest, OpeningTheOpenTrackAgainDoesNotRestartIt) {
    test::await(m_service->open(music("a.mp3")));
    // The test clock stands still, so the position stays at exactly 30 s although the track is
    // playing. A restart would show as a second player, a second play call or a position of 0 s.
    m_service->controller()->seekTo(30s);
    test::await(m_service->open(music("a.mp3")));
    EXPECT_EQ(m_players.made.size(), 1);
    EXPECT_EQ(m_service->controller()->position(), 30s);
    EXPECT_EQ(m_players.last().playCalls, 1);
}

// A received file in the program's temporary folder may be deleted while it plays.
TEST_F(AudioPlaybackServiceTest, AFileInTheProgramsFoldersPlaysFromACopyThatGoesWithTheTrack) {
    const QString received = m_temp + QStringLiteral("/received.mp3");
    test::await(m_service->open(received));
    ASSERT_EQ(copyFolders().size(), 1);
    // Two paths are kept apart from here on: requestedPath() stays what the caller asked for,
    // while playingPath() names the copy that the player reads.
    const QString copy = *m_service->playingPath();
    EXPECT_NE(copy, received);
    EXPECT_TRUE(copy.startsWith(m_copies + QStringLiteral("/track-")));
    EXPECT_EQ(m_players.last().source, QUrl::fromLocalFile(copy));
    // Deleting the original shows that the copy is a file of its own.
    ASSERT_TRUE(QFile::remove(received));
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_EQ(m_service->requestedPath(), received);

    test::await(m_service->stop());
    EXPECT_TRUE(copyFolders().isEmpty());
    EXPECT_FALSE(m_service->controller());
    EXPECT_FALSE(m_service->requestedPath());
}

TEST_F(AudioPlaybackServiceTest, LeftoverCopiesOfAnEarlierRunGoAtTheFirstOpen) {
    // These folders appear after SetUp has built the service, so it is the open that clears them.
    // Only the "track-" prefix marks a folder for removal, and a.mp3 plays in place, so "keep" is
    // all that may remain.
    QDir().mkpath(m_copies + QStringLiteral("/track-old1"));
    write(m_copies + QStringLiteral("/track-old1/x.mp3"));
    QDir().mkpath(m_copies + QStringLiteral("/keep"));
    test::await(m_service->open(music("a.mp3")));
    EXPECT_EQ(copyFolders(), QStringList{QStringLiteral("keep")});
}

TEST_F(AudioPlaybackServiceTest, AVideoThatTookTheSpeakerDuringTheOpenLeavesTheTrackPaused) {
    m_players.readyAtOnce = false;
    bool done = false;
    [](Task<void> open, bool* done) -> QCoro::Task<void> { co_await std::move(open); *done = true; }(
        m_service->open(music("a.mp3")), &done);
    ASSERT_TRUE(test::runUntil([&] { return !m_players.made.isEmpty(); }));
    // Falls between the making of the player and the end of its initialisation. The open must
    // still install the player, but without starting it.
    m_speaker.videoTook();
    m_players.last().finishInit();
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    ASSERT_TRUE(m_service->controller());
    EXPECT_FALSE(m_service->controller()->playing());

    // And a video taking the speaker from a playing track pauses it.
    m_service->controller()->play();
    // Here the track is already playing, so the pause has to come from the video's turn itself and
    // not from the open.
    m_speaker.videoTook();
    EXPECT_FALSE(m_service->controller()->playing());
}

TEST_F(AudioPlaybackServiceTest, StopWhileInitialisingEndsTheOpenAndLeavesNoPlayer) {
    m_players.readyAtOnce = false;
    bool done = false;
    [](Task<void> open, bool* done) -> QCoro::Task<void> { co_await std::move(open); *done = true; }(
        m_service->open(music("a.mp3")), &done);
    ASSERT_TRUE(test::runUntil([&] { return !m_players.made.isEmpty(); }));
    // Disposing the fake fails its pending initialisation, which lets the suspended open resume.
    // The coroutine above has no catch, so done becomes true only if the open returns normally: a
    // stop does not reach the caller as an error.
    test::await(m_service->stop());
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_FALSE(m_service->controller());
    EXPECT_TRUE(m_players.last().disposed);
    EXPECT_FALSE(m_service->requestedPath());
}

TEST_F(AudioPlaybackServiceTest, AFailedInitialisationReachesTheCallerAndRemovesThePlayerAndCopy) {
    m_players.readyAtOnce = false;
    std::exception_ptr failure;
    bool done = false;
    // Nobody awaits this coroutine, so it stores the exception for the test to look at. The flag
    // is set on both paths, or the wait below would run until it gave up. The received file is
    // used because it has a copy that must be cleaned up.
    [](Task<void> open, bool* done, std::exception_ptr* failure) -> QCoro::Task<void> {
        try {
            co_await std::move(open);
        } catch (...) {
            *failure = std::current_exception();
        }
        *done = true;
    }(m_service->open(m_temp + QStringLiteral("/received.mp3")), &done, &failure);
    ASSERT_TRUE(test::runUntil([&] { return !m_players.made.isEmpty(); }));
    m_players.last().failInit("unsupported format");
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(m_service->controller());
    EXPECT_TRUE(copyFolders().isEmpty());
}

// A rename of a file played in place reopens it at the new path and carries on as it was.
TEST_F(AudioPlaybackServiceTest, RenamingATrackPlayedInPlaceKeepsItsPlaceAndSettings) {
    test::await(m_service->open(music("a.mp3")));
    // The reference stays valid after the service drops the player, because m_players.made shares
    // ownership of it. That is what allows the check of old.disposed below.
    auto& old = m_players.last();
    old.seekTo(61s);
    old.setSpeed(1.5);
    old.setVolume(0.4);
    old.setLooping(true);
    const QString renamed = music("renamed.mp3");
    ASSERT_TRUE(QFile::rename(music("a.mp3"), renamed));
    // The service is told after the file has moved on disk. It then makes a second player and
    // carries over position, speed, volume, looping and play state; the position matches exactly
    // because the clock does not move.
    test::await(m_service->renamed(music("a.mp3"), renamed));
    ASSERT_EQ(m_players.made.size(), 2);
    auto& now = m_players.last();
    EXPECT_EQ(m_service->controller().get(), &now);
    EXPECT_EQ(now.source, QUrl::fromLocalFile(renamed));
    EXPECT_EQ(now.position(), 61s);
    EXPECT_EQ(now.speed(), 1.5);
    EXPECT_EQ(now.volume(), 0.4);
    EXPECT_TRUE(now.looping());
    EXPECT_TRUE(now.playing());
    EXPECT_TRUE(old.disposed);
    EXPECT_EQ(m_service->requestedPath(), renamed);
    EXPECT_EQ(m_service->playingPath(), renamed);
}

TEST_F(AudioPlaybackServiceTest, RenamingACopiedOrRemoteTrackOnlyFollowsTheName) {
    test::await(m_service->open(m_temp + QStringLiteral("/received.mp3")));
    const QString copy = *m_service->playingPath();
    // Nothing is moved on disk here; the service is only told of the new name. The player reads
    // the copy, so no second player is needed and playingPath() stays as it was.
    test::await(m_service->renamed(m_temp + QStringLiteral("/received.mp3"), m_temp + QStringLiteral("/r.mp3")));
    EXPECT_EQ(m_players.made.size(), 1);
    EXPECT_EQ(m_service->requestedPath(), m_temp + QStringLiteral("/r.mp3"));
    EXPECT_EQ(m_service->playingPath(), copy);
}

// A connected device's file plays from its loopback address and keeps its stream held while open.
TEST_F(AudioPlaybackServiceTest, ARemoteTrackPlaysThroughItsStreamAndHoldsItWhileOpen) {
    const QString remote = QStringLiteral("/run/parvolan/peer/song.mp3");
    // Counts the holds not yet released: taking one adds 1, calling the returned function
    // subtracts 1. The variable is local while the service outlives the test body, so the stop at
    // the end also releases the track's hold before the reference dies.
    int holds = 0;
    // The first function answers with a stream address, or nullopt for a path that is not remote.
    // The second takes a hold and returns its release, or an empty function when there is nothing
    // to hold.
    make({[remote](const QString& path) -> std::optional<QUrl> {
              if (path == remote)
                  return QUrl(QStringLiteral("http://127.0.0.1:4000/s/1/song.mp3"));
              return std::nullopt;
          },
          [&holds, remote](const QString& path) -> std::function<void()> {
              if (path != remote)
                  return {};
              ++holds;
              return [&holds] { --holds; };
          }});
    test::await(m_service->open(remote));
    EXPECT_EQ(m_players.last().source, QUrl(QStringLiteral("http://127.0.0.1:4000/s/1/song.mp3")));
    EXPECT_EQ(holds, 1); // the open's own hold is let go; the track's stays
    test::await(m_service->stop());
    EXPECT_EQ(holds, 0);
}

TEST_F(AudioPlaybackServiceTest, ViewersAreCountedAndNeverBelowZero) {
    QSignalSpy changes(m_service.get(), &AudioPlaybackService::changed);
    m_service->enterViewer();
    m_service->enterViewer();
    m_service->leaveViewer();
    EXPECT_EQ(m_service->viewers(), 1);
    m_service->leaveViewer();
    // One leave more than there were enters: the count goes 2, 1, 0 and then stays at 0.
    m_service->leaveViewer();
    EXPECT_EQ(m_service->viewers(), 0);
    EXPECT_EQ(changes.count(), 0); // raised from the event loop, never inside the call
    test::drainEvents();
    // Several changes may be merged into one signal, so the test asks for at least one and not for
    // an exact number.
    EXPECT_GE(changes.count(), 1);
}

TEST_F(AudioPlaybackServiceTest, DroppingTheServiceWhileAnOpenRunsIsSafe) {
    m_players.readyAtOnce = false;
    bool done = false;
    // Whether the open returns or throws once its service is gone is left open; the test only
    // requires that it ends and does not hang.
    [](Task<void> open, bool* done) -> QCoro::Task<void> {
        try {
            co_await std::move(open);
        } catch (...) {
        }
        *done = true;
    }(m_service->open(music("a.mp3")), &done);
    ASSERT_TRUE(test::runUntil([&] { return !m_players.made.isEmpty(); }));
    // Destroys the service while its open is suspended in initialize(). The fake player survives
    // in m_players, so its disposal can still be checked.
    m_service.reset();
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_TRUE(m_players.last().disposed);
}

} // namespace
} // namespace parvolan
