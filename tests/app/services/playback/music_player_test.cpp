#include "app/services/playback/music_player.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/local_files_service.h"
#include "app/services/playback/handed_song.h"
#include "app/services/playback/music_follows_files.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::FakePlayers;

class MusicPlayerTest : public ::testing::Test {
protected:
    QTemporaryDir m_root;
    QString m_folder = m_root.filePath(QStringLiteral("Music"));
    FakePlayers m_players;
    SpeakerTurns m_speaker;
    // Shared with the loader's reads, which may still be running when the test has ended.
    std::shared_ptr<QHash<QString, QVariantMap>> m_hostFacts = std::make_shared<QHash<QString, QVariantMap>>();
    AudioPlaybackService m_service{{m_players.factory(), RemoteStreamLookup::none(), {}, {}}, m_speaker};
    AudioDetailsLoader m_details{[facts = m_hostFacts](QString path) -> Task<QVariant> { co_return facts->value(path); },
                                 [](QString) -> Task<AudioTags> { co_return AudioTags(); }};
    MusicPlayer m_music{m_service, m_details, nullptr, [this] { return m_players.now; }};
    QStringList m_queue;

    void SetUp() override {
        QDir().mkpath(m_folder);
        for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
            const QString path = m_folder + QLatin1Char('/') + QLatin1String(name);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            m_queue.append(path);
        }
    }
    void start(int index) {
        test::await(m_music.startTask(m_queue[index], m_queue));
        test::drainEvents();
    }
    test::FakeMediaPlayer& player() { return m_players.last(); }
    int current() const { return int(m_queue.indexOf(m_music.currentPath().value_or(QString()))); }
    void settle() { test::drainEvents(); }
};

TEST_F(MusicPlayerTest, StartsAQueueAndPlaysTheFileOnlyOnce) {
    start(1);
    EXPECT_TRUE(m_music.hasTrack());
    EXPECT_TRUE(m_music.playing());
    EXPECT_EQ(m_music.queue(), m_queue);
    EXPECT_TRUE(m_music.hasNext());
    EXPECT_TRUE(m_music.hasPrevious());
    test::await(m_music.play(m_queue[1]));
    EXPECT_EQ(m_players.made.size(), 1);
    EXPECT_EQ(player().playCalls, 1);

    // A list without the file gives a queue of the file alone.
    const QString lone = m_root.filePath(QStringLiteral("lone_song.mp3"));
    test::await(m_music.startTask(lone, m_queue));
    EXPECT_EQ(m_music.queue(), QStringList{lone});
    EXPECT_FALSE(m_music.hasNext());
}

// Previous restarts a track after its first three seconds and on the first track; it never wraps.
TEST_F(MusicPlayerTest, PreviousAndNextFollowTheQueueWithoutWrapping) {
    const struct {
        const char* name;
        int from;
        std::chrono::microseconds at;
        bool restart;
        int expected;
        std::chrono::microseconds position;
    } cases[] = {
        {"2.5 s into the second", 1, 2500ms, true, 0, 0s},
        {"3.5 s into the second", 1, 3500ms, true, 1, 0s},
        {"on the first", 0, 10s, true, 0, 0s},
        {"no restart on the first", 0, 10s, false, 0, 10s},
        {"no restart 10 s into the third", 2, 10s, false, 1, 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.from);
        m_music.seek(c.at);
        player().report();
        test::await(m_music.previous(c.restart));
        settle();
        EXPECT_EQ(current(), c.expected);
        EXPECT_EQ(m_music.controller()->position(), c.position);
    }
    start(2);
    test::await(m_music.next());
    EXPECT_EQ(current(), 2);
    test::await(m_music.next());
    EXPECT_EQ(current(), 2);
}

// At the end of a track the queue moves on, keeping play; with repeat on it loops instead.
TEST_F(MusicPlayerTest, TheEndOfATrackMovesOnUnlessItRepeats) {
    start(0);
    player().reachEnd();
    ASSERT_TRUE(test::runUntil([&] { return current() == 1 && m_music.ready(); }));
    EXPECT_TRUE(player().playing());

    m_music.toggleRepeat();
    EXPECT_TRUE(m_music.looping());
    const int made = int(m_players.made.size());
    player().reachEnd();
    settle();
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(m_players.made.size(), made);
    EXPECT_TRUE(player().playing());

    // The last track ends and stays.
    start(2);
    player().reachEnd();
    settle();
    EXPECT_EQ(current(), 2);
    EXPECT_FALSE(m_music.playing());
}

