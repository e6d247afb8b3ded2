/*
 * Writes a packet as an 18-byte header followed by its samples, and reads such bytes back. Both
 * directions use the same fixed offsets, so a change of layout has to be made in both. Encoding
 * checks nothing, while decoding tests the header and the total length before it touches a sample.
 */
#include "app/services/sound_sharing/audio_packet.h"

#include <QtEndian>

namespace parvolan {

QByteArray AudioPacket::encode() const {
    // The buffer starts with undefined contents, so the writes below have to cover every header
    // byte and two bytes per sample.
    QByteArray out(kHeaderSize + qsizetype(samples.size()) * 2, Qt::Uninitialized);
    auto* at = reinterpret_cast<uchar*>(out.data());
    at[0] = 'V';
    at[1] = 'A';
    at[2] = 1;
    at[3] = uchar(channels);
    at[4] = 0;
    at[5] = uchar(stream & 0xFF);
    qToLittleEndian<quint32>(seq, at + 6);
    // Two's complement in little-endian order: the low half first, then the high half.
    qToLittleEndian<quint64>(quint64(time), at + 10);
    uchar* sample = at + kHeaderSize;
    for (std::int16_t value : samples) {
        qToLittleEndian<qint16>(value, sample);
        sample += 2;
    }
    return out;
}

std::optional<AudioPacket> AudioPacket::decode(QByteArrayView bytes) {
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    const auto* at = reinterpret_cast<const uchar*>(bytes.data());
    if (at[0] != 'V' || at[1] != 'A' || at[2] != 1 || at[4] != 0)
        return std::nullopt;
    const int channels = at[3];
    if (channels != 1 && channels != 2)
        return std::nullopt;
    // The length must match exactly, 978 bytes for mono or 1938 for stereo, which keeps the sample
    // loop within the input.
    if (bytes.size() != sizeFor(channels))
        return std::nullopt;
    AudioPacket packet;
    packet.channels = channels;
    packet.stream = at[5];
    packet.seq = qFromLittleEndian<quint32>(at + 6);
    // The low half is unsigned and only the high half carries the sign: -1 arrives as 4294967295
    // and -1, and -4294967296 + 4294967295 gives -1 again.
    const quint32 low = qFromLittleEndian<quint32>(at + 10);
    const qint32 high = qFromLittleEndian<qint32>(at + 14);
    packet.time = std::int64_t(high) * (std::int64_t(1) << 32) + std::int64_t(low);
    packet.samples.resize(std::size_t(channels) * kPacketFrames);
    const uchar* sample = at + kHeaderSize;
    for (std::int16_t& value : packet.samples) {
        value = qFromLittleEndian<qint16>(sample);
        sample += 2;
    }
    return packet;
}

std::vector<std::int16_t> AudioPacket::silence(int channels) {
    return std::vector<std::int16_t>(std::size_t(channels) * kPacketFrames, 0);
}

} // namespace parvolan
