#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace parvolan::media {

// What FFmpeg reads of an audio file for the library: its common tags and its first audio
// stream's facts. Never fails: a file that is no medium answers {"hasArt": false}. Blocks.
QVariantMap audioInfo(const QString& path);

// The loudness outline of an audio file in `bars` heights from 0 to 1, the loudest exactly 1:
// the root mean square of a window (256..4096 frames) at the middle of each of `bars` equal
// slices, so only those windows are decoded. None for a file that cannot be decoded or is
// silent. Blocks.
std::optional<QList<double>> waveform(const QString& path, int bars);

// The media type the library names codecs by ("audio/mpeg", "audio/flac", …) for an FFmpeg
// codec name ("mp3", "flac", …).
QString codecMediaType(const QString& codecName);

} // namespace parvolan::media
