#pragma once

#include "app/platform/velk_windows.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The floating windows of one watched camera: its viewer's ("camera:<device>") and its studio's
// ("studio:<device>"), which opens beside the viewer's and is open or closed from there.
class VelkCameraWindows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The camera engine's key of the device, and its name.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // Whether the device's studio window is open; follows every window that opens or closes.
    Q_PROPERTY(bool studioOpen READ studioOpen NOTIFY changed)
public:
    // Over the run's floating windows.
    explicit VelkCameraWindows(QObject* parent = nullptr);
    VelkCameraWindows(VelkWindows* windows, QObject* parent = nullptr);

    static QString cameraKey(const QString& device) { return QStringLiteral("camera:") + device; }
    static QString studioKey(const QString& device) { return QStringLiteral("studio:") + device; }
    // The studio window of the device named `name`: framed, on the studio's own dark surface,
    // beside the device's camera window.
    static VelkWindows::Options studioOptions(const QString& device, const QString& name);

    const QString& device() const { return m_device; }
    void setDevice(const QString& device);
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    bool studioOpen() const;

    // Closes the studio window when it is open, else opens it.
    Q_INVOKABLE void toggleStudio();
    Q_INVOKABLE void closeStudio();

signals:
    void changed();

private:
    QPointer<VelkWindows> m_windows;
    QString m_device;
    QString m_name;
};

} // namespace parvolan
