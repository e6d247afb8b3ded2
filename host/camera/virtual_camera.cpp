/*
 * Letterboxes shown pictures and writes them to a camera target, the loopback device or a PipeWire
 * node. Opening, writing and closing all happen as jobs on one queue, so the target and the set of
 * feeding views need no lock. The two flags under the lock let send decide on the caller's thread
 * whether a picture is worth queueing.
 */
#include "host/camera/virtual_camera.h"

#include <opencv2/imgproc.hpp>

#include <QFile>

#include <cmath>

namespace parvolan::camera {

VirtualCamera::Options VirtualCamera::system() {
    Options options;
    options.open = [](QString* why) -> std::unique_ptr<CameraTarget> {
        if (const std::optional<QString> device = findLoopbackCamera())
            return openLoopbackCamera(*device, why);
        return openPipeWireCamera(why);
    };
    options.present = []() -> std::optional<QString> {
        if (findLoopbackCamera())
            return QStringLiteral("OBS Virtual Camera");
        // PipeWire's node is made when a view feeds it, so it is there whenever a server is.
        const QByteArray runtime = qgetenv("PIPEWIRE_RUNTIME_DIR").isEmpty() ? qgetenv("XDG_RUNTIME_DIR")
                                                                             : qgetenv("PIPEWIRE_RUNTIME_DIR");
        const QByteArray remote = qEnvironmentVariable("PIPEWIRE_REMOTE", QStringLiteral("pipewire-0")).toUtf8();
        if (!runtime.isEmpty() && QFile::exists(QString::fromUtf8(runtime + '/' + remote)))
            return QStringLiteral("Parvolan Camera");
        return std::nullopt;
    };
    return options;
}

VirtualCamera::VirtualCamera(Options options) : m_options(std::move(options)) {}

// The queue is the last member declared and so the first destroyed: its destructor runs the
// remaining jobs, this one included, while the target, the lock and the flags still exist.
VirtualCamera::~VirtualCamera() {
    // The queue's last jobs may still write: the target goes after them, on the queue.
    m_queue.run([this] { m_target.reset(); });
}

std::optional<QString> VirtualCamera::appCamera() const {
    return m_options.present ? m_options.present() : std::nullopt;
}

void VirtualCamera::feed(qint64 view, bool on, Done done) {
    m_queue.run([this, view, on, done = std::move(done)] {
        if (!on) {
            m_feeders.remove(view);
            if (m_feeders.isEmpty() && m_target) {
                {
                    // Closed to send before the target goes. A picture queued just before this
                    // still finds m_target null in its own job and is skipped.
                    std::lock_guard<std::mutex> held(m_lock);
                    m_open = false;
                }
                m_target.reset();
            }
            done(std::nullopt);
            return;
        }
        if (!m_target) {
            QString why;
            m_target = m_options.open ? m_options.open(&why) : nullptr;
            // A view whose target did not open is not added, so its next feed tries to open again.
            if (!m_target) {
                done(why.isEmpty() ? QStringLiteral("Install OBS to use it as a camera in other apps") : why);
                return;
            }
            std::lock_guard<std::mutex> held(m_lock);
            m_open = true;
        }
        m_feeders.insert(view);
        done(std::nullopt);
    });
}

void VirtualCamera::send(const QImage& picture) {
    {
        std::lock_guard<std::mutex> held(m_lock);
        // Refused while a picture is queued or being written, so at most one drawing job exists
        // however fast pictures are shown.
        if (m_drawing || !m_open)
            return;
        m_drawing = true;
    }
    m_queue.run([this, picture] {
        if (m_target)
            m_target->write(letterboxed(picture));
        // Cleared even when there was no target; otherwise send would refuse every later picture.
        std::lock_guard<std::mutex> held(m_lock);
        m_drawing = false;
    });
}

QImage VirtualCamera::letterboxed(const QImage& given) {
    const QImage picture = given.convertToFormat(QImage::Format_RGB32);
    QImage out(CameraTarget::kWidth, CameraTarget::kHeight, QImage::Format_RGB32);
    out.fill(Qt::black);
    if (picture.isNull())
        return out;
    // The smaller ratio makes both sides fit. For 1280×960 the ratios are 1.5 and 1.125, so it
    // becomes 1440×1080 with bars of (1920 − 1440) / 2 = 240 pixels left and right.
    const double scale = std::min(double(CameraTarget::kWidth) / picture.width(), double(CameraTarget::kHeight) / picture.height());
    const int width = std::min(CameraTarget::kWidth, int(std::lround(picture.width() * scale)));
    const int height = std::min(CameraTarget::kHeight, int(std::lround(picture.height() * scale)));
    const cv::Mat from(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                       picture.bytesPerLine());
    cv::Mat whole(out.height(), out.width(), CV_8UC4, out.bits(), out.bytesPerLine());
    // A view into out's own pixels: resize finds it already at the right size and type and draws
    // in place, leaving the bars black.
    cv::Mat into = whole(cv::Rect((CameraTarget::kWidth - width) / 2, (CameraTarget::kHeight - height) / 2, width, height));
    cv::resize(from, into, into.size(), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

} // namespace parvolan::camera
