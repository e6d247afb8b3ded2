#pragma once

// What the picture engine's tests stand in for: the host's screen and picture-view channels,
// spoken as the host speaks them, and the device list.

#include "app/services/sound_engine/sound_peers.h"

#include "tests/support/test_env.h"
#include "toolkit/byte_channel.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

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

} // namespace parvolan::test
