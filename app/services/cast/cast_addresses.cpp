#include "app/services/cast/cast_addresses.h"

namespace parvolan {

namespace {

std::optional<quint32> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

} // namespace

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
