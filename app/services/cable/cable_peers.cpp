/*
 * Keeps a table of the phones the host reports as reachable over the cable and answers lookups
 * from it. Requests go out through callHost on the method channel, while reports come back on the
 * event channel into handle, the one place that adds, replaces or removes rows. The lookups read
 * that table without asking the host. Both directions take the link from messenger, which yields
 * null once close has run, so a later serve or confirm ends without a call.
 */
#include "app/services/cable/cable_peers.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

namespace parvolan {

namespace {

const QString kMethods = QStringLiteral("parvolan/cable");
const QString kEvents = QStringLiteral("parvolan/cable/events");
const QString kCableTag = QStringLiteral("Cable");
const QString kNoName = QStringLiteral("Device on the cable");

// Looks at the stored type instead of trying a conversion, because QVariant would also turn a
// bool, a double or the text "80" into a number. A port sent as text therefore makes handle drop
// the event.
bool isWholeNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Gives nothing both for a missing key, where the map returns an invalid QVariant, and for a value
// of another type. An empty string still counts as present, so callers that care test for it
// themselves.
std::optional<QString> eventString(const QVariantMap& event, const QString& key) {
    const QVariant value = event.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Items that are not text are skipped, so a list of "inbox" and 3 becomes just "inbox". An empty
// list stays an empty list, which differs from nothing: heard fills in its default words only for
// nothing.
std::optional<QStringList> eventWords(const QVariantMap& event, const QString& key) {
    const QVariant value = event.value(key);
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    QStringList words;
    for (const QVariant& item : value.toList())
        if (item.typeId() == QMetaType::QString)
            words.append(item.toString());
    return words;
}

} // namespace

CablePeers::CablePeers(toolkit::BinaryMessenger* messenger, QObject* parent)
    : CableRoad(parent), m_messenger(messenger) {}

CablePeers::~CablePeers() = default;

// Looked up on each call, so a null constructor argument picks up whatever messenger is installed
// by then. The closed check has to come first, or the installed one would still be handed out
// after close.
toolkit::BinaryMessenger* CablePeers::messenger() const {
    if (m_closed)
        return nullptr;
    return m_messenger ? m_messenger : PlatformChannels::messenger();
}

void CablePeers::close() {
    m_closed = true;
    disconnect(this, &CablePeers::benchAsked, nullptr, nullptr);
    // Ended now, while the messenger is surely there: the subscription tells the host through it
    // that nobody listens, and would otherwise do so whenever the last holder of this link goes.
    m_subscription.reset();
}

// The stored subscription marks that listening has begun, so repeated serve calls do not subscribe
// twice. When there is no messenger yet, nothing is stored and the next serve tries again.
void CablePeers::listen() {
    if (m_subscription)
        return;
    toolkit::BinaryMessenger* host = messenger();
    if (!host)
        return;
    m_subscription = toolkit::EventChannel(*host, kEvents).listen();
    connect(m_subscription.get(), &toolkit::EventSubscription::event, this, [this](const QVariant& event) {
        if (event.typeId() == QMetaType::QVariantMap)
            handle(event.toMap());
    });
    connect(m_subscription.get(), &toolkit::EventSubscription::error, this,
            [](const toolkit::PlatformError& error) {
                LoggingService::debug(QStringLiteral("Cable: %1 %2").arg(error.code, error.message), kCableTag);
            });
}

Task<void> CablePeers::serve(QString fingerprint, QString id, QString name, int port) {
    // Listening starts before the request, so phones announced in response to it find a handler.
    listen();
    toolkit::BinaryMessenger* host = messenger();
    if (!host)
        co_return;
    const QVariantMap arguments{{QStringLiteral("port"), port},
                                {QStringLiteral("fp"), fingerprint},
                                {QStringLiteral("id"), id},
                                {QStringLiteral("name"), name}};
    const QString method = QStringLiteral("serve");
    co_await callHost(*host, method, arguments);
}

Task<void> CablePeers::confirm(int port, QString fingerprint, QString id) {
    toolkit::BinaryMessenger* host = messenger();
    if (!host)
        co_return;
    const QVariantMap arguments{{QStringLiteral("port"), port},
                                {QStringLiteral("fp"), fingerprint},
                                {QStringLiteral("id"), id}};
    const QString method = QStringLiteral("confirm");
    // Past this await only the parameters are used, which the coroutine holds as its own copies;
    // no member is read once the host has answered.
    const QVariant confirmed = co_await callHost(*host, method, arguments);
    // A failed call comes back as an invalid QVariant, so only an explicit false counts as a
    // refusal.
    if (confirmed.typeId() == QMetaType::Bool && !confirmed.toBool())
        LoggingService::debug(QStringLiteral("Cable: the phone on port %1 is not the device it says").arg(port), kCableTag);
}

// Name and arguments are taken by value because they must last across the suspension. The host is
// only a reference and has to stay alive until the call ends. Standard exceptions stop here, so
// callers see an invalid QVariant instead.
Task<QVariant> CablePeers::callHost(toolkit::BinaryMessenger& host, QString method, QVariantMap arguments) {
    const toolkit::MethodChannel channel(host, kMethods);
    const QVariant wrapped = arguments;
    try {
        co_return co_await channel.call(method, wrapped);
    } catch (const toolkit::MissingPluginException&) {
        // A host without the cable: nothing to serve over, nothing to confirm.
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("Cable: ") + QString::fromUtf8(e.what()), kCableTag);
    }
    co_return QVariant();
}

void CablePeers::handle(const QVariantMap& event) {
    const std::optional<QString> type = eventString(event, QStringLiteral("type"));
    if (!type)
        return;
    if (*type == QLatin1String("up")) {
        const std::optional<QString> fp = eventString(event, QStringLiteral("fp"));
        const QVariant port = event.value(QStringLiteral("port"));
        // Only a port the loopback address can have is a way to the phone.
        if (!fp || !isWholeNumber(port) || port.toLongLong() < 1 || port.toLongLong() > 65535)
            return;
        // Id, name, platform and features may stay unset; heard decides what stands in for them.
        // The narrowing to int loses nothing, as the port is already known to lie within 1 to
        // 65535.
        CablePeer peer{*fp,
                       eventString(event, QStringLiteral("id")),
                       eventString(event, QStringLiteral("name")),
                       int(port.toLongLong()),
                       eventString(event, QStringLiteral("pl")),
                       eventWords(event, QStringLiteral("f"))};
        // The fingerprint is the key of the table. A phone announced again on port 40001 after
        // 40000 overwrites its row in place, so it keeps its position and portFor gives the new
        // port.
        const auto at = std::find_if(m_peers.begin(), m_peers.end(),
                                     [&](const CablePeer& known) { return known.fingerprint == *fp; });
        if (at != m_peers.end())
            *at = std::move(peer);
        else
            m_peers.append(std::move(peer));
        emit changed();
    } else if (*type == QLatin1String("down")) {
        // Without a fingerprint the event stands for all phones at once and empties the table.
        if (const std::optional<QString> fp = eventString(event, QStringLiteral("fp")))
            m_peers.removeIf([&](const CablePeer& known) { return known.fingerprint == *fp; });
        else
            m_peers.clear();
        emit changed();
    } else if (*type == QLatin1String("bench")) {
        const QVariant mb = event.value(QStringLiteral("mb"));
        if (!isWholeNumber(mb))
            return;
        std::optional<QString> only = eventString(event, QStringLiteral("only"));
        // An empty platform word is turned into none, which receivers of benchAsked read as every
        // device.
        if (only && only->isEmpty())
            only.reset();
        // Clamped as a 64-bit value before the narrowing to int: 0 becomes 1 and 9000 becomes
        // 4096.
        emit benchAsked(int(std::clamp<qint64>(mb.toLongLong(), 1, 4096)), only);
    } else if (*type == QLatin1String("waiting")) {
        emit changed();
    }
}

std::optional<int> CablePeers::portFor(const QString& fingerprint) const {
    for (const CablePeer& peer : m_peers)
        if (peer.fingerprint == fingerprint)
            return peer.port;
    return std::nullopt;
}

bool CablePeers::hasDevice(const std::optional<QString>& id) const {
    if (!id)
        return false;
    // A row without an id never matches, since an unset optional differs from every string, even
    // an empty one.
    return std::any_of(m_peers.begin(), m_peers.end(), [&](const CablePeer& peer) { return peer.id == *id; });
}

// Both values must match within the same row. The fingerprint is compared without regard to case,
// so "AB12" matches "ab12".
bool CablePeers::carries(const QString& id, const QString& fingerprint) const {
    const QString wanted = fingerprint.toLower();
    return std::any_of(m_peers.begin(), m_peers.end(),
                       [&](const CablePeer& peer) { return peer.id == id && peer.fingerprint.toLower() == wanted; });
}

QList<NearbyPeer> CablePeers::heard(const QDateTime& now) const {
    QList<NearbyPeer> listed;
    for (const CablePeer& peer : m_peers) {
        // A phone without an id is left out of the list, yet its row stays and portFor still finds
        // it by fingerprint.
        if (!peer.id || peer.id->isEmpty())
            continue;
        NearbyPeer nearby;
        nearby.id = *peer.id;
        nearby.fingerprint = peer.fingerprint;
        nearby.address = QStringLiteral("127.0.0.1");
        nearby.port = peer.port;
        // The table keeps no times: a phone counts as heard at the moment of asking for as long as
        // its row exists.
        nearby.lastSeen = now;
        nearby.cabled = true;
        const QString trimmed = peer.name.value_or(QString()).trimmed();
        nearby.name = trimmed.isEmpty() ? kNoName : trimmed;
        if (peer.platform) {
            nearby.platform = peer.platform;
        } else {
            // "My iPhone" gives ios, while "Tablet" or no name at all gives android.
            const QString lower = peer.name.value_or(QString()).toLower();
            nearby.platform = lower.contains(QLatin1String("iphone")) || lower.contains(QLatin1String("ipad"))
                                  ? QStringLiteral("ios")
                                  : QStringLiteral("android");
        }
        nearby.features = peer.features.value_or(
            QStringList{QStringLiteral("inbox"), QStringLiteral("audio"), QStringLiteral("roads")});
        listed.append(nearby);
    }
    return listed;
}

} // namespace parvolan
