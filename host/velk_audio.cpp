/*
 * Serves the "parvolan/audio" method channel and pushes captured sound as events on
 * "parvolan/audio/capture". Calls that need the sound server wait until its connection is made or
 * has failed, then build a capture or a player. Captures hand their batches to emitChunk, which
 * queues them for the main thread and the event sink there. The shared data sits in State, which
 * callbacks hold weakly and check before they touch the object. Opening and closing players
 * decides whether the program's own sound belongs in the system capture, so those paths use
 * retapIfNeeded to change or rebuild it.
 */
#include "host/velk_audio.h"

#include "host/audio/audio_capture.h"
#include "host/audio/audio_devices.h"
#include "host/audio/audio_player.h"
#include "host/audio/fast_player.h"
#include "host/audio/sound_server.h"
#include "host/audio/system_audio_capture.h"
#include "host/library_trace.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QSettings>
#include <QTimer>

#include <cmath>

namespace parvolan {

using sound::AudioCapture;
using sound::AudioPlayer;
using sound::CaptureError;
using sound::CaptureStage;
using sound::FastPlayers;
using sound::MicCapture;
using sound::SystemAudioCapture;

namespace {

// The one source name that takes the system capture path in startCapture; every other name is
// treated as a microphone.
constexpr auto kSystem = "system";
// The virtual microphone's feed, where the "virtualMic" route plays.
constexpr auto kMicFeed = "app.kemtal.parvolan.mic.feed";
// How long "openPlayer" waits for the server's first cycle, which tells the output's latency.
constexpr int kPlayerStartMs = 2000;

// A value of the wrong type counts as absent. Integers and floating-point values stand for each
// other when the value is exact in the wanted type.
std::optional<qint64> integer(const QVariantMap& map, const QString& key) {
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return it->toLongLong();
    case QMetaType::Double: {
        const double value = it->toDouble();
        // 2.0 gives 2, while 2.5, NaN and infinity count as absent. The bound is 2^53: from there
        // on a double no longer tells neighbouring whole numbers apart, so the value might not be
        // the one sent.
        if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.007199254740992e15)
            return static_cast<qint64>(value);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> number(const QVariantMap& map, const QString& key) {
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return it->toDouble();
    default:
        return std::nullopt;
    }
}

// Nothing is converted: a number under the key is not turned into its digits but counts as absent,
// and the caller's value_or then decides.
std::optional<QString> text(const QVariantMap& map, const QString& key) {
    const auto it = map.find(key);
    if (it == map.end() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// Only a real boolean counts, so a 1 is absent rather than true. Absent and false stay distinct,
// which fastStop depends on.
std::optional<bool> flag(const QVariantMap& map, const QString& key) {
    const auto it = map.find(key);
    if (it == map.end() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<QByteArray> bytes(const QVariantMap& map, const QString& key) {
    const auto it = map.find(key);
    if (it == map.end() || it->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return it->toByteArray();
}

} // namespace

// Owned by VelkAudio through a shared pointer so that callbacks can keep a weak one. A lock that
// fails tells them the object is gone and that their captured `this` must not be used.
struct VelkAudio::State {
    explicit State(toolkit::BinaryMessenger& messenger, Options o)
        : options(std::move(o)), channel(messenger, QStringLiteral("parvolan/audio")),
          events(messenger, QStringLiteral("parvolan/audio/capture")), server(options.log) {}

    // Has to stay the first member: `server` is constructed from options.log, and members are
    // initialised in the order of their declaration.
    Options options;
    toolkit::MethodChannel channel;
    toolkit::EventChannel events;
    // Filled between onListen and onCancel. While it is empty, sound batches and the "ended" event
    // are dropped, not stored for a later listener.
    std::optional<toolkit::EventSink> sink;
    // Declared ahead of the devices, captures and players, which are built on a reference to it;
    // members are destroyed in reverse order, so it outlives them.
    sound::SoundServer server;
    std::unique_ptr<sound::AudioDevices> devices;
    std::unique_ptr<FastPlayers> fastPlayers;
    // Keyed by source name. The entry under "system" is always a SystemAudioCapture, and the
    // static_casts in startCapture and retapIfNeeded rely on that.
    std::map<QString, std::unique_ptr<AudioCapture>> captures;
    // Shared pointers, so that the timer in makePlayer can watch a player weakly and notice when
    // it has been closed or replaced.
    std::map<QString, std::shared_ptr<AudioPlayer>> players;
    // The newest "mutedHere" asked for. It outlives the call because retapIfNeeded and
    // systemCaptureMade need it when no caller is there to give it.
    bool tapMutedHere = false;
    // The system capture being made, and the "startCapture" calls that wait for it.
    std::shared_ptr<SystemAudioCapture::Starting> startingSystem;
    std::vector<toolkit::MethodResult> waitingSystem;
    // The system capture waits for the server's connection before `startingSystem` exists.
    bool connectingSystem = false;
    // Raised by each start and by a stop of a pending capture. A connection callback that carries
    // an older number does nothing.
    int systemAttempt = 0;
    std::map<QString, Method> methods;
    std::map<QString, std::function<QVariant()>> statuses;
    std::function<void(const QString&)> captureStarted;
    std::function<void(qint64, const QString&)> stopSending;
    std::function<void(const QString&)> captureStopped;

    void log(const QString& line) const {
        if (options.log)
            options.log(line);
    }
};

VelkAudio::VelkAudio(toolkit::BinaryMessenger& messenger, Options options)
    : m_state(std::make_shared<State>(messenger, std::move(options))) {
    const std::weak_ptr<State> weak = m_state;
    // Heard on the sound thread; the capture is rebuilt on the main thread.
    m_state->devices = std::make_unique<sound::AudioDevices>(m_state->server, [this, weak] {
        // Queued rather than run in place, as the rebuild touches the capture map. The object may
        // go between the posting and the run, hence the second look at `weak` inside.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, weak] {
                if (weak.lock())
                    retapIfNeeded(true);
            },
            Qt::QueuedConnection);
    });
    m_state->fastPlayers = std::make_unique<FastPlayers>(m_state->server, m_state->options.log);
    m_state->channel.setMethodCallHandler([this, weak](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
        if (weak.lock())
            handle(call, result);
    });
    toolkit::StreamHandler handler;
    handler.onListen = [weak](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
        if (auto state = weak.lock())
            state->sink = std::move(sink);
        return std::nullopt;
    };
    handler.onCancel = [weak](const QVariant&) -> std::optional<toolkit::PlatformError> {
        if (auto state = weak.lock())
            state->sink.reset();
        return std::nullopt;
    };
    m_state->events.setStreamHandler(std::move(handler));
}

// The captures and the one still being made were given references to the devices, so they end
// first and the devices go last.
VelkAudio::~VelkAudio() {
    if (m_state->startingSystem)
        m_state->startingSystem->cancel();
    m_state->startingSystem.reset();
    for (auto& [source, capture] : m_state->captures)
        capture->stop();
    m_state->captures.clear();
    m_state->players.clear();
    m_state->fastPlayers.reset();
    m_state->devices.reset();
}

// A second handler under the same name replaces the first. The names built into handle() are
// compared first, so a handler registered under one of those is not reached.
void VelkAudio::addMethod(const QString& name, Method method) {
    m_state->methods[name] = std::move(method);
}

// The function is called afresh for each status answer, and its value replaces a built-in entry of
// the same key.
void VelkAudio::addStatus(const QString& key, std::function<QVariant()> value) {
    m_state->statuses[key] = std::move(value);
}

sound::SoundServer& VelkAudio::server() {
    return m_state->server;
}

sound::AudioDevices& VelkAudio::devices() {
    return *m_state->devices;
}

sound::FastPlayers& VelkAudio::fastPlayers() {
    return *m_state->fastPlayers;
}

// Null also while a system capture is still being made, as it is stored only once it is ready. The
// pointer is borrowed: a stop, a restart or a rebuild of that source destroys the capture, so it
// should not be kept.
AudioCapture* VelkAudio::capture(const QString& source) const {
    const auto it = m_state->captures.find(source);
    return it == m_state->captures.end() ? nullptr : it->second.get();
}

// There is one slot, so a later call replaces the hook. It runs after a rebuild of the system
// capture too, not just after a "startCapture" call.
void VelkAudio::onCaptureStarted(std::function<void(const QString&)> started) {
    m_state->captureStarted = std::move(started);
}

// Runs at each stopCapture, even when that source had no capture. Replacing or rebuilding a
// capture does not run it, so the senders of the source are not told to end for that.
void VelkAudio::onCaptureStopped(std::function<void(const QString&)> stopped) {
    m_state->captureStopped = std::move(stopped);
}

void VelkAudio::onStopSending(std::function<void(qint64 stream, const QString& peer)> stop) {
    m_state->stopSending = std::move(stop);
}

// True only while neither kind of player exists. The first player opened turns it false and the
// last one closed turns it true again, and a system capture has to follow such a change.
bool VelkAudio::includeSelf() const {
    return m_state->players.empty() && m_state->fastPlayers->empty();
}

// The tap receives the batch directly on the calling thread, so it does not wait for the main
// thread's queue. The sink is looked at only in the queued part, in the main thread, where it may
// have gone in the meantime.
void VelkAudio::emitChunk(const QString& source, int channels, const QByteArray& samples) {
    if (m_state->options.tap)
        m_state->options.tap->publish(source, channels, samples);
    const std::weak_ptr<State> weak = m_state;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, source, channels, samples] {
            const auto state = weak.lock();
            if (!state || !state->sink)
                return; // nobody listens: the batch is dropped
            state->sink->success(QVariantMap{{QStringLiteral("source"), source},
                                             {QStringLiteral("channels"), channels},
                                             {QStringLiteral("samples"), samples}});
        },
        Qt::QueuedConnection);
}

// Missing arguments mostly fall back to a default instead of an error. Calls that must wait for
// the sound server pass `result` on and are answered later from a callback.
void VelkAudio::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QVariantMap args = call.argumentMap();
    const QString& method = call.method;
    if (method == QLatin1String("trace")) {
        LibraryTrace::handle(call, result);
    } else if (method == QLatin1String("status")) {
        // Each call that needs the server answers once its connection is made or has failed; the
        // server (and so every waiter) goes with the state, so a waiter never outlives it.
        const std::weak_ptr<State> weak = m_state;
        m_state->server.whenConnected([this, weak, result](bool) {
            if (weak.lock())
                result.success(status());
        });
    } else if (method == QLatin1String("requestMic")) {
        // Linux asks nobody for the microphone: any program of the session may record.
        result.success(true);
    } else if (method == QLatin1String("startCapture")) {
        // Without a source the microphone is meant, here and in "stopCapture", so a start and a
        // stop that both leave it out concern the same capture.
        startCapture(text(args, QStringLiteral("source")).value_or(QStringLiteral("mic")),
                     flag(args, QStringLiteral("mutedHere")).value_or(false), result);
    } else if (method == QLatin1String("openAudioSettings")) {
        openAudioSettings(text(args, QStringLiteral("what")).value_or(QString()));
        result.success();
    } else if (method == QLatin1String("stopCapture")) {
        stopCapture(text(args, QStringLiteral("source")).value_or(QStringLiteral("mic")));
        result.success();
    } else if (method == QLatin1String("openPlayer")) {
        openPlayer(args, result);
    } else if (method == QLatin1String("write")) {
        const auto id = text(args, QStringLiteral("id"));
        const auto samples = bytes(args, QStringLiteral("samples"));
        // A missing id is mapped to end(), so the one test below covers both no id and an unknown
        // id. Those cases and missing samples answer -1; otherwise the answer is what the player's
        // write returned.
        const auto it = id ? m_state->players.find(*id) : m_state->players.end();
        if (!samples || it == m_state->players.end())
            result.success(-1);
        else
            result.success(it->second->write(*samples));
    } else if (method == QLatin1String("closePlayer")) {
        // Closing an unknown id changes nothing, and the call succeeds all the same.
        if (const auto id = text(args, QStringLiteral("id")))
            setPlayer(*id, nullptr);
        result.success();
    } else if (method == QLatin1String("fastPlay")) {
        fastPlay(args, result);
    } else if (method == QLatin1String("fastStop")) {
        fastStop(args);
        result.success();
    } else if (method == QLatin1String("fastVolume")) {
        // Without a stream and a peer there is no player to address: the call is then skipped but
        // still answered with success. A missing volume means 1.0.
        const auto stream = integer(args, QStringLiteral("stream"));
        const auto peer = text(args, QStringLiteral("peer"));
        if (stream && peer)
            m_state->fastPlayers->volume(*peer, *stream, static_cast<float>(number(args, QStringLiteral("volume")).value_or(1.0)));
        result.success();
    } else if (method == QLatin1String("fastStep")) {
        const auto stream = integer(args, QStringLiteral("stream"));
        const auto peer = text(args, QStringLiteral("peer"));
        if (stream && peer)
            m_state->fastPlayers->step(*peer, *stream, number(args, QStringLiteral("ms")).value_or(0.0));
        result.success();
    } else if (method == QLatin1String("fastStats")) {
        result.success(m_state->fastPlayers->stats());
    } else if (method == QLatin1String("ownStats")) {
        // No statistics are answered as a null value, not as an error.
        const auto own = m_state->fastPlayers->ownStats();
        result.success(own ? QVariant(*own) : QVariant());
    } else if (method == QLatin1String("devRoad")) {
        const QVariant road = QSettings().value(QStringLiteral("VelkAudioRoad"));
        // A setting that is absent or not a string is answered as null.
        result.success(road.typeId() == QMetaType::QString ? road : QVariant());
    } else if (const auto it = m_state->methods.find(method); it != m_state->methods.end()) {
        // Names added with addMethod come last, after the built-in ones, and their handler takes
        // over the duty to answer.
        it->second(args, result);
    } else {
        result.notImplemented();
    }
}

// Called once the server's connection is made or has failed, so "systemAudio" tells the settled
// state and not one still in progress.
QVariantMap VelkAudio::status() {
    const bool server = m_state->server.connected();
    QVariantMap out{
        // No program asks for the microphone or the desktop's sound on Linux.
        {QStringLiteral("mic"), QStringLiteral("granted")},
        // The desktop's sound is recorded through the sound server, when there is one.
        {QStringLiteral("systemAudio"), server},
        {QStringLiteral("systemAudioAccess"), QStringLiteral("granted")},
        // The virtual microphone's installer tells its state when it is joined (addStatus).
        {QStringLiteral("virtualMic"), QStringLiteral("unsupported")},
        {QStringLiteral("fastSend"), true},
        {QStringLiteral("fastPlay"), true},
        {QStringLiteral("fastUdp"), true},
        {QStringLiteral("quietAir"), QStringLiteral("unsupported")},
    };
    // insert replaces an existing key, so a registered status takes the place of a default such as
    // "unsupported" for the virtual microphone.
    for (const auto& [key, value] : m_state->statuses)
        out.insert(key, value());
    return out;
}

void VelkAudio::startSystemCapture() {
    // The connection is waited for first; a stop (or the channel's end) meanwhile makes this
    // attempt's answer moot, which its number tells.
    const int attempt = ++m_state->systemAttempt;
    // Set before the wait begins, so that a second "startCapture" sees a capture pending and joins
    // it instead of starting another.
    m_state->connectingSystem = true;
    const std::weak_ptr<State> weak = m_state;
    // Start, stop and start again number the attempts 1, 2 and 3: the first callback finds 1
    // against 3 and returns, and only the last goes on. The connection's outcome is not looked at
    // here; without a server the failure comes from making the capture.
    m_state->server.whenConnected([this, weak, attempt](bool) {
        const auto state = weak.lock();
        if (!state || attempt != state->systemAttempt)
            return;
        state->connectingSystem = false;
        makeSystemCapture();
    });
}

// The flags are read now, after the wait, and not when the capture was asked for. They may change
// again while it is being made, which systemCaptureMade checks.
void VelkAudio::makeSystemCapture() {
    CaptureStage::Options options;
    options.log = m_state->options.log;
    options.promote = m_state->options.promote;
    const std::weak_ptr<State> weak = m_state;
    // The second callback can run before start returns, and it clears startingSystem. The handle
    // is therefore stored only while still pending: a finished one would keep systemCapturePending
    // true, and later calls would wait for a capture nobody is making.
    auto starting = SystemAudioCapture::start(
        m_state->server, *m_state->devices, m_state->tapMutedHere, includeSelf(),
        [this, weak](const QByteArray& samples) {
            if (weak.lock())
                emitChunk(QString::fromLatin1(kSystem), 2, samples);
        },
        std::move(options),
        [this, weak](std::unique_ptr<SystemAudioCapture> made, std::optional<CaptureError> error) {
            if (weak.lock())
                systemCaptureMade(std::move(made), error ? error->description() : QString());
        });
    // A failure at once has been answered already.
    if (starting->pending())
        m_state->startingSystem = std::move(starting);
}

// The end of every attempt to make the system capture, good or failed. An empty `made` means
// failure, and `error` then holds its text.
void VelkAudio::systemCaptureMade(std::unique_ptr<SystemAudioCapture> made, const QString& error) {
    m_state->startingSystem.reset();
    // Suppose the capture was made with the program's own sound and a player opened meanwhile:
    // includesSelf is true but includeSelf() is now false, so update is tried. It is called only
    // when a flag differs, and only its refusal leads to another attempt.
    if (made && (made->includesSelf() != includeSelf() || made->mutedHere() != m_state->tapMutedHere) &&
        !made->update(m_state->tapMutedHere, includeSelf())) {
        // Asked for otherwise while it was being made, and it cannot change in place: made again.
        made->stop();
        // The waiting calls stay in waitingSystem and are answered by the new attempt.
        startSystemCapture();
        return;
    }
    // The list is emptied before anyone is answered, so that a call made in response joins a fresh
    // list and not the one being walked.
    std::vector<toolkit::MethodResult> waiting = std::exchange(m_state->waitingSystem, {});
    if (!made) {
        for (const toolkit::MethodResult& result : waiting)
            result.error(QStringLiteral("capture_failed"), error);
        if (waiting.empty())
            systemCaptureEnded(error); // a rebuild nobody waits for
        return;
    }
    // Stored before the hook runs and the callers are answered, so capture("system") already finds
    // it for both.
    m_state->captures[QString::fromLatin1(kSystem)] = std::move(made);
    if (m_state->captureStarted)
        m_state->captureStarted(QString::fromLatin1(kSystem));
    for (const toolkit::MethodResult& result : waiting)
        result.success(true);
}

void VelkAudio::systemCaptureEnded(const QString& error) {
    m_state->log(QStringLiteral("VelkAudio: the system capture could not be rebuilt (%1)").arg(error));
    const std::weak_ptr<State> weak = m_state;
    // Posted in the same way as the batches of emitChunk, so batches queued before it are
    // delivered first and "ended" comes after them.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            const auto state = weak.lock();
            if (state && state->sink)
                state->sink->success(QVariantMap{{QStringLiteral("ended"), QString::fromLatin1(kSystem)}});
        },
        Qt::QueuedConnection);
}

