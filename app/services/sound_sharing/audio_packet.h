#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace parvolan {

// Sound in packets of 10 ms: 480 frames of 16-bit samples at 48 kHz.
inline constexpr int kSampleRate = 48000;
inline constexpr int kPacketFrames = 480;
inline constexpr int kPacketMicros = 10000;

// One packet as it travels over an audio link: "VA", version 1, channels, a reserved 0 byte, the
// stream number, the sequence number and the sender's clock time of its first frame, then the
// samples, all little-endian.
struct AudioPacket {
    std::uint32_t seq = 0;
    std::int64_t time = 0;
    int channels = 1;
    std::vector<std::int16_t> samples;
    int stream = 0;

    static constexpr int kHeaderSize = 18;
    static constexpr int sizeFor(int channels) { return kHeaderSize + channels * kPacketFrames * 2; }

    // Writes the samples as they are, however many there are: a receiver refuses a packet of the
    // wrong length, so a faulty sender is caught there rather than corrected here.
    QByteArray encode() const;
    // Nothing for anything that is not exactly a well-formed packet; another device's bytes are
    // never trusted to be one.
    static std::optional<AudioPacket> decode(QByteArrayView bytes);
    static std::vector<std::int16_t> silence(int channels);
};

} // namespace parvolan
