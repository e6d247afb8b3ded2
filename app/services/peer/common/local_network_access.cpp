/*
 * Keeps one blocked state, fed by probe answers and by addresses that responded. A "denied" answer
 * in `checkNow` or `explain` leads to `block`, which raises the flag and starts the re-check
 * timer; each tick runs `look` on the remembered address. An "allowed" answer there, or a local
 * address passed to `reached`, leads to `allow`, which stops the timer and runs the callback. The
 * probes are coroutines during which the object may go away, so members are touched after a wait
 * only through a checked `QPointer`.
 */
#include "app/services/peer/common/local_network_access.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/core/net/local_addresses.h"
#include "app/core/net/local_interfaces.h"
#include "app/services/peer/common/peer_addresses.h"
#include "app/services/peer/common/peer_errors.h"

#include <QHostAddress>
#include <QVariantMap>

#include <cerrno>
#include <memory>

namespace parvolan {

namespace {

const QString kLocalNetworkAccessTag = QStringLiteral("LocalNetwork");

Task<std::optional<QString>> hostProbe(QString address) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("host"), address);
    const QString method = QStringLiteral("localNetwork");
    const QVariant answer = co_await callOrUnavailable(LocalNetworkAccess::kChannel, method, arguments);
    // Anything but a string counts as no answer, which neither raises nor lifts a block.
    if (answer.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return answer.toString();
}

QStringList systemIpv4Addresses() {
    QStringList addresses;
    for (const net::InterfaceAddress& local : net::localIpv4Addresses({.upOnly = true}))
        addresses.append(local.address.toString());
    return addresses;
}

// The errors a socket gets when the system, not the network, refuses the connection.
bool mayBeTheSystemsRefusal(int osError) {
    // The two unreachable codes also occur on ordinary network faults, so a match only justifies a
    // probe; `explain` still needs "denied" before it names a cause.
    return osError == EPERM || osError == ENETUNREACH || osError == EHOSTUNREACH;
}

} // namespace

LocalNetworkAccess::LocalNetworkAccess(Options options, QObject* parent)
    : QObject(parent)
    , m_probe(options.probe ? std::move(options.probe) : Probe(hostProbe))
    , m_addresses(options.addresses ? std::move(options.addresses) : InterfaceAddresses(systemIpv4Addresses)) {
    m_recheck.setInterval(options.recheckPeriod);
    connect(&m_recheck, &QTimer::timeout, this, [this] { startDetached(look(), kLocalNetworkAccessTag); });
}

LocalNetworkAccess::~LocalNetworkAccess() = default;

void LocalNetworkAccess::setOnAllowed(std::function<void()> onAllowed) {
    m_onAllowed = std::move(onAllowed);
}

Task<void> LocalNetworkAccess::checkNow() {
    if (m_blocked)
        co_return;
    const std::optional<QString> address = neighbour();
    if (!address)
        co_return;
    QPointer<LocalNetworkAccess> self(this);
    const std::optional<QString> answer = co_await m_probe(*address);
    if (self && answer == QLatin1String("denied"))
        block(*address);
}

Task<void> LocalNetworkAccess::explain(std::exception_ptr error, QString host, int port) {
    std::optional<PeerNetworkException> socketError;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const LocalNetworkBlocked&) {
        // The cause is already named, so the failure stands and no second probe runs.
        co_return;
    } catch (const PeerNetworkException& e) {
        socketError.emplace(e);
    } catch (...) {
        // Not a socket failure: the caller reports it as it is.
        LoggingService::debug(QStringLiteral("Not a socket failure: ") +
                                  LogError(std::current_exception()).text,
                              kLocalNetworkAccessTag);
        co_return;
    }
    // A null `error` ends here too, since it leaves `socketError` empty.
    if (!socketError || !mayBeTheSystemsRefusal(socketError->osError()))
        co_return;
    const auto hostAddress = strictIpAddress(host);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || (hostAddress && hostAddress->isLoopback()))
        co_return;
    QPointer<LocalNetworkAccess> self(this);
    const std::optional<QString> answer = co_await m_probe(host);
    if (answer != QLatin1String("denied"))
        co_return;
    // Only the flag depends on the object still living; the throw below uses the coroutine's own
    // values, so the caller learns the cause either way.
    if (self)
        block(host);
    throw LocalNetworkBlocked(*socketError, host, port);
}

