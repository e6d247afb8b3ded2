/*
 * Reads the screen on a timer, scales each reading and encodes it when it differs from the last,
 * then emits the encoded unit as an event map. m_last holds the newest picture, which a second
 * timer sends again when nothing has gone out for a while and which key() can encode at once.
 * Source and encoder are opened and closed together. State is shared without locks, so calls must
 * come on the thread whose event loop runs the timers.
 */
#include "host/screen/screen_capture.h"

#include "host/screen/screen_sizing.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace parvolan::screen {

// The timers are children, so they move to the capture thread with this object.
ScreenCapture::ScreenCapture(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_tick(this), m_repeater(this) {
    m_tick.setTimerType(Qt::PreciseTimer);
    m_repeater.setTimerType(Qt::PreciseTimer);
    m_repeater.setInterval(kRepeatMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    connect(&m_repeater, &QTimer::timeout, this, [this] { repeat(); });
}

ScreenCapture::~ScreenCapture() {
    stop();
}

std::optional<QString> ScreenCapture::start(const QVariantMap& arguments) {
    const QVariant bitrate = arguments.value(QStringLiteral("bitrate"));
    // A rate of zero or less would stall the encoder: the last good one stays, as "bitrate" does.
    if (isInteger(bitrate) && bitrate.toLongLong() > 0)
        m_bitrate = int(std::min<qint64>(bitrate.toLongLong(), INT32_MAX));
    m_ask = CaptureAsk::fromArguments(arguments);
    // Starts are handled one after the other on this thread, so a second one finds the first
    // running and only asks for a key picture: one capture stays current.
    if (m_running) {
        // Stays set until the next encode, which then makes a key picture.
        m_forceKey = true;
        return std::nullopt;
    }
    if (const auto failed = open())
        return failed;
    m_running = true;
    m_repeater.start();
    return std::nullopt;
}

void ScreenCapture::change(const QVariantMap& arguments) {
    const CaptureAsk asked = CaptureAsk::fromArguments(arguments);
    // An equal ask leaves the running encoder alone. While stopped the ask is only stored, and
    // start() replaces it with its own.
    const bool differs = asked != m_ask;
    m_ask = asked;
    if (m_running && differs)
        rebuild();
}

void ScreenCapture::stop() {
    m_running = false;
    m_repeater.stop();
    close();
    // Cleared so that the next start does not begin held.
    m_hold = false;
}

void ScreenCapture::key() {
    m_forceKey = true;
    // Encodes the last picture at once, as a still screen would give no new one. While held, or
    // before the first picture, the request waits for the next encode.
    if (m_running && !m_hold && !m_last.isNull())
        encode(m_last, m_options.nowUs());
}

void ScreenCapture::bitrate(const QVariantMap& arguments) {
    const QVariant bps = arguments.value(QStringLiteral("bps"));
    if (!isInteger(bps) || bps.toLongLong() <= 0)
        return;
    // A rate beyond the int range is capped: 3000000000 becomes 2147483647.
    m_bitrate = int(std::min<qint64>(bps.toLongLong(), INT32_MAX));
    if (m_encoder)
        m_encoder->setBitrate(m_bitrate);
}

void ScreenCapture::hold(const QVariantMap& arguments) {
    const QVariant value = arguments.value(QStringLiteral("hold"));
    // Only a true bool holds; a missing or differently typed value lets the pictures flow again.
    m_hold = value.typeId() == QMetaType::Bool && value.toBool();
}

void ScreenCapture::rebuild() {
    if (!m_running)
        return;
    // Uses close() and not stop(), so the hold and the repeater carry on across the rebuild.
    close();
    if (const auto failed = open()) {
        // Stopped before the event goes out, so whoever receives "ended" finds the capture already
        // closed.
        stop();
        end(*failed);
    }
}

std::optional<QString> ScreenCapture::open() {
    auto source = m_options.source ? m_options.source() : nullptr;
    if (!source)
        return kNoScreenToShare;
    if (auto failed = source->open())
        return failed;
    // This first reading only supplies the size for the encoder; the first picture to be sent is
    // read by tick().
    const auto pixels = source->read();
    if (!pixels)
        return kNoScreenToShare;
    m_source = std::move(source);
    if (!makeEncoder(captureSize(pixels->size, m_ask.longSide))) {
        m_source.reset();
        return kEncoderFailed;
    }
    // Whole milliseconds: 30 pictures a second gives an interval of 33.
    m_tick.start(1000 / m_ask.fps);
    return std::nullopt;
}

void ScreenCapture::close() {
    m_tick.stop();
    m_source.reset();
    m_encoder.reset();
    m_last = {};
}

bool ScreenCapture::makeEncoder(PictureSize size) {
    m_encoder = ScreenEncoder::make({size.width, size.height, m_ask.fps, m_bitrate});
    if (!m_encoder)
        return false;
    // A new encoder has no earlier picture to build on, so its first one is asked for as a key
    // picture.
    m_forceKey = true;
    return true;
}

void ScreenCapture::tick() {
    if (!m_running || !m_source)
        return;
    // Taken before the read, so the reported age includes reading, scaling and encoding.
    const qint64 takenAt = m_options.nowUs();
    const auto pixels = m_source->read();
    if (!pixels) {
        stop();
        end(kStoppedPrefix + QStringLiteral("the screen could not be read"));
        return;
    }
    const PictureSize size = captureSize(pixels->size, m_ask.longSide);
    // A screen that changed size is followed by an encoder of the new size.
    if (m_encoder && (m_encoder->settings().width != size.width || m_encoder->settings().height != size.height)) {
        // The old picture has the old size and must not be repeated into the new encoder.
        m_last = {};
        if (!makeEncoder(size)) {
            stop();
            end(kEncoderFailed);
            return;
        }
    }
    if (!m_scaler.scale(pixels->data, pixels->stride, pixels->size, size, m_reading))
        return;
    // An unchanged screen is not encoded again here: the repeater keeps a still screen flowing
    // at its own slower pace.
    if (m_reading.size == m_last.size && m_reading.planes == m_last.planes)
        return;
    // Swapping avoids a copy and leaves the old buffer for the next reading. It happens even while
    // held, so the repeater has the newest picture when the hold ends.
    std::swap(m_last, m_reading);
    if (!m_hold)
        encode(m_last, takenAt);
}

void ScreenCapture::repeat() {
    if (!m_running || m_hold || m_last.isNull())
        return;
    const qint64 now = m_options.nowUs();
    // m_lastSent is in microseconds, hence the factor. Recent encodes from tick() or key() push
    // the repeat back.
    if (now - m_lastSent < kRepeatMs * 1000)
        return;
    encode(m_last, now);
}

void ScreenCapture::encode(const Picture& picture, qint64 timeUs) {
    if (!m_encoder)
        return;
    // Reads and clears the request in one step, so one request forces one key picture.
    const bool forceKey = std::exchange(m_forceKey, false);
    m_lastSent = m_options.nowUs();
    const PictureSize size{m_encoder->settings().width, m_encoder->settings().height};
    if (const auto unit = m_encoder->encode(picture, timeUs, forceKey))
        send(*unit, timeUs, size);
}

void ScreenCapture::send(const AnnexBUnit& unit, qint64 timeUs, PictureSize size) {
    const qint64 now = m_options.nowUs();
    qint64 age = now - timeUs;
    // A negative or implausibly large age is reported as 0.
    if (age < 0 || age > kAgeLimitUs)
        age = 0;
    // Logs the first unit, then at most one per kTraceSpacingUs.
    if (!m_lastTrace || now - *m_lastTrace > kTraceSpacingUs) {
        m_lastTrace = now;
        if (m_options.log)
            m_options.log(QString::asprintf("VelkScreen age=%lldms %dx%d@%d bps=%d key=%d", static_cast<long long>(age / 1000),
                                            size.width, size.height, m_ask.fps, m_bitrate, unit.key ? 1 : 0));
    }
    if (!m_options.emitEvent)
        return;
    // "key" and "config" carry the same flag, while "turns" and "facing" are constant for a
    // screen.
    m_options.emitEvent({
        {QStringLiteral("data"), unit.data},
        {QStringLiteral("age"), age},
        {QStringLiteral("w"), size.width},
        {QStringLiteral("h"), size.height},
        {QStringLiteral("key"), unit.key},
        {QStringLiteral("config"), unit.key},
        {QStringLiteral("turns"), 0},
        {QStringLiteral("facing"), false},
    });
}

void ScreenCapture::end(const QString& why) {
    if (m_options.emitEvent)
        m_options.emitEvent({{QStringLiteral("ended"), QStringLiteral("screen")}, {QStringLiteral("why"), why}});
}

} // namespace parvolan::screen
