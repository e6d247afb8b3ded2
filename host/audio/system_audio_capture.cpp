#include "host/audio/system_audio_capture.h"

#include "host/audio/audio_devices.h"
#include "host/audio/audio_stream.h"
#include "host/audio/sound_server.h"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace parvolan::sound {

struct SystemAudioCapture::SinkHook {
    spa_hook hook{};
    SystemAudioCapture* owner = nullptr;
    // The loopback ends itself when its connection does; this hears it.
    spa_hook loopbackHook{};
};

SystemAudioCapture::SystemAudioCapture(SoundServer& server, AudioDevices& devices)
    : m_server(server), m_devices(devices) {}

std::shared_ptr<SystemAudioCapture::Starting> SystemAudioCapture::start(SoundServer& server, AudioDevices& devices,
                                                                       bool mutedHere, bool includeSelf,
                                                                       CaptureStage::Deliver deliver,
                                                                       CaptureStage::Options options, Made made) {
    auto starting = std::make_shared<Starting>();
    starting->made = std::move(made);
    if (!server.connected()) {
        starting->made(nullptr, CaptureError(QStringLiteral("Could not listen to this computer (no sound server)"), 0));
        return starting;
    }
    std::unique_ptr<SystemAudioCapture> capture(new SystemAudioCapture(server, devices));
    capture->m_log = options.log;
    capture->m_mutedHere = mutedHere;
    capture->m_includesSelf = includeSelf;
    capture->makeSink();
    if (capture->m_sinkId == 0) {
        capture->cleanUp();
        starting->made(nullptr, CaptureError(QStringLiteral("Could not listen to this computer (no private sink)"), 0));
        return starting;
    }
    starting->capture = std::move(capture);
    starting->deliver = std::move(deliver);
    starting->options = std::move(options);
    lookForSink(starting);
    return starting;
}

void SystemAudioCapture::Starting::cancel() {
    made = nullptr;
    if (capture)
        capture->stop();
    capture.reset();
}

void SystemAudioCapture::lookForSink(const std::shared_ptr<Starting>& starting) {
    if (!starting->capture)
        return; // cancelled
    SystemAudioCapture& capture = *starting->capture;
    // A stream asking for the sink before the session manager has set it up would be linked to
    // the default output instead; the sink's ports say it has been. The registry hears them on
    // the sound thread by itself, so looking needs no round trip.
    if (capture.m_devices.hasPorts(capture.m_sinkId)) {
        finish(*starting);
        return;
    }
    if (--starting->looksLeft <= 0 || !capture.m_server.connected() || capture.m_generation != capture.m_server.generation()) {
        capture.cleanUp();
        starting->capture.reset();
        if (const Made made = std::exchange(starting->made, nullptr))
            made(nullptr, CaptureError(QStringLiteral("Could not listen to this computer (no private sink)"), 0));
        return;
    }
    QTimer::singleShot(5, [starting] { lookForSink(starting); });
}

void SystemAudioCapture::finish(Starting& starting) {
    std::unique_ptr<SystemAudioCapture> capture = std::move(starting.capture);
    const Made made = std::exchange(starting.made, nullptr);
    const auto fail = [&](const CaptureError& error) {
        capture->cleanUp();
        if (made)
            made(nullptr, error);
    };
    const bool mutedHere = capture->m_mutedHere;
    try {
        capture->m_stage = CaptureStage::create(CaptureStage::kOutputRate, 2, std::move(starting.deliver),
                                                std::move(starting.options));
    } catch (const std::runtime_error& failure) {
        fail(CaptureError(QString::fromUtf8(failure.what()), 1));
        return;
    }
    AudioStream::Options stream;
    stream.capture = true;
    stream.channels = 2;
    stream.nodeName = QStringLiteral("parvolan-sound-capture");
    stream.target = QString::fromLatin1(kSinkName);
    stream.captureSink = true;
    stream.stayOnTarget = true;
    stream.latency = QStringLiteral("%1/48000").arg(kUsualBuffer);
    QString error;
    capture->m_stream = AudioStream::open(capture->m_server, stream, &SystemAudioCapture::process, capture.get(), &error);
    if (!capture->m_stream) {
        fail(CaptureError(QStringLiteral("Could not start listening (%1)").arg(error), 0));
        return;
    }
    if (!capture->startClock() || (!mutedHere && !capture->startLoopback())) {
        fail(CaptureError(QStringLiteral("Could not listen to this computer (no loopback)"), 0));
        return;
    }
    capture->moveOthersHere();
    if (capture->m_log)
        capture->m_log(QStringLiteral("VelkAudio tap at 48000 Hz, muted here %1, main output %2")
                           .arg(mutedHere ? QStringLiteral("true") : QStringLiteral("false"),
                                capture->m_loopbackTarget.isEmpty() ? QStringLiteral("none") : capture->m_loopbackTarget));
    if (made)
        made(std::move(capture), std::nullopt);
    else
        capture->stop();
}

