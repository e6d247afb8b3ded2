#include "app/services/cast/cast_addresses.h"

namespace parvolan {

namespace {

std::optional<quint32> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

bool inNetwork(quint32 address, quint32 network, int bits) {
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (address & mask) == network;
}

} // namespace

bool isLocalAddress(const QHostAddress& address) {
    if (address.isNull())
        return false;
    if (const auto v4 = ipv4Of(address)) {
        return inNetwork(*v4, 0x7F000000, 8) || inNetwork(*v4, 0xA9FE0000, 16) || inNetwork(*v4, 0x0A000000, 8) ||
               inNetwork(*v4, 0xAC100000, 12) || inNetwork(*v4, 0xC0A80000, 16) || inNetwork(*v4, 0x64400000, 10);
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (address.isLoopback() || address.isLinkLocal())
        return true;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    return (bytes[0] & 0xFE) == 0xFC;
}

std::optional<QHostAddress> addressToward(const std::optional<QHostAddress>& receiver,
                                          const QList<net::InterfaceAddress>& candidates) {
    QList<QHostAddress> usable;
    for (const net::InterfaceAddress& candidate : candidates) {
        if (!candidate.address.isLoopback() && isLocalAddress(candidate.address))
            usable.append(candidate.address);
    }
    if (usable.isEmpty())
        return std::nullopt;
    if (receiver) {
        if (const auto target = ipv4Of(*receiver)) {
            for (const QHostAddress& address : usable) {
                const auto own = ipv4Of(address);
                if (own && (*own >> 8) == (*target >> 8))
                    return address;
            }
        }
    }
    return usable.first();
}

std::optional<QUrl> castMediaAddressOf(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty())
        return std::nullopt;
    const QHostAddress host(url.host());
    if (host.isNull() || host.isLoopback() || !isLocalAddress(host))
        return std::nullopt;
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.first() != QLatin1String("m"))
        return std::nullopt;
    return url;
}

} // namespace parvolan
