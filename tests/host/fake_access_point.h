#pragma once

// A wireless access point as NetworkManager shows it on the bus: its network's name alone.

#include <QByteArray>
#include <QObject>

namespace parvolan::test {

class FakeAccessPoint : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.AccessPoint")
    Q_PROPERTY(QByteArray Ssid MEMBER ssid)
public:
    QByteArray ssid;
};

} // namespace parvolan::test