// A running system capture is changed in place if it can be; otherwise, and for a microphone, the
// old one is stopped before a new one is made. The answer may come long after this returns.
void VelkAudio::startCapture(const QString& source, bool mutedHere, const toolkit::MethodResult& result) {
    const bool system = source == QLatin1String(kSystem);
    auto& captures = m_state->captures;
    if (system) {
        // Stored before anything else, as a capture already being made is compared with this value
        // when it is ready.
        m_state->tapMutedHere = mutedHere;
        if (auto it = captures.find(source); it != captures.end()) {
            auto* running = static_cast<SystemAudioCapture*>(it->second.get());
            // Success here leaves the same capture running, so the started hook is not called
            // again.
            if (running->update(mutedHere, includeSelf())) {
                result.success(true);
                return;
            }
        }
        if (auto it = captures.find(source); it != captures.end()) {
            it->second->stop();
            captures.erase(it);
        }
        // The session manager sets the private sink up first; the answer comes once it has. A
        // call while one is being made waits for the same one, which takes the newest flags.
        m_state->waitingSystem.push_back(result);
        // The caller is already in the list at this point. That order matters, since an attempt
        // that fails at once answers whoever is waiting by then.
        if (!systemCapturePending())
            startSystemCapture();
        return;
    }
    if (auto it = captures.find(source); it != captures.end()) {
        it->second->stop();
        captures.erase(it);
    }
    const std::weak_ptr<State> weak = m_state;
    // Goes on even when the connection failed, because startMicCapture is what turns that into the
    // caller's error.
    m_state->server.whenConnected([this, weak, source, result](bool connected) {
        if (weak.lock())
            startMicCapture(source, connected, result);
    });
}