// The bar stays at a seek's target while the player still reports the old place, at most 1.5 s.
TEST_F(MusicPlayerTest, ASeekHoldsItsTargetUntilItLandsOrTimesOut) {
    start(0);
    player().seeksLand = false;
    m_music.seek(10min);
    EXPECT_EQ(*player().pendingSeek, 4min); // clamped to the end
    EXPECT_EQ(m_music.position(), 4min);
    m_players.now += 1s;
    player().report();
    EXPECT_EQ(m_music.position(), 4min);
    m_players.now += 600ms;
    player().report();
    EXPECT_LT(m_music.position(), 4min);

    player().seeksLand = true;
    m_music.seek(-5s);
    EXPECT_EQ(m_music.position(), 0s);
}

TEST_F(MusicPlayerTest, RemovingOrRenamingQueuedFilesKeepsTheQueueRight) {
    start(2);
    test::await(m_music.fileRemoved(m_queue[2]));
    settle();
    EXPECT_EQ(m_music.queue(), (QStringList{m_queue[0], m_queue[1]}));
    EXPECT_EQ(m_music.currentPath(), m_queue[1]);
    EXPECT_TRUE(m_music.playing());

    const QString renamed = m_folder + QStringLiteral("/first.mp3");
    const int made = int(m_players.made.size());
    test::await(m_music.fileRenamed(m_queue[0], renamed));
    EXPECT_EQ(m_music.queue(), (QStringList{renamed, m_queue[1]}));
    EXPECT_EQ(m_players.made.size(), made);
    EXPECT_EQ(m_music.currentPath(), m_queue[1]);

    test::await(m_music.startTask(m_queue[0], {m_queue[0]}));
    test::await(m_music.fileRemoved(m_queue[0]));
    settle();
    EXPECT_FALSE(m_music.hasTrack());
    EXPECT_TRUE(m_music.queue().isEmpty());
}

// The queue follows the files however this computer's file service changes them: a folder
// renamed with the queue in it keeps every song under its new path, and the song playing,
// deleted, gives way to the next.
TEST_F(MusicPlayerTest, TheQueueFollowsRenamesAndDeletionsMadeAnywhere) {
    ASSERT_EQ(QFileInfo(m_root.path()).canonicalFilePath(), m_root.path());
    const MusicFollowsFiles follows(m_music);
    const LocalFilesService files(m_root.path());
    start(0);

    test::await(files.rename(m_folder, QStringLiteral("Songs")));
    QStringList moved;
    for (const QString& song : std::as_const(m_queue))
        moved.append(m_root.filePath(QStringLiteral("Songs/")) + QFileInfo(song).fileName());
    ASSERT_TRUE(test::runUntil([&] { return m_music.queue() == moved; }));
    EXPECT_EQ(m_music.currentPath(), moved[0]);
    EXPECT_TRUE(m_music.playing());

    test::await(files.deleteForGood(moved[0]));
    ASSERT_TRUE(test::runUntil([&] { return m_music.currentPath() == moved[1]; }));
    EXPECT_EQ(m_music.queue(), (QStringList{moved[1], moved[2]}));
    EXPECT_TRUE(m_music.playing());
}

// Undo goes back through the file service like the change it reverses: a renamed song, and a
// folder of songs moved away, are queued under their former paths again once undone.
TEST_F(MusicPlayerTest, TheQueueFollowsAnUndoneRenameAndMoveBack) {
    const MusicFollowsFiles follows(m_music);
    const LocalFilesService files(m_root.path());
    FileChangeHistory history(m_root.path());
    start(1);

    const QString renamed = test::await(files.rename(m_queue[1], QStringLiteral("second.mp3")));
    history.record({FileChange::Kind::moved, QStringLiteral("Rename"), {}, {qMakePair(m_queue[1], renamed)}});
    ASSERT_TRUE(test::runUntil([&] { return m_music.currentPath() == renamed; }));
    const std::optional<FileUndo> back = test::await(history.undoLast());
    ASSERT_TRUE(back && back->undone);
    ASSERT_TRUE(test::runUntil([&] { return m_music.queue() == m_queue; }));
    EXPECT_EQ(m_music.currentPath(), m_queue[1]);

    QDir().mkpath(m_root.filePath(QStringLiteral("Elsewhere")));
    const QString moved = test::await(files.place(m_folder, m_root.filePath(QStringLiteral("Elsewhere")), true));
    history.record({FileChange::Kind::moved, QStringLiteral("Move"), {}, {qMakePair(m_folder, moved)}});
    ASSERT_TRUE(test::runUntil([&] { return m_music.currentPath() != m_queue[1]; }));
    ASSERT_TRUE(test::await(history.undoLast())->undone);
    ASSERT_TRUE(test::runUntil([&] { return m_music.queue() == m_queue; }));
    EXPECT_EQ(m_music.currentPath(), m_queue[1]);
    EXPECT_TRUE(m_music.playing());
}

