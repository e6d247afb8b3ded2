// Two screen engines in one process over a real web socket on the loopback: B watches A's screen
// through the host channels A and B each speak to their own fake host.

#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/camera_frame.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/remote_control_setting.h"
#include "app/services/picture_sharing/screen_io.h"
#include "app/services/picture_sharing/picture_live.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "app/services/picture_sharing/velk_screen_control.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <QHostAddress>

#include <QJsonDocument>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <algorithm>

namespace parvolan {
namespace {

using test::FakeScreenHost;
using test::ListedPeers;
using test::ManualAlarms;

const QString kA = QStringLiteral("key-of-a");
const QString kB = QStringLiteral("key-of-b");

// A web socket on the loopback, both ends as message channels.
std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>> loopback(QWebSocketServer& server) {
    auto* client = new QWebSocket();
    client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    EXPECT_TRUE(test::runUntil([&] { return server.hasPendingConnections() && client->state() == QAbstractSocket::ConnectedState; }));
    QWebSocket* accepted = server.nextPendingConnection();
    return {std::make_shared<WebSocketChannel>(client), std::make_shared<WebSocketChannel>(accepted)};
}

Task<void> refreshed(VelkCamera* engine) { co_await engine->refreshOwn(); }

// One computer, timed by the test's clock and alarms.
struct Computer : test::ScreenComputer {
    Computer(const QString& id, const QString& name, const QString& folder, ManualAlarms& alarms, const std::int64_t& clock)
        : ScreenComputer(id, name, folder, optionsOf(alarms, clock), [&clock] { return clock; }) {
        // As the composition root joins them: what the screen can do is told again on a change.
        QObject::connect(&io, &ScreenIO::changes, engine.get(), [this] { startDetached(refreshed(engine.get()), QStringLiteral("Test")); });
    }

    // The engine goes first, then what it wrote reaches the disk while the folder is still there.
    ~Computer() {
        engine.reset();
        test::await(store.flush());
    }

    static VelkCamera::Options optionsOf(ManualAlarms& alarms, const std::int64_t& clock) {
        VelkCamera::Options options;
        options.timers = alarms.timers();
        options.clock = [&clock] { return clock; };
        options.link.now = [&clock] { return clock; };
        options.link.timers = alarms.timers();
        return options;
    }
};

class ScreenEnginesTest : public ::testing::Test {
protected:
    ScreenEnginesTest() {
        server.listen(QHostAddress::LocalHost, 0);
        a = std::make_unique<Computer>(QStringLiteral("aaa"), QStringLiteral("Desk"), dir.path(), alarms, clock);
        b = std::make_unique<Computer>(QStringLiteral("bbb"), QStringLiteral("Laptop"), dir.path(), alarms, clock);
        b->peers.peers = {{kA, QStringLiteral("Desk"), QStringLiteral("computer"), {}}};
        a->engine->setAsker([this](CameraAsk ask) { return answerAsk(this, std::move(ask)); });
        EXPECT_TRUE(test::runUntil([&] { return a->host.listening() && b->host.listening(); }));
        test::await(a->engine->load());
        test::await(b->engine->load());
        // A's end comes in on its peer server, B's end was dialled.
        auto [toA, toB] = loopback(server);
        a->engine->attach(kB, toB, false, QStringLiteral("Laptop"));
        b->engine->attach(kA, toA, true);
        EXPECT_TRUE(test::runUntil([&] { return b->engine->hasCamera(kA) == true && a->engine->hasCamera(kB) == true; }));
    }

    static Task<AudioAnswer> answerAsk(ScreenEnginesTest* test, CameraAsk ask) {
        test->asks.append(ask);
        co_return test->answer;
    }

    // Starts B's watch of A and waits until it stands still.
    void watchA() {
        startDetached(b->engine->watch(kA, QStringLiteral("Desk")), QStringLiteral("Test"));
        ASSERT_TRUE(test::runUntil([&] {
            const CameraWatch* watch = b->engine->watching(kA);
            return watch && watch->state != CameraState::starting;
        }));
    }

    const CameraWatch& watchOfA() const { return *b->engine->watching(kA); }
    QList<QByteArray> shownOnB() const { return b->host.shown.value(*watchOfA().view); }

