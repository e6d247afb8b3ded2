#include "app/services/peer/discovery/peer_discovery.h"

#include "app/core/log/logging_service.h"
#include "app/core/net/local_addresses.h"
#include "app/core/net/local_interfaces.h"
#include "app/core/time/steady_clock.h"
#include "app/services/peer/common/peer_errors.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <exception>
#include <utility>

namespace parvolan {

namespace {

const QString kPeerDiscoveryTag = QStringLiteral("PeerDiscovery");

// A listing that fails gives no addresses: a greeting then reaches fewer devices, nothing more.
QList<QHostAddress> listOrNone(const std::function<QList<QHostAddress>()>& list) {
    if (!list)
        return {};
    try {
        return list();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("This device's network addresses could not be listed"),
                                kPeerDiscoveryTag, e);
        return {};
    }
}

// "192.168.1" of "192.168.1.20": the network a /24 mask would give.
QString prefixOf(const QHostAddress& address) {
    const QString text = address.toString();
    return text.left(text.lastIndexOf(QLatin1Char('.')));
}

} // namespace

PeerDiscovery::PeerDiscovery(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_greeting(new QTimer(this))
    , m_deferredPublish(new QTimer(this)) {
    m_greeting->setInterval(m_options.greetingPeriod);
    connect(m_greeting, &QTimer::timeout, this, &PeerDiscovery::tick);
    m_deferredPublish->setSingleShot(true);
    m_deferredPublish->setTimerType(Qt::PreciseTimer);
    connect(m_deferredPublish, &QTimer::timeout, this, &PeerDiscovery::publish);
}

PeerDiscovery::~PeerDiscovery() = default;

void PeerDiscovery::start(std::optional<PeerBeacon> beacon, const QString& selfId) {
    m_beacon = std::move(beacon);
    m_selfId = selfId.isEmpty() ? std::nullopt : std::optional<QString>(selfId);
    m_running = true;
    bind();
    if (!m_greeting->isActive())
        m_greeting->start();
    hello();
}

void PeerDiscovery::update(std::optional<PeerBeacon> beacon) {
    const bool wasVisible = m_beacon.has_value();
    m_beacon = std::move(beacon);
    if (m_beacon)
        hello();
    else if (wasVisible)
        bye();
}

void PeerDiscovery::stop() {
    m_running = false;
    m_greeting->stop();
    // The goodbye goes out before the socket closes, so others drop this device at once
    // instead of seven seconds later.
    if (m_beacon)
        bye();
    if (QUdpSocket* socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    m_heard.clear();
    m_answered.clear();
    publish();
}

void PeerDiscovery::tick() {
    if (!m_socket && m_running) {
        try {
            bind();
        } catch (const std::exception& e) {
            // Every tick tries again; the first failure was reported when the beacon started.
            LoggingService::debug(QStringLiteral("The beacon could not listen yet: ") +
                                      QString::fromUtf8(e.what()),
                                  kPeerDiscoveryTag);
            return;
        }
    }
    m_answered.clear();
    prune();
    hello();
}

void PeerDiscovery::bind() {
    if (m_socket)
        return;
    auto* socket = new QUdpSocket(this);
    // Address reuse so a restarted program binds again at once; no port reuse, so no socket joins
    // a group that shares out the datagrams. On Linux Qt's ShareAddress is SO_REUSEADDR alone
    // (the tests hold it to that).
    if (!socket->bind(QHostAddress::AnyIPv4, m_options.port, QAbstractSocket::ShareAddress)) {
        const QString reason = socket->errorString();
        delete socket;
        throw PeerNetworkException(PeerNetworkException::Kind::socket,
                                   QStringLiteral("Could not listen for nearby devices on UDP port %1: %2")
                                       .arg(m_options.port)
                                       .arg(reason));
    }
    // Broadcast needs no setting here: Qt turns SO_BROADCAST on for every UDP socket.
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readPending(socket); });
    connect(socket, &QAbstractSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::UnconnectedState || socket != m_socket)
            return;
        m_socket = nullptr;
        socket->deleteLater();
        if (!m_running)
            return;
        try {
            bind();
        } catch (const std::exception& e) {
            LoggingService::warning(
                QStringLiteral("The beacon lost its socket and could not listen again; the next "
                               "tick tries again"),
                kPeerDiscoveryTag, e);
        }
    });
    m_socket = socket;
}

