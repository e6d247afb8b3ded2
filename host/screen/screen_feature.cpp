/*
 * Joins a method channel and an event channel to the screen capture on its own thread and to
 * remote input on the interface thread. Calls meant for the capture are queued to its thread;
 * "start", "change" and "stop" are answered after a hop back through the context object, while
 * "key", "bitrate" and "hold" are answered before the capture has acted. Encoded frames take the
 * same way back and end at one shared listener slot. Teardown runs in the opposite order: handlers
 * are cut off first, then the capture is deleted, then its thread ends.
 */
#include "host/screen/screen_feature.h"

#include "host/screen/screen_capture.h"
#include "host/screen/x11_screen_source.h"
#include "host/screen/xtest_injector.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>

#include <chrono>
#include <cmath>

namespace parvolan::screen {

// Shared between this object and the capture's event closure, so the slot stays valid while sinks
// come and go. The sink is empty while nobody listens, and is read and replaced on the interface
// thread only, so it has no lock.
struct ScreenFeature::Listener {
    std::optional<toolkit::EventSink> sink;
};

namespace {

qint64 steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The style hint is in milliseconds, so 400 becomes 0.4 seconds.
double desktopDoubleClickSeconds() {
    if (const auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return application->styleHints()->mouseDoubleClickInterval() / 1000.0;
    return 0.4;
}

} // namespace

ScreenFeature::ScreenFeature(toolkit::BinaryMessenger& messenger) : ScreenFeature(messenger, Options{}) {}

// m_options is declared before m_model, so the model is read from the moved-in options and not
// from the emptied parameter.
ScreenFeature::ScreenFeature(toolkit::BinaryMessenger& messenger, Options options)
    : m_options(std::move(options))
    , m_model(m_options.model ? *m_options.model : ComputerModel::read())
    , m_channel(messenger, QStringLiteral("parvolan/screen"))
    , m_events(messenger, QStringLiteral("parvolan/screen/events"))
    , m_self(std::make_shared<ScreenFeature*>(this))
    , m_listener(std::make_shared<Listener>())
    , m_context(std::make_unique<QObject>()) {
    // The defaults for clock and source must be in place before both are copied into the input and
    // capture options below.
    if (!m_options.nowUs)
        m_options.nowUs = steadyMicroseconds;
    if (!m_options.source)
        m_options.source = [] { return std::make_unique<X11ScreenSource>(); };
    // May be null; trusted() is then false whatever the owner chose, and info() leaves out the
    // screen's size.
    m_injector = m_options.injector ? m_options.injector() : XTestInjector::open();

    RemoteInput::Options input;
    // A borrowed pointer: m_input is declared after m_injector and so is destroyed before it.
    input.injector = m_injector.get();
    // Asks the owner's setting directly instead of reading m_trusted, which can lag behind by one
    // poll interval.
    input.allowed = [this] { return trusted(); };
    const auto now = m_options.nowUs;
    // Remote input counts in seconds: 2,500,000 microseconds become 2.5.
    input.now = [now] { return now() / 1e6; };
    input.doubleClickSeconds = m_options.doubleClickSeconds.value_or(desktopDoubleClickSeconds());
    input.openControls = m_options.openControls;
    m_input = std::make_unique<RemoteInput>(std::move(input));
    m_trusted = trusted();

    ScreenCapture::Options capture;
    capture.source = m_options.source;
    capture.nowUs = m_options.nowUs;
    capture.log = m_options.log;
    QObject* const context = m_context.get();
    const std::shared_ptr<Listener> listener = m_listener;
    // Events leave the capture thread for the interface thread, where the listener is; with
    // nobody listening there they are dropped.
    capture.emitEvent = [context, listener](const QVariantMap& event) {
        // The context lives on the interface thread, so a call from the capture thread is queued
        // with its own copy of the event. Qt drops calls still queued when the context is
        // destroyed.
        QMetaObject::invokeMethod(context, [listener, event] {
            if (listener->sink)
                listener->sink->success(event);
        });
    };
    // Made without a parent, because Qt refuses to move an object with a parent to another thread.
    // The destructor deletes it.
    m_capture = new ScreenCapture(std::move(capture));
    m_capture->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("parvolan.screen"));
    m_thread.start();
    // Qt ignores a priority set on a thread that is not running, so this comes after the start.
    m_thread.setPriority(QThread::HighPriority);

    m_trustPoll.setInterval(m_options.trustPollMs);
    QObject::connect(&m_trustPoll, &QTimer::timeout, m_context.get(), [this] { pollTrust(); });

