#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace parvolan {

// What the host reads about this computer and its network from the system's D-Bus services:
// hostname1 for the computer's name, UPower for the battery, NetworkManager for the network.
// Every call blocks up to its time-out, so it is made from a worker, never the event loop.
// Tests hand it a private bus with fake services.
class SystemFacts {
public:
    explicit SystemFacts(QDBusConnection bus = QDBusConnection::systemBus(), QString home = {});

    // {"totalBytes", "freeBytes", "usedBytes", "deviceName", "batteryPercentage"}; the battery
    // only when the computer has one that reads.
    QVariantMap storageInfo() const;
    // {"networkName", "networkType"}: the Wi-Fi's name when the primary connection is Wi-Fi,
    // else "Ethernet".
    QVariantMap networkInfo() const;
    // Whether the computer would still reach the internet after its Wi-Fi joined a phone's own
    // network: true without internet now (nothing to lose) or with a working wired link.
    bool keepsInternet() const;

    // The pretty host name when set, else the host name.
    QString deviceName() const;
    // 0 to 100; nothing without a battery or when it cannot be read, so that no page shows a
    // battery a desktop computer does not have.
    std::optional<int> batteryPercentage() const;

private:
    QVariant property(const QString& service, const QString& path, const QString& interface,
                      const QString& name) const;

    QDBusConnection m_bus;
    QString m_home;
};

} // namespace parvolan
