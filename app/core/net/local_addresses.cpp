/*
 * Sorts IP addresses into scopes by numeric range, and network interfaces into kinds by name and
 * address. An address that reads as IPv4 is tested as a 32-bit number against fixed networks;
 * other IPv6 addresses are judged by their leading bytes. Interface names are lowercased and run
 * through ordered tests where the first match wins, so moving a test can change results. Nothing
 * is kept between calls but the compiled name patterns.
 */
#include "app/core/net/local_addresses.h"

#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace parvolan::net {

namespace {

std::optional<quint32> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

bool inIpv4Network(quint32 address, quint32 network, int bits) {
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (address & mask) == network;
}

AddressScope ipv4Scope(quint32 v4) {
    if (inIpv4Network(v4, 0x7F000000, 8))
        return AddressScope::loopback;
    if (inIpv4Network(v4, 0xA9FE0000, 16))
        return AddressScope::linkLocal;
    if (inIpv4Network(v4, 0x0A000000, 8) || inIpv4Network(v4, 0xAC100000, 12) || inIpv4Network(v4, 0xC0A80000, 16))
        return AddressScope::privateRange;
    if (inIpv4Network(v4, 0x64400000, 10))
        return AddressScope::sharedRange;
    return AddressScope::elsewhere;
}

// The networks phones and computers give the devices on their hotspot (Android's tethering and
// Wi-Fi Direct, Windows' mobile hotspot): whatever the interface is called.
bool onHotspotNetwork(const QHostAddress& address) {
    const auto v4 = ipv4Of(address);
    if (!v4)
        return false;
    return inIpv4Network(*v4, 0xC0A82B00, 24) || inIpv4Network(*v4, 0xC0A83100, 24) ||
           inIpv4Network(*v4, 0xC0A88900, 24) || inIpv4Network(*v4, 0x0A9B0000, 16);
}

bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&name](const char* prefix) { return name.startsWith(QLatin1String(prefix)); });
}

bool containsAny(const QString& name, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&name](const char* word) { return name.contains(QLatin1String(word)); });
}

} // namespace

AddressScope addressScope(const QHostAddress& address) {
    if (address.isNull())
        return AddressScope::elsewhere;
    if (const auto v4 = ipv4Of(address))
        return ipv4Scope(*v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return AddressScope::elsewhere;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    if (address.isLoopback())
        return AddressScope::loopback;
    // The mask keeps the top two bits of the second byte, so fe80 to febf match: 0xBF & 0xC0 is
    // 0x80, while 0xC0 stays 0xC0.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80)
        return AddressScope::linkLocal;
    if ((bytes[0] & 0xFE) == 0xFC)
        return AddressScope::privateRange;
    return AddressScope::elsewhere;
}

bool isLocalAddress(const QHostAddress& address) {
    return addressScope(address) != AddressScope::elsewhere;
}

InterfaceKind interfaceKind(const QString& name, const QString& address) {
    static const QRegularExpression virtualLink(
        QStringLiteral("^(docker|br-|virbr|veth|lxc|lxd|vmnet|vboxnet|podman|cni|flannel)"));
    // The ^ binds only to its own group: "rmnet" matches anywhere in the name, "pdp" only at the
    // start.
    static const QRegularExpression mobile(QStringLiteral("rmnet|ccmni|clat|wwan|mobile|cellular|^(v4-|pdp|seth|sipa)"));
    static const QRegularExpression tunnel(QStringLiteral("tun|tailscale|^(ppp|ipsec|wg|zt|tap)"));
    const QString n = name.toLower();
    // The bridges of containers first: "veth…" would pass for Ethernet and "br-…" for a bridge
    // another device joins.
    if (virtualLink.match(n).hasMatch())
        return InterfaceKind::virtualLink;
    if (mobile.match(n).hasMatch())
        return InterfaceKind::mobile;
    if (tunnel.match(n).hasMatch())
        return InterfaceKind::tunnel;
    // A Wi-Fi Direct group is a network of its own, though its name holds "wlan".
    if (n.startsWith(QLatin1String("p2p")))
        return InterfaceKind::other;
    if (startsWithAny(n, {"ap", "swlan", "bridge", "rndis", "usb", "ncm"}) ||
        containsAny(n, {"softap", "ap0", "ap_br"}) || onHotspotNetwork(QHostAddress(address)))
        return InterfaceKind::hotspot;
    if (containsAny(n, {"wlan", "wifi", "wi-fi"}) || n.startsWith(QLatin1String("wl")))
        return InterfaceKind::wifi;
    if (n.startsWith(QLatin1String("en")) || n.contains(QLatin1String("eth")))
        return InterfaceKind::ethernet;
    return InterfaceKind::other;
}

} // namespace parvolan::net
