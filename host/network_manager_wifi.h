#pragma once

#include "host/phone_wifi.h"

#include <QDBusConnection>
#include <QVariant>

namespace parvolan {

// The computer's Wi-Fi through NetworkManager on the system bus: the first Wi-Fi device, its
// IPv4 address, scanning, joining with a WPA passphrase (inside the connection's settings),
// leaving and forgetting.
class NetworkManagerWifi : public WifiControl {
public:
    explicit NetworkManagerWifi(QDBusConnection bus = QDBusConnection::systemBus());

    std::optional<Interface> defaultWifi() override;
    std::optional<QString> ipv4(const Interface& wifi) override;
    bool scanFor(const Interface& wifi, const QString& ssid) override;
    std::optional<QString> join(const Interface& wifi, const QString& ssid, const QString& passphrase) override;
    void disconnect(const Interface& wifi) override;
    void forget(const QString& ssid) override;
    QList<int> frequencies(const Interface& wifi) override;

private:
    QVariant property(const QString& path, const QString& interface, const QString& name) const;
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const;

    QDBusConnection m_bus;
};

} // namespace parvolan
