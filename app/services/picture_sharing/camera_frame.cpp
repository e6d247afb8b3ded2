/*
 * Packs camera frames and side messages into bytes for a picture link and reads them back. Both
 * start with 'V' and differ in the second letter, so each `decode` turns the other's bytes down.
 * Fields sit at fixed offsets written out in both directions, so a change in `encode` needs the
 * same change in `decode`.
 */
#include "app/services/picture_sharing/camera_frame.h"

#include <QtEndian>

#include <cstring>

namespace parvolan {

namespace {

constexpr char kMagic = 'V';
constexpr char kSideMagic = 'X';
constexpr quint8 kKeyBit = 0x01;
constexpr quint8 kConfigBit = 0x02;
constexpr quint8 kTurnsBits = 0x03;
constexpr quint8 kFrontBit = 0x80;

// Qt's endian calls on raw pointers need no alignment, which matters here: `seq` starts at offset
// 5 and `time` at 9.
template <typename T> void put(char* at, T value) { qToBigEndian(value, at); }
template <typename T> T get(const char* at) { return qFromBigEndian<T>(at); }

} // namespace

QByteArray CameraFrame::encode() const {
    // The buffer starts uninitialised, so all 22 header bytes must be written: 0 to 4 singly, 5 to
    // 8, 9 to 16, 17 to 18, 19 to 20, and 21.
    QByteArray bytes(kHeaderSize + payload.size(), Qt::Uninitialized);
    char* out = bytes.data();
    out[0] = kMagic;
    out[1] = kMagic;
    out[2] = kVersion;
    out[3] = char((key ? kKeyBit : 0) | (config ? kConfigBit : 0));
    out[4] = char(quint8(stream));
    put<quint32>(out + 5, quint32(seq));
    put<qint64>(out + 9, qint64(time));
    put<quint16>(out + 17, quint16(width));
    put<quint16>(out + 19, quint16(height));
    // Turns wrap into two bits: 3 turns with the front camera give 0x83, and 5 turns go out as 1.
    out[21] = char((quint8(turns) & kTurnsBits) | (front ? kFrontBit : 0));
    if (!payload.isEmpty())
        std::memcpy(out + kHeaderSize, payload.constData(), size_t(payload.size()));
    return bytes;
}

std::optional<CameraFrame> CameraFrame::decode(const QByteArray& bytes) {
    // The size is tested first, so the fixed offsets read below lie inside the bytes.
    if (bytes.size() <= kHeaderSize || bytes[0] != kMagic || bytes[1] != kMagic || bytes[2] != kVersion)
        return std::nullopt;
    const char* in = bytes.constData();
    CameraFrame frame;
    const auto flags = quint8(in[3]);
    frame.key = (flags & kKeyBit) != 0;
    frame.config = (flags & kConfigBit) != 0;
    frame.stream = quint8(in[4]);
    frame.seq = get<quint32>(in + 5);
    frame.time = get<qint64>(in + 9);
    frame.width = get<quint16>(in + 17);
    frame.height = get<quint16>(in + 19);
    const auto shape = quint8(in[21]);
    frame.turns = shape & kTurnsBits;
    frame.front = (shape & kFrontBit) != 0;
    // Must be set before `payload`, which points into it. Whoever keeps the payload longer than
    // `raw` needs a deep copy.
    frame.raw = bytes;
    // A view on the bytes `raw` keeps alive: a frame is handed on, not copied.
    frame.payload = QByteArray::fromRawData(frame.raw->constData() + kHeaderSize, bytes.size() - kHeaderSize);
    return frame;
}

QByteArray CameraSide::encode() const {
    QByteArray bytes(kHeaderSize, Qt::Uninitialized);
    bytes[0] = kMagic;
    bytes[1] = kSideMagic;
    bytes[2] = char(quint8(kind));
    bytes[3] = char(quint8(stream));
    bytes.append(payload);
    return bytes;
}

std::optional<CameraSide> CameraSide::decode(const QByteArray& bytes) {
    if (bytes.size() <= kHeaderSize || bytes[0] != kMagic || bytes[1] != kSideMagic)
        return std::nullopt;
    CameraSide side;
    side.kind = quint8(bytes[2]);
    side.stream = quint8(bytes[3]);
    // A copy of its own, so a side message does not depend on the received bytes.
    side.payload = bytes.sliced(kHeaderSize);
    return side;
}

} // namespace parvolan
