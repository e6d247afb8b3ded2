// Two camera engines in one process over a real web socket on the loopback: B (this computer)
// watches A's camera (a phone's, spoken by its scripted host), and B's camera actions keep
// photos, record and offer the picture to other programs through B's host.

#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "app/services/sound_sharing/audio_link.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "tests/app/services/picture_sharing/camera_devices.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::FakeScreenHost;
using test::socketPair;

// The phone's host lends its camera; the computer's lends none (its host answers nothing).
class CameraEnginesTest : public ::testing::Test, protected test::WatchedPhone {
protected:
    void SetUp() override {
        link(QVariantMap{{QStringLiteral("lenses"), QVariantList{"back", "front"}},
                         {QStringLiteral("minZoom"), 0.5},
                         {QStringLiteral("maxZoom"), 10.0}});
    }

    void watchPhone() {
        startDetached(computer->engine->watch(kPhone, QStringLiteral("Pixel")), QStringLiteral("Test"));
        ASSERT_TRUE(test::runUntil([&] {
            const CameraWatch* watch = computer->engine->watching(kPhone);
            return watch && watch->state != CameraState::starting;
        }));
        ASSERT_EQ(watch().state, CameraState::live) << watch().status.value_or(QString()).toStdString();
    }
    const CameraWatch& watch() const { return *computer->engine->watching(kPhone); }
    // The computer's host view reports the size of the picture it drew.
    void pictureShown() {
        computer->host.cameraEvent({{QStringLiteral("view"), *watch().view}, {QStringLiteral("w"), 640}, {QStringLiteral("h"), 480}});
        ASSERT_TRUE(test::runUntil([&] { return watch().width == 640; }));
    }
    std::optional<QString> await(Task<std::optional<QString>> task) { return test::await(std::move(task)); }

};

TEST_F(CameraEnginesTest, TheComputerWatchesThePhonesCameraOnACameraViewAndFramesReachIt) {
    EXPECT_TRUE(computer->engine->canWatch(kPhone));
    watchPhone();
    EXPECT_EQ(watch().info.lenses.size(), 2);
    EXPECT_DOUBLE_EQ(watch().info.maxZoom, 10.0);
    // The computer's host draws it through the camera pipeline: its view is a camera's.
    const QList<FakeScreenHost::Call> opens = computer->host.callsOf(QStringLiteral("openView"));
    ASSERT_EQ(opens.size(), 1);
    EXPECT_EQ(opens[0].arguments.toMap().value(QStringLiteral("kind")), QStringLiteral("camera"));
    ASSERT_EQ(phone->host.callsOf(QStringLiteral("start")).size(), 1);

    // The phone's encoder hands a key picture to its host events; it reaches the computer's view.
    phone->host.cameraEvent({{QStringLiteral("data"), QByteArray("key picture")}, {QStringLiteral("w"), 640},
                             {QStringLiteral("h"), 480}, {QStringLiteral("key"), true}, {QStringLiteral("config"), true}});
    ASSERT_TRUE(test::runUntil([&] { return computer->host.shown.value(*watch().view).size() == 1; }));
    EXPECT_EQ(CameraFrame::decode(computer->host.shown.value(*watch().view).at(0))->payload, QByteArray("key picture"));

    // The phone's camera ends on its own: the watcher is told why.
    phone->host.cameraEvent({{QStringLiteral("ended"), QStringLiteral("camera")}});
    ASSERT_TRUE(test::runUntil([&] { return watch().state == CameraState::failed; }));
    EXPECT_EQ(watch().status, QStringLiteral("The camera stopped"));
}

