#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::camera {

// Where the virtual camera's pictures go for other programs to see. One writer at a time, on the
// virtual camera's thread.
class CameraTarget {
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    virtual ~CameraTarget() = default;
    // A 1920×1080 picture (blue, green, red, unused). False when the consumer is behind and the
    // picture was dropped.
    virtual bool write(const QImage& picture) = 0;
};

// Opens the target, or says why it could not.
using CameraTargetOpener = std::function<std::unique_ptr<CameraTarget>(QString* why)>;

// The kernel's loopback camera that a streaming program loads for its virtual camera
// (v4l2loopback, found by its card name), when one is there.
std::optional<QString> findLoopbackCamera(const QString& devices = QStringLiteral("/dev"));
std::unique_ptr<CameraTarget> openLoopbackCamera(const QString& device, QString* why);

// A video source node of our own on the sound server's graph (PipeWire), which programs that
// take cameras through PipeWire see as a camera. Nothing, with the reason, without a server.
std::unique_ptr<CameraTarget> openPipeWireCamera(QString* why);

} // namespace parvolan::camera
