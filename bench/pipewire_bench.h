#pragma once

// What the PipeWire benchmarks that play or hear on their own streams share: a main loop
// connected to the sound server, which ends itself after a bound, and a stereo 32-bit float
// stream at 48 kHz.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cstdint>
#include <ctime>

namespace parvolan::bench {

inline constexpr int kPipeWireRate = 48'000;

class PipeWireLoop {
public:
    PipeWireLoop(int* argc, char*** argv) {
        pw_init(argc, argv);
        m_loop = pw_main_loop_new(nullptr);
        // Played or heard in a real-time thread, as a desktop's players are (the server's own
        // allowance or the real-time broker): an ordinary thread on a busy machine wakes too late
        // for a short cycle often enough that the server drops the cycle for the whole graph, and
        // every stream on it, ours among them, loses that stretch of sound.
        m_context = pw_context_new(pw_main_loop_get_loop(m_loop),
                                   pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        m_core = pw_context_connect(m_context, nullptr, 0);
    }
    ~PipeWireLoop() {
        if (m_core)
            pw_core_disconnect(m_core);
        pw_context_destroy(m_context);
        pw_main_loop_destroy(m_loop);
        pw_deinit();
    }
    PipeWireLoop(const PipeWireLoop&) = delete;
    PipeWireLoop& operator=(const PipeWireLoop&) = delete;

    // None when no sound server answered.
    pw_core* core() const { return m_core; }
    void quit() { pw_main_loop_quit(m_loop); }
    // Runs until quit() or, at the latest, for `seconds`.
    void run(long seconds) {
        pw_loop* loop = pw_main_loop_get_loop(m_loop);
        spa_source* timer = pw_loop_add_timer(
            loop, [](void* data, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }, m_loop);
        timespec limit{seconds, 0};
        pw_loop_update_timer(loop, timer, &limit, nullptr, false);
        pw_main_loop_run(m_loop);
        pw_loop_destroy_source(loop, timer);
    }

private:
    pw_main_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
};

// A stream of two float channels at 48 kHz, played (or heard) in the real-time thread, linked by
// the session manager to the target in `props` or to the default device.
inline pw_stream* stereoStream(pw_core* core, const char* name, pw_properties* props, bool playing, spa_hook& listener,
                               const pw_stream_events& events, void* data) {
    pw_stream* stream = pw_stream_new(core, name, props);
    pw_stream_add_listener(stream, &listener, &events, data);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = kPipeWireRate;
    format.channels = 2;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    pw_stream_connect(stream, playing ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                   PW_STREAM_FLAG_RT_PROCESS),
                      params, 1);
    return stream;
}

} // namespace parvolan::bench