// The watcher's focus on the stream the phone lends reaches the phone's camera inside its picture,
// or as automatic focus when it asks for that or sends no numbers; on another stream, nothing.
TEST_F(CameraEnginesTest, TheWatchersFocusReachesThePhonesCameraWithinItsPictureOrAutomatic) {
    watchPhone();
    const int stream = *watch().stream;
    const struct {
        QJsonObject asked;
        QVariant x, y;
    } cases[] = {
        {{{"x", 0.25}, {"y", 0.75}}, 0.25, 0.75},
        {{{"x", 1.5}, {"y", -0.2}}, 1.0, 0.0},
        {{{"auto", true}, {"x", 0.5}, {"y", 0.5}}, QVariant(), QVariant()},
        {{{"x", "left"}, {"y", 0.5}}, QVariant(), QVariant()},
    };
    for (const auto& each : cases) {
        const qsizetype before = phone->host.callsOf(QStringLiteral("focus")).size();
        QJsonObject message = each.asked;
        message.insert(QStringLiteral("type"), QStringLiteral("focus"));
        message.insert(QStringLiteral("stream"), stream);
        watch().link->send(message);
        ASSERT_TRUE(test::runUntil([&] { return phone->host.callsOf(QStringLiteral("focus")).size() == before + 1; }))
            << QJsonDocument(message).toJson().toStdString();
        const QVariantMap told = phone->host.callsOf(QStringLiteral("focus")).last().arguments.toMap();
        EXPECT_EQ(told.value(QStringLiteral("x")), each.x) << QJsonDocument(message).toJson().toStdString();
        EXPECT_EQ(told.value(QStringLiteral("y")), each.y) << QJsonDocument(message).toJson().toStdString();
    }
    const qsizetype before = phone->host.callsOf(QStringLiteral("focus")).size();
    watch().link->send({{"type", "focus"}, {"stream", stream + 1}, {"x", 0.5}, {"y", 0.5}});
    test::runUntil([] { return false; }, 200);
    EXPECT_EQ(phone->host.callsOf(QStringLiteral("focus")).size(), before) << "a stream the phone does not lend";
}

TEST_F(CameraEnginesTest, PhotosAndMoviesAreKeptThroughTheHostAndNothingIsRecordedBeforeAPicture) {
    EXPECT_EQ(await(computer->actions->startRecording(kPhone)), QStringLiteral("Nothing to record yet")) << "no watch";
    watchPhone();
    EXPECT_EQ(await(computer->actions->startRecording(kPhone)), QStringLiteral("Nothing to record yet")) << "no picture";
    pictureShown();

    computer->host.cameraAnswers = {{QStringLiteral("snapshot"), QByteArray("jpeg bytes")},
                                    {QStringLiteral("keepPhoto"), QStringLiteral("/home/me/Downloads/Parvolan Photo 1.jpg")},
                                    {QStringLiteral("stopRecording"), QStringLiteral("/home/me/Downloads/Parvolan Camera 1.mov")}};
    EXPECT_EQ(await(computer->actions->snapshot(kPhone)), QStringLiteral("/home/me/Downloads/Parvolan Photo 1.jpg"));
    const QList<FakeScreenHost::Call> kept = computer->host.callsOf(QStringLiteral("keepPhoto"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].arguments.toMap().value(QStringLiteral("jpeg")).toByteArray(), QByteArray("jpeg bytes"));

    EXPECT_FALSE(await(computer->actions->startRecording(kPhone)));
    EXPECT_EQ(computer->actions->recordingSince(kPhone), clock / 1000);
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("startRecording"))[0].arguments.toMap().value(QStringLiteral("view")),
              *watch().view);
    EXPECT_EQ(await(computer->actions->stopRecording(kPhone)), QStringLiteral("/home/me/Downloads/Parvolan Camera 1.mov"));
    EXPECT_FALSE(computer->actions->recordingSince(kPhone));

    // A host with no picture to photograph keeps nothing.
    computer->host.cameraAnswers.clear();
    EXPECT_FALSE(await(computer->actions->snapshot(kPhone)));
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("keepPhoto")).size(), 1);
}

