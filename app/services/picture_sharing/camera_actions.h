#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace parvolan {

class NativeCameraIO;
class VelkCamera;

// What the camera pages do with a device's watched camera beyond watching it: a photo kept in
// the Downloads folder, a movie recorded there, the studio's filter strip and background photos,
// and the picture offered to the other programs of this computer as a camera (one device at a
// time). Everything runs on the event loop; the engine and the bridge may go first.
class CameraActions : public QObject {
    Q_OBJECT
public:
    // The host is asked for the camera other programs see at most this often.
    static constexpr std::chrono::milliseconds kAppCameraEvery{4'000};

    // `now` in milliseconds (empty: the system's clock).
    CameraActions(VelkCamera& engine, NativeCameraIO& io, std::function<std::int64_t()> now = {}, QObject* parent = nullptr);

    // The path of the photo kept from what the device's view shows, or none.
    Task<std::optional<QString>> snapshot(QString key);
    // None once recording runs, else the text the person is told.
    Task<std::optional<QString>> startRecording(QString key);
    // The saved movie's path, or none.
    Task<std::optional<QString>> stopRecording(QString key);
    // When the device's recording began (milliseconds on the clock), or none.
    std::optional<std::int64_t> recordingSince(const QString& key) const;
    // The filter strip made from the device's next picture, or none.
    Task<std::optional<QByteArray>> thumbsOf(QString key);
    // The reference the host kept a background photo under, or none.
    Task<std::optional<QString>> keepBackground(QByteArray jpeg);

    // Asks the host for the camera other programs see, unless asked within kAppCameraEvery.
    Task<void> refreshAppCamera();
    // Its name; none until known, or when this computer has none.
    const std::optional<QString>& appCamera() const { return m_appCamera; }
    // The device whose picture other programs get now; empty: none.
    const QString& feeding() const { return m_feeding; }
    // What went wrong when offering the picture of `key`, while it concerns that device.
    std::optional<QString> appsNoteOf(const QString& key) const;
    // Offers the device's picture to other programs (switching another device off first), or
    // stops. Feeding keeps the device watched as an open viewer would.
    Task<void> feedApps(QString key, bool on);

    // Asks the other camera to focus on a point of the shown picture (0..1 each way); nothing
    // without a live watch.
    Task<void> focusAt(QString key, double x, double y);
    // Back to the other camera's automatic focus.
    void focusAuto(const QString& key);

    std::int64_t now() const { return m_now(); }

signals:
    void changed();

private:
    std::optional<int> viewOf(const QString& key) const;
    // The engine stopped watching the device: its recording and its feed to other programs end.
    void watchEnded(const QString& key, int view);
    Task<void> stopFeeding();

    QPointer<VelkCamera> m_engine;
    QPointer<NativeCameraIO> m_io;
    std::function<std::int64_t()> m_now;
    QHash<QString, std::int64_t> m_recording;
    std::optional<QString> m_appCamera;
    std::optional<std::int64_t> m_appCameraAskedAt;
    QString m_feeding;
    QString m_noteKey;
    std::optional<QString> m_note;
};

} // namespace parvolan
