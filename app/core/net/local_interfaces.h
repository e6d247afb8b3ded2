#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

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

} // namespace parvolan::net
