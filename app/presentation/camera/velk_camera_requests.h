#pragma once

#include "app/presentation/camera/velk_camera_windows.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class CameraPageRequests;
class VelkWindows;

// What the camera layer answers: a request to open a device's camera viewer.
class VelkCameraRequests : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    // Over the run's camera context.
    explicit VelkCameraRequests(QObject* parent = nullptr);
    VelkCameraRequests(CameraPageRequests* requests, QObject* parent = nullptr);

    // The camera window's size on a display of `display` (its logical size; zero when unknown):
    // a 16 : 9 picture over a strip of 36, at most 1120 wide.
    static QSize windowSizeFor(QSizeF display);
    // "camera:<device>".
    static QString windowKeyFor(const QString& device) { return VelkCameraWindows::cameraKey(device); }

    // Opens the device's camera viewer in a floating window; `pushWanted` when none could be opened.
    Q_INVOKABLE void openWindow(const QString& device, const QString& name, double displayWidth, double displayHeight);

signals:
    void openRequested(const QString& device, const QString& name);
    // The viewer goes over the main window instead.
    void pushWanted(const QString& device, const QString& name);

private:
    QPointer<VelkWindows> m_windows;
};

} // namespace parvolan
