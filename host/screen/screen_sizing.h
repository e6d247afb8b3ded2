#pragma once

#include <QVariantMap>

namespace parvolan::screen {

// What a watcher asks of the capture: its frame rate and how long the picture's long side may be.
// Only two of each are offered, so every encoder setting downstream is one of a few known ones.
struct CaptureAsk {
    static constexpr int kFastFps = 60;
    static constexpr int kSlowFps = 30;
    static constexpr int kFullLongSide = 1920;
    static constexpr int kHdLongSide = 1280;

    int fps = kFastFps;
    int longSide = kFullLongSide;

    // "fps": an integer below 60 asks for 30, anything else (or nothing) for 60; "quality" "hd"
    // asks for the shorter long side.
    static CaptureAsk fromArguments(const QVariantMap& arguments);
    friend bool operator==(const CaptureAsk&, const CaptureAsk&) = default;
};

struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size the encoder gets for a screen of `screen` pixels: never enlarged, the long side at most
// `longSide`, each side even (4:2:0 pictures halve both) and at least 2.
PictureSize captureSize(PictureSize screen, int longSide);

// An integer argument as the channel's codec carries it (an int or a 64-bit int, never a double
// or a bool).
bool isInteger(const QVariant& value);

} // namespace parvolan::screen
