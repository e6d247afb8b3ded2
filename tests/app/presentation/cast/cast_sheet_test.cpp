#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/cast/cast_here_start.h"
#include "app/presentation/cast/cast_words.h"
#include "app/presentation/cast/velk_cast_context.h"
#include "app/presentation/cast/velk_cast_controls.h"
#include "app/presentation/cast/velk_cast_here.h"
#include "app/presentation/cast/velk_cast_sheet.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/video/video_cast_join.h"
#include "app/services/cast/cast_media_server.h"
#include "app/services/media/video_resume.h"
#include "app/services/playback/playback_intent.h"

#include "tests/app/presentation/kit/manual_kit_timer.h"
#include "tests/app/presentation/video/manual_clock.h"
#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::runUntil;

TEST(CastWordsTest, ClockText) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {59'900, "0:59"}, {61'000, "1:01"}, {3'600'000, "1:00:00"}, {3'723'000, "1:02:03"},
                 {-5'000, "0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(castTime(Millis(c.ms)), c.text) << c.ms;
}

TEST(CastWordsTest, WhatTheReceiverDoes) {
    CastTarget tv;
    tv.name = "TV";
    CastStatus status;
    status.buffering = true;
    status.playing = false;
    EXPECT_EQ(castWords(tv, CastMode::both, status), "Paused on TV") << "buffering while paused is paused";
    status.playing = true;
    EXPECT_EQ(castWords(tv, CastMode::both, status), "Loading on TV…");
    status.buffering = false;
    EXPECT_EQ(castWords(tv, CastMode::both, status), "Playing on TV");
    EXPECT_EQ(castWords(tv, CastMode::soundThere, status), "Sound on TV");
    EXPECT_EQ(castWords(tv, CastMode::pictureThere, status), "Picture on TV");
}

// A browse that reports what the test announces.
class FakeBrowser : public CastBrowser {
public:
    std::function<void(const CastAnnouncement&)> found;
    std::function<void(const QString&)> gone;
    bool browse(const QString&, std::function<void(const CastAnnouncement&)> report,
                std::function<void(const QString&)> left) override {
        found = std::move(report);
        gone = std::move(left);
        return true;
    }
    void stopBrowse() override {}
};

CastAnnouncement receiver(const char* id, const char* name, int capabilities, const char* address) {
    return {QString::fromLatin1(name), {QString::fromLatin1(address)}, 8009,
            {{"id", QByteArray(id)}, {"fn", QByteArray(name)}, {"ca", QByteArray::number(capabilities)}}};
}

struct SheetRig {
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    CastMediaServer server;
    CastService service{server, nullptr,
                        {.browser = browser, .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9}}};
    QList<CastTarget> own;

    SheetRig() {
        VelkCastSheetModel::resetLastMode();
        service.setOwnTargets([this] { return own; });
    }
    std::unique_ptr<VelkCastSheetModel> sheet(bool video, int waitMs = 60'000) {
        auto model = std::make_unique<VelkCastSheetModel>(service, nullptr, std::chrono::milliseconds(waitMs));
        model->setPath("/v/film.mp4");
        model->setVideo(video);
        model->open();
        return model;
    }
};

QStringList castRowNames(const QVariantList& rows) {
    QStringList out;
    for (const QVariant& row : rows)
        out.append(row.toMap().value("name").toString());
    return out;
}

TEST(CastSheetTest, TargetsThatFitTheMode) {
    SheetRig rig;
    auto sheet = rig.sheet(true);
    rig.browser->found(receiver("a", "Bedroom TV", 5, "10.0.0.2"));
    rig.browser->found(receiver("b", "Hall TV", 5, "10.0.0.3"));
    rig.browser->found(receiver("c", "Kitchen speaker", 4, "10.0.0.4"));

    sheet->setMode(int(CastMode::pictureThere));
    EXPECT_EQ(castRowNames(sheet->outsideRows()), (QStringList{"Bedroom TV", "Hall TV"}));
    EXPECT_EQ(sheet->moreText(), "1 more on this Wi-Fi cannot take it this way.");

    sheet->setMode(int(CastMode::soundThere));
    EXPECT_EQ(castRowNames(sheet->outsideRows()), QStringList{"Kitchen speaker"});
    EXPECT_FALSE(sheet->showOwn()) << "no own device takes casts";

    // An audio file goes to whatever plays sound, TVs too, and leaves the remembered mode.
    auto song = rig.sheet(false);
    EXPECT_EQ(castRowNames(song->outsideRows()), (QStringList{"Bedroom TV", "Hall TV", "Kitchen speaker"}));
    song->setMode(int(CastMode::pictureThere));
    EXPECT_EQ(VelkCastSheetModel::lastMode(), CastMode::soundThere);
    EXPECT_EQ(rig.sheet(true)->mode(), int(CastMode::soundThere)) << "the next video's sheet opens on it";
}

