// A file another device sent, shown in the real root view on the offscreen platform: the window
// opens it in the file viewer, the sender hears once it is up, and closing the viewer lets the
// copy go.

#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/transfers/transfers_context.h"
#include "app/main/window_wiring.h"
#include "app/presentation/my_app.h"
#include "app/presentation/music/music_context.h"
#include "app/presentation/pairing/velk_received_previews.h"
#include "app/services/playback/music_player.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "tests/support/two_hubs.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

Task<bool> cameUp(toolkit::Completer<void> opened) {
    try {
        co_await opened;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Why a launch failed, as its sender hears it; empty when it came up.
Task<QString> whyNot(toolkit::Completer<void> opened) {
    try {
        co_await opened;
        co_return QString();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

// A grey 30 s video made with ffmpeg: small, quick to make, long enough to start inside.
QString makeVideo(const QString& folder) {
    const QString path = folder + QStringLiteral("/clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x36:r=5:d=30",
                                            "-c:v", "mpeg4", "-q:v", "10", path});
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

template <typename Context>
Context withLinks(Context context, DeviceLinks* links) {
    context.links = links;
    return context;
}

class ReceivedPreviewWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestServices services;
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    // This device's links, made as the composition root makes them; nothing here starts a server.
    Device device{dir.path() + QStringLiteral("/me"), QStringLiteral("Me"), freeUdpPort(), freeUdpPort(), nullptr};
    PairingContextScope pairingScope{withLinks(services.pairingContext(), device.links.get())};
    DevicesContextScope devicesScope{withLinks(services.devicesContext(), device.links.get())};
    RemoteContextScope remoteScope{withLinks(services.remoteContext(), device.links.get())};
    ContextScope<DesktopContext> desktopScope{DesktopContext{.links = device.links.get(),
                                                             .deviceUses = &services.deviceUses,
                                                             .workspace = &services.workspace,
                                                             .sidebarWidth = &services.sidebarWidth,
                                                             .spaceRequests = &services.spaceRequests}};
    TransfersContextScope transfersScope{
        TransfersContext{.transfers = &services.transfers, .settings = &services.settings, .links = device.links.get()}};
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    QtWarningCapture qml;

    void SetUp() override {
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        drainEvents();
    }
    void TearDown() override {
        app.reset();
        drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    QQuickItem* layer() const { return findItem(window.contentItem(), QStringLiteral("receivedPreviewLayer")); }
    QQuickItem* shownViewer() const {
        QQuickItem* loader = layer();
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
};

} // namespace

TEST_F(ReceivedPreviewWindowTest, TheWindowShowsTheFileAndClosingTheViewerEndsIt) {
    const QString file = dir.path() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(writeFile(file, "seen on another device\n"));
    // The window installs its viewer once its first frame is up.
    ASSERT_TRUE(runUntil([&] { return layer() != nullptr; }));

    PreviewLaunch launch = device.links->showPreview(file, {});
    ASSERT_TRUE(runUntil([&] { return launch.opened.isCompleted(); }));
    EXPECT_TRUE(await(cameUp(launch.opened)));
    QQuickItem* viewer = shownViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->property("initialPath").toString(), file);
    // Another device's file: no commands that act on this computer's files.
    EXPECT_FALSE(viewer->property("local").toBool());
    EXPECT_FALSE(launch.closed.isCompleted());

    QMetaObject::invokeMethod(viewer, "close");
    ASSERT_TRUE(runUntil([&] { return launch.closed.isCompleted(); }));
    EXPECT_TRUE(runUntil([&] { return shownViewer() == nullptr; }));
}

// A video handed over with its playback: the sender hears "up" only once it plays here from the
// handed place at the handed speed; an intent out of range opens nothing and says why.
TEST_F(ReceivedPreviewWindowTest, AHandedOverVideoPlaysOnFromItsPlaceAndSpeedBeforeTheSenderHears) {
    ASSERT_TRUE(runUntil([&] { return layer() != nullptr; }));
    const QString video = makeVideo(dir.path());
    ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not make the test video";

    PreviewLaunch refused = device.links->showPreview(video, QJsonObject{{QStringLiteral("speed"), 9}});
    EXPECT_EQ(await(whyNot(refused.opened)), QStringLiteral("Invalid playback position or speed"));
    EXPECT_EQ(shownViewer(), nullptr);

    const QJsonObject playback{{QStringLiteral("positionMs"), 12'000}, {QStringLiteral("speed"), 1.5},
                               {QStringLiteral("autoplay"), true}};
    PreviewLaunch launch = device.links->showPreview(video, playback);
    ASSERT_TRUE(runUntil([&] { return launch.opened.isCompleted(); }, 20'000));
    EXPECT_EQ(await(whyNot(launch.opened)), QString());
    QQuickItem* cinema = findItem(shownViewer(), QStringLiteral("cinemaVideo"));
    ASSERT_NE(cinema, nullptr);
    QObject* player = cinema->property("controller").value<QObject*>();
    ASSERT_NE(player, nullptr);
    // Up means running from the handed place: past it, never back at the start.
    EXPECT_GT(player->property("position").toDouble(), 12'000);
    EXPECT_LT(player->property("position").toDouble(), 20'000);
    EXPECT_EQ(player->property("speed").toDouble(), 1.5);
    EXPECT_TRUE(player->property("playing").toBool());

    QMetaObject::invokeMethod(shownViewer(), "close");
    ASSERT_TRUE(runUntil([&] { return launch.closed.isCompleted(); }));
    // The player looks for a sound server, which the test's namespace has none of.
    qml.warnings.removeIf([](const QString& warning) { return warning.startsWith(QLatin1String("PulseAudioService")); });
}

// A song handed over with its playback carries on in this computer's music player, from the
// handed place and speed; the sender hears "up" only once it runs.
TEST_F(ReceivedPreviewWindowTest, AHandedOverSongCarriesOnInTheMusicPlayerBeforeTheSenderHears) {
    FakePlayers players;
    SpeakerTurns speaker;
    AudioPlaybackService service{{players.factory(), RemoteStreamLookup::none(), {}, {}}, speaker};
    AudioDetailsLoader details{[](QString) -> Task<QVariant> { co_return QVariant(); },
                               [](QString) -> Task<AudioTags> { co_return AudioTags(); }};
    MusicPlayer music{service, details};
    const MusicContextScope musicScope{MusicContext{.music = &music, .audioDetails = &details}};
    ASSERT_TRUE(runUntil([&] { return layer() != nullptr; }));
    const QString song = dir.path() + QStringLiteral("/song.mp3");
    ASSERT_TRUE(writeFile(song, QByteArray(2048, '\0')));

    const QJsonObject playback{{QStringLiteral("positionMs"), 30'000}, {QStringLiteral("speed"), 0.75},
                               {QStringLiteral("autoplay"), true}};
    PreviewLaunch launch = device.links->showPreview(song, playback);
    ASSERT_TRUE(runUntil([&] { return music.playing() && music.currentPath() == song; }));
    EXPECT_EQ(players.last().position(), std::chrono::seconds(30));
    EXPECT_DOUBLE_EQ(players.last().speed(), 0.75);
    EXPECT_FALSE(launch.opened.isCompleted()) << "not up before it runs";
    players.now += std::chrono::seconds(1);
    ASSERT_TRUE(runUntil([&] { return launch.opened.isCompleted(); }));
    EXPECT_EQ(await(whyNot(launch.opened)), QString());
    EXPECT_EQ(findItem(shownViewer(), QStringLiteral("cinemaVideo")), nullptr);

    QMetaObject::invokeMethod(shownViewer(), "close");
    ASSERT_TRUE(runUntil([&] { return launch.closed.isCompleted(); }));
    ASSERT_TRUE(runUntil([&] { return shownViewer() == nullptr; }));
}

// A handed song that another open replaces before it plays: the sender hears why; a viewer in
// front goes, and one under its own info sheet stays and says what happened.
TEST_F(ReceivedPreviewWindowTest, AHandedSongReplacedBeforeItPlaysClosesItsViewerOrSaysSo) {
    FakePlayers players;
    players.readyAtOnce = false;
    SpeakerTurns speaker;
    AudioPlaybackService service{{players.factory(), RemoteStreamLookup::none(), {}, {}}, speaker};
    AudioDetailsLoader details{[](QString) -> Task<QVariant> { co_return QVariant(); },
                               [](QString) -> Task<AudioTags> { co_return AudioTags(); }};
    MusicPlayer music{service, details};
    const MusicContextScope musicScope{MusicContext{.music = &music, .audioDetails = &details}};
    ASSERT_TRUE(runUntil([&] { return layer() != nullptr; }));
    QStringList songs;
    for (const char* name : {"handed.mp3", "other.mp3", "again.mp3"}) {
        songs << dir.path() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(writeFile(songs.last(), QByteArray(2048, '\0')));
    }
    const QJsonObject playback{{QStringLiteral("positionMs"), 30'000}, {QStringLiteral("speed"), 1.0},
                               {QStringLiteral("autoplay"), true}};
    // Whatever opens next takes the player from the handed song while it still loads.
    const auto replace = [&](const QString& next) {
        const qsizetype before = players.made.size();
        music.start(next, {next});
        drainEvents();
        for (qsizetype i = before - 1; i < players.made.size(); ++i)
            players.made[i]->finishInit();
    };

    PreviewLaunch inFront = device.links->showPreview(songs[0], playback);
    ASSERT_TRUE(runUntil([&] { return shownViewer() != nullptr && !players.made.isEmpty(); }));
    replace(songs[1]);
    ASSERT_TRUE(runUntil([&] { return inFront.opened.isCompleted(); }));
    EXPECT_EQ(await(whyNot(inFront.opened)), QStringLiteral("Closed before playback started"));
    EXPECT_TRUE(runUntil([&] { return inFront.closed.isCompleted() && shownViewer() == nullptr; }));

    PreviewLaunch covered = device.links->showPreview(songs[0], playback);
    ASSERT_TRUE(runUntil([&] { return shownViewer() != nullptr && players.made.size() >= 3; }));
    QMetaObject::invokeMethod(shownViewer(), "openInfo");
    ASSERT_TRUE(runUntil([&] { return findItem(shownViewer(), QStringLiteral("viewerSheet"))->isVisible(); }));
    replace(songs[2]);
    ASSERT_TRUE(runUntil([&] { return covered.opened.isCompleted(); }));
    EXPECT_EQ(await(whyNot(covered.opened)), QStringLiteral("Closed before playback started"));
    QQuickItem* note = nullptr;
    ASSERT_TRUE(runUntil([&] {
        note = findItem(shownViewer(), QStringLiteral("previewError"));
        return note && note->isVisible();
    }));
    EXPECT_EQ(note->property("message").toString(), QStringLiteral("This track was closed before it could play."));
    EXPECT_FALSE(covered.closed.isCompleted());

    QMetaObject::invokeMethod(shownViewer(), "close");
    ASSERT_TRUE(runUntil([&] { return covered.closed.isCompleted(); }));
}