TEST_F(MusicPlayerTest, LeavingClosesAPausedTrackOnly) {
    start(0);
    m_music.leave();
    settle();
    EXPECT_TRUE(m_music.hasTrack());
    m_music.toggle();
    EXPECT_FALSE(m_music.playing());
    m_music.leave();
    ASSERT_TRUE(test::runUntil([&] { return !m_music.hasTrack(); }));
    EXPECT_EQ(m_music.queue(), m_queue); // the queue outlives the close
}

TEST_F(MusicPlayerTest, PlayAfterTheEndStartsOverAndTheSpeedCycles) {
    start(2);
    player().reachEnd();
    settle();
    bool videoPaused = false;
    QObject::connect(&m_speaker, &SpeakerTurns::musicWantsSpeaker, [&] { videoPaused = true; });
    m_music.toggle();
    EXPECT_TRUE(videoPaused);
    EXPECT_TRUE(player().playing());
    EXPECT_EQ(player().position(), 0s);

    QStringList texts;
    for (int i = 0; i < 5; ++i) {
        m_music.cycleSpeed();
        texts.append(MusicPlayer::speedText(m_music.speed()));
    }
    EXPECT_EQ(texts, (QStringList{"1.25×", "1.5×", "2×", "0.75×", "1×"}));
    player().setSpeed(1.1);
    m_music.cycleSpeed();
    EXPECT_EQ(m_music.speed(), 1.0);
}

// Titles and the second line come from the details once known, else from the file's name and folder.
TEST_F(MusicPlayerTest, TitleAndSubtitleFollowTheDetails) {
    const QString named = m_folder + QStringLiteral("/my_first_song.mp3");
    m_queue.append(named);
    test::await(m_music.startTask(named, m_queue));
    EXPECT_EQ(m_music.title(), QStringLiteral("my first song"));
    ASSERT_TRUE(test::runUntil([&] { return m_music.info().has_value(); }));
    EXPECT_EQ(m_music.subtitle(), QStringLiteral("From Music"));

    m_hostFacts->insert(m_queue[0], {{QStringLiteral("title"), QStringLiteral("Opening")},
                                    {QStringLiteral("artist"), QStringLiteral("The Band")},
                                    {QStringLiteral("album"), QStringLiteral("Debut")}});
    start(0);
    ASSERT_TRUE(test::runUntil([&] { return m_music.title() == QStringLiteral("Opening"); }));
    EXPECT_EQ(m_music.subtitle(), QStringLiteral("The Band  ·  Debut"));
}

TEST_F(MusicPlayerTest, AFailedOpenKeepsTheFileAndShowsWhy) {
    m_players.readyAtOnce = false;
    bool done = false;
    [](Task<void> open, bool* done) -> QCoro::Task<void> {
        co_await std::move(open);
        *done = true;
    }(m_music.startTask(m_queue[0], m_queue), &done);
    ASSERT_TRUE(test::runUntil([&] { return !m_players.made.isEmpty(); }));
    EXPECT_TRUE(m_music.loading());
    player().failInit("no decoder");
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(m_music.error(), MusicPlayer::kOpenFailed);
    EXPECT_EQ(m_music.currentPath(), m_queue[0]);
    EXPECT_FALSE(m_music.hasTrack());
}