    // The messenger may outlive this object (and this object the messenger): the handlers reach
    // it through a weak hold, and a call that comes after it is gone is dropped.
    const std::weak_ptr<ScreenFeature*> self = m_self;
    m_channel.setMethodCallHandler([self](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (const auto screen = self.lock())
            (*screen)->handle(call, std::move(result));
    });
    toolkit::StreamHandler stream;
    stream.onListen = [self](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
        // A new sink replaces the one before it, and the permission is polled only while somebody
        // listens.
        if (const auto screen = self.lock()) {
            (*screen)->m_listener->sink = std::move(sink);
            (*screen)->m_trustPoll.start();
        }
        return std::nullopt;
    };
    stream.onCancel = [self](const QVariant&) -> std::optional<toolkit::PlatformError> {
        if (const auto screen = self.lock()) {
            (*screen)->m_listener->sink.reset();
            (*screen)->m_trustPoll.stop();
        }
        return std::nullopt;
    };
    m_events.setStreamHandler(std::move(stream));
    watchScreens();
}

// Resetting m_self first turns later channel calls into no-ops. The blocking call queues behind
// work already sent to the capture, so the raw pointers in those closures are still valid when
// they run; m_context outlives this body, so their answers still have a target. Must not run on
// the capture thread, which would wait for itself.
ScreenFeature::~ScreenFeature() {
    m_self.reset();
    ScreenCapture* const capture = m_capture;
    // Stopped and gone on its own thread, before the thread ends.
    QMetaObject::invokeMethod(capture, [capture] { delete capture; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

// Returns once `work` has run, after all calls queued to the capture before it. Calling this from
// the capture thread would deadlock.
void ScreenFeature::onCaptureThread(std::function<void(ScreenCapture&)> work) const {
    ScreenCapture* const capture = m_capture;
    QMetaObject::invokeMethod(capture, [capture, work] { work(*capture); }, Qt::BlockingQueuedConnection);
}

bool ScreenFeature::trusted() const {
    return m_injector && m_options.allowControl && m_options.allowControl();
}

// Sends an event only when the answer differs from the last one known. info() updates the same
// field, so a change that info() has already reported is not sent again by the next poll.
void ScreenFeature::pollTrust() {
    const bool now = trusted();
    if (now == m_trusted)
        return;
    m_trusted = now;
    emitEvent({{QStringLiteral("controls"), now}});
}

void ScreenFeature::emitEvent(const QVariantMap& event) const {
    if (m_listener->sink)
        m_listener->sink->success(event);
}

void ScreenFeature::watchScreens() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    // With m_context as receiver, these connections end together with this object.
    const auto follow = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, m_context.get(), [this] { screensChanged(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    // `follow` is captured by value because this handler outlives the function; a screen plugged
    // in later needs its own geometry watch.
    QObject::connect(application, &QGuiApplication::screenAdded, m_context.get(), [this, follow](QScreen* screen) {
        follow(screen);
        screensChanged();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, m_context.get(), [this] { screensChanged(); });
}

// Signals are not merged: two screens changing together give two events and two rebuilds. The
// rebuild is queued, so the interface thread does not wait for it.
void ScreenFeature::screensChanged() {
    emitEvent({{QStringLiteral("turned"), true}});
    ScreenCapture* const capture = m_capture;
    QMetaObject::invokeMethod(capture, [capture] { capture->rebuild(); });
}

QVariantMap ScreenFeature::info() {
    m_trusted = trusted();
    QVariantMap map{
        {QStringLiteral("lenses"), QStringList{QStringLiteral("back")}},
        {QStringLiteral("maxZoom"), 1.0},
        {QStringLiteral("minZoom"), 1.0},
        {QStringLiteral("fps60"), true},
        {QStringLiteral("controls"), m_trusted},
        {QStringLiteral("maker"), m_model.maker},
        {QStringLiteral("model"), m_model.model},
        {QStringLiteral("kind"), QStringLiteral("computer")},
    };
    // The size keys are present only when the injector knows its bounds, so a reader must cope
    // without them.
    if (m_injector) {
        if (const auto bounds = m_injector->bounds()) {
            map.insert(QStringLiteral("screenW"), int(std::lround(bounds->width())));
            map.insert(QStringLiteral("screenH"), int(std::lround(bounds->height())));
        }
    }
    return map;
}

void ScreenFeature::handle(const toolkit::MethodCall& call, toolkit::MethodResult result) {
    const QVariantMap arguments = call.argumentMap();
    const QString& method = call.method;
    ScreenCapture* const capture = m_capture;
    QObject* const context = m_context.get();
    if (method == QLatin1String("info")) {
        result.success(info());
    } else if (method == QLatin1String("permission")) {
        // Reading an X server's screen needs no permission; a start that cannot read it says why.
        result.success(QStringLiteral("granted"));
    } else if (method == QLatin1String("start")) {
        // The closure copies the arguments and the result, since both must outlive this call. The
        // answer hops back so that the result is used on the interface thread.
        QMetaObject::invokeMethod(capture, [capture, context, arguments, result] {
            const std::optional<QString> failed = capture->start(arguments);
            QMetaObject::invokeMethod(context, [result, failed] {
                if (failed)
                    result.error(QStringLiteral("screen"), *failed);
                else
                    result.success(true);
            });
        });
    } else if (method == QLatin1String("change")) {
        QMetaObject::invokeMethod(capture, [capture, context, arguments, result] {
            capture->change(arguments);
            QMetaObject::invokeMethod(context, [result] { result.success(true); });
        });
    } else if (method == QLatin1String("stop")) {
        QMetaObject::invokeMethod(capture, [capture, context, result] {
            capture->stop();
            QMetaObject::invokeMethod(context, [result] { result.success(QVariant()); });
        });
    } else if (method == QLatin1String("key")) {
        // Queued calls keep their order, so a "key" sent right after "start" runs once the start
        // has finished.
        QMetaObject::invokeMethod(capture, [capture] { capture->key(); });
        result.success(QVariant());
    } else if (method == QLatin1String("bitrate")) {
        QMetaObject::invokeMethod(capture, [capture, arguments] { capture->bitrate(arguments); });
        result.success(QVariant());
    } else if (method == QLatin1String("hold")) {
        QMetaObject::invokeMethod(capture, [capture, arguments] { capture->hold(arguments); });
        result.success(QVariant());
    } else if (method == QLatin1String("input")) {
        // Handled here without a thread hop, so input does not queue behind encoding.
        result.success(m_input->input(arguments));
    } else if (method == QLatin1String("openControls")) {
        result.success(m_input->openControls());
    } else {
        result.notImplemented();
    }
}

} // namespace parvolan::screen
