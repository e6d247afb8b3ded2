// Two camera engines in one process over a real web socket on the loopback: B (this computer)
// watches A's camera (a phone's, spoken by its scripted host), and B's camera actions keep
// photos, record and offer the picture to other programs through B's host.

#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "tests/app/services/picture_sharing/camera_devices.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::CameraDevice;
using test::FakeScreenHost;
using test::socketPair;
using test::ListedPeers;
using test::ManualAlarms;

const QString kPhone = QStringLiteral("key-of-phone");
const QString kComputer = QStringLiteral("key-of-computer");

class CameraEnginesTest : public ::testing::Test {
protected:
    CameraEnginesTest() {
        server.listen(QHostAddress::LocalHost, 0);
        phone = std::make_unique<CameraDevice>(QStringLiteral("ppp"), QStringLiteral("Pixel"), dir.path(), alarms, clock);
        computer = std::make_unique<CameraDevice>(QStringLiteral("ccc"), QStringLiteral("Desk"), dir.path(), alarms, clock);
        // The phone's host lends its camera; the computer's lends none (its host answers nothing).
        phone->host.cameraAnswers = {{QStringLiteral("info"), QVariantMap{{QStringLiteral("lenses"), QVariantList{"back", "front"}},
                                                                          {QStringLiteral("minZoom"), 0.5},
                                                                          {QStringLiteral("maxZoom"), 10.0}}},
                                     {QStringLiteral("permission"), QStringLiteral("granted")}};
        computer->peers.peers = {{kPhone, QStringLiteral("Pixel"), QStringLiteral("phone"), {}}};
        phone->engine->setAsker([](CameraAsk) -> Task<AudioAnswer> { co_return AudioAnswer::once; });
        EXPECT_TRUE(test::runUntil([&] { return phone->host.cameraListening() && computer->host.cameraListening(); }));
        test::await(phone->engine->load());
        test::await(computer->engine->load());
        auto [toPhone, toComputer] = socketPair(server);
        phone->engine->attach(kComputer, toComputer, false, QStringLiteral("Desk"));
        computer->engine->attach(kPhone, toPhone, true);
        EXPECT_TRUE(test::runUntil([&] { return computer->engine->hasCamera(kPhone) == true; }));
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

    QTemporaryDir dir;
    ManualAlarms alarms;
    std::int64_t clock = 1'000'000'000;
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<CameraDevice> phone;
    std::unique_ptr<CameraDevice> computer;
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

} // namespace
} // namespace parvolan
