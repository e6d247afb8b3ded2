#pragma once

// Two camera engines in one process as the picture tests pair them: each device with its host,
// camera bridge and engine, and a real web socket on the loopback between them.

#include "app/core/store/settings_store.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace parvolan::test {

inline std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>> socketPair(QWebSocketServer& server) {
    auto* client = new QWebSocket();
    client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    EXPECT_TRUE(test::runUntil([&] { return server.hasPendingConnections() && client->state() == QAbstractSocket::ConnectedState; }));
    QWebSocket* accepted = server.nextPendingConnection();
    return {std::make_shared<WebSocketChannel>(client), std::make_shared<WebSocketChannel>(accepted)};
}

// One device with its host, its camera bridge and its camera engine.
struct CameraDevice {
    CameraDevice(const QString& id, const QString& name, const QString& folder, ManualAlarms& alarms, const std::int64_t& clock)
        : store(folder + QStringLiteral("/") + id + QStringLiteral(".json")), host(messenger),
          views(&messenger.libraryEnd()), io(&messenger.libraryEnd(), views, [&clock] { return clock; }) {
        VelkCamera::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.store = &store;
        deps.selfId = [id] { return id; };
        deps.selfName = [name] { return name; };
        deps.kind = QStringLiteral("camera");
        deps.input = [this](const QJsonObject& map) { inputs.append(map); };
        VelkCamera::Options options;
        options.timers = alarms.timers();
        options.clock = [&clock] { return clock; };
        options.link.now = [&clock] { return clock; };
        options.link.timers = alarms.timers();
        engine = std::make_unique<VelkCamera>(std::move(deps), std::move(options));
        actions = std::make_unique<CameraActions>(*engine, io, [&clock] { return clock / 1000; });
    }
    ~CameraDevice() {
        actions.reset();
        engine.reset();
        test::await(store.flush());
    }

    toolkit::Messenger messenger;
    SettingsStore store;
    FakeScreenHost host;
    CameraViews views;
    NativeCameraIO io;
    ListedPeers peers;
    // The remote-input maps a watcher sent this device, in order.
    QList<QJsonObject> inputs;
    std::unique_ptr<VelkCamera> engine;
    std::unique_ptr<CameraActions> actions;
};

// A phone whose camera a computer may watch: the phone's host tells `info`, its owner allows
// once, and the two engines are linked over a loopback web socket.
struct WatchedPhone {
    static inline const QString kPhone = QStringLiteral("key-of-phone");
    static inline const QString kComputer = QStringLiteral("key-of-computer");

    void link(const QVariantMap& info) {
        server.listen(QHostAddress::LocalHost, 0);
        phone = std::make_unique<CameraDevice>(QStringLiteral("ppp"), QStringLiteral("Pixel"), dir.path(), alarms, clock);
        computer = std::make_unique<CameraDevice>(QStringLiteral("ccc"), QStringLiteral("Desk"), dir.path(), alarms, clock);
        phone->host.cameraAnswers = {{QStringLiteral("info"), info}, {QStringLiteral("permission"), QStringLiteral("granted")}};
        computer->peers.peers = {{kPhone, QStringLiteral("Pixel"), QStringLiteral("phone"), {}}};
        phone->engine->setAsker([](CameraAsk) -> Task<AudioAnswer> { co_return AudioAnswer::once; });
        ASSERT_TRUE(test::runUntil([&] { return phone->host.cameraListening() && computer->host.cameraListening(); }));
        test::await(phone->engine->load());
        test::await(computer->engine->load());
        auto [toPhone, toComputer] = socketPair(server);
        phoneEnd = toComputer;
        phone->engine->attach(kComputer, toComputer, false, QStringLiteral("Desk"));
        computer->engine->attach(kPhone, toPhone, true);
        ASSERT_TRUE(test::runUntil([&] { return computer->engine->hasCamera(kPhone) == true; }));
    }

    QTemporaryDir dir;
    ManualAlarms alarms;
    std::int64_t clock = 1'000'000'000;
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<CameraDevice> phone;
    std::unique_ptr<CameraDevice> computer;
    // The phone's end of the link, for a test that speaks as another device's application would.
    std::shared_ptr<MessageChannel> phoneEnd;
};

} // namespace parvolan::test