TEST_F(CameraEnginesTest, OtherProgramsKeepThePictureWhenTheViewerClosesAndAFailureIsTheDevicesNote) {
    watchPhone();
    computer->engine->viewerOpened(kPhone);
    test::await(computer->actions->feedApps(kPhone, true));
    EXPECT_EQ(computer->actions->feeding(), kPhone);
    const QList<FakeScreenHost::Call> feeds = computer->host.callsOf(QStringLiteral("feedApps"));
    ASSERT_EQ(feeds.size(), 1);
    EXPECT_EQ(feeds[0].arguments.toMap().value(QStringLiteral("on")), true);
    // The viewer page goes; the other programs still get the picture.
    computer->engine->viewerClosed(kPhone);
    EXPECT_NE(computer->engine->watching(kPhone), nullptr);
    test::await(computer->actions->feedApps(kPhone, false));
    EXPECT_TRUE(computer->actions->feeding().isEmpty());
    EXPECT_EQ(computer->engine->watching(kPhone), nullptr) << "nobody looks any more";

    // The host cannot offer it: the reason is the device's note, and nothing is fed.
    watchPhone();
    computer->host.cameraAnswers = {{QStringLiteral("feedApps"), QStringLiteral("No virtual camera on this computer")}};
    test::await(computer->actions->feedApps(kPhone, true));
    EXPECT_TRUE(computer->actions->feeding().isEmpty());
    EXPECT_EQ(computer->actions->appsNoteOf(kPhone), QStringLiteral("No virtual camera on this computer"));
    EXPECT_FALSE(computer->actions->appsNoteOf(QStringLiteral("another")));
}

TEST_F(CameraEnginesTest, TheCameraOtherProgramsSeeIsAskedAtMostEveryFourSeconds) {
    computer->host.cameraAnswers = {{QStringLiteral("appCamera"), QStringLiteral("Parvolan Camera")}};
    test::await(computer->actions->refreshAppCamera());
    EXPECT_EQ(computer->actions->appCamera(), QStringLiteral("Parvolan Camera"));
    test::await(computer->actions->refreshAppCamera());
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("appCamera")).size(), 1);
    clock += 4'000'000;
    computer->host.cameraAnswers.clear();
    test::await(computer->actions->refreshAppCamera());
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("appCamera")).size(), 2);
    EXPECT_FALSE(computer->actions->appCamera()) << "none now";
}

// The watch ends here while it is recorded and fed to other programs: the recording is finished
// before the view closes, and neither the pill nor the feed outlives the watch.
TEST_F(CameraEnginesTest, StoppingAWatchEndsItsRecordingAndItsFeedToOtherPrograms) {
    watchPhone();
    pictureShown();
    const int view = *watch().view;
    EXPECT_FALSE(await(computer->actions->startRecording(kPhone)));
    test::await(computer->actions->feedApps(kPhone, true));
    ASSERT_EQ(computer->actions->feeding(), kPhone);

    computer->engine->stop(kPhone);
    EXPECT_FALSE(computer->actions->recordingSince(kPhone));
    EXPECT_TRUE(computer->actions->feeding().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return !computer->host.callsOf(QStringLiteral("closeView")).isEmpty(); }));
    QStringList order;
    for (const FakeScreenHost::Call& call : computer->host.cameraCalls)
        if (call.method == QLatin1String("stopRecording") || call.method == QLatin1String("closeView"))
            order << call.method;
    EXPECT_EQ(order, (QStringList{"stopRecording", "closeView"}));
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("stopRecording"))[0].arguments.toMap().value(QStringLiteral("view")), view);
    // A new watch starts with nothing of the old one's.
    watchPhone();
    EXPECT_TRUE(computer->actions->feeding().isEmpty());
}

// Saved looks are outside input too (another build, a hand edit): they are read on loading.
TEST_F(CameraEnginesTest, SavedLooksAreReadLikeAnyOther) {
    test::await(computer->store.setString(
        QStringLiteral("parvolan.camera.looks"),
        QStringLiteral(R"({"%1": {"turns": 6, "sticker": "hat", "touchUp": -1, "background": {"kind": "photo"}}, "x": 3})").arg(kPhone)));
    test::await(computer->engine->load());
    EXPECT_EQ(CameraLook(computer->engine->lookOf(kPhone)).toJson(),
              (QJsonObject{{QStringLiteral("flip"), false}, {QStringLiteral("turns"), 2}, {QStringLiteral("filter"), QStringLiteral("none")}}));
}

