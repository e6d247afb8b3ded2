#include "app/presentation/cast/velk_cast_controls.h"
#include "app/presentation/cast/velk_cast_sheet.h"
#include "app/presentation/music/music_cast_player.h"
#include "app/services/cast/cast_media_server.h"
#include "app/services/playback/music_player.h"

#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::runUntil;

// The run's music player with a queue of three songs, steered by casts to an own device whose
// session the test drives.
class MusicCastTest : public ::testing::Test {
protected:
    QTemporaryDir m_root;
    test::FakePlayers m_players;
    SpeakerTurns m_speaker;
    AudioPlaybackService m_audio{{m_players.factory(), RemoteStreamLookup::none(), {}, {}}, m_speaker};
    AudioDetailsLoader m_details{[](QString) -> Task<QVariant> { co_return QVariant(); },
                                 [](QString) -> Task<AudioTags> { co_return AudioTags(); }};
    MusicPlayer m_music{m_audio, m_details, nullptr, [this] { return m_players.now; }};
    MusicCastPlayer m_castPlayer{&m_music};
    CastMediaServer m_server{{.address = QHostAddress::LocalHost,
                              .interfaces = [] { return QList<net::InterfaceAddress>{{"eth0", QHostAddress("10.0.0.1")}}; }}};
    CastService m_service{m_server, nullptr,
                          {.browser = nullptr,
                           .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9},
                           .tickEvery = Millis(3'600'000)}};
    std::vector<CastStart> m_starts;
    CastTarget m_tv;
    QStringList m_queue;

    void SetUp() override {
        for (const char* name : {"01-morning-light.mp3", "02-rain-on-the-roof.mp3", "03-last.mp3"}) {
            const QString path = m_root.filePath(QLatin1String(name));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            m_queue.append(path);
        }
        m_tv.id = "pv:tv";
        m_tv.name = "TestTV";
        m_tv.kind = CastKind::parvolan;
        m_tv.host = QHostAddress("10.0.0.7");
        m_tv.sound = true;
        m_service.setOwnTargets([this] { return QList<CastTarget>{m_tv}; });
        m_service.setStarter(CastKind::parvolan, [this](CastTarget, CastStart start) { return make(start); });
        await(m_music.startTask(m_queue[0], m_queue));
        test::drainEvents();
    }
    Task<std::unique_ptr<CastSession>> make(CastStart start) {
        m_starts.push_back(start);
        co_return std::make_unique<test::FakeCastSession>([] { return qint64(1'700'000'000'000); });
    }
    // The sheet as the full player opens it: on the song playing then, with the run's player.
    std::unique_ptr<VelkCastSheetModel> sheetOnTheSongNow() {
        auto sheet = std::make_unique<VelkCastSheetModel>(m_service, nullptr, std::chrono::milliseconds(60'000));
        sheet->setPath(m_music.currentPathText());
        sheet->setVideo(false);
        sheet->setLocalPlayer(&m_castPlayer);
        sheet->setProperty("title", m_music.title());
        return sheet;
    }
    std::shared_ptr<CastPlayback> castFrom(VelkCastSheetModel& sheet) {
        sheet.castTo(m_tv.id, int(m_tv.kind));
        EXPECT_TRUE(runUntil([&] { return m_service.current() != nullptr; }));
        return m_service.current();
    }
    int current() const { return int(m_queue.indexOf(m_music.currentPathText())); }
};

// The queue moves on while the sheet is open: the pick casts the song playing at that moment,
// its title and its place together, never the old song's file from the new song's place.
TEST_F(MusicCastTest, APickCastsTheSongPlayingWhenTheTargetIsPicked) {
    auto sheet = sheetOnTheSongNow();
    const QString firstTitle = m_music.title();
    m_players.last().reachEnd();
    ASSERT_TRUE(runUntil([&] { return current() == 1 && m_music.ready(); }));
    m_players.now += 12s;
    EXPECT_EQ(sheet->path().toStdString(), m_queue[1].toStdString()) << "the open sheet follows the queue";

    const auto playback = castFrom(*sheet);
    ASSERT_TRUE(playback);
    ASSERT_EQ(m_starts.size(), 1u);
    EXPECT_EQ(playback->path().toStdString(), m_queue[1].toStdString());
    EXPECT_EQ(m_starts[0].title.toStdString(), m_music.title().toStdString());
    EXPECT_NE(m_starts[0].title.toStdString(), firstTitle.toStdString());
    EXPECT_EQ(m_starts[0].at, Millis(12'000));
    EXPECT_EQ(current(), 1) << "casting does not move the local queue";
    EXPECT_FALSE(m_music.playing());
    await(m_service.stop(false));
}

// A song paused for a cast is held by it (the full player keeps it on Minimize); stopping from
// the controls plays it on here from the receiver's place, stopping from the pill leaves it paused.
TEST_F(MusicCastTest, StoppingACastHandsTheSongBackAsTheStopSays) {
    VelkCastControlsModel controls(m_service, nullptr);
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "stop here" : "stop there only");
        m_players.now += 5s;
        auto sheet = sheetOnTheSongNow();
        const auto castAt = m_music.controller()->position();
        const auto playback = castFrom(*sheet);
        ASSERT_TRUE(playback);
        EXPECT_TRUE(controls.holds(&m_castPlayer));
        EXPECT_FALSE(controls.holds(nullptr));

        CastStatus status;
        status.position = Millis(95'000);
        status.playing = true;
        status.buffering = false;
        static_cast<test::FakeCastSession&>(playback->session()).report(status);
        controls.stop(here);
        ASSERT_TRUE(runUntil([&] { return playback->isOver(); }));
        test::drainEvents();
        EXPECT_FALSE(controls.holds(&m_castPlayer));
        EXPECT_EQ(current(), 0);
        EXPECT_TRUE(m_music.hasTrack()) << "the mini player stays";
        EXPECT_EQ(m_music.playing(), here);
        if (here)
            EXPECT_EQ(m_music.controller()->position(), 95s) << "from where the receiver was";
        else
            EXPECT_EQ(m_music.controller()->position(), castAt) << "nothing takes over here";
    }
}

} // namespace
} // namespace parvolan
