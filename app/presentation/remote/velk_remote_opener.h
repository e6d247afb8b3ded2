#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class RemoteDevices;

// Tells the window that a connected device's files were asked for (its card's Open, its
// sidebar row, the status item), so the window shows them.
class VelkRemoteOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit VelkRemoteOpener(QObject* parent = nullptr);

signals:
    void openWanted(QString fingerprint, QString name);

private:
    QPointer<RemoteDevices> m_devices;
};

} // namespace parvolan
