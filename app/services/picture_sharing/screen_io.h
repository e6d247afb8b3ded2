#pragma once

#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/velk_camera_io.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <functional>
#include <memory>

namespace parvolan {

class RemoteControlSetting;

// The screen engine's door to the host: this computer's screen capture, encoder and input over
// "parvolan/screen" and its events "parvolan/screen/events"; watched screens are shown on the
// host's picture views like any picture.
class ScreenIO final : public VelkCameraIO {
    Q_OBJECT
public:
    // `setting` says whether watchers may work this screen (null: never); `now` is the shared
    // clock frames are timed on (empty: AudioClock). A null messenger is a host without a screen.
    // Watched screens are shown on the run's picture `views`.
    ScreenIO(toolkit::BinaryMessenger* messenger, RemoteControlSetting* setting, CameraViews& views,
             std::function<std::int64_t()> now = {}, QObject* parent = nullptr);
    ~ScreenIO() override;

    Task<std::optional<CameraInfo>> info() override;
    Task<QString> permission() override { co_return QStringLiteral("granted"); }
    Task<bool> requestPermission() override { co_return true; }
    bool canShow() override { return true; }
    Task<bool> comeForward(QString) override { co_return true; }
    Task<void> startCapture(CameraSettings settings, std::int64_t bitrate) override;
    Task<void> changeCapture(CameraSettings settings) override;
    Task<void> stopCapture() override;
    void keyFrame() override;
    void holdFrames(bool hold) override;
    void setBitrate(std::int64_t bps) override;
    Task<std::optional<int>> openView() override { return m_views.openView(QStringLiteral("screen")); }
    void closeView(int view) override { m_views.closeView(view); }
    void show(int view, const CameraFrame& frame) override { m_views.show(view, frame); }
    void setLook(int view, const QJsonObject& look) override { m_views.setLook(view, look); }
    void preview(int view, bool on) override { m_views.preview(view, on); }

    // One cleaned remote-control map from a watcher; "openControls" asks the owner to look at the
    // remote control setting instead of reaching the host.
    void input(const QJsonObject& map);
    bool openControls();

    // What the host's screen events carry; "data" as an encoded picture timed at `now`.
    static std::optional<CameraEncoded> encodedOf(const QVariantMap& event, std::int64_t now);

signals:
    // The screen's abilities or shape changed: what it can lend is read again.
    void changes();
    // A text field on the shared screen took or lost the keyboard.
    void fieldFocus(bool focused);

private:
    void event(const QVariant& event);

    toolkit::MethodChannel m_channel;
    std::unique_ptr<toolkit::EventSubscription> m_subscription;
    CameraViews& m_views;
    RemoteControlSetting* m_setting;
    std::function<std::int64_t()> m_now;
};

// The input handler of the screen engine: a watcher's map is cleaned, and reaches the host only
// while the owner allows remote control, read at this very input.
std::function<void(const QJsonObject&)> screenInput(ScreenIO& io, RemoteControlSetting* setting);

} // namespace parvolan
