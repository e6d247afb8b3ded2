#pragma once

#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/velk_camera_io.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QPointF>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// The camera engine's door to the host, "parvolan/camera" and its events
// "parvolan/camera/events": what this computer could lend (it lends no camera of its own, so the
// host answers nothing and refuses a capture), and the camera views that decode, draw with the
// look, photograph, record and offer the watched pictures to other programs.
class NativeCameraIO final : public VelkCameraIO {
    Q_OBJECT
public:
    // `now` is the shared clock frames are timed on (empty: AudioClock). A null messenger is a
    // host without cameras. The host's camera events come through the run's picture `views`.
    NativeCameraIO(toolkit::BinaryMessenger* messenger, CameraViews& views, std::function<std::int64_t()> now = {},
                   QObject* parent = nullptr);
    ~NativeCameraIO() override;

    Task<std::optional<CameraInfo>> info() override;
    Task<QString> permission() override;
    Task<bool> requestPermission() override;
    bool canShow() override { return true; }
    Task<bool> comeForward(QString) override { co_return true; }
    Task<void> startCapture(CameraSettings settings, std::int64_t bitrate) override;
    Task<void> changeCapture(CameraSettings settings) override;
    Task<void> stopCapture() override;
    void keyFrame() override;
    void holdFrames(bool hold) override;
    void setBitrate(std::int64_t bps) override;
    void focus(std::optional<QPointF> point) override;
    Task<std::optional<int>> openView() override { return m_views.openView(QStringLiteral("camera")); }
    void closeView(int view) override { m_views.closeView(view); }
    void show(int view, const CameraFrame& frame) override { m_views.show(view, frame); }
    void setLook(int view, const QJsonObject& look) override { m_views.setLook(view, look); }
    void preview(int view, bool on) override { m_views.preview(view, on); }

    // What the camera pages ask of a view; each answers absent when the host cannot.
    Task<std::optional<QByteArray>> snapshot(int view) override;
    Task<std::optional<QByteArray>> thumbs(int view) override;
    // Absent on success, else the host's reason.
    Task<std::optional<QString>> startRecording(int view);
    // The saved movie's path.
    Task<std::optional<QString>> stopRecording(int view);
    // The path the host kept the picture under.
    Task<std::optional<QString>> keepPhoto(QByteArray jpeg);
    Task<std::optional<QString>> keepBackground(QByteArray jpeg) override;
    // A point of the shown picture (0..1) in the camera's own picture.
    Task<std::optional<QPointF>> toCamera(int view, double x, double y) override;
    // The name other programs see the camera offered to them under; absent when there is none.
    Task<std::optional<QString>> appCamera();
    // Absent when the view now feeds (or stopped feeding) other programs, else why not.
    Task<std::optional<QString>> feedApps(int view, bool on);

private:
    void event(const QVariantMap& event);
    Task<std::optional<QString>> textCall(QString method, QVariantMap arguments);
    Task<std::optional<QByteArray>> bytesCall(QString method, QVariantMap arguments);

    toolkit::MethodChannel m_channel;
    CameraViews& m_views;
    std::function<std::int64_t()> m_now;
};

} // namespace parvolan
