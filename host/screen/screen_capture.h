#pragma once

#include "host/screen/picture_scaler.h"
#include "host/screen/screen_encoder.h"
#include "host/screen/screen_source.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::screen {

// The screen's capture and its encoder, on the one capture thread: it reads the screen at the
// asked frame rate, encodes each picture that differs from the last one, sends a still screen
// again every 100 ms, and hands every encoded picture out as an encoded-frame event. Every field
// is used on that thread only, so nothing here takes a lock.
class ScreenCapture : public QObject {
public:
    static constexpr int kDefaultBitrate = 8'000'000;
    static constexpr int kRepeatMs = 100;
    static constexpr qint64 kAgeLimitUs = 2'000'000;
    static constexpr qint64 kTraceSpacingUs = 5'000'000;
    static inline const QString kEncoderFailed = QStringLiteral("This computer's video encoder did not start");
    static inline const QString kStoppedPrefix = QStringLiteral("Screen sharing stopped: ");

    struct Options {
        ScreenSourceFactory source;
        // Microseconds on the host's steady clock: picture times and ages.
        std::function<qint64()> nowUs;
        // Events for the library's listener; called on the capture thread.
        std::function<void(const QVariantMap&)> emitEvent;
        std::function<void(const QString&)> log;
    };

    explicit ScreenCapture(Options options, QObject* parent = nullptr);
    ~ScreenCapture() override;

    // The reply's message when the capture could not start; nothing when it runs.
    std::optional<QString> start(const QVariantMap& arguments);
    void change(const QVariantMap& arguments);
    void stop();
    void key();
    void bitrate(const QVariantMap& arguments);
    void hold(const QVariantMap& arguments);
    // The screens changed: the capture starts again at the screen's new size.
    void rebuild();

    bool running() const { return m_running; }
    bool held() const { return m_hold; }
    const CaptureAsk& ask() const { return m_ask; }
    int currentBitrate() const { return m_bitrate; }
    const ScreenEncoder* encoder() const { return m_encoder.get(); }

private:
    std::optional<QString> open();
    void close();
    void tick();
    void repeat();
    bool makeEncoder(PictureSize size);
    void encode(const Picture& picture, qint64 timeUs);
    void send(const AnnexBUnit& unit, qint64 timeUs, PictureSize size);
    void end(const QString& why);

    Options m_options;
    CaptureAsk m_ask;
    int m_bitrate = kDefaultBitrate;
    bool m_hold = false;
    bool m_running = false;
    bool m_forceKey = false;
    std::unique_ptr<ScreenSource> m_source;
    std::unique_ptr<ScreenEncoder> m_encoder;
    PictureScaler m_scaler;
    Picture m_reading;
    Picture m_last;
    qint64 m_lastSent = 0;
    std::optional<qint64> m_lastTrace;
    QTimer m_tick;
    QTimer m_repeater;
};

} // namespace parvolan::screen
