#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace parvolan::media {

// Speech recognition wants 16 kHz mono signed 16-bit little-endian samples: 32 bytes a millisecond.
constexpr int kHearingRate = 16000;
constexpr int kHearingBytesPerMs = kHearingRate / 1000 * 2;

struct SoundOverview {
    qint64 durationMs = 0; // 0 when the file does not say how long it is
    bool audio = false;    // whether it has at least one audio stream
};

// How long a media file is and whether it has sound. A file that does not open as media has no
// sound and no length. Blocks.
SoundOverview soundOverview(const QString& path);

// `lengthMs` of the file's first audio stream from `startMs`, as 16 kHz mono samples: exactly
// `lengthMs` × 32 bytes, or fewer when the sound ends first or a packet fails to decode (what was
// gathered until then). None when the file does not open, has no audio stream or no decoder for
// it. Negative times count as 0. Blocks.
std::optional<QByteArray> soundSlice(const QString& path, qint64 startMs, qint64 lengthMs);

} // namespace parvolan::media
