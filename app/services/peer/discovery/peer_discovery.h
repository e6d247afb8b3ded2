#pragma once

#include "app/services/peer/discovery/peer_beacon.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class QUdpSocket;

namespace parvolan {

// Where the beacon listens and sends, which clocks it reads and the periods it keeps. Every
// default is the product's; tests give free ports, fixed targets and their own clocks.
struct PeerDiscoveryOptions {
    quint16 port = 45681;       // where it listens
    quint16 targetPort = 45681; // where its datagrams go
    // The addresses every greeting goes to; empty: PeerDiscovery::broadcastTargets.
    std::function<QList<QHostAddress>()> broadcastTargets;
    // This device's IPv4 addresses, which decide which extra targets are reachable;
    // empty: PeerDiscovery::interfaceAddresses.
    std::function<QList<QHostAddress>()> interfaceAddresses;
    // The local time a beacon is heard and devices are pruned by; empty: the system clock.
    std::function<QDateTime()> now;
    // A monotonic clock in microseconds that spaces out publishing; empty: a steady clock.
    std::function<qint64()> monotonicMicros;
    std::chrono::milliseconds greetingPeriod{2000};
    std::chrono::microseconds lifetime{7'000'000};
    std::chrono::microseconds publishGap{250'000};
};

// The network beacon: greets the local network with this device's beacon every two seconds
// while this device is visible, always listens for the beacons of other devices, and publishes
// the devices heard recently, merged with those the hub knows over the cable.
//
// Everything runs on the event loop; binding and sending a datagram never wait, so the calls
// here return when their work is done.
class PeerDiscovery : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<NearbyPeer> peers READ peers NOTIFY peersChanged)
public:
    static constexpr int kMaxHeard = 64;
    static constexpr int kMaxPerAddress = 4;
    static constexpr int kMaxAnswersPerTick = 16;

    using Options = PeerDiscoveryOptions;

    explicit PeerDiscovery(Options options = {}, QObject* parent = nullptr);
    ~PeerDiscovery() override;

    // Listens and, with a beacon, greets at once and then on every tick. Throws
    // PeerNetworkException when the port cannot be bound; the caller tries again later.
    void start(std::optional<PeerBeacon> beacon, const QString& selfId);
    // A new beacon is sent at once; dropping the beacon says goodbye.
    void update(std::optional<PeerBeacon> beacon);
    // Says goodbye while visible, closes the socket and forgets every heard device.
    void stop();

    // One tick of the greeting timer: binds again after a lost socket, drops devices unheard for
    // the lifetime, greets. The timer calls it; tests call it with their own clock.
    void tick();

    bool running() const { return m_running; }
    // Whether the socket is open; the hub retries a failed start until it is.
    bool hasSocket() const { return m_socket != nullptr; }

    // The published list: heard devices, then the cabled ones not also heard, by name.
    const QList<NearbyPeer>& peers() const { return m_peers; }
    // The published devices heard on the network, in published order.
    QList<NearbyPeer> onNetwork() const;

    const QList<NearbyPeer>& cabled() const { return m_cabled; }
    // Devices reachable over the cable; a different list is published at once.
    void setCabled(QList<NearbyPeer> devices);

    // Addresses to greet directly besides the broadcast ones (remembered devices' last
    // addresses); only those on one of this device's networks are used.
    std::function<QList<QHostAddress>()> extraTargets;

    // 255.255.255.255, then the x.y.z.255 of every IPv4 address of this device outside the
    // loopback and link-local ranges, once each.
    static QList<QHostAddress> broadcastTargets();
    static QList<QHostAddress> broadcastTargetsOf(const QList<QHostAddress>& interfaceAddresses);
    // The IPv4 addresses of this device's interfaces other than loopback.
    static QList<QHostAddress> interfaceAddresses();
    // The IPv4 targets whose first three parts match one of the interface addresses, in order.
    static QList<QHostAddress> reachableOf(const QList<QHostAddress>& targets,
                                           const QList<QHostAddress>& interfaceAddresses);

signals:
    // Only when the published list really changed.
    void peersChanged();

private:
    void bind();
    void forgetSocket();
    void readPending(QUdpSocket* socket);
    void heard(const QByteArray& datagram, const QHostAddress& from);
    bool hasRoomFor(const QString& address) const;
    void answer(const QString& address);
    void prune();
    void hello();
    void bye();
    void send(const QByteArray& bytes, const std::optional<QHostAddress>& to = std::nullopt);
    QList<QHostAddress> targets() const;
    void publish();
    void publishSoon();
    QDateTime now() const;
    qint64 monotonicMicros() const;

    Options m_options;
    bool m_running = false;
    std::optional<PeerBeacon> m_beacon;
    std::optional<QString> m_selfId;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_greeting = nullptr;
    QTimer* m_deferredPublish = nullptr;
    // In the order first heard; small enough (kMaxHeard) that a list is the fastest map.
    QList<NearbyPeer> m_heard;
    QList<NearbyPeer> m_cabled;
    QList<NearbyPeer> m_peers;
    std::optional<qint64> m_lastPublishMicros;
    // Sources answered directly since the last tick.
    QSet<QString> m_answered;
};

} // namespace parvolan