// A device's own program lends its camera and asks things of the view that shows it here: a
// tap focuses there, "snap" gets a still back, "thumbs" a strip every 900 ms until it says no
// more, and a photo it sends becomes the background of its look.
TEST_F(CameraEnginesTest, TheLendingDevicesTapSnapThumbsAndBackgroundPhotoAreServed) {
    const QString kTablet = QStringLiteral("key-of-tablet");
    computer->peers.peers.append({kTablet, QStringLiteral("Tab"), QStringLiteral("phone"), {}});
    auto [toTablet, toComputer] = socketPair(server);
    AudioLink tablet(toComputer, false);
    QList<QJsonObject> heard;
    QList<CameraSide> sides;
    tablet.setOnMessage([&](const QJsonObject& message) {
        heard << message;
        if (message.value(QLatin1String("type")) == QLatin1String("ask"))
            tablet.answer(message.value(QLatin1String("stream")).toInt(), true,
                          {{QStringLiteral("info"), QJsonObject{{QStringLiteral("lenses"), QJsonArray{"back"}},
                                                                {QStringLiteral("tapFocus"), true}}}});
    });
    tablet.setOnFrame([&](const QByteArray& bytes, std::int64_t) {
        if (const std::optional<CameraSide> side = CameraSide::decode(bytes))
            sides << *side;
    });
    tablet.start({QStringLiteral("camera")}, QStringLiteral("ttt"), QStringLiteral("Tab"));
    computer->engine->attach(kTablet, toTablet, true);
    ASSERT_TRUE(test::runUntil([&] { return computer->engine->hasCamera(kTablet) == true; }));
    test::await(computer->engine->watch(kTablet));
    const CameraWatch* watch = computer->engine->watching(kTablet);
    ASSERT_EQ(watch->state, CameraState::live) << watch->status.value_or(QString()).toStdString();
    const int stream = *watch->stream;
    const auto lastOf = [&](const char* type) {
        for (qsizetype i = heard.size() - 1; i >= 0; --i)
            if (heard[i].value(QLatin1String("type")) == QLatin1String(type))
                return heard[i];
        return QJsonObject();
    };
    const auto says = [&](QJsonObject message) {
        message.insert(QStringLiteral("stream"), stream);
        tablet.send(message);
    };

    // A tap past the edge focuses at the edge, through the host's mapping to the camera.
    computer->host.cameraAnswers = {{QStringLiteral("toCamera"), QVariantList{0.3, 0.9}},
                                    {QStringLiteral("snapshot"), QByteArray("still")},
                                    {QStringLiteral("thumbs"), QByteArray("strip")},
                                    {QStringLiteral("keepBackground"), QStringLiteral("/backgrounds/1.jpg")}};
    says({{QStringLiteral("type"), QStringLiteral("tap")}, {QStringLiteral("x"), 0.25}, {QStringLiteral("y"), 2.0}});
    ASSERT_TRUE(test::runUntil([&] { return !lastOf("focus").isEmpty(); }));
    const QVariantMap mapped = computer->host.callsOf(QStringLiteral("toCamera")).first().arguments.toMap();
    EXPECT_DOUBLE_EQ(mapped.value(QStringLiteral("y")).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(lastOf("focus").value(QLatin1String("x")).toDouble(), 0.3);
    EXPECT_EQ(computer->engine->watching(kTablet)->focusState, QStringLiteral("searching"));
    computer->engine->focusAuto(kTablet);
    ASSERT_TRUE(test::runUntil([&] { return lastOf("focus").value(QLatin1String("auto")).toBool(); }));
    EXPECT_EQ(computer->engine->watching(kTablet)->focusState, QStringLiteral("auto"));
    // A tap that is not a point focuses nowhere.
    says({{QStringLiteral("type"), QStringLiteral("tap")}, {QStringLiteral("x"), QStringLiteral("a")}, {QStringLiteral("y"), 0.5}});

    says({{QStringLiteral("type"), QStringLiteral("snap")}});
    ASSERT_TRUE(test::runUntil([&] { return !sides.isEmpty(); }));
    EXPECT_EQ(sides.first().kind, CameraSide::kStill);
    EXPECT_EQ(sides.first().stream, stream);
    EXPECT_EQ(sides.first().payload, QByteArray("still"));
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("toCamera")).size(), 1);

    says({{QStringLiteral("type"), QStringLiteral("thumbs")}, {QStringLiteral("on"), true}});
    ASSERT_TRUE(test::runUntil([&] { return alarms.waiting(VelkCamera::kThumbsEvery) == 1; }));
    alarms.advance(VelkCamera::kThumbsEvery);
    ASSERT_TRUE(test::runUntil([&] { return sides.size() == 2; }));
    EXPECT_EQ(sides.last().kind, CameraSide::kThumbs);
    EXPECT_EQ(sides.last().payload, QByteArray("strip"));
    alarms.advance(VelkCamera::kThumbsEvery);
    ASSERT_TRUE(test::runUntil([&] { return sides.size() == 3; }));
    says({{QStringLiteral("type"), QStringLiteral("thumbs")}, {QStringLiteral("on"), false}});
    ASSERT_TRUE(test::runUntil([&] { return alarms.waiting(VelkCamera::kThumbsEvery) == 0; }));
    alarms.advance(VelkCamera::kThumbsEvery * 3);
    test::drainEvents();
    EXPECT_EQ(sides.size(), 3);

    // A look the device sends is read like any other before it is kept and drawn: unknown names
    // fall back, numbers are held in range, a long name is cut.
    says({{QStringLiteral("type"), QStringLiteral("changed")},
          {QStringLiteral("look"), QJsonObject{{QStringLiteral("filter"), QStringLiteral("Vivid")},
                                               {QStringLiteral("name"), QString(60, QLatin1Char('n'))},
                                               {QStringLiteral("adjust"), QJsonObject{{QStringLiteral("contrast"), 5}}}}}});
    ASSERT_TRUE(test::runUntil([&] { return computer->engine->lookOf(kTablet).contains(QLatin1String("adjust")); }));
    const QJsonObject drawn =
        QJsonObject::fromVariantMap(computer->host.callsOf(QStringLiteral("look")).last().arguments.toMap().value(QStringLiteral("look")).toMap());
    EXPECT_EQ(drawn.value(QLatin1String("filter")), QStringLiteral("none"));
    EXPECT_EQ(drawn.value(QLatin1String("name")).toString().size(), 40);
    EXPECT_DOUBLE_EQ(drawn.value(QLatin1String("adjust")).toObject().value(QLatin1String("contrast")).toDouble(), 1.0);
    EXPECT_EQ(drawn.value(QLatin1String("turns")).toInt(-1), 0) << "always written";

    tablet.sendBytes(CameraSide{CameraSide::kBackground, stream, QByteArray("photo bytes")}.encode());
    ASSERT_TRUE(test::runUntil([&] {
        return computer->engine->lookOf(kTablet).value(QLatin1String("background")).toObject().value(QLatin1String("photo")) ==
               QLatin1String("/backgrounds/1.jpg");
    }));
    EXPECT_EQ(computer->engine->lookOf(kTablet).value(QLatin1String("background")).toObject().value(QLatin1String("kind")),
              QStringLiteral("photo"));
    EXPECT_EQ(computer->host.callsOf(QStringLiteral("keepBackground")).first().arguments.toMap().value(QStringLiteral("jpeg")),
              QByteArray("photo bytes"));
    computer->engine->stop(kTablet);
}

} // namespace
} // namespace parvolan
