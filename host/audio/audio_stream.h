#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct pw_stream;

namespace parvolan::sound {

class SoundServer;

// One PipeWire stream of 32-bit float interleaved frames, played to or recorded from a device.
// `process` runs on PipeWire's real-time data thread once per graph cycle; it must not lock,
// allocate or log. Everything else about the stream (connecting, state, teardown) happens under
// the sound thread's lock, so a stream can be made and ended from the main thread.
class AudioStream {
public:
    struct Options {
        bool capture = false;
        int channels = 2;
        int rate = 48000;
        QString nodeName;        // how the stream shows in the graph
        QString target;          // a device's node name; empty: the session manager's default
        QString latency;         // "frames/rate" wanted per cycle; empty: the graph's own
        bool captureSink = false; // record what a sink plays (its monitor) instead of a source
        bool stayOnTarget = false; // never moved to another device when the target goes away
        std::vector<std::pair<QString, QString>> properties; // more node properties
    };
    using Process = void (*)(void* data, pw_stream* stream);

    // The stream, connected and starting; none with `error` set when the server refuses it.
    static std::unique_ptr<AudioStream> open(SoundServer& server, const Options& options, Process process,
                                             void* data, QString* error);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    pw_stream* stream() const { return m_stream; }
    // The graph node of the stream, 0 until the server has made it.
    std::uint32_t nodeId() const { return m_nodeId.load(); }
    bool failed() const { return m_failed.load(); }
    bool streaming() const { return m_streaming.load(); }
    // The rate the server settled on for the stream's frames.
    int rate() const { return m_rate.load(); }

private:
    AudioStream(SoundServer& server, Process process, void* data);
    // Ends the stream (its connection is ending, or the stream is); under the lock.
    void drop();
    struct Hook;

    SoundServer& m_server;
    Process m_process;
    void* m_data;
    pw_stream* m_stream = nullptr;
    std::unique_ptr<Hook> m_hook;
    int m_watch = 0;
    std::atomic<std::uint32_t> m_nodeId{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<int> m_rate{0};
};

} // namespace parvolan::sound
