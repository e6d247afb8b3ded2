/*
 * Finds the IPv4 addresses of this computer that another device can send sound to.
 * machineInterfaces turns Qt's listing into plain names and address texts, and soundAddresses
 * filters such a list, first by interface name and then by address range.
 */
#include "app/services/sound_io/sound_addresses.h"

#include "app/core/net/local_addresses.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace parvolan {

namespace {

// Wired, wireless, bridge and direct-link names. Linux names Wi-Fi "wl…" (wlp2s0) and bridges
// "br…" (br0) besides the older "wlan"/"eth" forms; without them a laptop's Wi-Fi address would
// never be offered.
bool carriesSound(const QString& name) {
    // Matched as prefixes, so "wlp2s0" passes through "wl" and "eth0" through "eth", while a
    // tunnel named "tun0" matches none.
    static const QStringList prefixes{QStringLiteral("en"),    QStringLiteral("eth"),    QStringLiteral("wlan"),
                                      QStringLiteral("swlan"), QStringLiteral("ap"),     QStringLiteral("bridge"),
                                      QStringLiteral("p2p"),   QStringLiteral("wl"),     QStringLiteral("br")};
    for (const QString& prefix : prefixes)
        if (name.startsWith(prefix))
            return true;
    return false;
}

// Four dotted decimal parts on a private or link-local network.
bool isSoundAddress(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    // Counted before QHostAddress sees the text, so a shortened form such as "10.1" is turned away
    // here however that class would read it.
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const net::AddressScope scope = net::addressScope(address);
    return scope == net::AddressScope::privateRange || scope == net::AddressScope::linkLocal;
}

} // namespace

QStringList soundAddresses(const QList<InterfaceAddresses>& interfaces) {
    QStringList out;
    for (const InterfaceAddresses& interface : interfaces) {
        if (!carriesSound(interface.name))
            continue;
        for (const QString& address : interface.ipv4)
            if (isSoundAddress(address))
                out.append(address);
    }
    return out;
}

QList<InterfaceAddresses> machineInterfaces() {
    QList<InterfaceAddresses> out;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        InterfaceAddresses entry{interface.name(), {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries())
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entry.ipv4.append(address.ip().toString());
        // An interface without an IPv4 address is still listed, with an empty list, and then adds
        // nothing in soundAddresses.
        out.append(entry);
    }
    return out;
}

} // namespace parvolan
