#include "app/core/net/local_interfaces.h"

#include <QNetworkInterface>

namespace parvolan::net {

QList<InterfaceAddress> filtered(const QList<ListedInterface>& interfaces, const InterfaceFilter& filter) {
    QList<InterfaceAddress> kept;
    for (const ListedInterface& interface : interfaces) {
        if ((filter.upOnly && !interface.up) || (filter.noLoopbackInterface && interface.loopback))
            continue;
        for (const QHostAddress& address : interface.addresses) {
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if ((filter.noLoopbackAddress && address.isLoopback()) ||
                (filter.noLinkLocal && address.isLinkLocal()))
                continue;
            kept.append({interface.name, address});
        }
    }
    return kept;
}

QList<InterfaceAddress> localIpv4Addresses(const InterfaceFilter& filter) {
    QList<ListedInterface> listed;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        ListedInterface entry{interface.name(),
                              interface.flags().testFlag(QNetworkInterface::IsUp),
                              interface.flags().testFlag(QNetworkInterface::IsLoopBack),
                              {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries())
            entry.addresses.append(address.ip());
        listed.append(std::move(entry));
    }
    return filtered(listed, filter);
}

} // namespace parvolan::net
