/*
 * Turns pasted link text into the road, fingerprint and code of another device, or into nothing.
 * The link's own address decides which of two forms applies: a my-code link names the device's
 * address in its parameters, while an invite link is itself that address. Fields are filled first
 * and judged together, so a caller never gets a half-checked link.
 */
#include "app/services/peer/client/peer_link.h"

#include "app/services/peer/common/peer_pairing_codes.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrlQuery>

namespace parvolan {

namespace {

// "<IPv4 address>:<port>" of a my-code link, or nothing.
std::optional<std::pair<QString, int>> linkAddress(const QString& text) {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3}(?:\\.\\d{1,3}){3}):(\\d{1,5})")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(match.captured(1)) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const int port = match.captured(2).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return std::make_pair(address.toString(), port);
}

} // namespace

bool isMyCodeLink(const QUrl& link, const QString& webHost) {
    // An explicit ":443" also fails the port test; such a link is then read as an invite, which
    // needs "code" rather than "c".
    return link.scheme() == QLatin1String("https") && link.host() == webHost &&
           link.path() == QLatin1String("/connect/p") && link.port() == -1;
}

std::optional<PeerLink> readPeerLink(const QString& text, const QString& webHost) {
    const QUrl url(text.trimmed());
    if (!url.isValid())
        return std::nullopt;
    // The parameters travel in the fragment, so they never reach a web server's logs.
    const QUrlQuery params(url.fragment(QUrl::FullyEncoded));
    // Values are decoded only after the split, so "%26" in a name becomes "&" without starting a
    // new parameter.
    const auto param = [&](const char* key) { return params.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    const bool myCode = isMyCodeLink(url, webHost);
    PeerLink link;
    link.fingerprint = param("fp");
    link.code = param(myCode ? "c" : "code");
    std::optional<std::pair<QString, int>> address;
    if (myCode) {
        const QString name = param("n").trimmed();
        // An unusable name is dropped without refusing the link.
        if (!name.isEmpty() && name.size() <= 40 && !hasControlCharacter(name))
            link.name = name;
        address = linkAddress(param("h"));
    }
    // For a my-code link this also guarantees the `address` dereferenced below.
    const bool wellFormed = url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                            url.userInfo().isEmpty() && (!myCode || (param("v") == QLatin1String("1") && address)) &&
                            isLowerHex(link.fingerprint, 64) && isLowerHex(link.code, 64);
    if (!wellFormed)
        return std::nullopt;
    if (myCode) {
        link.base = peerRoad(address->first, address->second);
    } else {
        link.base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
        link.base.setPath(QStringLiteral("/"));
    }
    return link;
}

QUrl peerRoad(const QString& host, int port) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url;
}

} // namespace parvolan
