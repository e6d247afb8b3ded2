#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace parvolan {

// One network interface of this machine with its IPv4 addresses, in the system's order.
struct InterfaceAddresses {
    QString name;
    QStringList ipv4;
};

// The addresses another device may send this computer's sealed sound datagrams to: those of
// wired, wireless, bridge and direct-link interfaces (by name), and of those only the ones on a
// private or link-local network, the same networks the host agrees to send to. A tunnel's or a
// public address is left out, so a stream is never aimed across the internet. Interface order
// and the order within each interface are kept.
QStringList soundAddresses(const QList<InterfaceAddresses>& interfaces);

// This machine's interfaces as the system lists them now; empty when the listing fails.
QList<InterfaceAddresses> machineInterfaces();

} // namespace parvolan