    QTemporaryDir dir;
    ManualAlarms alarms;
    std::int64_t clock = 1'000'000;
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<Computer> a;
    std::unique_ptr<Computer> b;
    QList<CameraAsk> asks;
    AudioAnswer answer = AudioAnswer::once;
};

TEST_F(ScreenEnginesTest, BWatchesAsScreenOnceTheOwnerAllowsAndFramesArriveUntilEitherSideStops) {
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live) << watchOfA().status.value_or(QString()).toStdString();
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks[0].key, kB);
    EXPECT_EQ(asks[0].call(), QStringLiteral("Laptop wants to see and work this computer's screen"));
    const QList<FakeScreenHost::Call> starts = a->host.callsOf(QStringLiteral("start"));
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].arguments.toMap().value(QStringLiteral("bitrate")).toLongLong(), 16'000'000);
    EXPECT_EQ(starts[0].arguments.toMap().value(QStringLiteral("quality")).toString(), QStringLiteral("fullHd"));
    EXPECT_EQ(starts[0].arguments.toMap().value(QStringLiteral("fps")).toInt(), 60);
    EXPECT_EQ(a->engine->lent().size(), 1);
    EXPECT_EQ(a->host.callsOf(QStringLiteral("key")).size(), 1) << "a new watcher needs a key frame";
    EXPECT_FALSE(watchOfA().info.controls) << "remote control is off until the owner turns it on";
    // B's host shows a screen as it comes: its view is opened as a screen's, not a camera's.
    ASSERT_EQ(b->host.callsOf(QStringLiteral("openView")).size(), 1);
    EXPECT_EQ(b->host.callsOf(QStringLiteral("openView"))[0].arguments.toMap().value(QStringLiteral("kind")), QStringLiteral("screen"));

    // A frame that is not a key goes to nobody yet; the key frame reaches B's view byte for byte.
    a->host.encoded(QByteArray("delta"), false);
    a->host.encoded(QByteArray("key picture"), true);
    ASSERT_TRUE(test::runUntil([&] { return shownOnB().size() == 1; }));
    const std::optional<CameraFrame> shown = CameraFrame::decode(shownOnB().at(0));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->payload, QByteArray("key picture"));
    EXPECT_TRUE(shown->key);
    EXPECT_EQ(shown->seq, 0);
    EXPECT_EQ(shown->stream, *watchOfA().stream);

    // B stops: A's lend ends, and its capture stops four seconds later.
    b->engine->stop(kA);
    ASSERT_TRUE(test::runUntil([&] { return a->engine->lent().isEmpty(); }));
    EXPECT_EQ(b->host.callsOf(QStringLiteral("closeView")).size(), 1);
    alarms.advance(std::chrono::milliseconds(3'900));
    EXPECT_TRUE(a->host.callsOf(QStringLiteral("stop")).isEmpty());
    alarms.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(test::runUntil([&] { return a->host.callsOf(QStringLiteral("stop")).size() == 1; }));

    // "Once" holds until A stops lending: B is let in again without a question.
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    EXPECT_EQ(asks.size(), 1);
    a->engine->stopLending(kB);
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().state == CameraState::failed; }));
    EXPECT_EQ(watchOfA().status, QStringLiteral("Desk stopped sharing its screen"));

    // Now asked again; "always" is what is saved, and no question comes after it.
    answer = AudioAnswer::always;
    test::await(b->engine->retry(kA));
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().state == CameraState::live; }));
    EXPECT_EQ(asks.size(), 2);
    EXPECT_EQ(a->store.getStringList(QStringLiteral("parvolan.screen.always")), QStringList{kB});
    EXPECT_TRUE(a->engine->alwaysFor(kB));

    // It outlives a restart: A's next run, over the same settings file, knows B is always let in.
    a.reset();
    a = std::make_unique<Computer>(QStringLiteral("aaa"), QStringLiteral("Desk"), dir.path(), alarms, clock);
    test::await(a->engine->load());
    EXPECT_TRUE(a->engine->alwaysFor(kB));
}

// A standing use granted in a new run before the engine has loaded joins what was kept, and a
// later load does not undo it.
TEST_F(ScreenEnginesTest, AGrantBeforeTheLoadJoinsTheKeptList) {
    const QString kC = QStringLiteral("key-of-c");
    a->engine->setAlwaysFor(kB, true);
    a.reset();
    a = std::make_unique<Computer>(QStringLiteral("aaa"), QStringLiteral("Desk"), dir.path(), alarms, clock);
    a->engine->setAlwaysFor(kC, true);
    EXPECT_TRUE(test::runUntil(
        [&] { return a->store.getStringList(QStringLiteral("parvolan.screen.always")) == QStringList({kB, kC}); }));
    test::await(a->engine->load());
    EXPECT_TRUE(a->engine->alwaysFor(kB));
    EXPECT_TRUE(a->engine->alwaysFor(kC));
}

