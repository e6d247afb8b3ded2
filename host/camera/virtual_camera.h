#pragma once

#include "host/camera/camera_target.h"
#include "host/camera/serial_queue.h"

#include <QImage>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace parvolan::camera {

// A view's pictures offered to other programs on this computer as a camera: each shown picture,
// letterboxed into 1920×1080, goes to the loopback camera when one is loaded, else to a video
// source node of our own on PipeWire. Views switch their feeding on and off; the target is open
// while at least one view feeds it. One picture is in flight at a time: pictures shown meanwhile
// are dropped, never queued behind a slow consumer.
class VirtualCamera {
public:
    using Done = std::function<void(std::optional<QString> why)>;

    struct Options {
        // Empty: the loopback camera when one is there, else PipeWire's.
        std::function<std::unique_ptr<CameraTarget>(QString* why)> open;
        // The name other programs list the camera under; empty: the system's.
        std::function<std::optional<QString>()> present;
    };

    // The system's: the loopback device when loaded, else the PipeWire node.
    static Options system();

    explicit VirtualCamera(Options options = system());
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // `done` is called once, on the camera's thread: nothing when it worked, else the reason.
    void feed(qint64 view, bool on, Done done);
    // Returns at once; the picture is drawn later or dropped.
    void send(const QImage& picture);
    // The camera's name as other programs list it, when there is one to feed.
    std::optional<QString> appCamera() const;

    // 1920×1080, the picture scaled to fit and centred between black bars.
    static QImage letterboxed(const QImage& picture);

private:
    Options m_options;
    // Only on the queue.
    QSet<qint64> m_feeders;
    std::unique_ptr<CameraTarget> m_target;
    std::mutex m_lock;
    bool m_open = false;     // (lock) a target takes pictures
    bool m_drawing = false;  // (lock)
    SerialQueue m_queue;
};

} // namespace parvolan::camera
