#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class VelkCamera;

// How a device's watched camera stands, for a page beside its viewer (the studio window) that
// does not count itself a viewer: whether it shows a picture, has stopped, and what to say
// meanwhile; "Try again" restarts the watch.
class VelkCameraSeen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The camera engine's key of the device, and its name.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // Live with a decoded picture.
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
public:
    // Over the run's camera engine.
    explicit VelkCameraSeen(QObject* parent = nullptr);
    VelkCameraSeen(VelkCamera* engine, QObject* parent = nullptr);

    const QString& device() const { return m_device; }
    void setDevice(const QString& device);
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    bool hasPicture() const;
    bool failed() const;
    QString statusText() const;

    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    QPointer<VelkCamera> m_engine;
    QString m_device;
    QString m_name;
};

} // namespace parvolan
