#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class CameraActions;
class VelkCamera;

// The row that offers a device's watched camera to the other programs of this computer as a
// camera: what it says (and in which tone), whether it feeds them now, and its switch. It asks
// the host for the camera other programs see when it is made (at most every 4 s).
class VelkAppCameraRow : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The camera engine's key of the device, and its name.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // The device as the window's pages name it (the tray's id): sets `device` to its key.
    Q_PROPERTY(QString pageId READ device WRITE setPageId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // "secondary", "warning", "primary" or "accent".
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(bool on READ on NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)
    // The switch works only once the camera other programs see is known.
    Q_PROPERTY(bool switchable READ switchable NOTIFY changed)
public:
    explicit VelkAppCameraRow(QObject* parent = nullptr);
    VelkAppCameraRow(VelkCamera* engine, CameraActions* actions, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    const QString& device() const { return m_device; }
    void setDevice(const QString& device);
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    void setPageId(const QString& pageId);
    QString title() const;
    QString status() const;
    QString tone() const;
    bool on() const;
    bool busy() const;
    bool warning() const;
    bool switchable() const;

    Q_INVOKABLE void toggle(bool on);

signals:
    void changed();

private:
    bool feeding() const;
    bool failed() const;
    bool starting() const;

    QPointer<VelkCamera> m_engine;
    QPointer<CameraActions> m_actions;
    QString m_device;
    QString m_name;
};

} // namespace parvolan
