#pragma once

// What the picture engine's tests stand in for: the host's screen and picture-view channels,
// spoken as the host speaks them, and the device list.

#include "app/core/store/settings_store.h"
#include "app/services/picture_sharing/remote_control_setting.h"
#include "app/services/picture_sharing/screen_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "app/services/sound_engine/sound_peers.h"

#include "tests/support/test_env.h"
#include "toolkit/byte_channel.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::test {

// The host's end of "parvolan/screen" and "parvolan/camera" with their event channels: it answers
// what the test set, keeps every call, and keeps every frame a view was sent.
class FakeScreenHost {
public:
    struct Call {
        QString method;
        QVariant arguments;
    };

    explicit FakeScreenHost(toolkit::Messenger& messenger)
        : m_messenger(messenger), m_screen(messenger.hostEnd(), QStringLiteral("parvolan/screen")),
          m_camera(messenger.hostEnd(), QStringLiteral("parvolan/camera")),
          m_screenEvents(messenger.hostEnd(), QStringLiteral("parvolan/screen/events")),
          m_cameraEvents(messenger.hostEnd(), QStringLiteral("parvolan/camera/events")) {
        m_screen.setMethodCallHandler([this](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
            screenCalls.append({call.method, call.arguments});
            if (call.method == QLatin1String("info"))
                result.success(info);
            else if (call.method == QLatin1String("start"))
                startFails ? result.error(QStringLiteral("screen"), QStringLiteral("No display to capture")) : result.success(true);
            else
                result.success(QVariant());
        });
        m_camera.setMethodCallHandler([this](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
            cameraCalls.append({call.method, call.arguments});
            if (call.method != QLatin1String("openView")) {
                result.success(cameraAnswers.value(call.method));
                return;
            }
            const int view = nextView++;
            toolkit::ByteChannel(m_messenger.hostEnd(), QStringLiteral("parvolan/camera/view/%1").arg(view))
                .setHandler([this, view](const QByteArray& frame, toolkit::BinaryReply reply) {
                    shown[view].append(frame);
                    if (reply)
                        reply(QByteArray());
                });
            result.success(view);
        });
        m_screenEvents.setStreamHandler({[this](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
                                             m_screenSink = sink;
                                             return std::nullopt;
                                         },
                                         [](const QVariant&) -> std::optional<toolkit::PlatformError> { return std::nullopt; }});
        m_cameraEvents.setStreamHandler({[this](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
                                             m_cameraSink = sink;
                                             return std::nullopt;
                                         },
                                         [](const QVariant&) -> std::optional<toolkit::PlatformError> { return std::nullopt; }});
    }

    // One event of the screen's, as the host sends it.
    void screenEvent(const QVariantMap& event) {
        if (m_screenSink)
            m_screenSink->success(event);
    }
    void cameraEvent(const QVariantMap& event) {
        if (m_cameraSink)
            m_cameraSink->success(event);
    }
    void encoded(const QByteArray& data, bool key) {
        screenEvent({{QStringLiteral("data"), data}, {QStringLiteral("age"), 0}, {QStringLiteral("w"), 1920},
                     {QStringLiteral("h"), 1080}, {QStringLiteral("key"), key}, {QStringLiteral("config"), key}});
    }
    bool listening() const { return m_screenSink && m_cameraSink; }
    // A camera bridge alone listens to the picture views' events only.
    bool cameraListening() const { return bool(m_cameraSink); }

    QList<Call> callsOf(const QString& method) const {
        QList<Call> found;
        for (const Call& call : screenCalls + cameraCalls)
            if (call.method == method)
                found.append(call);
        return found;
    }

    QVariantMap info{{QStringLiteral("lenses"), QVariantList{QStringLiteral("back")}},
                     {QStringLiteral("screenW"), 1920},
                     {QStringLiteral("screenH"), 1080},
                     {QStringLiteral("kind"), QStringLiteral("computer")},
                     {QStringLiteral("controls"), true}};
    bool startFails = false;
    int nextView = 7;
    QList<Call> screenCalls;
    QList<Call> cameraCalls;
    // What "parvolan/camera" answers each method but "openView" with; nothing when absent.
    QHash<QString, QVariant> cameraAnswers;
    QHash<int, QList<QByteArray>> shown;

private:
    toolkit::Messenger& m_messenger;
    toolkit::MethodChannel m_screen;
    toolkit::MethodChannel m_camera;
    toolkit::EventChannel m_screenEvents;
    toolkit::EventChannel m_cameraEvents;
    std::optional<toolkit::EventSink> m_screenSink;
    std::optional<toolkit::EventSink> m_cameraSink;
};

// The connected devices with a screen; no channel is opened: the tests attach theirs.
class ListedPeers final : public SoundPeers {
public:
    QList<AudioPeer> peers;
    // How many times a channel was asked for.
    int opens = 0;
    QList<AudioPeer> list() const override { return peers; }
    Task<std::shared_ptr<MessageChannel>> open(QString) override {
        ++opens;
        throw SoundPeerUnreachable("Not connected");
    }
};

// One computer: its host, its screen bridge, the owner's setting and its screen engine, timed by
// `options` and `now` (empty: the real clocks).
struct ScreenComputer {
    ScreenComputer(const QString& id, const QString& name, const QString& folder, VelkCamera::Options options = {},
                   std::function<std::int64_t()> now = {})
        : store(folder + QStringLiteral("/") + id + QStringLiteral(".json")), setting(&store), host(messenger),
          views(&messenger.libraryEnd()), io(&messenger.libraryEnd(), &setting, views, std::move(now)) {
        VelkCamera::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.store = &store;
        deps.selfId = [id] { return id; };
        deps.selfName = [name] { return name; };
        deps.kind = QStringLiteral("screen");
        deps.ownKeys = true;
        deps.input = screenInput(io, &setting);
        engine = std::make_unique<VelkCamera>(std::move(deps), std::move(options));
    }

    toolkit::Messenger messenger;
    SettingsStore store;
    RemoteControlSetting setting;
    FakeScreenHost host;
    CameraViews views;
    ScreenIO io;
    ListedPeers peers;
    std::unique_ptr<VelkCamera> engine;
};

} // namespace parvolan::test
