// parvolan-mic: publishes the virtual microphone and speaker as four PipeWire nodes. What is played
// into "Parvolan Mic Feed" is heard on "Parvolan Mic"; what is played into "Parvolan Speaker" can
// be recorded from "Parvolan Speaker Tap". One instance per user (a lock in the runtime folder);
// SIGTERM or SIGINT ends it cleanly. No Qt: the process callbacks run on PipeWire's real-time
// thread and take only the rings' spin locks.

#include "driver/device_io.h"
#include "driver/loop_ring.h"
#include "driver/zero_clock.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#ifndef PARVOLAN_VERSION
#error "PARVOLAN_VERSION names the program's version"
#endif

namespace {

using namespace parvolan::mic;

struct Program;

struct Node {
    Program* program = nullptr;
    const DeviceInfo* info = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool streaming = false;
};

struct Program {
    pw_main_loop* loop = nullptr;
    std::array<LoopRing, 2> rings;
    DeviceIo io{rings};
    ZeroClock clock{double(kSampleRate)}; // counts the graph's own frames: one tick a frame
    std::array<Node, 4> nodes;
    spa_hook coreListener{};
    bool failed = false; // a node broke (the sound server went away): exit so the service restarts us
};

// The graph position of this cycle in 48 kHz frames since the anchor. Writers and readers of one
// cycle share a driver (one node group), so they agree on it to the frame.
double sampleTime(Node& node) {
    pw_time time{};
    if (pw_stream_get_time_n(node.stream, &time, sizeof time) < 0 || time.rate.denom == 0)
        return 0;
    const auto frames = static_cast<std::uint64_t>(
        double(time.ticks) * kSampleRate * time.rate.num / double(time.rate.denom));
    if (node.program->io.takeAnchorRequest())
        node.program->clock.anchor(frames);
    return node.program->clock.sampleTimeAt(frames);
}

void onProcess(void* data) {
    auto& node = *static_cast<Node*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(node.stream);
    if (!buffer)
        return;
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data && plane.chunk) {
        LoopRing& ring = node.program->rings[node.info->ring];
        const double at = sampleTime(node);
        constexpr std::uint32_t frameBytes = kChannels * sizeof(float);
        if (node.info->reads) {
            std::uint32_t frames = plane.maxsize / frameBytes;
            if (buffer->requested)
                frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
            // Two cycles behind the writer. The graph runs the writer and the reader of a ring in
            // either order, and a source may be told the next cycle's position while the sink is
            // told this one's; one cycle behind then meets the writer in the same cycle and loses
            // every cycle the reader happens to run first (half the sound).
            ring.read(static_cast<float*>(plane.data), frames, at - 2.0 * frames);
            plane.chunk->offset = 0;
            plane.chunk->stride = frameBytes;
            plane.chunk->size = frames * frameBytes;
        } else {
            const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
            const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
            ring.write(reinterpret_cast<const float*>(static_cast<const char*>(plane.data) + offset),
                       size / frameBytes, at);
        }
    }
    pw_stream_queue_buffer(node.stream, buffer);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& node = *static_cast<Node*>(data);
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    if (streaming && !node.streaming)
        node.program->io.start(node.info->device);
    else if (!streaming && node.streaming)
        node.program->io.stop(node.info->device);
    node.streaming = streaming;
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "parvolan-mic: %s failed: %s\n", node.info->uid, error ? error : "unknown error");
        node.program->failed = true;
        pw_main_loop_quit(node.program->loop);
    }
}

// A stream on a core whose server went away only turns "unconnected", never "error": the core's
// own broken pipe is the one sign that the nodes are gone. Without it the program would outlive its
// server, publishing nothing, and the service's restart would never come.
void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto& program = *static_cast<Program*>(data);
    if (id != PW_ID_CORE || res != -EPIPE)
        return;
    std::fprintf(stderr, "parvolan-mic: the sound server went away: %s\n", message ? message : "broken pipe");
    program.failed = true;
    pw_main_loop_quit(program.loop);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.process = onProcess;
    return events;
}();

bool connect(Program& program, pw_core* core, Node& node, const DeviceInfo& info) {
    node.program = &program;
    node.info = &info;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, info.reads ? "Audio/Source" : "Audio/Sink",
        PW_KEY_NODE_NAME, info.uid, PW_KEY_NODE_DESCRIPTION, info.name, PW_KEY_NODE_VIRTUAL, "true",
        // One group: the four nodes always run on the same driver, so a ring's writer and reader
        // count the same frames.
        PW_KEY_NODE_GROUP, "parvolan-mic", "node.want-driver", "true", PW_KEY_NODE_RATE, "1/48000",
        // The session manager makes the node of highest priority the default: the feed and the
        // tap must never be it (everything played would go into the microphone), and the
        // microphone and speaker never above a real device.
        PW_KEY_PRIORITY_SESSION, info.ring == 0 ? (info.reads ? "10" : "1") : (info.reads ? "1" : "10"), nullptr);
    // PipeWire has no hidden flag that mixers agree on: the feed and the tap stay visible, and
    // the host finds them by name.
    node.stream = pw_stream_new(core, info.name, props);
    if (!node.stream)
        return false;
    pw_stream_add_listener(node.stream, &node.listener, &kEvents, &node);

    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = kSampleRate;
    format.channels = kChannels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(node.stream, info.reads ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                             flags, params, 1) == 0;
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Program*>(data)->loop); }

// One instance per user: a second one would publish a second set of nodes under the same names.
// The lock lives in the user's runtime folder; its file holds the PID for the host's stop.
int takeLock() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        std::fprintf(stderr, "parvolan-mic: XDG_RUNTIME_DIR is not set\n");
        return -1;
    }
    const std::string path = std::string(runtime) + "/parvolan-mic.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "parvolan-mic: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "parvolan-mic: already running for this user\n");
        ::close(fd);
        return -2;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        std::fprintf(stderr, "parvolan-mic: cannot note the PID: %s\n", std::strerror(errno));
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("parvolan-mic %s\n", PARVOLAN_VERSION);
        return 0;
    }
    const int lock = takeLock();
    if (lock == -2)
        return 3;
    if (lock < 0)
        return 2;

    pw_init(&argc, &argv);
    auto* program = new Program; // the rings are a megabyte: not on the stack
    program->loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(program->loop);
    pw_loop_add_signal(loop, SIGTERM, onSignal, program);
    pw_loop_add_signal(loop, SIGINT, onSignal, program);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    int status = 0;
    if (!core) {
        std::fprintf(stderr, "parvolan-mic: no sound server: %s\n", std::strerror(errno));
        status = 4;
    } else {
        pw_core_add_listener(core, &program->coreListener, &kCoreEvents, program);
        for (std::size_t i = 0; i < kDevices.size() && status == 0; ++i) {
            if (!connect(*program, core, program->nodes[i], kDevices[i])) {
                std::fprintf(stderr, "parvolan-mic: cannot publish %s\n", kDevices[i].uid);
                status = 5;
            }
        }
        if (status == 0)
            pw_main_loop_run(program->loop);
        if (program->failed)
            status = 6;
    }
    for (Node& node : program->nodes)
        if (node.stream)
            pw_stream_destroy(node.stream);
    if (core)
        pw_core_disconnect(core);
    if (context)
        pw_context_destroy(context);
    pw_main_loop_destroy(program->loop);
    delete program;
    pw_deinit();
    ::close(lock);
    return status;
}
