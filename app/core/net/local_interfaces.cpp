/*
 * Lists this machine's IPv4 addresses with the interfaces that hold them, and finds the interface
 * that carries the default route. In both cases one function reads the live system and hands plain
 * data to another that decides from its arguments alone, so the rules can be exercised on made-up
 * input. No state is kept between calls.
 */
#include "app/core/net/local_interfaces.h"

#include <QFile>
#include <QNetworkInterface>

#include <limits>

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

std::optional<QString> defaultRouteInterfaceIn(const QByteArray& routeTable) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT (hex fields).
    constexpr uint kRouteUp = 0x1;
    std::optional<QString> best;
    qlonglong bestMetric = std::numeric_limits<qlonglong>::max();
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = true;
        const uint destination = fields[1].toUInt(&ok, 16);
        // Each conversion overwrites `ok`, so the later ones run only while it is still true;
        // otherwise a good mask would hide a bad destination.
        const uint flags = ok ? fields[3].toUInt(&ok, 16) : 0;
        const qlonglong metric = ok ? fields[6].toLongLong(&ok) : 0;
        const uint mask = ok ? fields[7].toUInt(&ok, 16) : 1;
        if (!ok || destination != 0 || mask != 0 || !(flags & kRouteUp) || metric >= bestMetric)
            continue;
        best = QString::fromLatin1(fields[0]);
        bestMetric = metric;
    }
    return best;
}

std::optional<QString> defaultRouteInterface() {
    QFile table(QStringLiteral("/proc/net/route"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A kernel file reports no size; it is read to its end.
    return defaultRouteInterfaceIn(table.readAll());
}

} // namespace parvolan::net
