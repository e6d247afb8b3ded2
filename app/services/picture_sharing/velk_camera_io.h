#pragma once

#include "app/core/async/task.h"
#include "app/services/picture_sharing/camera_frame.h"
#include "app/services/picture_sharing/camera_settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace parvolan {

// A host call about pictures that failed; the message is what the watcher is told.
class CameraIOException : public std::runtime_error {
public:
    explicit CameraIOException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// One encoded picture from this computer's encoder, timed on the shared clock.
struct CameraEncoded {
    QByteArray data;
    std::int64_t time = 0;
    int width = 0;
    int height = 0;
    bool key = false;
    bool config = false;
    int turns = 0;
    bool front = false;
};

// One report of a host view that decodes and draws a watched picture.
struct CameraViewEvent {
    int view = 0;
    int width = 0;
    int height = 0;
    std::optional<QString> error;
    std::optional<double> decodeMs;
    std::optional<QByteArray> preview;
};

// The picture engine's door to the host: this computer's capture and encoder for what it lends,
// and the views that show what it watches. Everything runs on the event loop.
class VelkCameraIO : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VelkCameraIO() override = default;

    // What this computer can lend; absent when it has nothing to lend.
    virtual Task<std::optional<CameraInfo>> info() = 0;
    // "granted", "denied" or "ask".
    virtual Task<QString> permission() = 0;
    virtual Task<bool> requestPermission() = 0;
    // Whether the window can come in front of the owner to ask.
    virtual bool canShow() = 0;
    virtual Task<bool> comeForward(QString text) = 0;

    // CameraIOException when the host cannot.
    virtual Task<void> startCapture(CameraSettings settings, std::int64_t bitrate) = 0;
    virtual Task<void> changeCapture(CameraSettings settings) = 0;
    virtual Task<void> stopCapture() = 0;
    virtual void keyFrame() = 0;
    virtual void holdFrames(bool hold) = 0;
    virtual void setBitrate(std::int64_t bps) = 0;
    // The watcher's wish: focus at a point of the picture (0..1 each way), or automatically when
    // there is none. A camera that cannot focus where it is told ignores it.
    virtual void focus(std::optional<QPointF>) {}

    // A host view's id; absent when the host cannot show pictures.
    virtual Task<std::optional<int>> openView() = 0;
    virtual void closeView(int view) = 0;
    virtual void show(int view, const CameraFrame& frame) = 0;
    virtual void setLook(int view, const QJsonObject& look) = 0;
    virtual void preview(int view, bool on) = 0;

    // What a lending device may ask of the view that shows its picture here; each is absent
    // where the host has no such thing (a screen view).
    virtual Task<std::optional<QByteArray>> snapshot(int) { co_return std::nullopt; }
    virtual Task<std::optional<QByteArray>> thumbs(int) { co_return std::nullopt; }
    // The path the host kept a background photo under.
    virtual Task<std::optional<QString>> keepBackground(QByteArray) { co_return std::nullopt; }
    // A point of the shown picture (0..1) in the camera's own picture.
    virtual Task<std::optional<QPointF>> toCamera(int, double, double) { co_return std::nullopt; }

signals:
    void encoded(const parvolan::CameraEncoded& frame);
    void viewEvent(const parvolan::CameraViewEvent& event);
    // The capture ended on its own, with the reason the watchers are told.
    void ended(const QString& why);
    void focusChanged(bool focusing);
};

} // namespace parvolan
