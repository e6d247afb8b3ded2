#pragma once

#include <QHostAddress>
#include <QString>

namespace parvolan::net {

// Where an address leads, as far as its number tells. Every caller that asks "is this on a
// local network?" asks here and then states its own rule over the answer (a cast may fetch
// from a link-local address, a browser link only from a private range), so the ranges are
// written once.
enum class AddressScope {
    loopback,     // 127/8, ::1: this machine
    linkLocal,    // 169.254/16, fe80::/10: the link only (and cloud metadata services)
    privateRange, // 10/8, 172.16/12, 192.168/16, IPv6 unique-local fc00::/7
    sharedRange,  // 100.64/10: a carrier's or an overlay network's shared address space
    elsewhere,    // anything else, the null address included
};

// The scope of `address`. An IPv4 address written as IPv6 (::ffff:a.b.c.d) is judged as IPv4;
// a scope id ("fe80::1%eth0") changes nothing.
AddressScope addressScope(const QHostAddress& address);

// Whether `address` belongs to a local network: any scope but `elsewhere`.
bool isLocalAddress(const QHostAddress& address);

// What kind of link an interface is, from its name and address: how likely another device in
// the room shares it.
enum class InterfaceKind {
    wifi,
    ethernet,
    hotspot,     // a hotspot, a cable or a bridge this device offers or joins
    mobile,      // mobile data: never the network the others are on
    tunnel,      // a VPN or an overlay network over the internet
    virtualLink, // a container's or a virtual machine's bridge: reaches no other device
    other,
};

// The kind of the interface `name` that holds `address` (dotted text; an address that does not
// parse leaves the kind to the name).
InterfaceKind interfaceKind(const QString& name, const QString& address);

} // namespace parvolan::net
