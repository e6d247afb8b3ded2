#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class CameraPageRequests;

// What the camera layer answers: a request to open a device's camera viewer.
class VelkCameraRequests : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    // Over the run's camera context.
    explicit VelkCameraRequests(QObject* parent = nullptr);
    VelkCameraRequests(CameraPageRequests* requests, QObject* parent = nullptr);

signals:
    void openRequested(const QString& device, const QString& name);
};

} // namespace parvolan
