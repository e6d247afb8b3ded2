#pragma once

// This computer's announcement on the local network and the table of the other computers that
// announce the same service, so browser pages can offer to switch to them. A computer not heard
// of for ten minutes is forgotten.

#include "app/services/file_server/mdns.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

struct DiscoveredDevice {
    QString deviceName;
    QString ipAddress;
    int port = 0;
    QString url;
    QDateTime discoveredAt;
    QHash<QString, QString> metadata;
    bool isCurrentDevice = false;

    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const DiscoveredDevice& other) const {
        return ipAddress == other.ipAddress && port == other.port;
    }
};

struct DeviceDiscoveryOptions {
    // The clock; empty: the system clock.
    std::function<QDateTime()> now;
    std::chrono::milliseconds sweepPeriod{120'000};
    std::chrono::seconds staleAfter{600};
};

class DeviceDiscoveryService : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 9999;
    static inline const QString kServiceType = QStringLiteral("_parvolan._tcp");

    DeviceDiscoveryService(std::unique_ptr<MdnsFacility> facility, DeviceDiscoveryOptions options = {},
                           QObject* parent = nullptr);
    ~DeviceDiscoveryService() override;

    bool registerService(const QString& name, const MdnsTxt& txt, quint16 port = kDefaultPort);
    bool startDiscovery();
    void unregisterService();
    void stopDeviceDiscovery();
    // In the order they were first found.
    QList<DiscoveredDevice> discoveredDevices() const;
    bool isDiscovering() const { return m_discovering; }
    bool isRegistered() const { return m_registered; }

    // Forgets the devices not found again for longer than the stale age (the timer's work).
    void sweep();

private:
    void found(const MdnsService& service);
    QDateTime now() const;

    std::unique_ptr<MdnsFacility> m_facility;
    DeviceDiscoveryOptions m_options;
    bool m_discovering = false;
    bool m_registered = false;
    QString m_ownName;
    QStringList m_order;
    QHash<QString, DiscoveredDevice> m_devices;
    QHash<QString, QDateTime> m_lastSeen;
    QTimer m_sweepTimer;
};

size_t qHash(const DiscoveredDevice& device, size_t seed = 0) noexcept;

// A name from the network as a page or the log may show it: no control characters or angle
// brackets, at most 64 characters, "Unknown Device" when nothing is left.
QString peerDisplayName(const QString& name);

} // namespace parvolan
