#pragma once

#include "host/native_registry.h"
#include "host/screen/computer_model.h"
#include "host/screen/input_injector.h"
#include "host/screen/remote_input.h"
#include "host/screen/screen_source.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::screen {

class ScreenCapture;

// This computer's screen for a watching device, on "parvolan/screen" ("info", "permission",
// "start", "change", "stop", "key", "bitrate", "hold", "input", "openControls") with its events
// on "parvolan/screen/events" (encoded frames, {"controls"}, {"turned"}, {"ended"}). Capture and
// encoding run on the capture thread "parvolan.screen"; answers, events and remote input on the
// interface thread. Remote input needs the owner's "Allow remote control", asked at every map.
class ScreenFeature : public NativeFeature {
public:
    static constexpr int kTrustPollMs = 2000;

    struct Options {
        // Empty: the X server's root window.
        ScreenSourceFactory source;
        // Empty: the X server's test extension, when there is one.
        std::function<std::unique_ptr<InputInjector>()> injector;
        // The owner's "Allow remote control"; empty: never allowed.
        std::function<bool()> allowControl;
        // Shows the owner that setting; empty: there is nothing to show.
        std::function<bool()> openControls;
        // Microseconds on a steady clock; empty: the system's.
        std::function<qint64()> nowUs;
        std::function<void(const QString&)> log;
        std::optional<ComputerModel> model;
        int trustPollMs = kTrustPollMs;
        // Empty: the desktop's own double-click time.
        std::optional<double> doubleClickSeconds;
    };

    ScreenFeature(toolkit::BinaryMessenger& messenger, Options options);
    explicit ScreenFeature(toolkit::BinaryMessenger& messenger);
    ~ScreenFeature() override;
    ScreenFeature(const ScreenFeature&) = delete;
    ScreenFeature& operator=(const ScreenFeature&) = delete;

    // The capture thread's object, for tests that wait on its state.
    void onCaptureThread(std::function<void(ScreenCapture&)> work) const;

private:
    struct Listener;
    void handle(const toolkit::MethodCall& call, toolkit::MethodResult result);
    QVariantMap info();
    bool trusted() const;
    void pollTrust();
    void screensChanged();
    void watchScreens();
    void emitEvent(const QVariantMap& event) const;

    Options m_options;
    ComputerModel m_model;
    toolkit::MethodChannel m_channel;
    toolkit::EventChannel m_events;
    std::shared_ptr<ScreenFeature*> m_self;
    std::shared_ptr<Listener> m_listener;
    // Answers from the capture thread come here; gone with this object, so late ones drop.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<InputInjector> m_injector;
    std::unique_ptr<RemoteInput> m_input;
    bool m_trusted = false;
    QTimer m_trustPoll;
    QThread m_thread;
    ScreenCapture* m_capture = nullptr;
};

} // namespace parvolan::screen
