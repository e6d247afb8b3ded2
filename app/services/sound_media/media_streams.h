#pragma once

#include "app/services/sound_media/player_pipe.h"
#include "app/services/sound_sharing/audio_link.h"
#include "app/services/sound_sharing/audio_point.h"
#include "app/services/sound_sharing/fast_stats.h"
#include "app/services/sound_sharing/fast_udp.h"
#include "app/services/sound_sharing/jitter_buffer.h"
#include "app/services/sound_sharing/source_stretch.h"
#include "app/services/sound_sharing/timed_playout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace parvolan {

// A stream is named by its link and the link's stream number: the numbers are per link.
struct StreamKey {
    AudioLink* link = nullptr;
    int stream = 0;
    auto operator<=>(const StreamKey&) const = default;
};

// The device a stream runs with, as the host names its fast players and senders.
inline QString peerOf(const StreamKey& key) { return key.link->key().value_or(QString()); }

// A source this computer captures, read out on the frame clock.
struct LocalSource {
    explicit LocalSource(int channels)
        : jitter(channels), stretch(jitter, [](std::int64_t packetTime, std::int64_t) { return packetTime; }) {}
    JitterBuffer jitter;
    SourceStretch stretch;
};

// A device's sound or microphone this computer receives, its times mapped through the link's
// clock, or played by the host itself when it comes on the fast road.
struct Pull {
    Pull(std::shared_ptr<AudioLink> from, AudioPoint from_point, int channels, SourceStretch::Place mapping)
        : link(std::move(from)), point(std::move(from_point)), place(mapping), jitter(channels),
          stretch(jitter, std::move(mapping)) {}
    // The same stream on the plain road again, with nothing buffered.
    std::unique_ptr<Pull> fresh() const { return std::make_unique<Pull>(link, point, jitter.channels(), place); }
    // A packet of the stream, which came in at `arrival`: into the jitter buffer, and counted.
    void arrive(AudioPacket packet, std::int64_t arrival);
    static constexpr std::int64_t kLongWaitUs = 20'000;

    std::shared_ptr<AudioLink> link;
    AudioPoint point;
    SourceStretch::Place place;
    JitterBuffer jitter;
    SourceStretch stretch;
    std::int64_t received = 0;
    // The longest wait between two packets since the numbers last went into the log.
    std::optional<std::int64_t> lastArrival;
    std::int64_t longestWait = 0;
    // Waits longer than two packets: one long wait is a hiccup, many are packets come in bursts.
    int longWaits = 0;

    // The fast road: the datagram parameters this side made (none on the cable), the host output
    // and gain it plays at, and when the host's packet count last moved. While `upgrading` the
    // host already holds a player for the stream and the device was asked to move it there.
    bool fast = false;
    bool upgrading = false;
    std::optional<FastUdp> udp;
    QString to;
    double gain = 0.0;
    std::int64_t fastSince = 0;
    std::int64_t lastPieces = -1;
    std::int64_t lastMoved = 0;
    std::optional<FastStats> stats;
    // When the host's numbers for this stream last went into the log.
    std::int64_t statsToldAt = 0;

    // What this side last told the server of how late it plays the stream, and the common delay
    // the server asked for while several devices play it, from capture there to sound here.
    std::optional<std::int64_t> lastHeardUs;
    std::optional<std::int64_t> lastNeedUs;
    std::optional<std::int64_t> stepUs;
    // What the host's player was last told to hold of that delay: the step less the way here.
    std::optional<double> keptStepMs;
    // Where the server says the stream's positions stand on its clock, and the way here that
    // its capture times and this host's playout show, in milliseconds: none until both are known.
    std::optional<FastAnchor> anchor;
    std::optional<double> wayMs;
    // The lateness measured from those at the host's last reading; none when it could not be.
    std::optional<std::int64_t> measuredUs;
};

// A mix this computer plays on a device's speaker.
struct Push {
    std::shared_ptr<AudioLink> link;
    AudioPoint point;
    std::uint32_t seq = 0;
    std::int64_t sent = 0;
    // What the device says it needs ahead; until it says, a guess that rarely starves it.
    std::int64_t needUs = 120'000;
};

// This computer's capture sent unmixed to a device that asked for it.
struct Serve {
    QString source;
    std::shared_ptr<AudioLink> link;
    bool started = false;
    std::int64_t sent = 0;
    // What the device last reported of how late it plays the stream.
    std::optional<std::int64_t> heardUs;
    bool heardFast = false;
    std::optional<std::int64_t> heardNeed;
    // Sent by the host itself on the datagram road: the asker's parameters and this side's place.
    bool fast = false;
    std::optional<FastUdp> udp;
    std::optional<FastUdpPlace> place;
};

// A player of this computer fed by the frames: its speaker or the virtual microphone.
struct LocalOut {
    LocalOut(PlayerPipe player) : pipe(std::move(player)), playout(2) {}
    PlayerPipe pipe;
    TimedPlayout playout;
};

// A device playing on this computer's speaker: its packets are played `delayUs` behind the
// sender's clock, and the lateness seen lets this side say how much it needs.
struct PlayIn {
    static constexpr int kSlots = 6;
    static constexpr std::int64_t kSlotUs = 500'000;

    PlayIn(std::shared_ptr<AudioLink> from, PlayerPipe player, std::int64_t delay)
        : link(std::move(from)), pipe(std::move(player)), playout(pipe.channels()), delayUs(delay) {}

    void arrive(const AudioPacket& packet, std::int64_t now);
    // What to ask the sender for now, in milliseconds; nothing when nothing is known yet or it
    // has hardly changed since the last time.
    std::optional<int> needMs(std::int64_t extraUs);
    // Gives what it played, as `feedPlayer` does.
    std::span<const std::int16_t> feed(std::int64_t now);

    std::shared_ptr<AudioLink> link;
    PlayerPipe pipe;
    TimedPlayout playout;
    std::int64_t delayUs;
    std::array<std::optional<std::int64_t>, kSlots> lateness{};
    int slot = 0;
    std::int64_t slotStart = 0;
    std::optional<int> lastNeedMs;
    std::int64_t count = 0;
};

// This computer's own sound played here as late as the devices it is served to play it, while
// the host's direct output of it is hushed, so that the rooms hear one sound.
struct OwnCopy {
    OwnCopy(PlayerPipe player, std::int64_t delay) : pipe(std::move(player)), playout(2), delayUs(delay) {}
    PlayerPipe pipe;
    TimedPlayout playout;
    std::int64_t delayUs;
};

// Feeds a player from its playout: what is due, as far ahead as the player needs. Gives what it
// wrote, valid until the playout is next taken from.
std::span<const std::int16_t> feedPlayer(PlayerPipe& pipe, TimedPlayout& playout, std::int64_t now);

} // namespace parvolan
