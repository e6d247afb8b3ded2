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

// The host's picture views over "parvolan/camera", one for the whole run: a view is opened for
// one kind of picture ("camera", drawn through the host's effects, or "screen", shown as it
// comes), fed received frames on its own byte channel ("parvolan/camera/view/<id>"), and closed.
// The host's reports come on "parvolan/camera/events", which has one listener: this object. Views
// of every kind report there (each engine keeps to its own view ids), and so do the host's
// camera events that are not about a view. Frames for a view it did not open, or closed, go
// nowhere.
class CameraViews : public QObject {
    Q_OBJECT
public:
    // Null messenger: a host without views (every open answers nothing).
    explicit CameraViews(toolkit::BinaryMessenger* messenger, QObject* parent = nullptr);
    ~CameraViews() override;

    // `kind` is "camera" or "screen".
    Task<std::optional<int>> openView(QString kind);
    void closeView(int view);
    void show(int view, const CameraFrame& frame);
    void setLook(int view, const QJsonObject& look);
    void preview(int view, bool on);

    // A host event map as a view report; absent unless "view" is an integer.
    static std::optional<CameraViewEvent> viewEventOf(const QVariantMap& event);

signals:
    void viewEvent(const parvolan::CameraViewEvent& event);
    // Every event map of the host's camera channel, a view's report or not.
    void hostEvent(const QVariantMap& event);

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