// A receiver switched off leaves the open sheet; a service name never seen changes nothing, and
// one that renamed itself keeps its receiver while the other name still stands for it.
TEST(CastSheetTest, AReceiverThatLeavesLeavesTheSheet) {
    SheetRig rig;
    auto sheet = rig.sheet(true);
    sheet->setMode(int(CastMode::pictureThere));
    rig.browser->found(receiver("a", "Bedroom TV", 5, "10.0.0.2"));
    rig.browser->found(receiver("b", "Hall TV", 5, "10.0.0.3"));
    CastAnnouncement renamed = receiver("b", "Hall TV", 5, "10.0.0.3");
    renamed.name = QStringLiteral("Hall TV (2)");
    rig.browser->found(renamed);

    rig.browser->gone(QStringLiteral("Bedroom TV"));
    EXPECT_EQ(castRowNames(sheet->outsideRows()), QStringList{"Hall TV"});
    rig.browser->gone(QStringLiteral("Nobody"));
    rig.browser->gone(QStringLiteral("Hall TV"));
    EXPECT_EQ(castRowNames(sheet->outsideRows()), QStringList{"Hall TV"});
    rig.browser->gone(QStringLiteral("Hall TV (2)"));
    EXPECT_TRUE(sheet->outsideRows().isEmpty());
}

TEST(CastSheetTest, NotesWhileLookingAndAfter) {
    SheetRig rig;
    auto sheet = rig.sheet(true, 50);
    EXPECT_TRUE(sheet->busy());
    EXPECT_EQ(sheet->note(), "Looking on this Wi-Fi…");
    ASSERT_TRUE(runUntil([&] { return sheet->waited(); }));
    EXPECT_FALSE(sheet->busy());
    EXPECT_EQ(sheet->note(), "No TV or speaker on this Wi-Fi. One shows up here when it is on and on the same network.");

    rig.browser->found(receiver("a", "Bedroom TV", 5, "10.0.0.2"));
    sheet->setMode(int(CastMode::soundThere));
    EXPECT_EQ(sheet->note(), "A TV would show the picture too. Pick a speaker, or a Parvolan device.");
    EXPECT_EQ(sheet->moreText(), "");
    sheet->setMode(int(CastMode::both));
    EXPECT_EQ(sheet->note(), "");

    CastTarget phone;
    phone.id = "pv:k";
    phone.name = "Phone";
    phone.kind = CastKind::parvolan;
    phone.pictures = phone.sound = phone.splits = true;
    rig.own = {phone};
    sheet->setMode(int(CastMode::soundThere));
    EXPECT_TRUE(sheet->showOwn());
    EXPECT_EQ(castRowNames(sheet->ownRows()), QStringList{"Phone"}) << "an own device takes every mode";
}

