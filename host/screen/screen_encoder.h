#pragma once

#include "host/screen/annex_b.h"
#include "host/screen/screen_picture.h"

#include <QList>

#include <memory>
#include <optional>

struct x264_t;

namespace parvolan::screen {

// The screen's H.264 encoder: real time, no reordering (every picture comes out as its own unit,
// at once, in order), High profile, a key picture at least every five seconds and every five
// seconds' worth of frames, and bursts held to one and a half times the average rate per second.
class ScreenEncoder {
public:
    static constexpr qint64 kKeySpacingUs = 5'000'000;
    static constexpr int kKeySpacingSeconds = 5;

    struct Settings {
        int width = 0;
        int height = 0;
        int fps = 60;
        int bitrate = 8'000'000;
    };
    // What the rate control is told for an average rate in bits per second.
    struct RateLimits {
        int averageKbps = 0;
        int peakKbps = 0;
        int bufferKbits = 0;
        static RateLimits forBitrate(int bitrate);
    };

    // Nothing when the encoder cannot be made for these settings.
    static std::unique_ptr<ScreenEncoder> make(const Settings& settings);
    ~ScreenEncoder();
    ScreenEncoder(const ScreenEncoder&) = delete;
    ScreenEncoder& operator=(const ScreenEncoder&) = delete;

    const Settings& settings() const { return m_settings; }
    int keyInterval() const;
    void setBitrate(int bitrate);
    // `timeUs` on the host clock; a key picture when `forceKey` or when the last one is five
    // seconds old. Nothing when the encoder gave no picture.
    std::optional<AnnexBUnit> encode(const Picture& picture, qint64 timeUs, bool forceKey);

private:
    ScreenEncoder(x264_t* encoder, const Settings& settings, QList<QByteArray> parameterSets);

    x264_t* m_encoder;
    Settings m_settings;
    QList<QByteArray> m_parameterSets;
    qint64 m_lastPts = -1;
    std::optional<qint64> m_lastKeyAt;
};

} // namespace parvolan::screen
