#pragma once

#include "host/camera/camera_view.h"
#include "host/camera/virtual_camera.h"
#include "host/native_registry.h"
#include "toolkit/byte_channel.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::camera {

// The host end of the picture bridge, "parvolan/camera" with its events on
// "parvolan/camera/events": the library opens a view for each camera or screen it watches
// ("openView", with {"kind": "screen"} for a screen, which is shown as it comes) and pushes the
// received frames on the view's byte channel ("parvolan/camera/view/<id>"); each view's newest
// picture is in the texture registry under its id, where the library's picture item draws it.
// Through the channel the library changes a camera view's look, maps points, asks for previews,
// thumbnails and snapshots, records, keeps photos and background pictures, and offers the
// picture to other programs as a camera. This computer lends no camera of its own. Calls and
// answers are on the interface thread.
class CameraChannel : public NativeFeature {
public:
    // A kept picture larger than this, not a JPEG, or a background kept sooner than
    // kBackgroundEveryMs after the last is dropped: the bytes come from another device.
    static constexpr qsizetype kKeepLimit = 16 * 1024 * 1024;
    static constexpr int kBackgroundEveryMs = 3000;

    struct Options {
        // What each new view is made with; empty faces: dlib's.
        CameraView::Parts view;
        // Empty: the system's virtual camera.
        std::shared_ptr<VirtualCamera> apps;
        // Where kept photos and backgrounds go; empty: the camera files' folders.
        QString downloads;
        QString backgrounds;
        std::function<void(const QString&)> log;
        // Where views put their pictures for the window; null: nowhere.
        toolkit::TextureRegistry* textures = nullptr;
    };

    CameraChannel(toolkit::BinaryMessenger& messenger, Options options);
    explicit CameraChannel(toolkit::BinaryMessenger& messenger);
    ~CameraChannel() override;
    CameraChannel(const CameraChannel&) = delete;
    CameraChannel& operator=(const CameraChannel&) = delete;

    // The open view of that id, for the window that shows it.
    CameraView* view(qint64 id) const;

private:
    struct Listener;
    void handle(const toolkit::MethodCall& call, toolkit::MethodResult result);
    qint64 openView(bool plain);
    void closeView(qint64 id);
    void keep(const QVariantMap& arguments, bool background, toolkit::MethodResult result);
    // On the interface thread, later; dropped once this object is gone.
    void later(std::function<void()> work) const;

    toolkit::BinaryMessenger& m_messenger;
    Options m_options;
    toolkit::MethodChannel m_channel;
    toolkit::EventChannel m_events;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<CameraChannel*> m_self;
    std::unique_ptr<QObject> m_context;
    QHash<qint64, std::shared_ptr<CameraView>> m_views;
    qint64 m_nextId = 1;
    qint64 m_backgroundAt = 0;
};

} // namespace parvolan::camera