// The poll of a handed-over song's start, moved by hand: each step fires what is due.
class StepTimers {
public:
    DeadlineTimers timers() {
        return [slot = m_slot]() -> std::unique_ptr<DeadlineTimer> { return std::make_unique<Alarm>(slot); };
    }
    bool step() {
        std::function<void()> fire = std::exchange(*m_slot, {});
        if (fire)
            fire();
        return bool(fire);
    }

private:
    using Slot = std::shared_ptr<std::function<void()>>;
    class Alarm final : public DeadlineTimer {
    public:
        explicit Alarm(Slot slot) : m_slot(std::move(slot)) {}
        void start(std::chrono::milliseconds, std::function<void()> fire) override { *m_slot = std::move(fire); }

    private:
        Slot m_slot;
    };
    Slot m_slot = std::make_shared<std::function<void()>>();
};

// A song handed over from another device plays in the music player, alone in its queue, from
// the handed place at the handed speed; the sender hears "started" only once it runs, and
// the 8 s failure when it never does.
TEST_F(MusicPlayerTest, AHandedOverSongCarriesOnInTheMusicPlayerAndSaysWhenItRuns) {
    StepTimers steps;
    HandedSong handed(m_music, steps.timers());
    QSignalSpy started(&handed, &HandedSong::started);
    QSignalSpy failed(&handed, &HandedSong::failed);
    handed.start(m_queue[1], PlaybackIntent{.position = 83s, .speed = 1.5, .autoplay = true});
    ASSERT_TRUE(test::runUntil([&] { return m_music.currentPath() == m_queue[1] && m_music.ready(); }));
    test::drainEvents();
    EXPECT_EQ(m_music.queue(), QStringList{m_queue[1]});
    EXPECT_EQ(player().position(), 83s);
    EXPECT_DOUBLE_EQ(player().speed(), 1.5);
    EXPECT_TRUE(player().playing());
    // Playing, but not yet past the handed place: the sender still waits.
    EXPECT_TRUE(steps.step());
    EXPECT_EQ(started.count(), 0);
    m_players.now += 200ms;
    EXPECT_TRUE(steps.step());
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(failed.count(), 0);

    // One that never runs fails after 8 s, once.
    HandedSong stuck(m_music, steps.timers());
    QSignalSpy stuckFailed(&stuck, &HandedSong::failed);
    QSignalSpy stuckStarted(&stuck, &HandedSong::started);
    m_players.readyAtOnce = true;
    stuck.start(m_queue[2], PlaybackIntent{.position = 10s, .speed = 1.0, .autoplay = true});
    ASSERT_TRUE(test::runUntil([&] { return m_music.currentPath() == m_queue[2] && m_music.ready(); }));
    test::drainEvents();
    player().pause();
    int polls = 0;
    while (steps.step())
        ++polls;
    EXPECT_EQ(polls, 80);
    ASSERT_EQ(stuckFailed.count(), 1);
    EXPECT_EQ(stuckFailed.at(0).at(0).toString(), HandedSong::kStartTimedOut);
    EXPECT_EQ(stuckStarted.count(), 0);

    // Handed over paused: it waits at the place, and that is its start.
    HandedSong paused(m_music, steps.timers());
    QSignalSpy pausedStarted(&paused, &HandedSong::started);
    paused.start(m_queue[0], PlaybackIntent{.position = 5s, .speed = 1.0, .autoplay = false});
    ASSERT_TRUE(test::runUntil([&] { return pausedStarted.count() == 1; }));
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(player().position(), 5s);
}

// Another open that takes the player before the handed song plays: the sender hears why, once,
// and the song says it was replaced, so that the viewer showing it can go.
TEST_F(MusicPlayerTest, AHandedOverSongReplacedBeforeItPlaysSaysSo) {
    m_players.readyAtOnce = false;
    HandedSong handed(m_music);
    QSignalSpy started(&handed, &HandedSong::started);
    QSignalSpy failed(&handed, &HandedSong::failed);
    QSignalSpy superseded(&handed, &HandedSong::superseded);
    handed.start(m_queue[1], PlaybackIntent{.position = 20s, .speed = 1.0, .autoplay = true});
    ASSERT_TRUE(test::runUntil([&] { return !m_players.made.isEmpty(); }));
    m_music.start(m_queue[2], m_queue);
    test::drainEvents();
    for (const auto& player : std::as_const(m_players.made))
        player->finishInit();
    ASSERT_TRUE(test::runUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), HandedSong::kClosedFirst);
    EXPECT_EQ(superseded.count(), 1);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(m_music.currentPath(), m_queue[2]);
}

} // namespace
} // namespace parvolan
