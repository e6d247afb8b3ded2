#pragma once

#include "app/services/sound_mixing/frame_mixer.h"
#include "app/services/sound_mixing/sound_levels.h"
#include "app/services/sound_sharing/audio_packet.h"

#include <QHash>

#include <optional>
#include <vector>

namespace parvolan {

// What a frame needs of a point's route.
struct RouteView {
    bool on = false;
    AudioState state = AudioState::off;
    double volume = 1.0;
    bool playing() const { return state == AudioState::on; }
};

// A source as the frame finds it: this computer's capture or a plain stream from another device.
struct FrameSource {
    AudioPoint point;
    int channels = 2;
    // The frame taken from its stretch at the frame's time; nothing when it had none.
    std::optional<std::vector<std::int16_t>> samples;
    // Nothing for a point without a route: it neither plays nor moves a meter.
    std::optional<RouteView> route;
    // For a stream from another device: the packets waiting in its jitter buffer.
    std::optional<int> waitingPackets;
};

// A player of this computer: "speaker" or "virtualMic".
struct FrameOutput {
    QString name;
    std::optional<RouteView> route;
    // Where in time the mix plays: the in-step delay for the speaker, the player's latency and
    // the output margin for the virtual microphone.
    std::int64_t delayUs = 0;
};

// A mix this computer sends to another device.
struct FramePush {
    int id = 0; // the engine's own handle, handed back with the packet
    AudioPoint point;
    // The link's stream number and the push's next packet number.
    int stream = 0;
    std::uint32_t sequence = 0;
    std::optional<RouteView> route;
    // This computer's captures ("mic", "system") the device already receives unmixed.
    QSet<QString> served;
};

struct FrameInput {
    std::int64_t timeUs = 0;
    std::vector<FrameSource> sources;
    bool virtualMicOn = false;
    std::vector<FrameOutput> outputs;
    std::vector<FramePush> pushes;
    // The speaker's in-step delay; a push's route reports it as its latency.
    std::int64_t speakerDelayUs = 0;
};

struct FrameResult {
    struct Played {
        QString output;
        std::int64_t atUs = 0;
        MixedFrame samples;
    };
    // A packet to send over the push's link: after sending it the push's next number is
    // packet.seq + 1 (wrapping at 32 bits) and its sent count goes up by one.
    struct Sent {
        int push = 0;
        AudioPacket packet;
    };
    std::vector<Played> played;
    std::vector<Sent> sent;
    // New latencies in milliseconds by route point.
    QHash<AudioPoint, int> latencyMs;
};

// One 10 ms frame of the engine: takes every source, mixes each playing destination, keeps the
// meters. The engine turns the result into player writes and audio packets.
class SoundFrame {
public:
    explicit SoundFrame(SoundLevels& levels) : m_levels(levels) {}

    FrameResult mix(const FrameInput& input);
    FrameMixer& mixer() { return m_mixer; }

private:
    SoundLevels& m_levels;
    FrameMixer m_mixer;
};

} // namespace parvolan