void VelkAudio::startMicCapture(const QString& source, bool connected, const toolkit::MethodResult& result) {
    auto& captures = m_state->captures;
    // Asked twice while the server was connecting: the newer one wins, as without the wait.
    if (auto it = captures.find(source); it != captures.end()) {
        it->second->stop();
        captures.erase(it);
    }
    std::unique_ptr<AudioCapture> made;
    QString error;
    {
        CaptureStage::Options options;
        options.log = m_state->options.log;
        options.promote = m_state->options.promote;
        const std::weak_ptr<State> weak = m_state;
        // MicCapture::create reports failure by throwing. The missing connection is thrown as the
        // same type, so both end in one "capture_failed" answer, told apart by the text.
        try {
            if (!connected)
                throw CaptureError(QStringLiteral("No microphone"), 2);
            made = MicCapture::create(
                m_state->server, *m_state->devices,
                [this, weak](const QByteArray& samples) {
                    // Microphone batches go out as one channel, those of the system capture as
                    // two.
                    if (weak.lock())
                        emitChunk(QStringLiteral("mic"), 1, samples);
                },
                std::move(options));
        } catch (const CaptureError& failure) {
            error = failure.description();
        }
    }
    if (!made) {
        result.error(QStringLiteral("capture_failed"), error);
        return;
    }
    captures[source] = std::move(made);
    if (m_state->captureStarted)
        m_state->captureStarted(source);
    result.success(true);
}