// A watched screen is kept and recorded as a camera's picture is: through the host's picture
// view the screen is shown on, never the screen channel, whose "snapshot" is this computer's own.
TEST_F(ScreenEnginesTest, BKeepsAndRecordsAsScreenThroughTheViewItIsShownOn) {
    NativeCameraIO pictures(&b->messenger.libraryEnd(), b->views, [this] { return clock; });
    CameraActions actions(*b->engine, pictures, [this] { return clock / 1000; });
    EXPECT_EQ(test::await(actions.startRecording(kA)), QStringLiteral("Nothing to record yet")) << "no watch";
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    EXPECT_EQ(test::await(actions.startRecording(kA)), QStringLiteral("Nothing to record yet")) << "no picture";
    const int view = *watchOfA().view;
    b->host.cameraEvent({{QStringLiteral("view"), view}, {QStringLiteral("w"), 1920}, {QStringLiteral("h"), 1080}});
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().width == 1920; }));

    b->host.cameraAnswers = {{QStringLiteral("snapshot"), QByteArray("jpeg of a")},
                             {QStringLiteral("keepPhoto"), QStringLiteral("/home/me/Downloads/Parvolan/Parvolan Photo 1.jpg")},
                             {QStringLiteral("stopRecording"), QStringLiteral("/home/me/Downloads/Parvolan/Parvolan Camera 1.mov")}};
    EXPECT_EQ(test::await(actions.snapshot(kA)), QStringLiteral("/home/me/Downloads/Parvolan/Parvolan Photo 1.jpg"));
    ASSERT_EQ(b->host.callsOf(QStringLiteral("snapshot")).size(), 1);
    EXPECT_EQ(b->host.callsOf(QStringLiteral("snapshot"))[0].arguments.toMap().value(QStringLiteral("view")), view);
    EXPECT_EQ(b->host.callsOf(QStringLiteral("keepPhoto"))[0].arguments.toMap().value(QStringLiteral("jpeg")).toByteArray(),
              QByteArray("jpeg of a"));
    EXPECT_TRUE(std::none_of(b->host.screenCalls.begin(), b->host.screenCalls.end(),
                             [](const FakeScreenHost::Call& call) { return call.method == QLatin1String("snapshot"); }));

    EXPECT_FALSE(test::await(actions.startRecording(kA)));
    EXPECT_EQ(b->host.callsOf(QStringLiteral("startRecording"))[0].arguments.toMap().value(QStringLiteral("view")), view);
    EXPECT_FALSE(test::await(actions.startRecording(kA))) << "a second start keeps the one recording";
    EXPECT_EQ(b->host.callsOf(QStringLiteral("startRecording")).size(), 1);
    EXPECT_EQ(test::await(actions.stopRecording(kA)), QStringLiteral("/home/me/Downloads/Parvolan/Parvolan Camera 1.mov"));
    EXPECT_FALSE(actions.recordingSince(kA));
}

TEST_F(ScreenEnginesTest, AskedNoTheWatcherIsToldWhyAndNothingIsCaptured) {
    answer = AudioAnswer::no;
    watchA();
    EXPECT_EQ(watchOfA().state, CameraState::failed);
    EXPECT_EQ(watchOfA().status, QStringLiteral("Desk did not allow it"));
    EXPECT_TRUE(a->host.callsOf(QStringLiteral("start")).isEmpty());
    EXPECT_FALSE(a->store.getStringList(QStringLiteral("parvolan.screen.always")));

    // A capture the host cannot start is the watcher's reason, and leaves no lend behind.
    answer = AudioAnswer::once;
    a->host.startFails = true;
    test::await(b->engine->retry(kA));
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().state == CameraState::failed; }));
    EXPECT_EQ(watchOfA().status, QStringLiteral("No display to capture"));
    EXPECT_TRUE(a->engine->lent().isEmpty());
}

