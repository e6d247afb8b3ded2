#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace parvolan {

// One encoded picture as it crosses a picture link: a 22-byte big-endian header ("VV", version 1)
// and the encoder's access unit. A received frame keeps the bytes it came in, so the host view is
// handed exactly what the other device sent.
struct CameraFrame {
    static constexpr int kHeaderSize = 22;
    static constexpr char kVersion = 1;

    // Wider than the wire on purpose: encoding keeps the low bits, as the other devices do.
    int stream = 0;
    std::int64_t seq = 0;
    std::int64_t time = 0;
    int width = 0;
    int height = 0;
    bool key = false;
    bool config = false;
    int turns = 0;
    bool front = false;
    QByteArray payload;
    // The whole frame as received; set only by `decode`.
    std::optional<QByteArray> raw;

    QByteArray encode() const;
    // Absent unless the bytes are a version-1 frame with at least one payload byte.
    static std::optional<CameraFrame> decode(const QByteArray& bytes);
    // What a host view is given: the received bytes when there are any, else a fresh encoding.
    QByteArray wire() const { return raw ? *raw : encode(); }
};

// A small typed message that belongs to a picture stream ("VX"): previews, thumbnails, stills and
// background photos. No version byte: the kind says what the payload is.
struct CameraSide {
    static constexpr int kHeaderSize = 4;
    static constexpr int kPreview = 1;
    static constexpr int kThumbs = 2;
    static constexpr int kStill = 3;
    static constexpr int kBackground = 4;

    int kind = 0;
    int stream = 0;
    QByteArray payload;

    QByteArray encode() const;
    // Absent unless the bytes start "VX" and carry at least one payload byte; kinds are not checked.
    static std::optional<CameraSide> decode(const QByteArray& bytes);
};

} // namespace parvolan