// The two flags cover successive stages: connectingSystem the wait for the server, startingSystem
// the making itself. While either is set, a new caller only has to join waitingSystem.
bool VelkAudio::systemCapturePending() const {
    return m_state->startingSystem || m_state->connectingSystem;
}

// Ends a capture in any stage: one waiting for the connection, one being made, or one running.
// Those who still waited for it are answered with an error, so no call is left open.
void VelkAudio::stopCapture(const QString& source) {
    if (source == QLatin1String(kSystem) && systemCapturePending()) {
        if (m_state->startingSystem)
            m_state->startingSystem->cancel();
        m_state->startingSystem.reset();
        m_state->connectingSystem = false;
        // With the number raised, a connection callback that is still to come returns without
        // making a capture.
        ++m_state->systemAttempt;
        for (const toolkit::MethodResult& result : std::exchange(m_state->waitingSystem, {}))
            result.error(QStringLiteral("capture_failed"), QStringLiteral("The capture was stopped before it started"));
    }
    const auto it = m_state->captures.find(source);
    if (it != m_state->captures.end()) {
        // Taken out of the map before it is stopped, so that whatever runs during the stop no
        // longer finds it there.
        std::unique_ptr<AudioCapture> capture = std::move(it->second);
        m_state->captures.erase(it);
        capture->stop();
    }
    // The fast senders of that source go with it.
    if (m_state->captureStopped)
        m_state->captureStopped(source);
}

