/*
 * Opens a PipeWire stream, keeps its state readable from other threads and ends it again. While
 * open holds the sound thread's lock it sets the node's properties, the listener and the sample
 * format, connects, and registers a watch for the end of the server connection. From then on each
 * graph cycle goes straight to the caller's process function, while state and format events fill
 * the atomics behind the getters. The watch and the destructor both end the stream through drop,
 * and the first to come does the work.
 */
#include "host/audio/audio_stream.h"

#include "host/audio/sound_server.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>

namespace parvolan::sound {

// Keeps PipeWire's hook type out of the header. The listener list links to the hook by address, so
// it lives on the heap and stays put.
struct AudioStream::Hook {
    spa_hook hook{};
};

AudioStream::AudioStream(SoundServer& server, Process process, void* data)
    : m_server(server), m_process(process), m_data(data), m_hook(std::make_unique<Hook>()) {}

std::unique_ptr<AudioStream> AudioStream::open(SoundServer& server, const Options& options, Process process,
                                               void* data, QString* error) {
    const auto fail = [&](const QString& why) -> std::unique_ptr<AudioStream> {
        if (error)
            *error = why;
        return nullptr;
    };
    // Checked before the casts to unsigned below, where a negative rate would turn into a huge
    // one.
    if (options.channels < 1 || options.channels > int(SPA_AUDIO_MAX_CHANNELS) || options.rate <= 0)
        return fail(QStringLiteral("Bad format"));
    // The owner connects first (without waiting on its thread); a stream is made on a live one.
    if (!server.connected())
        return fail(QStringLiteral("No sound server"));

    // Held until open returns, so no event reaches the stream half set up. It is declared before
    // self, so on a failure self is destroyed first and its destructor takes the lock a second
    // time, which the lock has to allow.
    SoundServer::Lock lock(server);
    std::unique_ptr<AudioStream> self(new AudioStream(server, process, data));
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             options.capture ? "Capture" : "Playback", nullptr);
    const QByteArray nodeName = options.nodeName.toUtf8();
    pw_properties_set(props, PW_KEY_NODE_NAME, nodeName.constData());
    pw_properties_set(props, PW_KEY_APP_NAME, "Parvolan");
    // The session manager remembers where a person (or the desktop capture) moved a stream, keyed
    // by the stream's media role before its program's name, and puts every later stream of that
    // role there too. Other players say "Music", and the desktop capture moves them into its
    // sink: a player of ours with that role would follow them in and be captured. Our players
    // carry no role, so what is remembered for them is theirs alone ("Parvolan").
    if (options.capture)
        pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Communication");
    if (!options.target.isEmpty())
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, options.target.toUtf8().constData());
    if (!options.latency.isEmpty())
        pw_properties_set(props, PW_KEY_NODE_LATENCY, options.latency.toUtf8().constData());
    if (options.captureSink)
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    if (options.stayOnTarget)
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    // Applied last, so an entry here replaces a value set above under the same key.
    for (const auto& [key, value] : options.properties)
        pw_properties_set(props, key.toUtf8().constData(), value.toUtf8().constData());

    // The stream takes ownership of props even when it cannot be made, so they are not freed here.
    self->m_stream = pw_stream_new(server.core(), nodeName.constData(), props);
    if (!self->m_stream)
        return fail(QStringLiteral("Could not make a sound stream"));
    const auto undo = [&](const QString& why) {
        self->drop();
        return fail(why);
    };

    // One table serves all streams. The listener keeps a pointer to it, so it must outlive them,
    // hence the static.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            auto* s = static_cast<AudioStream*>(data);
            // Nothing clears m_failed again: a stream that has failed once stays failed.
            if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
                s->m_failed = true;
            s->m_streaming = state == PW_STREAM_STATE_STREAMING;
            // The id is invalid until the server has made the node, and m_nodeId keeps its 0 until
            // then.
            if (const uint32_t id = pw_stream_get_node_id(s->m_stream); id != SPA_ID_INVALID)
                s->m_nodeId = id;
            pw_thread_loop_signal(s->m_server.threadLoop(), false);
        };
        e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
            auto* s = static_cast<AudioStream*>(data);
            // A null param means the format was taken away; the last known rate then stays.
            if (id != SPA_PARAM_Format || !param)
                return;
            spa_audio_info_raw info{};
            if (spa_format_audio_raw_parse(param, &info) >= 0 && info.rate > 0)
                s->m_rate = static_cast<int>(info.rate);
        };
        e.process = [](void* data) {
            auto* s = static_cast<AudioStream*>(data);
            s->m_process(s->m_data, s->m_stream);
        };
        return e;
    }();
    pw_stream_add_listener(self->m_stream, &self->m_hook->hook, &events, self.get());

    // The format is built inside this stack buffer and params points into it, so it has to last
    // through pw_stream_connect.
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_F32;
    raw.rate = static_cast<uint32_t>(options.rate);
    raw.channels = static_cast<uint32_t>(options.channels);
    if (options.channels == 1) {
        raw.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (options.channels == 2) {
        raw.position[0] = SPA_AUDIO_CHANNEL_FL;
        raw.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        // Beyond two channels no speaker layout is given, and the flag tells the server that the
        // positions carry no meaning.
        raw.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    const int result = pw_stream_connect(self->m_stream, options.capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT,
                                         PW_ID_ANY, flags, params, 1);
    if (result < 0)
        return undo(QStringLiteral("Could not connect the sound stream (%1)").arg(QString::fromUtf8(spa_strerror(result))));
    // The rate asked for stands until a format event brings the one in use. The lock still keeps
    // the sound thread from handling that event, so this cannot overwrite it.
    self->m_rate = options.rate;
    AudioStream* const made = self.get();
    // A raw pointer is enough, because the destructor removes the watch before the object goes.
    self->m_watch = server.watch([made] { made->drop(); });
    return self;
}

// A null m_stream turns a second call into nothing, as when the watch ended the stream before the
// destructor runs. The listener is removed first, so that destroying the stream sends no more
// events into this object.
void AudioStream::drop() {
    if (!m_stream)
        return;
    spa_hook_remove(&m_hook->hook);
    // Destroying under the lock waits for a process callback already running to return.
    pw_stream_destroy(m_stream);
    m_stream = nullptr;
    m_failed = true;
    m_streaming = false;
}

AudioStream::~AudioStream() {
    SoundServer::Lock lock(m_server);
    // Zero when open failed before it reached the watch.
    if (m_watch)
        m_server.unwatch(m_watch);
    drop();
}

} // namespace parvolan::sound
