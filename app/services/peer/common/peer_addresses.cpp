/*
 * Reads addresses strictly, ranks this device's own by how likely another device is to reach them,
 * and builds the link that carries one. IPv4 text is held to `dottedQuad`, through
 * `strictIpAddress` or `inCodeRange`, before it is accepted or ranked. `localAddress` feeds the
 * system's list to `bestAddress`, which sorts by `networkRank` and lets a known peer address
 * override that order. The functions share no changing state.
 */
#include "app/services/peer/common/peer_addresses.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/net/local_addresses.h"
#include "app/core/net/local_interfaces.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace parvolan {

namespace {

// The four parts of a dotted-quad address, or nothing: each 1 to 3 digits, "0" or without a
// leading zero, at most 255.
std::optional<std::array<int, 4>> dottedQuad(const QString& text) {
    // Empty parts are kept by the split, so "10..0.1" has four parts and fails on the empty one
    // below, while "10.1" fails on the count.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> numbers{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // The length limit also keeps `toInt` far from overflow. "0" passes, "010" does not, since
        // some parsers read a leading zero as octal.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return std::nullopt;
        // Compared with the ASCII digits, because `QChar::isDigit` would also let digits of other
        // scripts through.
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        numbers[i] = part.toInt();
        if (numbers[i] > 255)
            return std::nullopt;
    }
    return numbers;
}

// Worse than the ranks `networkRank` gives (0 to 3), so such addresses sort last.
constexpr int kNoRank = 9;

