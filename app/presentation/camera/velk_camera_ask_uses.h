#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class DeviceUses;

// What the owner's question about this computer's camera offers and keeps: the asking device's
// standing uses to start the switches from, and, when the owner allows it always, those the owner
// left on together with the camera itself.
class VelkCameraAskUses : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit VelkCameraAskUses(QObject* parent = nullptr);
    VelkCameraAskUses(DeviceUses* uses, QObject* parent);

    // The device's standing uses in the sheet's order ("sound", "camera", "files").
    Q_INVOKABLE QStringList standingOf(const QString& deviceId) const;
    // Makes the device's standing uses `chosen` plus "camera"; an empty id keeps nothing.
    Q_INVOKABLE void grantAlways(const QString& deviceId, const QStringList& chosen);

private:
    QPointer<DeviceUses> m_uses;
};

} // namespace parvolan