// A service whose own-device casts start a session the test reads, over a file that is there.
struct PlayerRig {
    QTemporaryDir dir;
    QString film;
    CastMediaServer server{{.address = QHostAddress::LocalHost,
                            .interfaces = [] { return QList<net::InterfaceAddress>{{"eth0", QHostAddress("10.0.0.1")}}; }}};
    SettingsStore settings{dir.filePath("settings.json")};
    VideoResume resume{settings};
    CastService service{server, &resume,
                        {.browser = nullptr,
                         .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9},
                         .tickEvery = Millis(3'600'000)}};
    std::vector<CastStart> starts;
    CastTarget phone;
    qint64 now = 1'700'000'000'000;

    PlayerRig() {
        film = dir.filePath("Film.mp4");
        QFile file(film);
        file.open(QIODevice::WriteOnly);
        file.write("not really a film");
        phone.id = "pv:k";
        phone.name = "Phone";
        phone.kind = CastKind::parvolan;
        phone.host = QHostAddress("10.0.0.7");
        phone.pictures = phone.sound = phone.splits = true;
        service.setOwnTargets([this] { return QList<CastTarget>{phone}; });
        service.setStarter(CastKind::parvolan, [this](CastTarget, CastStart start) { return make(start); });
    }
    // The resume points are written before their folder goes, not by a worker after it.
    ~PlayerRig() {
        await(resume.flush());
        await(settings.flush());
    }
    Task<std::unique_ptr<CastSession>> make(CastStart start) {
        starts.push_back(start);
        co_return std::make_unique<test::FakeCastSession>([this] { return now; });
    }
};

