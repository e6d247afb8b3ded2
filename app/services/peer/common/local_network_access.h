#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace parvolan {

// How the local-network check runs; tests replace the host's probe and the interface list.
struct LocalNetworkAccessOptions {
    // Answers "allowed", "denied" or "unknown" for an address, or nothing when it cannot tell.
    using Probe = std::function<Task<std::optional<QString>>(QString address)>;
    // This system's IPv4 addresses in listing order.
    using InterfaceAddresses = std::function<QStringList()>;

    // Empty: the host's probe ("localNetwork" on the background service's channel).
    Probe probe;
    // Empty: the system's interfaces.
    InterfaceAddresses addresses;
    std::chrono::milliseconds recheckPeriod{2000};
};

// Whether the system keeps this program off the local network. Some systems do until the owner
// allows it in their privacy settings, and connections then fail with an ordinary socket error
// that says nothing of the reason. The host is asked to probe a neighbour's address; while the
// answer is "denied" the `blocked` flag is up (the interface shows how to allow it) and the
// probe is repeated until access returns. Socket errors of the peer client pass through
// `explain`, which names the real cause.
class LocalNetworkAccess : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool blocked READ blocked NOTIFY blockedChanged)
public:
    using Probe = LocalNetworkAccessOptions::Probe;
    using InterfaceAddresses = LocalNetworkAccessOptions::InterfaceAddresses;
    using Options = LocalNetworkAccessOptions;

    static inline const QString kChannel = QStringLiteral("parvolan_background_service");

    explicit LocalNetworkAccess(Options options = {}, QObject* parent = nullptr);
    ~LocalNetworkAccess() override;

    bool blocked() const { return m_blocked; }

    // Run once when access returns after a block.
    void setOnAllowed(std::function<void()> onAllowed);

    // Probes a neighbour address, unless already blocked (the re-check runs then).
    Task<void> checkNow();

    // Names the cause of a failed connection to `host`: throws a LocalNetworkBlocked made from
    // `error` when the system keeps this program off the network; returns when `error` stands
    // as it is. The peer client's `explainFailure` hook has this form.
    Task<void> explain(std::exception_ptr error, QString host, int port = 0);

    // A device at this address answered: the network is open again when it is a local one.
    void reached(const QString& address);

    // Whether the address belongs to a local network: private IPv4 (with carrier-grade NAT),
    // unique local IPv6, or link-local. Loopback and anything unreadable are not.
    static bool onThisNetwork(const QString& address);

    // The address probed by `checkNow`: a neighbour on the first local network of the listed
    // addresses (the router's usual ".1", or ".2" when this device is ".1").
    std::optional<QString> neighbour() const;

    // Asks the host to open the system's local-network privacy settings; failures are ignored.
    Task<void> openSettings();

    // Stops re-checking.
    void stop();

signals:
    void blockedChanged();

private:
    void block(const QString& address);
    void allow();
    Task<void> look();

    Probe m_probe;
    InterfaceAddresses m_addresses;
    std::function<void()> m_onAllowed;
    QTimer m_recheck;
    std::optional<QString> m_blockedAddress;
    bool m_blocked = false;
    bool m_probing = false;
};

} // namespace parvolan