void VelkAudio::openAudioSettings(const QString& what) {
    // Linux keeps no permission for either; the desktop's sound settings are where a person picks
    // the microphone or the output. Fixed programs with fixed arguments, started without a shell.
    const bool mic = what == QLatin1String("mic");
    const struct {
        const char* program;
        QStringList arguments;
    } settings[] = {
        {"gnome-control-center", {QStringLiteral("sound")}},
        {"pavucontrol", {mic ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3")}},
    };
    // Tried in order, and the first program that is both found and started ends the search. When
    // none starts, nothing happens and the caller is not told.
    for (const auto& candidate : settings) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (!program.isEmpty() && QProcess::startDetached(program, candidate.arguments))
            return;
    }
}

// Keeps the running system capture in line with the players. With `force`, after a change of the
// devices, it is rebuilt in any case; otherwise only when includeSelf() has changed and the
// capture cannot follow in place. A capture still being made is not in the map and is left to
// systemCaptureMade.
void VelkAudio::retapIfNeeded(bool force) {
    auto& captures = m_state->captures;
    const auto it = captures.find(QString::fromLatin1(kSystem));
    if (it == captures.end())
        return;
    auto* running = static_cast<SystemAudioCapture*>(it->second.get());
    if (!force) {
        const bool self = includeSelf();
        if (running->includesSelf() == self)
            return;
        if (running->update(m_state->tapMutedHere, self))
            return;
    }
    // The stopped hook is not called, since the source is meant to come back. `running` points
    // into the map entry and must not be used after the erase.
    running->stop();
    captures.erase(it);
    // Made again in the background: stored once made, or {"ended": "system"} when it fails.
    if (!systemCapturePending())
        startSystemCapture();
}

// Stores a player under `id`, or closes the one there when `player` is null.
void VelkAudio::setPlayer(const QString& id, std::shared_ptr<AudioPlayer> player) {
    auto& players = m_state->players;
    const bool wasEmpty = players.empty();
    players.erase(id); // the old player's stream ends here
    if (player)
        players[id] = std::move(player);
    // Only the step between no player and some player can change includeSelf(). The first one
    // opened gives true against false and retaps; a second one gives false against false and
    // leaves the capture alone.
    if (wasEmpty != players.empty())
        retapIfNeeded(false);
}

void VelkAudio::openPlayer(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const auto id = text(arguments, QStringLiteral("id"));
    if (!id) {
        result.error(QStringLiteral("bad_args"), QStringLiteral("No player"));
        return;
    }
    // Stereo unless told otherwise.
    const int channels = static_cast<int>(integer(arguments, QStringLiteral("channels")).value_or(2));
    const QString to = text(arguments, QStringLiteral("to")).value_or(QStringLiteral("speaker"));
    const std::weak_ptr<State> weak = m_state;
    m_state->server.whenConnected([this, weak, id = *id, channels, to, result](bool) {
        if (weak.lock())
            makePlayer(id, channels, to, result);
    });
}

void VelkAudio::makePlayer(const QString& id, int channels, const QString& to, const toolkit::MethodResult& result) {
    // The old player goes first, so if the new one then cannot be made, the id is left without a
    // player.
    if (m_state->players.contains(id))
        setPlayer(id, nullptr);
    QString device;
    if (to == QLatin1String("virtualMic")) {
        // Without a server there is no feed either: the same answer as a server without one.
        if (!m_state->server.connected() || !m_state->devices->device(QString::fromLatin1(kMicFeed))) {
            result.error(QStringLiteral("no_virtual_mic"), QStringLiteral("Parvolan Mic is not installed"));
            return;
        }
        device = QString::fromLatin1(kMicFeed);
    }
    QString error;
    // A null player is the sign of failure, with the reason in `error`. Nothing has been stored by
    // then, so there is nothing to undo.
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create(m_state->server, channels, device, &error);
    if (!player) {
        result.error(QStringLiteral("player_failed"), error);
        return;
    }
    setPlayer(id, player);
    // The answer carries the output's latency, which the server tells with its first cycle.
    const std::weak_ptr<State> weak = m_state;
    // Weak, so that the timer does not keep a closed player alive and can tell from the failed
    // lock that it was closed.
    const std::weak_ptr<AudioPlayer> weakPlayer = player;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    // Held by pointer because a lambda that is not mutable cannot change its own copies. It counts
    // ticks, not time: 400 ticks of 5 make the 2000 of kPlayerStartMs, and a busy main thread
    // stretches the wait.
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, weakPlayer, waited, result, id, this] {
        const auto state = weak.lock();
        const auto current = weakPlayer.lock();
        *waited += 5;
        if (!state || !current) {
            // Closed or replaced before it started: the library has moved on.
            result.error(QStringLiteral("player_failed"), QStringLiteral("The player was closed"));
        } else if (const auto latency = current->latencyMs()) {
            result.success(QVariantMap{{QStringLiteral("latencyMs"), *latency}});
        } else if (current->failed() || *waited >= kPlayerStartMs) {
            // A player that failed or gave no latency in time is removed as well as reported, so
            // it no longer counts in includeSelf().
            setPlayer(id, nullptr);
            result.error(QStringLiteral("player_failed"), QStringLiteral("The sound device did not start"));
        } else {
            return;
        }
        // Each branch that answered arrives here, while the one still waiting has returned above.
        // Stopping the timer now keeps the call from being answered twice.
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

void VelkAudio::fastPlay(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const auto stream = integer(arguments, QStringLiteral("stream"));
    const auto peer = text(arguments, QStringLiteral("peer"));
    // Checked before the wait, because makeFastPlayer reads both again and uses them unchecked.
    if (!stream || !peer) {
        result.success(false);
        return;
    }
    const std::weak_ptr<State> weak = m_state;
    m_state->server.whenConnected([this, weak, arguments, result](bool) {
        if (weak.lock())
            makeFastPlayer(arguments, result);
    });
}

// Needs arguments that hold a stream and a peer, which fastPlay has made sure of. Failure is
// answered as false, not as a channel error.
void VelkAudio::makeFastPlayer(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const auto stream = integer(arguments, QStringLiteral("stream"));
    const auto peer = text(arguments, QStringLiteral("peer"));
    const QString device = text(arguments, QStringLiteral("to")) == QStringLiteral("virtualMic") ? QString::fromLatin1(kMicFeed) : QString();
    // Without the microphone's feed the session manager would end a stream aimed at it at once,
    // leaving a player that never plays: the caller hears no, as for any player that cannot start.
    if (!device.isEmpty() && (!m_state->server.connected() || !m_state->devices->device(device))) {
        result.success(false);
        return;
    }
    const qint64 channels = integer(arguments, QStringLiteral("channels")).value_or(2);
    const auto volume = static_cast<float>(number(arguments, QStringLiteral("volume")).value_or(1.0));
    // The mere presence of "udp" sets this, whatever its type, while the listener below is asked
    // only when it is a map.
    const bool wifi = arguments.contains(QStringLiteral("udp"));
    // The range is tested before the cast to int: 4294967298 channels would otherwise be narrowed
    // to 2 and pass as stereo.
    bool answer = channels >= INT32_MIN && channels <= INT32_MAX &&
                  m_state->fastPlayers->play(*peer, *stream, static_cast<int>(channels), device, volume, wifi);
    if (answer && arguments.value(QStringLiteral("udp")).typeId() == QMetaType::QVariantMap) {
        const QVariantMap udp = arguments.value(QStringLiteral("udp")).toMap();
        const auto tag = integer(udp, QStringLiteral("tag"));
        const auto key = bytes(udp, QStringLiteral("key"));
        // Over UDP the answer is true only if the tag and the key were given and the listener took
        // them. The tag keeps its low 32 bits, just as in fastStop, so both name the same one.
        answer = tag && key && m_state->options.listenUdp &&
                 m_state->options.listenUdp(static_cast<quint32>(*tag), *key, *peer);
    }
    // Done whatever the answer is, as the call to play may have changed whether any fast player
    // exists.
    retapIfNeeded(false);
    result.success(answer);
}

// Serves both directions: "sending" set to false stops a player here, anything else is passed on
// to the senders. The tag, when given, is forgotten in either case.
void VelkAudio::fastStop(const QVariantMap& arguments) {
    if (const auto tag = integer(arguments, QStringLiteral("tag")); tag && m_state->options.forgetUdp)
        m_state->options.forgetUdp(static_cast<quint32>(*tag));
    const qint64 stream = integer(arguments, QStringLiteral("stream")).value_or(-1);
    const QString peer = text(arguments, QStringLiteral("peer")).value_or(QString());
    // An absent flag does not compare equal to false, so a call without "sending" goes to the
    // senders and leaves the players running.
    if (flag(arguments, QStringLiteral("sending")) == false) {
        m_state->fastPlayers->stop(peer, stream);
        retapIfNeeded(false);
        return;
    }
    // The senders belong to the fast sending piece, which ends its matching ones.
    if (m_state->stopSending)
        m_state->stopSending(stream, peer);
}

} // namespace parvolan