TEST(CastSheetTest, APickCastsFromTheViewersPlayerOrItsResumePoint) {
    PlayerRig rig;
    test::FakeLocalPlayer player;
    player.at = Millis(83'000);
    VelkCastSheetModel sheet(rig.service, nullptr, std::chrono::milliseconds(60'000));
    sheet.setPath(rig.film);
    sheet.setLocalPlayer(&player);
    sheet.castTo("pv:k", int(CastKind::parvolan));
    ASSERT_TRUE(runUntil([&] { return rig.service.current() != nullptr; }));
    ASSERT_EQ(rig.starts.size(), 1u);
    EXPECT_EQ(rig.starts[0].at, Millis(83'000)) << "from where the paused player is";
    EXPECT_FALSE(rig.starts[0].autoplay);
    EXPECT_EQ(rig.service.current()->local(), &player);
    await(rig.service.stop(false));

    // Without a player (a closed viewer), the file's resume point is where it starts.
    const QString key = VideoResume::localKey(rig.film, 17);
    rig.resume.note(key, std::chrono::seconds(61), std::chrono::minutes(10));
    VelkCastSheetModel later(rig.service, nullptr, std::chrono::milliseconds(60'000));
    later.setPath(rig.film);
    later.setResumeKey(key);
    later.castTo("pv:k", int(CastKind::parvolan));
    ASSERT_TRUE(runUntil([&] { return rig.starts.size() == 2 && rig.service.current(); }));
    EXPECT_EQ(rig.starts[1].at, Millis(61'000));
    EXPECT_TRUE(rig.starts[1].autoplay);
}

TEST(CastSheetTest, AViewerOpenedOnTheCastFileHandsItsPlayerOverAndKeepsItQuiet) {
    PlayerRig rig;
    auto playback = await(rig.service.cast(CastMode::both, rig.film, rig.phone, true));
    test::FakeLocalPlayer viewer;
    viewer.isPlaying = true;
    VelkCastControlsModel overlay(rig.service, nullptr);
    overlay.setLocalPlayer(&viewer);
    EXPECT_EQ(playback->local(), nullptr) << "not taken while no overlay shows the cast";
    overlay.setOverlay(true);
    EXPECT_EQ(playback->local(), &viewer);
    EXPECT_FALSE(viewer.isPlaying);
    EXPECT_EQ(overlay.path(), rig.film);
    // The page starts its player late: it is paused again while the receiver plays the file.
    viewer.isPlaying = true;
    emit viewer.changed();
    EXPECT_FALSE(viewer.isPlaying);

    auto& session = static_cast<test::FakeCastSession&>(playback->session());
    CastStatus status;
    status.position = Millis(42'000);
    status.playing = true;
    status.buffering = false;
    session.report(status);
    await(playback->stop(true));
    EXPECT_EQ(viewer.at, Millis(42'000)) << "this device takes over where the receiver was";
    EXPECT_TRUE(viewer.isPlaying);
    EXPECT_TRUE(overlay.over());
}

// A video page opened on a file that is cast asks the cast before it plays: the cast binds the
// page's player when it plays in full there and holds none yet, keeps one it holds, and the page
// waits either way; a cast of another file, or one that is over, leaves the page to play.
TEST(CastSheetTest, AVideoPageOpenedOnTheCastFileJoinsTheCastRatherThanPlaying) {
    PlayerRig rig;
    test::FakeLocalPlayer page;
    EXPECT_FALSE(joinRunningCast(rig.service, rig.film, &page)) << "nothing is cast";
    auto playback = await(rig.service.cast(CastMode::both, rig.film, rig.phone, true));
    EXPECT_FALSE(joinRunningCast(rig.service, rig.dir.filePath("Other.mp4"), &page));
    EXPECT_EQ(playback->local(), nullptr);
    EXPECT_TRUE(joinRunningCast(rig.service, rig.film, &page));
    EXPECT_EQ(playback->local(), &page);
    test::FakeLocalPlayer later;
    EXPECT_TRUE(joinRunningCast(rig.service, rig.film, &later));
    EXPECT_EQ(playback->local(), &page) << "the player it holds stays bound";
    await(playback->stop(false));
    EXPECT_FALSE(joinRunningCast(rig.service, rig.film, &later)) << "a cast that is over holds nothing back";

    // Sound there, picture here from the viewer that cast it: a second page waits too.
    test::FakeLocalPlayer viewer;
    auto split = await(rig.service.cast(CastMode::soundThere, rig.film, rig.phone, true, std::nullopt, &viewer));
    EXPECT_TRUE(joinRunningCast(rig.service, rig.film, &later));
    EXPECT_EQ(split->local(), &viewer);
    await(split->stop(false));
}

TEST(CastSheetTest, DevicesThatTakeNoCastOpenTheFileThereWithItsPlayback) {
    PlayerRig rig;
    struct Opened {
        QString path;
        std::optional<QJsonObject> playback;
    };
    std::vector<Opened> opened;
    bool refuse = false;
    const auto destination = [&](const char* name, const char* key, bool computer) {
        ViewerDestination d;
        d.name = QString::fromLatin1(name);
        d.key = QString::fromLatin1(key);
        d.computer = computer;
        d.open = [&](QString path, std::optional<QJsonObject> playback) -> Task<void> {
            opened.push_back({path, playback});
            if (refuse)
                throw FileSystemException(QStringLiteral("Receiving device declined the file"));
            co_return;
        };
        return d;
    };
    // "k" takes casts (the rig's phone); "t" and "m" do not.
    const QList<ViewerDestination> all{destination("Phone", "k", false), destination("Tablet", "t", false),
                                       destination("Mac", "m", true)};
    VelkToasts toasts(std::make_unique<test::ManualKitTimer>());
    toasts.setHasLayer(true);
    VelkCastSheetModel sheet(rig.service, &toasts, std::chrono::milliseconds(60'000));
    sheet.setDestinations([&] { return all; });
    sheet.setPath(rig.film);
    sheet.setVideo(true);
    sheet.setMode(int(CastMode::both));
    QStringList names;
    for (const QVariant& row : sheet.deviceRows())
        names.append(row.toMap().value("name").toString() + "/" + row.toMap().value("glyph").toString());
    EXPECT_EQ(names, (QStringList{"Tablet/phone", "Mac/computer"})) << "a device that takes casts is only a cast row";
    sheet.setMode(int(CastMode::soundThere));
    EXPECT_TRUE(sheet.deviceRows().isEmpty()) << "only picture and sound together open there";
    sheet.setMode(int(CastMode::both));

    test::FakeLocalPlayer player;
    player.at = Millis(83'000);
    player.isPlaying = true;
    sheet.setLocalPlayer(&player);
    sheet.openThere("m");
    ASSERT_TRUE(runUntil([&] { return toasts.message() == "Playback moved to Mac"; }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].path, rig.film);
    ASSERT_TRUE(opened[0].playback);
    EXPECT_EQ(PlaybackIntent::fromJson(*opened[0].playback).position, std::chrono::milliseconds(83'000));
    EXPECT_FALSE(player.isPlaying) << "it goes on there, not here";

    // A refusal says so, and the medium plays on here.
    refuse = true;
    player.isPlaying = true;
    sheet.openThere("t");
    ASSERT_TRUE(runUntil([&] { return toasts.message().startsWith("Could not open on device: "); }));
    EXPECT_EQ(toasts.message(), "Could not open on device: Receiving device declined the file");
    EXPECT_TRUE(player.isPlaying);
}

const QByteArray kOverlayScene = R"(
import QtQuick
import Parvolan.Cast

Item {
    id: scene
    property string path: ""
    property QtObject player: null
    VelkCastControlsModel { id: corner; objectName: "corner" }
    VelkCastOverlay {
        objectName: "overlay"
        anchors.fill: parent
        path: scene.path
        title: "Film"
        localPlayer: scene.player
    }
}
)";

// A viewer opened on the file that plays there: the overlay shows where it plays, the corner
// steps aside, and stopping from the overlay lets the viewer's player take over.
// A start that waits until the test lets it through, as a receiver that takes its time does.
Task<std::unique_ptr<CastSession>> heldStart(toolkit::Completer<void> gate, WallClock clock) {
    co_await gate;
    co_return std::make_unique<test::FakeCastSession>(std::move(clock));
}

Task<void> keepPlayback(Task<std::shared_ptr<CastPlayback>> casting, std::shared_ptr<CastPlayback>* out) {
    *out = co_await std::move(casting);
}

// While a cast of the viewer's file starts, its viewer names the device it starts on; a viewer
// of another file, and the viewer once the cast runs, name none.
TEST(CastOverlayTest, AViewerSaysWhereItsFileIsStartingToPlay) {
    PlayerRig rig;
    toolkit::Completer<void> gate;
    rig.service.setStarter(CastKind::parvolan, [&rig, gate](CastTarget, CastStart) {
        return heldStart(gate, [&rig] { return rig.now; });
    });
    VelkCastControlsModel mine(rig.service, nullptr);
    mine.setShowPath(rig.film);
    VelkCastControlsModel other(rig.service, nullptr);
    other.setShowPath(rig.dir.filePath("Other.mp4"));
    EXPECT_EQ(mine.startingOn(), QString());

    auto casting = rig.service.cast(CastMode::both, rig.film, rig.phone, true);
    std::shared_ptr<CastPlayback> playback;
    startDetached(keepPlayback(std::move(casting), &playback), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return mine.startingOn() == QStringLiteral("Phone"); }));
    EXPECT_EQ(other.startingOn(), QString());
    gate.complete();
    ASSERT_TRUE(runUntil([&] { return playback != nullptr; }));
    EXPECT_EQ(mine.startingOn(), QString());
    EXPECT_TRUE(mine.overlay());
}

TEST(CastOverlayTest, ShowsTheCastOverTheViewerAndHandsBackOnStop) {
    PlayerRig rig;
    const VelkCastContextScope context(VelkCastContext{.cast = &rig.service});
    auto playback = await(rig.service.cast(CastMode::both, rig.film, rig.phone, true));
    CastStatus status;
    status.position = Millis(42'000);
    status.length = Millis(100'000);
    status.playing = true;
    status.buffering = false;
    static_cast<test::FakeCastSession&>(playback->session()).report(status);
    test::FakeLocalPlayer viewer;
    viewer.isPlaying = true;

    test::QtWarningCapture capture;
    capture.start();
    {
        QQuickWindow window;
        window.resize(800, 600);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(kOverlayScene, QUrl(QStringLiteral("qrc:/cast_overlay_test.qml")));
        std::unique_ptr<QObject> made(component.create());
        auto* scene = qobject_cast<QQuickItem*>(made.get());
        ASSERT_TRUE(scene) << component.errorString().toStdString();
        scene->setParentItem(window.contentItem());
        scene->setSize(QSizeF(800, 600));
        scene->setProperty("player", QVariant::fromValue<QObject*>(&viewer));
        scene->setProperty("path", rig.film);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        auto* overlay = scene->findChild<QQuickItem*>("overlay");
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_FALSE(scene->findChild<QObject*>("corner")->property("cornerVisible").toBool());
        EXPECT_EQ(playback->local(), &viewer);
        EXPECT_FALSE(viewer.isPlaying) << "the viewer's player waits while the receiver plays";
        EXPECT_EQ(overlay->findChild<QQuickItem*>("castOverlayWords")->property("text").toString(), "Playing on Phone");

        // Each control draws the symbol of what it does (the icon font's pause, volume_up,
        // replay_10, forward_10 and stop), not whatever glyph looked close.
        const auto glyphOf = [overlay](const char* name) {
            const auto* item = overlay->findChild<QQuickItem*>(QString::fromLatin1(name));
            return item ? item->property("glyph").toString() : QStringLiteral("(no control)");
        };
        const struct {
            const char* control;
            char16_t glyph;
        } symbols[] = {{"castPlayPause", u'\uE034'}, {"castMute", u'\uE050'}, {"castBack", u'\uE059'},
                       {"castForward", u'\uE056'}, {"castStopHere", u'\uE047'}};
        for (const auto& symbol : symbols)
            EXPECT_EQ(glyphOf(symbol.control), QString(QChar(symbol.glyph))) << symbol.control;

        auto* stop = overlay->findChild<QQuickItem*>("castStopHere");
        ASSERT_TRUE(stop);
        QTest::mouseClick(&window, Qt::LeftButton, {}, stop->mapToScene(QPointF(stop->width() / 2, stop->height() / 2)).toPoint());
        ASSERT_TRUE(runUntil([&] { return playback->isOver(); }));
        EXPECT_EQ(viewer.at, Millis(42'000));
        EXPECT_TRUE(viewer.isPlaying);
        ASSERT_TRUE(runUntil([&] { return !overlay->isVisible(); }));
    }
    test::drainEvents();
    EXPECT_TRUE(capture.warnings.isEmpty()) << capture.warnings.join('\n').toStdString();
}

ReceivedCast::Facts castFacts(CastMode mode) {
    return ReceivedCast::Facts{.peerKey = QStringLiteral("k"), .peerName = QStringLiteral("Ana's laptop"),
                               .uri = QUrl(QStringLiteral("http://10.0.0.2:9/m/x/holiday.mp4")),
                               .title = QStringLiteral("Holiday"), .mode = mode, .startAt = Millis(42'000),
                               .autoplay = true, .hereName = QStringLiteral("Desk")};
}

// The receiver screen: what it says of the cast, the player it binds, and that leaving it, a
// failure to play here and the sender's end each end the cast once, on both sides.
TEST(CastHereTest, TheReceiverScreenShowsBindsAndEndsACastFromAnOwnDevice) {
    test::ManualClock clock;
    test::FakeArrivals arrivals;
    auto model = std::make_unique<VelkCastHereModel>(&arrivals, nullptr, nullptr, [&] { return clock.timer(); });
    ASSERT_TRUE(arrivals.screenSet());

    test::FakeReceivedCast sound(castFacts(CastMode::soundThere));
    arrivals.arrive(sound);
    EXPECT_TRUE(model->active());
    EXPECT_TRUE(model->soundOnly());
    EXPECT_EQ(model->title(), QStringLiteral("Holiday"));
    EXPECT_EQ(model->fromText(), QStringLiteral("Sound from Ana's laptop. The picture is there"));
    EXPECT_EQ(model->pictureIsOn(), QStringLiteral("Its picture is on Ana's laptop"));
    // The screen's player goes to the sender's place, is bound and told to play; the screen is
    // ready once it runs, not when it was told.
    auto* player = new test::FakeLocalPlayer;
    model->start(std::unique_ptr<CastLocalPlayer>(player));
    EXPECT_EQ(sound.attached, player);
    EXPECT_EQ(player->at, Millis(42'000));
    EXPECT_TRUE(player->isPlaying);
    EXPECT_FALSE(model->ready());
    clock.advance(2'000);
    EXPECT_FALSE(model->ready());
    player->at = Millis(42'100);
    clock.advance(CastHereStart::kPollMs);
    EXPECT_TRUE(model->ready());
    EXPECT_EQ(model->timeText(), QStringLiteral("0:42 / 10:00"));
    // The sender ends it: the screen goes.
    sound.endThere();
    EXPECT_FALSE(model->active());
    EXPECT_FALSE(model->ready());

    // A player that cannot open the medium ends the cast with the words the sender shows.
    test::FakeReceivedCast broken(castFacts(CastMode::both));
    arrivals.arrive(broken);
    model->playerFailed();
    EXPECT_EQ(broken.endedWith, QStringLiteral("It could not play on this device"));
    EXPECT_FALSE(model->active());

    // Leaving the screen ends the cast there; a newer cast replaces the one on screen.
    test::FakeReceivedCast first(castFacts(CastMode::both));
    test::FakeReceivedCast second(castFacts(CastMode::pictureThere));
    arrivals.arrive(first);
    arrivals.arrive(second);
    EXPECT_TRUE(first.isOver());
    EXPECT_FALSE(second.isOver());
    EXPECT_EQ(model->fromText(), QStringLiteral("Picture from Ana's laptop. The sound is there"));
    model->leave();
    EXPECT_EQ(second.endedWith, QStringLiteral("no error"));

    // With the screen gone, casts here are refused again.
    model.reset();
    EXPECT_FALSE(arrivals.screenSet());
    test::drainEvents();
}

// A player the start steers that can fail at one of its steps, or never reach its place or run.
class StartingPlayer : public test::FakeLocalPlayer {
public:
    explicit StartingPlayer(QStringList& steps) : steps(steps) {}
    QString breaksAt;  // "seek", "volume" or "play"
    bool lands = true; // a seek reaches its place
    bool runs = true;  // play moves the place on
    // Kept by the test: a failure ends the cast, and the screen lets go of its player.
    QStringList& steps;

    void seek(Millis position) override {
        steps.append(QStringLiteral("seek"));
        if (lands)
            FakeLocalPlayer::seek(position);
        broken = broken || breaksAt == QStringLiteral("seek");
    }
    void setVolume(double value) override {
        steps.append(QStringLiteral("volume %1").arg(value));
        FakeLocalPlayer::setVolume(value);
        broken = broken || breaksAt == QStringLiteral("volume");
    }
    void play() override {
        steps.append(QStringLiteral("play"));
        FakeLocalPlayer::play();
        broken = broken || breaksAt == QStringLiteral("play");
        if (runs)
            at += Millis(40);
    }
};

// Each step waits on the player: a player that fails on the way, or is told to play and never
// runs, ends the cast with the words the sender shows, and the screen never says it is ready.
// Sent paused in the split mode, it is silent and bound, and waits at the place it was sent.
TEST(CastHereTest, EachStepOfTheStartIsAwaitedAndAFailureEndsTheCast) {
    struct Case {
        const char* name;
        CastMode mode;
        bool autoplay;
        QString breaksAt;
        bool lands;
        bool runs;
        int waitMs;          // time let pass
        bool ready;
        bool bound;
        QStringList steps;
    };
    const QString play = QStringLiteral("play"), seek = QStringLiteral("seek"), mute = QStringLiteral("volume 0");
    const QList<Case> cases{
        {"seek fails", CastMode::both, true, seek, true, true, 0, false, false, {seek}},
        {"silencing fails", CastMode::pictureThere, true, QStringLiteral("volume"), true, true, 0, false, false, {seek, mute}},
        {"play fails", CastMode::both, true, play, true, true, 0, false, true, {seek, play}},
        {"never runs", CastMode::both, true, {}, true, false, CastHereStart::kPlayWaitMs + 200, false, true, {seek, play}},
        {"place never reached", CastMode::both, true, {}, false, true, CastHereStart::kSeekWaitMs + 200, true, true, {seek, play}},
        {"sent paused, split", CastMode::pictureThere, false, {}, true, true, 0, true, true, {seek, mute}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManualClock clock;
        test::FakeArrivals arrivals;
        VelkCastHereModel model(&arrivals, nullptr, nullptr, [&] { return clock.timer(); });
        ReceivedCast::Facts facts = castFacts(c.mode);
        facts.autoplay = c.autoplay;
        test::FakeReceivedCast cast(facts);
        arrivals.arrive(cast);
        QStringList steps;
        auto owned = std::make_unique<StartingPlayer>(steps);
        QPointer<StartingPlayer> player = owned.get();
        player->breaksAt = c.breaksAt;
        player->lands = c.lands;
        player->runs = c.runs;
        model.start(std::move(owned));
        clock.advance(c.waitMs);
        EXPECT_EQ(model.ready(), c.ready);
        EXPECT_EQ(cast.isOver(), !c.ready);
        EXPECT_EQ(cast.endedWith, c.ready ? QString() : CastHereStart::kCannotPlay);
        EXPECT_EQ(cast.attaches, c.bound ? 1 : 0);
        EXPECT_EQ(steps, c.steps);
        if (c.name == std::string_view("sent paused, split")) {
            ASSERT_TRUE(player);
            EXPECT_EQ(player->at, Millis(42'000));
            EXPECT_FALSE(player->isPlaying);
            EXPECT_EQ(player->volume, 0.0);
        }
        model.leave();
        test::drainEvents();
    }
}

// The receiver screen as the window shows it: its bar below the strip of the window's buttons,
// a long title cut short before the time at the row's end, and a picture whose size is not
// known yet at 16:9 in the middle.
TEST(CastHereTest, TheScreenKeepsItsBarClearAndItsPictureAt16By9) {
    test::ManualClock clock;
    test::FakeArrivals arrivals;
    VelkCastHereModel model(&arrivals, nullptr, nullptr, [&] { return clock.timer(); });
    ReceivedCast::Facts facts = castFacts(CastMode::both);
    // Nothing to fetch: the test starts the screen's player by hand, sent paused.
    facts.uri = QUrl();
    facts.autoplay = false;
    facts.title = QStringLiteral("A holiday film with a title far too long for the bar of a small window");
    test::FakeReceivedCast cast(facts);
    arrivals.arrive(cast);

    test::QtWarningCapture capture;
    capture.start();
    {
        QQuickWindow window;
        window.resize(480, 600);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Parvolan.Cast\nVelkCastHereScreen {}", QUrl(QStringLiteral("qrc:/cast_here_test.qml")));
        std::unique_ptr<QObject> made(component.createWithInitialProperties(
            {{QStringLiteral("cast"), QVariant::fromValue<QObject*>(&model)}, {QStringLiteral("safeTop"), 52}}));
        auto* screen = qobject_cast<QQuickItem*>(made.get());
        ASSERT_TRUE(screen) << component.errorString().toStdString();
        screen->setParentItem(window.contentItem());
        screen->setSize(QSizeF(480, 600));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        model.start(std::make_unique<test::FakeLocalPlayer>());
        ASSERT_TRUE(model.ready());
        test::drainEvents();

        const auto rect = [screen](const char* name) {
            const auto* item = screen->findChild<QQuickItem*>(QString::fromLatin1(name));
            return item && item->isVisible() ? item->mapRectToScene(item->boundingRect()) : QRectF();
        };
        EXPECT_EQ(rect("castHereStop").top(), 56) << "4 below the strip";
        const QRectF title = rect("castHereTitle"), from = rect("castHereFrom"), time = rect("castHereTime");
        ASSERT_FALSE(title.isEmpty());
        ASSERT_FALSE(time.isEmpty());
        EXPECT_LE(title.right(), time.left());
        EXPECT_LE(from.right(), time.left());
        EXPECT_NEAR(time.right(), 480 - 12, 0.5) << "the time ends the row";
        EXPECT_TRUE(screen->findChild<QQuickItem*>("castHereTitle")->property("truncated").toBool());
        EXPECT_EQ(screen->findChild<QQuickItem*>("castHereTime")->property("text").toString(), "0:42 / 10:00");
        EXPECT_EQ(rect("castHerePicture"), QRectF(0, 165, 480, 270));
    }
    model.leave();
    test::drainEvents();
    // The screen's player looks for a sound server, which this machine may not run.
    const QStringList warnings = capture.warnings.filter(QStringLiteral(".qml"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The picture is centred at the video's shape, and at 16:9 while its size is unknown.
TEST(CastHereTest, ThePictureKeepsItsShapeOr16By9) {
    const struct {
        QSizeF video;
        QSizeF area;
        QRectF box;
    } cases[] = {
        {{0, 0}, {1600, 900}, {0, 0, 1600, 900}},
        {{0, 0}, {1000, 1000}, {0, 218.75, 1000, 562.5}},
        {{1920, 0}, {1000, 1000}, {0, 218.75, 1000, 562.5}},
        {{1080, 1920}, {1600, 900}, {546.875, 0, 506.25, 900}},
        {{640, 480}, {1600, 900}, {200, 0, 1200, 900}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelkCastHereModel::pictureBox(c.video, c.area), c.box) << c.video.width() << "x" << c.video.height();
}

} // namespace
} // namespace parvolan
