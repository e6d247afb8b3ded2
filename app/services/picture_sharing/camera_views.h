#pragma once

#include "app/core/async/task.h"
#include "app/services/picture_sharing/velk_camera_io.h"

#include "toolkit/byte_channel.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <optional>

namespace parvolan {

// The host's picture views over "parvolan/camera": a view is opened, fed received frames on its
// own byte channel ("parvolan/camera/view/<id>"), and closed; its reports come on
// "parvolan/camera/events". Frames for a view it did not open, or closed, go nowhere.
class CameraViews : public QObject {
    Q_OBJECT
public:
    // Null messenger: a host without views (every open answers nothing).
    explicit CameraViews(toolkit::BinaryMessenger* messenger, QObject* parent = nullptr);
    ~CameraViews() override;

    Task<std::optional<int>> openView();
    void closeView(int view);
    void show(int view, const CameraFrame& frame);
    void setLook(int view, const QJsonObject& look);
    void preview(int view, bool on);

    // A host event map as a view report; absent unless "view" is an integer.
    static std::optional<CameraViewEvent> viewEventOf(const QVariantMap& event);

signals:
    void viewEvent(const parvolan::CameraViewEvent& event);

private:
    void event(const QVariant& event);

    toolkit::BinaryMessenger* m_messenger;
    toolkit::MethodChannel m_channel;
    std::unique_ptr<toolkit::EventSubscription> m_subscription;
    QHash<int, toolkit::ByteChannel> m_views;
    // Dropped on destruction: an open answered after that touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
