// Songs of a connected device in the music player, over fake players and a real stream proxy:
// the player reads each song from its stream's address, a song's stream stays open exactly as
// long as the player's queue names it, and a song that cannot be opened is not played.

#include "app/core/fs/file_system_exception.h"
#include "app/services/media/audio_details.h"
#include "app/services/playback/audio_playback_service.h"
#include "app/services/playback/music_player.h"
#include "app/services/playback/remote_tracks.h"
#include "app/services/playback/speaker_turns.h"
#include "app/services/transfers/peer_stream_proxy.h"
#include "app/services/transfers/peer_streams.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// The fake players never fetch, so the device is never read.
Task<RemoteRange> unread(QString, qint64, std::optional<qint64>) {
    throw std::runtime_error("the device was read");
    co_return RemoteRange{};
}

class RemoteTracksTest : public ::testing::Test {
protected:
    QTemporaryDir m_temp;
    PeerStreamProxy m_proxy;
    PeerStreams m_streams{m_proxy, [this] { return m_temp.path(); }};
    test::FakePlayers m_players;
    SpeakerTurns m_speaker;
    AudioPlaybackService m_service{{m_players.factory(), RemoteStreamLookup::over(m_streams), {}, {}}, m_speaker};
    // The paths whose tags were asked for; shared with reads that may outlive the test.
    std::shared_ptr<QStringList> m_tagReads = std::make_shared<QStringList>();
    AudioDetailsLoader m_details{[](QString) -> Task<QVariant> { co_return QVariant(); },
                                 [reads = m_tagReads](QString path) -> Task<AudioTags> {
                                     reads->append(path);
                                     co_return AudioTags();
                                 }};
    MusicPlayer m_music{m_service, m_details};
    RemoteTracks m_tracks{m_streams, m_music};
    bool m_closed = false;

    RemoteStreamDevice device() {
        RemoteStreamDevice device;
        device.client = this;
        device.fingerprint = QStringLiteral("fp");
        device.read = unread;
        device.isClosed = [this] { return m_closed; };
        return device;
    }
    static QList<RemoteStreamEntry> songs(const QStringList& names) {
        QList<RemoteStreamEntry> out;
        for (const QString& name : names)
            out.append({.path = QStringLiteral("/Music/") + name, .name = name, .size = 1000});
        return out;
    }
    void play(const QStringList& names, qsizetype first) {
        test::await(m_tracks.play(device(), songs(names), first));
        test::drainEvents();
    }
    bool allOpen(const QStringList& paths) const {
        return std::all_of(paths.begin(), paths.end(), [this](const QString& path) { return m_streams.isStream(path); });
    }
    bool noneOpen(const QStringList& paths) const {
        return std::none_of(paths.begin(), paths.end(), [this](const QString& path) { return m_streams.isStream(path); });
    }
};

TEST_F(RemoteTracksTest, TheQueuesSongsStayOpenUntilAnotherQueueOrTheClosedPlayerLetsThemGo) {
    play({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")}, 1);
    const QStringList first = m_music.queue();
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(m_music.currentPath(), first[1]);
    EXPECT_EQ(QFileInfo(first[2]).fileName(), QStringLiteral("c.mp3"));
    ASSERT_EQ(m_players.made.size(), 1);
    EXPECT_EQ(std::optional(m_players.last().source), m_streams.uriFor(first[1])) << "played from the stream";
    EXPECT_TRUE(allOpen(first));

    // Moving on within the queue keeps every song of it.
    test::await(m_music.next());
    test::drainEvents();
    EXPECT_EQ(m_music.currentPath(), first[2]);
    EXPECT_TRUE(allOpen(first));

    // A queue of other songs takes the place of the first one.
    play({QStringLiteral("d.mp3")}, 0);
    const QStringList second = m_music.queue();
    EXPECT_TRUE(noneOpen(first));
    EXPECT_TRUE(allOpen(second));

    EXPECT_TRUE(m_tagReads->isEmpty()) << "no file lies where a stream's path points";

    // A song of this computer takes the place of the device's.
    const QString local = m_temp.filePath(QStringLiteral("here.mp3"));
    test::await(m_music.startTask(local, {local}));
    test::drainEvents();
    EXPECT_TRUE(noneOpen(second));
    EXPECT_EQ(m_tracks.held(), 0);

    play({QStringLiteral("e.mp3")}, 0);
    const QStringList third = m_music.queue();
    test::await(m_music.close());
    test::drainEvents();
    EXPECT_TRUE(noneOpen(third)) << "the closed player holds nothing";
}

TEST_F(RemoteTracksTest, ASongThatCannotOpenIsNotPlayed) {
    // Another song that cannot be opened is left out of the queue.
    play({QStringLiteral("a.mp3"), QStringLiteral(".."), QStringLiteral("b.mp3")}, 0);
    ASSERT_EQ(m_music.queue().size(), 2);
    EXPECT_EQ(QFileInfo(m_music.queue()[1]).fileName(), QStringLiteral("b.mp3"));

    // The song asked for cannot be opened: the call fails and the player goes on as it was.
    const QStringList before = m_music.queue();
    EXPECT_THROW(play({QStringLiteral("c.mp3"), QStringLiteral("..")}, 1), FileSystemException);
    EXPECT_EQ(m_music.queue(), before);
    EXPECT_EQ(m_tracks.held(), 2);

    // The device's connection is gone.
    m_closed = true;
    EXPECT_THROW(play({QStringLiteral("d.mp3")}, 0), FileSystemException);
    EXPECT_EQ(m_music.queue(), before);
    EXPECT_EQ(m_players.made.size(), 1);
}

} // namespace
} // namespace parvolan
