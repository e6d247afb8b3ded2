#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan::net {

// One IPv4 address of this machine and the interface that holds it.
struct InterfaceAddress {
    QString interface;
    QHostAddress address;
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Which of the machine's IPv4 addresses a caller wants. Each caller keeps its own choice: a
// beacon may go out on a link-local network where a browser address would be of no use.
struct InterfaceFilter {
    bool upOnly = false;              // leave out interfaces that are down
    bool noLoopbackInterface = false; // leave out every address of a loopback interface
    bool noLoopbackAddress = false;   // leave out 127.0.0.0/8 wherever it is
    bool noLinkLocal = false;         // leave out 169.254.0.0/16
};

// An interface as the system lists it, for `filtered`.
struct ListedInterface {
    QString name;
    bool up = false;
    bool loopback = false;
    QList<QHostAddress> addresses;
};

// The IPv4 addresses of `interfaces` that `filter` keeps, in the system's order.
QList<InterfaceAddress> filtered(const QList<ListedInterface>& interfaces, const InterfaceFilter& filter);

// The same over the machine's interfaces now.
QList<InterfaceAddress> localIpv4Addresses(const InterfaceFilter& filter);

// The interface of the default IPv4 route in the text of /proc/net/route: among routes to
// 0.0.0.0/0 that are up, the one of the lowest metric; none when there is no such route.
std::optional<QString> defaultRouteInterfaceIn(const QByteArray& routeTable);

// The same over the machine's routing table now (reads /proc/net/route: call it from a worker
// or where a short read of a kernel file is acceptable).
std::optional<QString> defaultRouteInterface();

} // namespace parvolan::net