void PeerDiscovery::readPending(QUdpSocket* socket) {
    // A listener of the published list may stop the beacon while datagrams are still queued.
    while (socket == m_socket && socket->hasPendingDatagrams()) {
        // One byte more than a beacon may have tells an oversized datagram from a full one.
        const QNetworkDatagram datagram = socket->receiveDatagram(PeerBeacon::kMaxBytes + 1);
        if (!datagram.isValid())
            return;
        if (datagram.data().size() <= PeerBeacon::kMaxBytes)
            heard(datagram.data(), datagram.senderAddress());
    }
}

void PeerDiscovery::heard(const QByteArray& datagram, const QHostAddress& from) {
    const std::optional<PeerBeacon> beacon = PeerBeacon::decode(datagram);
    if (!beacon || beacon->id == m_selfId)
        return;
    const auto known = std::find_if(m_heard.begin(), m_heard.end(),
                                    [&](const NearbyPeer& peer) { return peer.id == beacon->id; });
    if (beacon->isGoodbye()) {
        if (known != m_heard.end()) {
            m_heard.erase(known);
            publish();
        }
        return;
    }
    const QString address = from.toString();
    if (known == m_heard.end() && !hasRoomFor(address))
        return;

    const NearbyPeer peer{beacon->id, beacon->name, beacon->fp,       address, beacon->port,
                          now(),      false,        beacon->platform, beacon->features};
    if (known != m_heard.end()) {
        const bool same = *known == peer;
        *known = peer;
        if (!same)
            publishSoon();
        return;
    }
    m_heard.append(peer);
    publishSoon();
    answer(address);
}

// Bounds the table against a flood of made-up ids: a new device needs a free place overall
// and on its source address.
bool PeerDiscovery::hasRoomFor(const QString& address) const {
    if (m_heard.size() >= kMaxHeard)
        return false;
    const auto sameAddress =
        std::count_if(m_heard.cbegin(), m_heard.cend(), [&](const NearbyPeer& peer) { return peer.address == address; });
    return sameAddress < kMaxPerAddress;
}

// A new device learns of this one at once instead of at the next tick; a few addresses per
// tick at most, so forged sources cannot turn this device into an amplifier.
void PeerDiscovery::answer(const QString& address) {
    if (!m_beacon || m_answered.size() >= kMaxAnswersPerTick || m_answered.contains(address))
        return;
    m_answered.insert(address);
    send(m_beacon->encode(), QHostAddress(address));
}

void PeerDiscovery::prune() {
    const QDateTime current = now();
    const qint64 lifetime = m_options.lifetime.count();
    const qsizetype removed = m_heard.removeIf(
        [&](const NearbyPeer& peer) { return peer.lastSeen.msecsTo(current) * 1000 > lifetime; });
    if (removed > 0)
        publish();
}

void PeerDiscovery::hello() {
    if (m_beacon)
        send(m_beacon->encode());
}

void PeerDiscovery::bye() {
    std::optional<PeerBeacon> leaving = m_beacon;
    if (!leaving && m_selfId)
        leaving = PeerBeacon::goodbye(*m_selfId);
    if (leaving)
        send(leaving->encode(true));
}

void PeerDiscovery::send(const QByteArray& bytes, const std::optional<QHostAddress>& to) {
    if (!m_socket)
        return;
    // A target that cannot be reached (no route, broadcast refused) does not stop the others.
    for (const QHostAddress& target : to ? QList<QHostAddress>{*to} : targets())
        m_socket->writeDatagram(bytes, target, m_options.targetPort);
}

QList<QHostAddress> PeerDiscovery::targets() const {
    QList<QHostAddress> all = m_options.broadcastTargets ? listOrNone(m_options.broadcastTargets)
                                                         : listOrNone(&PeerDiscovery::broadcastTargets);
    const QList<QHostAddress> extras = listOrNone(extraTargets);
    if (!extras.isEmpty()) {
        const QList<QHostAddress> local = m_options.interfaceAddresses ? listOrNone(m_options.interfaceAddresses)
                                                                       : listOrNone(&PeerDiscovery::interfaceAddresses);
        all += reachableOf(extras, local);
    }
    QList<QHostAddress> unique;
    for (const QHostAddress& target : all) {
        if (!unique.contains(target))
            unique.append(target);
    }
    return unique;
}

