#pragma once

// Which of this device's addresses another device can reach, and the link this device shows
// as its own code. Pure functions over plain values, so every rule is testable without a
// network; only `interfaceCandidates` asks the system.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// One IPv4 address of one network interface, as listed.
struct AddressCandidate {
    QString interfaceName;
    QString address; // dotted text
};

// The sentence shown when this device has no address another device can use.
inline const QString kNoLocalNetwork = QStringLiteral("Connect both devices to Wi-Fi or a hotspot");
// The sentence for a web address that is not "<IPv4 address>:<port>".
inline const QString kBadWebAddress = QStringLiteral("Use an IPv4 address and port");

// An address exactly as written: dotted-quad IPv4 (four decimal parts, no leading zeros, none
// of the short or hexadecimal forms the system parser also takes) or IPv6 text.
std::optional<QHostAddress> strictIpAddress(const QString& text);

// The host of a URI reference exactly as written in its authority ("" when it has none): the
// system's URL parser rewrites "10.1" or "3232235796" into dotted form, which must not pass as
// a written address.
QString writtenUriHost(const QString& text);

// Whether the address is a private IPv4 address that a code may carry: dotted-quad without
// leading zeros, in 10/8, 127/8, 172.16/12 or 192.168/16.
bool inCodeRange(const QString& address);

// How likely another device shares the network of this interface: 0 (Wi-Fi) is best, then
// 1 (Ethernet), 2 (a hotspot or cable this device offers), 3 (anything else). Nothing for an
// address outside the code range, or for mobile data, tunnels and private networks over the
// internet.
std::optional<int> networkRank(const QString& interfaceName, const QString& address);

// The address of this device that another device should use, from the candidates in listing
// order; `near` is the other device's address when known. Throws FileSystemException
// kNoLocalNetwork when none will do.
QString bestAddress(const QList<AddressCandidate>& candidates, const std::optional<QString>& near);

// This system's IPv4 addresses, loopback and link-local left out, in listing order.
QList<AddressCandidate> interfaceCandidates();

// `bestAddress` over `interfaceCandidates`.
QString localAddress(const std::optional<QString>& near = std::nullopt);

// "<IPv4 address>:<port>" of the text ("http://" assumed when it names no scheme), or nothing
// when it is not such an address with a port of 1 to 65535.
std::optional<QString> webAddress(const QString& text);
// The same, throwing std::invalid_argument kBadWebAddress instead of giving nothing.
QString requireWebAddress(const QString& text);

// This device's code link: "https://<webHost>/connect/p#v=1&h=<address>:<port>&fp=<fingerprint>
// &c=<code>&n=<name>" and "&w=<webAddress>" when given. The name is cut to 40 code points and
// percent-encoded as a URI component.
QString codeLink(const QString& webHost, const QString& address, int port, const QString& fingerprint,
                 const QString& code, const QString& name, const std::optional<QString>& webAddress = std::nullopt);

} // namespace parvolan