SystemAudioCapture::~SystemAudioCapture() {
    stop();
}

void SystemAudioCapture::makeSink() {
    SoundServer::Lock lock(m_server);
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, kSinkName, PW_KEY_NODE_DESCRIPTION,
        "Parvolan Sound", PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "[ FL FR ]", "audio.rate", "48000",
        // Never the machine's default: it exists only to gather other programs' sound.
        "priority.session", "0", "priority.driver", "0", "node.virtual", "true", "monitor.channel-volumes", "true",
        // Scheduled with the clock keeper while muted here (see startClock).
        PW_KEY_NODE_GROUP, kClockGroup, nullptr);
    m_generation = m_server.generation();
    // The sink and the loopback live on this connection and end before it does.
    m_watch = m_server.watch([this] {
        stopLoopbackLocked();
        if (m_sink && m_sinkHook)
            spa_hook_remove(&m_sinkHook->hook);
        if (m_sink)
            pw_proxy_destroy(m_sink);
        m_sink = nullptr;
    });
    m_sink = static_cast<pw_proxy*>(
        pw_core_create_object(m_server.core(), "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (!m_sink)
        return;
    m_sinkHook = std::make_unique<SinkHook>();
    m_sinkHook->owner = this;
    static const pw_proxy_events events = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.bound = [](void* data, uint32_t global) { static_cast<SinkHook*>(data)->owner->m_sinkId = global; };
        return e;
    }();
    pw_proxy_add_listener(m_sink, &m_sinkHook->hook, &events, m_sinkHook.get());
    m_server.roundTrip();
}

QString SystemAudioCapture::realOutput() const {
    const std::optional<QString> chosen = m_devices.defaultOutputUID();
    if (chosen && *chosen != QLatin1String(kSinkName))
        return *chosen;
    for (const AudioDevices::Device& device : m_devices.list()) {
        if (device.mediaClass == QLatin1String("Audio/Sink") && device.name != QLatin1String(kSinkName))
            return device.name;
    }
    return {};
}

bool SystemAudioCapture::startLoopback() {
    const QString target = realOutput();
    if (target.isEmpty())
        return true; // nowhere to play it: the capture goes on without
    // The name comes from the server and goes into the loopback's settings text: only a plain
    // name may, so no device can add settings of its own there.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._:@+-]{1,200}$"));
    if (!plainName.match(target).hasMatch()) {
        if (m_log)
            m_log(QStringLiteral("VelkAudio: the output's name is not plain; its sound is not played on there"));
        return false;
    }
    const QByteArray arguments = QStringLiteral(
        "{ node.description = \"Parvolan Sound to speakers\" audio.position = [ FL FR ] "
        "capture.props = { node.name = \"parvolan-sound-loop\" target.object = \"%1\" stream.capture.sink = true "
        "node.dont-reconnect = true node.passive = true } "
        "playback.props = { node.name = \"parvolan-sound-out\" target.object = \"%2\" node.dont-reconnect = true } }")
                                     .arg(QString::fromLatin1(kSinkName), target)
                                     .toUtf8();
    SoundServer::Lock lock(m_server);
    m_loopback = pw_context_load_module(m_server.context(), "libpipewire-module-loopback", arguments.constData(), nullptr);
    if (!m_loopback)
        return false;
    static const pw_impl_module_events events = [] {
        pw_impl_module_events e{};
        e.version = PW_VERSION_IMPL_MODULE_EVENTS;
        e.destroy = [](void* data) {
            auto* hook = static_cast<SinkHook*>(data);
            spa_hook_remove(&hook->loopbackHook);
            hook->owner->m_loopback = nullptr;
        };
        return e;
    }();
    pw_impl_module_add_listener(m_loopback, &m_sinkHook->loopbackHook, &events, m_sinkHook.get());
    m_loopbackTarget = target;
    m_server.roundTrip();
    return true;
}

