#include "host/camera/camera_view.h"
#include "host/camera/steady_clock.h"

#include <QBuffer>

namespace parvolan::camera {

namespace {

constexpr int kHeader = 22;
constexpr char kVersion = 1;
constexpr int kPreviewWidth = 540;
constexpr double kPreviewEvery = 1.0 / 12;

std::optional<QByteArray> jpegOf(const QImage& picture, int quality) {
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&out, "JPEG", quality))
        return std::nullopt;
    return jpeg;
}

} // namespace

CameraView::CameraView(qint64 id, Emit reporter, Parts parts)
    : m_id(id), m_emit(std::move(reporter)), m_parts(std::move(parts)), m_effects(m_parts.effects) {
    if (!m_parts.now)
        m_parts.now = steadySeconds;
    m_statsAt = m_parts.now();
    screen::DecodeQueue::Listener listener;
    listener.picture = [this](const QImage& picture) { decoded(picture); };
    // The queue was full and dropped what waited: the sender is asked for a key picture.
    listener.dropped = [this] { m_emit({{QStringLiteral("view"), m_id}, {QStringLiteral("error"), QStringLiteral("decode -1")}}); };
    // A picture that did not decode: the library asks the sender for a key picture, rather than
    // leaving the last good one standing until the next key comes by itself.
    listener.failed = [this](const QString& why) { m_emit({{QStringLiteral("view"), m_id}, {QStringLiteral("error"), why}}); };
    m_decoder = std::make_unique<screen::DecodeQueue>(std::move(listener), screen::DecodeQueue::kLimit, m_parts.decode);
}

CameraView::~CameraView() {
    close();
    m_decoder.reset();
}

void CameraView::push(const QByteArray& frame) {
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_closed)
            return;
    }
    if (frame.size() <= kHeader || frame[0] != 'V' || frame[1] != 'V' || frame[2] != kVersion)
        return;
    const auto shape = quint8(frame[21]);
    m_turns = shape & 3;
    m_facing = (shape & 0x80) != 0;
    m_pushedAt = m_parts.now();
    // A plain view draws no look, so nothing else turns its picture upright: the decoder does,
    // frame by frame (a phone's screen shared sideways).
    m_decoder->push(frame.mid(kHeader), m_parts.plain ? (shape & 3) : 0);
}

void CameraView::close() {
    std::lock_guard<std::mutex> held(m_lock);
    // Once only: the registry may be gone by the time the last hold on a closed view goes.
    if (m_closed)
        return;
    m_closed = true;
    m_pending.reset();
    // Under the lock a draw publishes under: no picture comes back after this.
    if (m_parts.textures)
        m_parts.textures->drop(int(m_id));
}

void CameraView::decoded(const QImage& picture) {
    // A plain picture needs no drawing: it is shown as it comes, every one of them.
    if (m_parts.plain) {
        show(picture, m_pushedAt);
        return;
    }
    std::lock_guard<std::mutex> held(m_lock);
    if (m_closed)
        return;
    // Newest wins: a picture still waiting is replaced, and one draw job drains the slot.
    m_pending = picture;
    m_pendingPushed = m_pushedAt;
    if (m_drawing)
        return;
    m_drawing = true;
    m_draw.run([this] { draw(); });
}

void CameraView::draw() {
    for (;;) {
        QImage picture;
        double pushedAt = 0;
        {
            std::lock_guard<std::mutex> held(m_lock);
            if (!m_pending || m_closed) {
                m_drawing = false;
                return;
            }
            picture = std::move(*m_pending);
            pushedAt = m_pendingPushed;
            m_pending.reset();
        }
        if (const std::optional<QImage> shown = m_effects.render(picture, m_turns, m_facing))
            show(*shown, pushedAt);
    }
}

void CameraView::show(const QImage& shown, double pushedAt) {
    bool feeds = false;
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_closed)
            return;
        m_latest = shown;
        if (m_parts.textures)
            m_parts.textures->publish(int(m_id), shown);
        feeds = m_feedsApps;
        if (m_recorder)
            m_recorder->append(shown);
    }
    if (feeds && m_parts.apps)
        m_parts.apps->send(shown);
    report(shown, pushedAt);
    preview(shown);
}

void CameraView::report(const QImage& shown, double pushedAt) {
    if (shown.size() != m_shownSize) {
        m_shownSize = shown.size();
        m_emit({{QStringLiteral("view"), m_id}, {QStringLiteral("w"), shown.width()}, {QStringLiteral("h"), shown.height()}});
    }
    const double now = m_parts.now();
    m_decodeSum += now - pushedAt;
    ++m_decodeCount;
    if (now - m_statsAt >= 1.0) {
        m_emit({{QStringLiteral("view"), m_id}, {QStringLiteral("decodeMs"), m_decodeSum / m_decodeCount * 1000}});
        m_decodeSum = 0;
        m_decodeCount = 0;
        m_statsAt = now;
    }
}

void CameraView::preview(const QImage& shown) {
    const double now = m_parts.now();
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (!m_previews || m_previewBusy || now - m_previewAt < kPreviewEvery)
            return;
        m_previewBusy = true;
        m_previewAt = now;
    }
    m_side.run([this, shown] {
        const QImage small = shown.width() > kPreviewWidth ? shown.scaledToWidth(kPreviewWidth, Qt::SmoothTransformation) : shown;
        if (const std::optional<QByteArray> jpeg = jpegOf(small, 70))
            m_emit({{QStringLiteral("view"), m_id}, {QStringLiteral("preview"), *jpeg}});
        std::lock_guard<std::mutex> held(m_lock);
        m_previewBusy = false;
    });
}

QImage CameraView::latest() const {
    std::lock_guard<std::mutex> held(m_lock);
    return m_latest;
}

void CameraView::setPreviews(bool on) {
    std::lock_guard<std::mutex> held(m_lock);
    m_previews = on;
}

void CameraView::setFeedsApps(bool on) {
    std::lock_guard<std::mutex> held(m_lock);
    m_feedsApps = on;
}

bool CameraView::feedsApps() const {
    std::lock_guard<std::mutex> held(m_lock);
    return m_feedsApps;
}

std::optional<QString> CameraView::startRecording() {
    std::lock_guard<std::mutex> held(m_lock);
    if (m_recorder)
        return std::nullopt;
    QString why;
    m_recorder = CameraRecorder::start(m_parts.recording, &why);
    if (!m_recorder)
        return QStringLiteral("Could not start recording: ") + why;
    return std::nullopt;
}

std::unique_ptr<CameraRecorder> CameraView::takeRecorder() {
    std::lock_guard<std::mutex> held(m_lock);
    return std::move(m_recorder);
}

void CameraView::snapshot(std::function<void(std::optional<QByteArray>)> done) {
    const QImage picture = latest();
    m_side.run([picture, done = std::move(done)] { done(jpegOf(picture, 90)); });
}

} // namespace parvolan::camera
