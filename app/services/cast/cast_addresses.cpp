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
        if (!candidate.address.isLoopback() && net::isLocalAddress(candidate.address))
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

namespace {

// Link-local networks, and the fixed addresses where cloud hosts answer with their instance's
// secrets. They are "local" by the rule above, but no device of ours serves media there, and a
// player sent to them would fetch for whoever sent the address.
bool isLinkLocalOrMetadata(const QHostAddress& address) {
    if (net::addressScope(address) == net::AddressScope::linkLocal)
        return true;
    if (const auto v4 = ipv4Of(address))
        return *v4 == 0x646464C8 /* 100.100.100.200 */;
    return address == QHostAddress(QStringLiteral("fd00:ec2::254"));
}

// One piece of the path as a file name: not empty, no dot segment, nothing that would make a
// player or server read it as more than one piece, even once percent-decoded.
bool isPlainPiece(QStringView encoded) {
    const QString piece = QUrl::fromPercentEncoding(encoded.toUtf8());
    if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
        return false;
    for (const QChar c : piece) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

bool isToken(QStringView piece) {
    if (piece.isEmpty() || piece.size() > 128)
        return false;
    for (const QChar c : piece) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

} // namespace

std::optional<QUrl> castMediaAddressOf(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    const QHostAddress host(url.host());
    if (host.isNull() || !host.scopeId().isEmpty() || host.isLoopback() || !net::isLocalAddress(host) ||
        isLinkLocalOrMetadata(host))
        return std::nullopt;
    // Exactly "/m/<token>/<name>": the pieces are judged as sent, before any decoding a player
    // might do, so "%2e%2e" or "%2f" cannot turn into another path on the way.
    const QString path = url.path(QUrl::FullyEncoded);
    const QList<QStringView> pieces = QStringView(path).split(QLatin1Char('/'));
    if (pieces.size() != 4 || !pieces[0].isEmpty() || pieces[1] != QLatin1String("m") || !isToken(pieces[2]) ||
        !isPlainPiece(pieces[3]))
        return std::nullopt;
    return url;
}

} // namespace parvolan