TEST_F(ScreenEnginesTest, InputLandsOnAOnlyWhileTheOwnerAllowsItAndOnlyFromTheWatchersOwnLink) {
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    const auto inputs = [&] { return a->host.callsOf(QStringLiteral("input")); };

    // Off: the watcher may only ask the owner to look at the setting.
    int shownAsked = 0;
    QObject::connect(&a->setting, &RemoteControlSetting::shownAsked, [&] { ++shownAsked; });
    EXPECT_FALSE(b->engine->sendInput(kA, VelkScreenControl::click()));
    EXPECT_TRUE(b->engine->sendInput(kA, QJsonObject{{QStringLiteral("t"), QStringLiteral("openControls")}}));
    ASSERT_TRUE(test::runUntil([&] { return shownAsked == 1; }));
    EXPECT_TRUE(inputs().isEmpty()) << "asking to open the setting never reaches the host's input";

    // On: B learns it and its input arrives cleaned.
    a->setting.setOn(true);
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().info.controls; }));
    EXPECT_TRUE(b->engine->sendInput(kA, VelkScreenControl::touch(QStringLiteral("down"), 0.25, 0.75)));
    EXPECT_TRUE(b->engine->sendInput(kA, VelkScreenControl::text(QStringLiteral("Привет"))));
    ASSERT_TRUE(test::runUntil([&] { return inputs().size() == 2; }));
    EXPECT_EQ(inputs()[0].arguments.toMap(),
              (QVariantMap{{QStringLiteral("t"), QStringLiteral("down")}, {QStringLiteral("x"), 0.25}, {QStringLiteral("y"), 0.75}}));
    EXPECT_EQ(inputs()[1].arguments.toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Привет"));

    // Another device on its own link, naming B's stream and B's id: nothing lands, and its ask
    // is put to the owner under its own key, not B's.
    auto [theirs, toA] = test::PairedChannel::pair();
    a->engine->attach(QStringLiteral("key-of-c"), toA, false, QStringLiteral("Stranger"));
    AudioLink stranger(theirs, true);
    stranger.start({}, kB, QStringLiteral("Laptop"));
    ASSERT_TRUE(test::runUntil([&] { return stranger.ready().isCompleted(); }));
    QJsonObject forged = VelkScreenControl::click(true);
    forged.insert(QStringLiteral("type"), QStringLiteral("input"));
    forged.insert(QStringLiteral("stream"), *watchOfA().stream);
    stranger.send(forged);
    stranger.send({{QStringLiteral("type"), QStringLiteral("ask")}, {QStringLiteral("stream"), 5}});
    ASSERT_TRUE(test::runUntil([&] { return asks.size() == 2; }));
    EXPECT_EQ(asks[1].key, QStringLiteral("key-of-c"));
    test::drainEvents();
    EXPECT_EQ(inputs().size(), 2);

    // Turned off again: the very next input is refused at A, before B has heard of it.
    a->setting.setOn(false);
    EXPECT_TRUE(b->engine->sendInput(kA, VelkScreenControl::click(true)));
    test::drainEvents();
    ASSERT_TRUE(test::runUntil([&] { return !watchOfA().info.controls; }));
    EXPECT_EQ(inputs().size(), 2);
}

TEST_F(ScreenEnginesTest, ASlowWatcherHoldsTheEncoderThenLosesFramesAndRateAndRegainsItWhenQuiet) {
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    const auto sent = [&](const char* method) { return a->host.callsOf(QLatin1String(method)); };

    // Twelve frames at once, before any acknowledgement can come back.
    for (int i = 0; i < 12; ++i)
        a->host.encoded(QByteArray("picture ") + QByteArray::number(i), i == 0);
    ASSERT_TRUE(test::runUntil([&] { return !sent("bitrate").isEmpty(); }));
    // A window of 4 at 60 fps: the fifth unacknowledged frame holds the encoder, the ninth drops
    // and cuts a quarter off the 16 Mbit/s.
    ASSERT_FALSE(sent("hold").isEmpty());
    EXPECT_EQ(sent("hold")[0].arguments.toMap().value(QStringLiteral("hold")), true);
    EXPECT_EQ(sent("bitrate")[0].arguments.toMap().value(QStringLiteral("bps")).toLongLong(), 12'000'000);
    EXPECT_EQ(a->engine->lendBitrate(kB), 12'000'000);
    ASSERT_TRUE(test::runUntil([&] { return shownOnB().size() >= 1; }));
    test::drainEvents();
    EXPECT_LT(shownOnB().size(), 12) << "frames past two windows are dropped, never queued";
    // The acknowledgements come: the hold is let go.
    ASSERT_TRUE(test::runUntil([&] { return sent("hold").size() == 2; }));
    EXPECT_EQ(sent("hold")[1].arguments.toMap().value(QStringLiteral("hold")), false);

    // Two quiet seconds later the next frame raises the share by a fifth, and the encoder follows.
    clock += 2'100'000;
    a->host.encoded(QByteArray("key again"), true);
    ASSERT_TRUE(test::runUntil([&] { return sent("bitrate").size() == 2; }));
    EXPECT_EQ(sent("bitrate")[1].arguments.toMap().value(QStringLiteral("bps")).toLongLong(), 14'400'000);
}