// Left alone, the private sink runs on its own timer: the loopback takes it passively, so it does
// not bring it onto the real output's clock. A stream moved from the real output to the sink, or
// back when the capture ends, then changes clocks, and the server at times leaves it silent
// after such a change. A silent stream of ours on the real output, in the sink's node group,
// keeps the sink on the real output's clock for the whole capture, muted here or not; it plays
// nothing, and it changes no stream's settings that the session manager keeps.
bool SystemAudioCapture::startClock() {
    // "VelkTapMain" off: the person asked that the real output not be the capture's clock.
    const QVariant main = QSettings().value(QStringLiteral("VelkTapMain"));
    if (main.isValid() && !main.toBool())
        return true;
    const QString target = realOutput();
    if (target.isEmpty())
        return true; // no output to follow: the sink keeps its own clock, as it always had
    AudioStream::Options options;
    options.channels = 2;
    options.nodeName = QStringLiteral("parvolan-sound-clock");
    options.target = target;
    options.stayOnTarget = true;
    options.properties = {{QString::fromLatin1(PW_KEY_NODE_GROUP), QString::fromLatin1(kClockGroup)},
                          {QString::fromLatin1(PW_KEY_NODE_DESCRIPTION), QStringLiteral("Parvolan Sound clock")}};
    QString error;
    m_clock = AudioStream::open(m_server, options, &SystemAudioCapture::playSilence, this, &error);
    if (!m_clock && m_log)
        m_log(QStringLiteral("VelkAudio: no clock keeper on %1 (%2)").arg(target, error));
    return m_clock != nullptr;
}

void SystemAudioCapture::playSilence(void*, pw_stream* stream) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_data& data = buffer->buffer->datas[0];
    if (data.data) {
        constexpr std::uint32_t stride = 2 * sizeof(float);
        std::uint32_t frames = data.maxsize / stride;
        if (buffer->requested > 0 && buffer->requested < frames)
            frames = static_cast<std::uint32_t>(buffer->requested);
        std::memset(data.data, 0, std::size_t(frames) * stride);
        data.chunk->offset = 0;
        data.chunk->stride = stride;
        data.chunk->size = frames * stride;
    }
    pw_stream_queue_buffer(stream, buffer);
}

void SystemAudioCapture::stopLoopback() {
    SoundServer::Lock lock(m_server);
    stopLoopbackLocked();
}

void SystemAudioCapture::stopLoopbackLocked() {
    if (m_loopback) {
        spa_hook_remove(&m_sinkHook->loopbackHook);
        pw_impl_module_destroy(m_loopback);
    }
    m_loopback = nullptr;
    m_loopbackTarget.clear();
}

bool SystemAudioCapture::playsOnTheDesktop(const AudioDevices::PlayingStream& stream, const AudioDevices::Aim& aim) const {
    if (stream.pid == ::getpid() || stream.pid == 0)
        return false; // our own players, and streams of the server itself
    // The settings' aim outranks the stream's own, as it does with the session manager.
    std::optional<QString> chosen = aim.object ? aim.object : aim.node;
    if (!chosen && !stream.target.isEmpty())
        chosen = stream.target;
    if (!chosen || *chosen == QLatin1String("-1"))
        return true;
    const std::optional<QString> device = m_devices.deviceNamed(*chosen);
    // A target that names no device plays on the default output, as one that names it does; one
    // aimed at another device plays there, and it stays there.
    return !device || *device == realOutput() || *device == QLatin1String(kSinkName);
}

void SystemAudioCapture::moveHere(const AudioDevices::PlayingStream& stream) {
    // A number moved before may now belong to another stream (the server gives a gone stream's
    // number to the next one): that newcomer is moved like any other, or the program started
    // next plays past the capture and the share goes silent.
    const auto earlier = m_moved.find(stream.id);
    if (earlier != m_moved.end()) {
        if (earlier->second.serial == stream.serial)
            return;
        m_moved.erase(earlier);
    }
    const AudioDevices::Aim before = m_devices.aim(stream.id);
    if (!playsOnTheDesktop(stream, before))
        return;
    m_moved[stream.id] = Moved{before, !stream.target.isEmpty(), stream.serial};
    m_devices.moveStream(stream.id, m_sinkId);
}