void PeerDiscovery::publish() {
    m_deferredPublish->stop();
    m_lastPublishMicros = monotonicMicros();
    QSet<QString> heardPrints;
    for (const NearbyPeer& peer : m_heard)
        heardPrints.insert(peer.fingerprint.toLower());
    QList<NearbyPeer> list = m_heard;
    // A device on both roads is listed once, as heard: its network address is the useful one.
    for (const NearbyPeer& peer : m_cabled) {
        if (!heardPrints.contains(peer.fingerprint.toLower()))
            list.append(peer);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const NearbyPeer& a, const NearbyPeer& b) { return a.name.toLower() < b.name.toLower(); });
    if (list == m_peers)
        return;
    m_peers = std::move(list);
    emit peersChanged();
}

// The first change after a quiet spell is published at once; the changes that follow it are
// gathered for the rest of the gap, so a burst of beacons costs one rebuild of the interface.
void PeerDiscovery::publishSoon() {
    if (m_deferredPublish->isActive())
        return;
    const qint64 gap = m_options.publishGap.count();
    const qint64 wait = m_lastPublishMicros ? gap - (monotonicMicros() - *m_lastPublishMicros) : 0;
    if (wait <= 0) {
        publish();
        return;
    }
    m_deferredPublish->start(int((wait + 999) / 1000));
}

QList<NearbyPeer> PeerDiscovery::onNetwork() const {
    QList<NearbyPeer> network;
    std::copy_if(m_peers.cbegin(), m_peers.cend(), std::back_inserter(network),
                 [](const NearbyPeer& peer) { return !peer.cabled; });
    return network;
}

void PeerDiscovery::setCabled(QList<NearbyPeer> devices) {
    if (devices == m_cabled)
        return;
    m_cabled = std::move(devices);
    publish();
}

QList<QHostAddress> PeerDiscovery::broadcastTargets() {
    return broadcastTargetsOf(interfaceAddresses());
}

QList<QHostAddress> PeerDiscovery::broadcastTargetsOf(const QList<QHostAddress>& interfaceAddresses) {
    QList<QHostAddress> targets{QHostAddress(QHostAddress::Broadcast)};
    for (const QHostAddress& address : interfaceAddresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol ||
            net::addressScope(address) == net::AddressScope::loopback ||
            net::addressScope(address) == net::AddressScope::linkLocal)
            continue;
        // Every network is taken as a /24, whatever its mask; the limited broadcast above
        // covers the rest of a wider one.
        const QHostAddress target(prefixOf(address) + QLatin1String(".255"));
        if (!targets.contains(target))
            targets.append(target);
    }
    return targets;
}

QList<QHostAddress> PeerDiscovery::interfaceAddresses() {
    QList<QHostAddress> addresses;
    const net::InterfaceFilter beacons{.noLoopbackInterface = true, .noLoopbackAddress = true};
    for (const net::InterfaceAddress& local : net::localIpv4Addresses(beacons))
        addresses.append(local.address);
    return addresses;
}

QList<QHostAddress> PeerDiscovery::reachableOf(const QList<QHostAddress>& targets,
                                               const QList<QHostAddress>& interfaceAddresses) {
    QSet<QString> networks;
    for (const QHostAddress& address : interfaceAddresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            networks.insert(prefixOf(address));
    }
    QList<QHostAddress> reachable;
    std::copy_if(targets.cbegin(), targets.cend(), std::back_inserter(reachable), [&](const QHostAddress& target) {
        return target.protocol() == QAbstractSocket::IPv4Protocol && networks.contains(prefixOf(target));
    });
    return reachable;
}

QDateTime PeerDiscovery::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

qint64 PeerDiscovery::monotonicMicros() const {
    return m_options.monotonicMicros ? m_options.monotonicMicros() : steadyMicroseconds();
}

} // namespace parvolan
