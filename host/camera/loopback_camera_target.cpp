/*
 * Finds the loopback video device by its card name and feeds it pictures as YUYV frames. Finding
 * only probes the devices and returns a path; opening starts afresh from that path, checks that
 * the device takes output, sets the frame format and only then hands the descriptor to the object
 * that writes. Each write converts one picture into a reused buffer and sends it whole. The format
 * set at opening and the converted buffer must agree in size and layout.
 */
#include "host/camera/camera_target.h"

#include <QDir>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace parvolan::camera {

namespace {

// The card name v4l2loopback is given by the streaming program whose virtual camera this one
// stands for, which video programs look for; a loopback device of any other name belongs to someone else.
const char kCardName[] = "OBS Virtual Camera";

// Takes over the open descriptor and closes it when destroyed, together with the scaler that the
// first write creates.
class LoopbackCamera final : public CameraTarget {
public:
    LoopbackCamera(int fd) : m_fd(fd) {}
    ~LoopbackCamera() override {
        sws_freeContext(m_scaler);
        ::close(m_fd);
    }

    bool write(const QImage& picture) override {
        // Returns the same context while the parameters stay the same, so the setup cost falls on
        // the first picture only. The size does not change, just the pixel format.
        m_scaler = sws_getCachedContext(m_scaler, kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUYV422,
                                        SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_scaler)
            return false;
        m_frame.resize(qsizetype(kWidth) * kHeight * 2);
        // The picture must be kWidth by kHeight with four bytes a pixel, blue first; only its
        // stride is asked of it.
        const uint8_t* from[1] = {picture.constBits()};
        const int fromStride[1] = {int(picture.bytesPerLine())};
        uint8_t* to[1] = {reinterpret_cast<uint8_t*>(m_frame.data())};
        const int toStride[1] = {kWidth * 2};
        // After the conversion, anything but a write of the full frame counts as failure.
        sws_scale(m_scaler, from, fromStride, 0, kHeight, to, toStride);
        // Non-blocking: a reader that is behind makes the write fail, and the picture is dropped.
        return ::write(m_fd, m_frame.constData(), size_t(m_frame.size())) == m_frame.size();
    }

private:
    int m_fd;
    SwsContext* m_scaler = nullptr;
    QByteArray m_frame;
};

// The comparison includes the closing zero, so a longer name that merely starts the same does not
// match.
bool isOurCard(int fd) {
    v4l2_capability caps{};
    return ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
           std::strncmp(reinterpret_cast<const char*>(caps.card), kCardName, sizeof caps.card) == 0;
}

// Whether pictures can be written to the device (the loopback's writing side).
bool takesPictures(int fd) {
    v4l2_capability caps{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0)
        return false;
    // `capabilities` speaks for the whole physical device and `device_caps` for this node alone,
    // so the node's own flags win when the driver fills them in.
    const __u32 device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (device & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

} // namespace

std::optional<QString> findLoopbackCamera(const QString& devices) {
    // QDir::System is what lets device nodes into the list. The order is by name and the first
    // match wins, so video10 is tried before video2.
    const QStringList names = QDir(devices).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = devices + QLatin1Char('/') + name;
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool ours = isOurCard(fd);
        ::close(fd);
        if (ours)
            return path;
    }
    return std::nullopt;
}

std::unique_ptr<CameraTarget> openLoopbackCamera(const QString& device, QString* why) {
    // `why` must point to a string; it is written only on failure. Each failure after this point
    // closes the descriptor before returning.
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("OBS Virtual Camera did not open (%1)").arg(errno);
        return nullptr;
    }
    if (!takesPictures(fd)) {
        ::close(fd);
        *why = QStringLiteral("OBS Virtual Camera has no way in");
        return nullptr;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = CameraTarget::kWidth;
    format.fmt.pix.height = CameraTarget::kHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // YUYV packs two pixels into four bytes, hence two bytes a pixel here and in the buffer
    // `write` fills.
    format.fmt.pix.bytesperline = CameraTarget::kWidth * 2;
    format.fmt.pix.sizeimage = CameraTarget::kWidth * CameraTarget::kHeight * 2;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (::ioctl(fd, VIDIOC_S_FMT, &format) != 0) {
        // Kept before the close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        *why = QStringLiteral("OBS Virtual Camera did not start (%1)").arg(error);
        return nullptr;
    }
    return std::make_unique<LoopbackCamera>(fd);
}

} // namespace parvolan::camera