void SystemAudioCapture::moveOthersHere() {
    SoundServer::Lock lock(m_server);
    // Newcomers are moved as they appear, on the sound thread (which holds the lock then).
    m_devices.onStreamAdded([this](const AudioDevices::PlayingStream& stream) { moveHere(stream); });
    for (const AudioDevices::PlayingStream& stream : m_devices.playingStreams())
        moveHere(stream);
}

bool SystemAudioCapture::update(bool mutedHere, bool includeSelf) {
    if (mutedHere == m_mutedHere && includeSelf == m_includesSelf)
        return true;
    // The program's own players never leave the real output, so whether they belong to the
    // capture needs no change here; only the loopback comes or goes.
    bool ok = true;
    // The clock keeper stays: only the loopback comes or goes.
    if (mutedHere != m_mutedHere) {
        if (mutedHere)
            stopLoopback();
        else
            ok = startLoopback();
    }
    if (m_log)
        m_log(QStringLiteral("VelkAudio tap update muted=%1 self=%2 status=%3")
                  .arg(mutedHere ? QStringLiteral("true") : QStringLiteral("false"),
                       includeSelf ? QStringLiteral("true") : QStringLiteral("false"), ok ? QStringLiteral("0") : QStringLiteral("1")));
    if (!ok)
        return false;
    m_mutedHere = mutedHere;
    m_includesSelf = includeSelf;
    return true;
}

void SystemAudioCapture::setSmallBuffer(bool small) {
    if (!m_stream || !m_stream->stream())
        return;
    // "VelkTapBuffer" tunes the short cycle; below 16 frames the server's own cost dominates.
    const QVariant knob = QSettings().value(QStringLiteral("VelkTapBuffer"));
    const int wanted = knob.canConvert<int>() && knob.isValid() ? std::max(16, knob.toInt()) : 128;
    const int size = small ? std::min(wanted, kUsualBuffer) : kUsualBuffer;
    const QByteArray latency = QByteArray::number(size) + "/48000";
    SoundServer::Lock lock(m_server);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.constData());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    const int status = pw_stream_update_properties(m_stream->stream(), &dict);
    if (m_log)
        m_log(QStringLiteral("VelkAudio tap buffer %1 frames status=%2").arg(size).arg(status));
}

void SystemAudioCapture::process(void* data, pw_stream* stream) {
    auto* self = static_cast<SystemAudioCapture*>(data);
    pushRecorded(*self->m_stage, stream, 2, self->m_split.data(), static_cast<int>(self->m_split.size()));
}

void SystemAudioCapture::cleanUp() {
    {
        SoundServer::Lock lock(m_server);
        m_devices.onStreamAdded({});
        // Back to where each was aimed before (on a new connection they are back). A stream moved
        // elsewhere since (by a person) stays where it went.
        if (m_generation == m_server.generation()) {
            const QString ours = QString::number(m_sinkId);
            for (const auto& [id, moved] : m_moved) {
                const AudioDevices::Aim now = m_devices.aim(id);
                const bool movedSince = now != moved.before && (now.object || (now.node && *now.node != ours));
                // Only the stream that was moved: its number may be another's by now.
                if (m_devices.playing(id) && m_devices.serialOf(id) == moved.serial && !movedSince)
                    m_devices.restoreAim(id, moved.before, moved.ownTarget);
            }
        }
        m_moved.clear();
    }
    m_stream.reset();
    m_clock.reset();
    stopLoopback();
    SoundServer::Lock lock(m_server);
    if (m_watch)
        m_server.unwatch(m_watch);
    m_watch = 0;
    // A sink made on a connection that has ended went with it (and its handle with it).
    if (m_sink && m_generation == m_server.generation() && m_server.core()) {
        if (m_sinkHook)
            spa_hook_remove(&m_sinkHook->hook);
        // Ends the sink itself, not only this end of it, so no device is left behind.
        if (m_server.connected())
            pw_core_destroy(m_server.core(), m_sink);
        pw_proxy_destroy(m_sink);
    }
    m_sink = nullptr;
    m_sinkId = 0;
}

void SystemAudioCapture::stop() {
    cleanUp();
    if (m_stage)
        m_stage->stop();
}

} // namespace parvolan::sound