void LocalNetworkAccess::reached(const QString& address) {
    if (m_blocked && onThisNetwork(address))
        allow();
}

bool LocalNetworkAccess::onThisNetwork(const QString& address) {
    const std::optional<QHostAddress> parsed = strictIpAddress(address);
    return parsed && net::isLocalAddress(*parsed) && net::addressScope(*parsed) != net::AddressScope::loopback;
}

std::optional<QString> LocalNetworkAccess::neighbour() const {
    QStringList addresses;
    try {
        addresses = m_addresses();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not list the network addresses"),
                                kLocalNetworkAccessTag, e);
        return std::nullopt;
    }
    for (const QString& address : addresses) {
        const std::optional<QHostAddress> parsed = strictIpAddress(address);
        if (!parsed || parsed->protocol() != QAbstractSocket::IPv4Protocol || parsed->isLinkLocal() ||
            !onThisNetwork(address))
            continue;
        QStringList parts = address.split(QLatin1Char('.'));
        parts.last() = parts.last() == QLatin1String("1") ? QStringLiteral("2") : QStringLiteral("1");
        return parts.join(QLatin1Char('.'));
    }
    return std::nullopt;
}

Task<void> LocalNetworkAccess::openSettings() {
    // Settings that cannot be opened leave the owner where they are; nothing else depends on it.
    const QString method = QStringLiteral("localNetworkSettings");
    try {
        const QVariant ignored = co_await callOrUnavailable(kChannel, method);
        Q_UNUSED(ignored)
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not open the local-network settings"),
                                kLocalNetworkAccessTag, e);
    }
}

// Leaves `m_blocked` as it was, so `checkNow` keeps returning early; a later "denied" in `explain`
// starts the timer again.
void LocalNetworkAccess::stop() {
    m_recheck.stop();
}

// A repeated call while blocked moves the re-check to the newest address but emits no second
// signal.
void LocalNetworkAccess::block(const QString& address) {
    m_blockedAddress = address;
    if (!m_blocked) {
        m_blocked = true;
        LoggingService::info(QStringLiteral("The system keeps this program off the local network"),
                             kLocalNetworkAccessTag);
        emit blockedChanged();
    }
    // Starting an active `QTimer` restarts its interval, so failures arriving faster than the
    // period would keep putting the re-check off.
    if (!m_recheck.isActive())
        m_recheck.start();
}

void LocalNetworkAccess::allow() {
    m_recheck.stop();
    if (!m_blocked)
        return;
    // The flag falls before the signal and the callback, so both see the network as open.
    m_blocked = false;
    LoggingService::info(QStringLiteral("The local network is open again"), kLocalNetworkAccessTag);
    emit blockedChanged();
    if (m_onAllowed)
        m_onAllowed();
}

Task<void> LocalNetworkAccess::look() {
    // With a probe slower than the period, later ticks return here instead of piling up.
    if (!m_blockedAddress || m_probing)
        co_return;
    m_probing = true;
    QPointer<LocalNetworkAccess> self(this);
    std::optional<QString> answer;
    try {
        answer = co_await m_probe(*m_blockedAddress);
    } catch (...) {
        // Without this reset one failed probe would turn every later tick away.
        if (self)
            m_probing = false;
        throw; // logged by the detached runner
    }
    if (!self)
        co_return;
    m_probing = false;
    // "denied", "unknown" or no answer keeps the block, and the timer asks again.
    if (answer == QLatin1String("allowed"))
        allow();
}

} // namespace parvolan