TEST_F(ScreenEnginesTest, TheLiveRegistryListsWhoWatchesAndStopsEverything) {
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    PictureLive lender(*a->engine);
    PictureLive watcher(*b->engine);
    ASSERT_EQ(lender.lends().size(), 1);
    EXPECT_EQ(lender.lends()[0].text, QStringLiteral("Laptop sees the screen"));
    EXPECT_EQ(lender.liveDevices().size(), 1);
    EXPECT_EQ(watcher.liveDevices().size(), 1);
    EXPECT_EQ(watcher.liveDevices()[0].id, kA);

    // The owner stops the lend from its card: B is told.
    lender.lends()[0].stop();
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().state == CameraState::failed; }));
    EXPECT_TRUE(lender.lends().isEmpty());
    // "Stop everything" on B ends its watch and closes its view.
    test::await(watcher.stopAll());
    EXPECT_FALSE(b->engine->watching(kA));
    EXPECT_TRUE(watcher.liveDevices().isEmpty());
    EXPECT_TRUE(test::runUntil([&] { return b->host.callsOf(QStringLiteral("closeView")).size() == 1; }));
}

TEST_F(ScreenEnginesTest, TheWatchersSettingsReachTheCaptureAndACaptureThatEndsTellsTheWatcherWhy) {
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    CameraSettings smaller = CameraSettings::screen();
    smaller.quality = CameraQuality::hd;
    b->engine->change(kA, smaller);
    ASSERT_TRUE(test::runUntil([&] { return !a->host.callsOf(QStringLiteral("change")).isEmpty(); }));
    EXPECT_EQ(a->host.callsOf(QStringLiteral("change"))[0].arguments.toMap().value(QStringLiteral("quality")).toString(),
              QStringLiteral("hd"));
    // A new picture size starts again from its own cap, and needs a key frame: asked for once a
    // quarter second has passed since the last one.
    EXPECT_EQ(a->engine->lendBitrate(kB), 8'000'000);
    test::drainEvents();
    EXPECT_EQ(a->host.callsOf(QStringLiteral("key")).size(), 1);
    alarms.advance(std::chrono::milliseconds(250));
    EXPECT_TRUE(test::runUntil([&] { return a->host.callsOf(QStringLiteral("key")).size() == 2; }));
    // The settings are kept for the next watch of A, without the moment's zoom.
    const QJsonDocument saved = QJsonDocument::fromJson(b->store.getString(QStringLiteral("parvolan.screen.settings"))->toUtf8());
    EXPECT_EQ(CameraSettings::fromJson(saved.object().value(kA)), smaller);

    a->host.screenEvent({{QStringLiteral("ended"), QStringLiteral("screen")}, {QStringLiteral("why"), QStringLiteral("The display went away")}});
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().state == CameraState::failed; }));
    EXPECT_EQ(watchOfA().status, QStringLiteral("The display went away"));
    EXPECT_TRUE(a->engine->lent().isEmpty());
}

TEST_F(ScreenEnginesTest, ALostLinkLeavesAReconnectingWatchThatTriesAgainOnTheSchedule) {
    watchA();
    ASSERT_EQ(watchOfA().state, CameraState::live);
    // A goes away, and out of B's list: it cannot be dialled again.
    b->peers.peers.clear();
    a.reset();
    ASSERT_TRUE(test::runUntil([&] { return watchOfA().status == QStringLiteral("Reconnecting"); }));
    EXPECT_EQ(watchOfA().state, CameraState::starting);
    // Six starts: 300 ms after the loss, then 1, 2, 3, 4 and 5 s after each failed one.
    const auto startsAfter = [&](std::chrono::milliseconds wait) {
        alarms.advance(wait - std::chrono::milliseconds(1));
        test::drainEvents();
        const int before = b->peers.opens;
        alarms.advance(std::chrono::milliseconds(1));
        test::drainEvents();
        return before + 1 == b->peers.opens;
    };
    EXPECT_TRUE(startsAfter(std::chrono::milliseconds(300)));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_EQ(watchOfA().status, QStringLiteral("Reconnecting")) << attempt;
        EXPECT_TRUE(startsAfter(std::chrono::milliseconds(1'000 * attempt))) << attempt;
    }
    EXPECT_EQ(watchOfA().state, CameraState::failed);
    EXPECT_EQ(watchOfA().status, QStringLiteral("Could not reach Desk"));
    alarms.advance(std::chrono::milliseconds(10'000));
    EXPECT_EQ(b->peers.opens, 6);
}

} // namespace
} // namespace parvolan