// The first `limit` code points of the text.
QString firstCodePoints(const QString& text, int limit) {
    qsizetype end = 0;
    // A surrogate pair advances by two units but counts once, so the cut never splits it: "a", an
    // emoji and "b" with a limit of 2 end at 1, then 3. A lone surrogate counts as one.
    for (int taken = 0; taken < limit && end < text.size(); ++taken)
        end += (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

} // namespace

std::optional<QHostAddress> strictIpAddress(const QString& text) {
    // Only text without a colon must be a dotted quad; text with one is left to Qt's parser as
    // IPv6.
    if (!text.contains(QLatin1Char(':')) && !dottedQuad(text))
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

QString writtenUriHost(const QString& text) {
    // The authority of a URI reference: after "<scheme>://" or "//", up to the path, query or
    // fragment.
    static const QRegularExpression authorityForm(QStringLiteral("^(?:[^:/?#]+:)?//([^/?#]*)"));
    const QRegularExpressionMatch match = authorityForm.match(text);
    if (!match.hasMatch())
        return {};
    QString authority = match.captured(1);
    // Drops any user info. Without an "@" the index is -1, so the cut starts at 0 and keeps
    // everything.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    // An IPv6 host has colons of its own, so it ends at its bracket, and the brackets stay in the
    // result.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? authority : authority.left(close + 1);
    }
    // Without a port `indexOf` gives -1, and `left(-1)` returns the whole text.
    return authority.left(authority.indexOf(QLatin1Char(':')));
}

bool inCodeRange(const QString& address) {
    const auto parts = dottedQuad(address);
    if (!parts)
        return false;
    const auto [first, second, third, fourth] = *parts;
    Q_UNUSED(third)
    Q_UNUSED(fourth)
    return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

std::optional<int> networkRank(const QString& interfaceName, const QString& address) {
    // Checked before the kind of interface, so an address outside the private ranges gets no rank
    // even on Wi-Fi.
    if (!inCodeRange(address))
        return std::nullopt;
    switch (net::interfaceKind(interfaceName, address)) {
    case net::InterfaceKind::wifi:
        return 0;
    case net::InterfaceKind::ethernet:
        return 1;
    case net::InterfaceKind::hotspot:
        return 2;
    case net::InterfaceKind::mobile:
    case net::InterfaceKind::tunnel:
        // Another device on the same Wi-Fi never reaches this device there.
        return std::nullopt;
    case net::InterfaceKind::virtualLink:
    case net::InterfaceKind::other:
        break;
    }
    return 3;
}

QString bestAddress(const QList<AddressCandidate>& candidates, const std::optional<QString>& near) {
    struct Ranked {
        const AddressCandidate* candidate;
        int rank;
    };
    std::vector<Ranked> usable;
    for (const AddressCandidate& candidate : candidates) {
        const net::AddressScope scope = net::addressScope(QHostAddress(candidate.address));
        if (scope == net::AddressScope::loopback || scope == net::AddressScope::linkLocal)
            continue;
        // An address without a rank is kept at 9 rather than dropped: it can still win below when
        // `near` is known.
        usable.push_back({&candidate, networkRank(candidate.interfaceName, candidate.address).value_or(kNoRank)});
    }
    if (usable.empty())
        throw FileSystemException(kNoLocalNetwork);
    // The other device is on the cable's loopback road: it reaches this device where it is.
    if (near) {
        // Reached only with at least one usable candidate; a loopback `near` does not help a
        // device that has none.
        const auto nearAddress = strictIpAddress(*near);
        if (nearAddress && nearAddress->isLoopback())
            return *near;
    }
    // Stable, so addresses of equal rank stay in listing order and the first listed wins.
    std::stable_sort(usable.begin(), usable.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    if (near) {
        // Same /24 as the other device: that network is the one both are on, whatever its kind.
        const QString prefix = near->split(QLatin1Char('.')).mid(0, 3).join(QLatin1Char('.')) + QLatin1Char('.');
        for (const Ranked& ranked : usable)
            if (ranked.candidate->address.startsWith(prefix))
                return ranked.candidate->address;
    }
    const Ranked& best = usable.front();
    // With `near` known, even an unranked address is worth offering; without it, only a ranked one
    // will do.
    if (best.rank < kNoRank || near)
        return best.candidate->address;
    throw FileSystemException(kNoLocalNetwork);
}

QList<AddressCandidate> interfaceCandidates() {
    QList<AddressCandidate> candidates;
    const net::InterfaceFilter usable{.noLoopbackAddress = true, .noLinkLocal = true};
    for (const net::InterfaceAddress& local : net::localIpv4Addresses(usable))
        candidates.append({local.interface, local.address.toString()});
    return candidates;
}

QString localAddress(const std::optional<QString>& near) {
    return bestAddress(interfaceCandidates(), near);
}

std::optional<QString> webAddress(const QString& text) {
    QString written = text.trimmed();
    if (!written.contains(QLatin1String("://")))
        written.prepend(QLatin1String("http://"));
    const QUrl url(written, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString host = writtenUriHost(written);
    const auto address = strictIpAddress(host);
    if (!address || address->protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const int port = url.port();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return host + QLatin1Char(':') + QString::number(port);
}

QString requireWebAddress(const QString& text) {
    const std::optional<QString> address = webAddress(text);
    if (!address)
        throw std::invalid_argument(kBadWebAddress.toStdString());
    return *address;
}

QString codeLink(const QString& webHost, const QString& address, int port, const QString& fingerprint,
                 const QString& code, const QString& name, const std::optional<QString>& webAddress) {
    // As a URI component: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped.
    const QByteArray encodedName = QUrl::toPercentEncoding(firstCodePoints(name, 40), QByteArrayLiteral("!*'()"));
    // The values follow "#", in the fragment, which a browser does not send to the web host. Only
    // the name is escaped; the other parts go in as given, so callers must pass them free of "&"
    // and other separators.
    QString link = QStringLiteral("https://") + webHost + QStringLiteral("/connect/p#v=1&h=") + address +
                   QLatin1Char(':') + QString::number(port) + QStringLiteral("&fp=") + fingerprint +
                   QStringLiteral("&c=") + code + QStringLiteral("&n=") + QString::fromLatin1(encodedName);
    if (webAddress)
        link += QStringLiteral("&w=") + *webAddress;
    return link;
}

} // namespace parvolan
