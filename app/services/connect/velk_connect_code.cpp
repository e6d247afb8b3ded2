/*
 * Turns a piece of text into one typed code: a peer invitation, a browser session, a share
 * address, an old receiver, or the reason it is none of these. parse() limits and trims the text,
 * QUrl judges scheme, host and port, and the values are read from the query and fragment as
 * written. readUri() picks a reader by scheme. A reader that returns nothing leaves the verdict to
 * the closing guess in parse(), while a broken code is final. logForm() describes a result without
 * its fingerprint, pairing code or key.
 */
#include "app/services/connect/velk_connect_code.h"

#include "app/core/http/percent_decoding.h"

#include "app/services/peer/common/peer_addresses.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace parvolan {

namespace {

using Pairs = QHash<QString, QString>;

VelkConnectCode unknown(UnknownReason reason) {
    return UnknownCode{reason};
}

// The verdict for text that has the shape of one of our links but whose contents do not hold.
VelkConnectCode broken() {
    return unknown(UnknownReason::brokenParvolan);
}

// The two ranges are the C0 controls and, from 0x7F, DEL with the C1 controls.
bool isControl(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Characters that reorder or hide text: a name holding one could pose as another device.
bool isHiddenFormatting(char32_t c) {
    // In order: zero-width characters and direction marks, embeddings and overrides, isolates, and
    // the byte order mark.
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

// Looking at UTF-16 units is enough: the control characters all lie below 0xA0, and surrogates
// never fall in that range.
bool hasControlCodePoint(const QString& text) {
    for (const QChar c : text)
        if (isControl(c.unicode()))
            return true;
    return false;
}

// A device name fit to show: trimmed, without control or hidden formatting characters, at most
// 80 code points.
std::optional<QString> usableName(const QString& value) {
    // Trimming comes first, so a line break at either end does not cost the device its name, while
    // one inside does.
    const QString name = value.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    // Counted in code points, so the cut at 80 cannot split a surrogate pair.
    const QList<uint> codePoints = name.toUcs4();
    for (const uint c : codePoints)
        if (isControl(c) || isHiddenFormatting(c))
            return std::nullopt;
    if (codePoints.size() <= 80)
        return name;
    // The cut can leave a blank at the end, hence the second trim: 79 letters, a blank and more
    // text give the 79 letters.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 80).trimmed();
}

// The pairs of a query or fragment as an application/x-www-form-urlencoded text, a later pair
// replacing an earlier one of the same name. Nothing when a part cannot be decoded.
std::optional<Pairs> pairsOf(const QString& text) {
    Pairs pairs;
    // Empty text is an empty set, not a failure; callers that need pairs check for that
    // themselves.
    if (text.isEmpty())
        return pairs;
    for (const QString& element : text.split(QLatin1Char('&'))) {
        const qsizetype equals = element.indexOf(QLatin1Char('='));
        // Skips the gap in "a=1&&b=2" and a nameless "=x" without refusing the rest.
        if (equals == 0 || element.isEmpty())
            continue;
        // Decoding follows splitting, so an escaped "&" or "=" stays inside its value. An element
        // without "=" is a name with an empty value.
        const auto name =
            http::percentDecoded(equals < 0 ? element : element.left(equals), http::PlusSign::blank);
        const auto value =
            http::percentDecoded(equals < 0 ? QString() : element.mid(equals + 1), http::PlusSign::blank);
        if (!name || !value)
            return std::nullopt;
        pairs.insert(*name, *value);
    }
    return pairs;
}

// The path, query and fragment as written: the system's URL parser rewrites every "%" of a
// component once one of them is not a valid escape, which would change what they say.
struct WrittenParts {
    QString path;
    QString query;
    QString fragment;
};

WrittenParts writtenParts(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(?:[^:/?#]+:)?(?://[^/?#]*)?([^?#]*)(?:\\?([^#]*))?(?:#(.*))?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(text);
    return {match.captured(1), match.captured(2), match.captured(3)};
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A written path or query in its escaped form: characters a URI may not hold are escaped, a "%"
// without two hexadecimal digits becomes "%25", escaped letters and digits are written plainly.
QString escapedComponent(const QString& component, bool query) {
    static const QByteArray allowed = QByteArrayLiteral("!$&'()*+,;=:@/");
    // Working on UTF-8 bytes lets a character outside ASCII be escaped byte by byte: "é" becomes
    // "%C3%A9".
    const QByteArray raw = component.toUtf8();
    QString result;
    // The first "%" is literal and "%1" is filled with two digits, so byte 0x0A gives "%0A".
    const auto escape = [&result](unsigned char byte) { result += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper(); };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Both digits must exist and be hexadecimal, else the "%" falls to the last branch and is
        // escaped itself. "%41%2fx%" becomes "A%2Fx%25".
        if (c == '%' && i + 2 < raw.size() && http::hexDigitValue(raw[i + 1]) >= 0 &&
            http::hexDigitValue(raw[i + 2]) >= 0) {
            const char decoded = char(http::hexDigitValue(raw[i + 1]) * 16 + http::hexDigitValue(raw[i + 2]));
            // Characters with a meaning in a URI stay escaped, since a plain "/" would change the
            // path's structure.
            if (isUnreserved(decoded))
                result += QLatin1Char(decoded);
            else
                escape((unsigned char)decoded);
            i += 2;
        } else if (isUnreserved(c) || allowed.contains(c) || (query && c == '?')) {
            // A "?" may stand plainly in a query, but in a path it would start one.
            result += QLatin1Char(c);
        } else {
            escape((unsigned char)c);
        }
    }
    return result;
}

QString withoutTrailingSlash(QString path) {
    // Takes off one slash only: "/p/" becomes "/p", and "/" becomes empty, which appLink() treats
    // as no path.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

std::optional<std::pair<QString, int>> hostAndPort(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([0-9.]{7,15}):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch() || !inCodeRange(match.captured(1)))
        return std::nullopt;
    // Five digits reach 99999, which fits an int, so the port range can be checked after the
    // conversion.
    const int port = match.captured(2).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return std::make_pair(match.captured(1), port);
}

std::optional<QString> hexSecret(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // Lower case makes two spellings of the same 32 bytes one string.
    return text.toLower();
}

bool isSession(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{8,64}$"));
    return form.match(text).hasMatch();
}

// 32 bytes written as URL-safe Base64 (the standard alphabet's "+" and "/" also taken, the
// padding optional).
std::optional<QByteArray> keyOf(const QString& text) {
    // 32 bytes need 43 characters, or 44 with padding; the limit refuses long text before any work
    // on it.
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    QByteArray body;
    qsizetype padding = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '=') {
            ++padding;
            continue;
        }
        const bool letterOrDigit = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        // Once a "=" was seen nothing but "=" may follow, so padding stands only at the end.
        if (padding > 0 || !(letterOrDigit || u == '-' || u == '_' || u == '+' || u == '/'))
            return std::nullopt;
        // Brings both alphabets to the URL-safe one that the decoder below is told to expect.
        body.append(u == '+' ? '-' : u == '/' ? '_' : char(u));
    }
    // A remainder of 1 cannot occur in Base64. Padding may be missing, but if present it must fill
    // the last group: 43 characters with one "=" pass, with two they do not.
    if (body.size() % 4 == 1 || padding > 2 || (padding > 0 && (body.size() + padding) % 4 != 0))
        return std::nullopt;
    while (body.size() % 4 != 0)
        body.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        body, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The length decides last: 42 characters decode to 31 bytes and are refused, 43 give 32.
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    return decoded.decoded;
}

// A version other than "1": one this device cannot read yet, or nonsense.
VelkConnectCode versionProblem(const QString& version) {
    bool isNumber = false;
    // Text that is no number, or one too large for 64 bits, leaves isNumber false and counts as
    // broken, as do zero and negative numbers.
    const qlonglong number = version.toLongLong(&isNumber);
    return unknown(isNumber && number > 1 ? UnknownReason::newerVersion : UnknownReason::brokenParvolan);
}

// Pairs that could not be decoded and a missing name both give an empty string, which isSession(),
// hexSecret() and keyOf() refuse, so callers need no separate check.
QString value(const std::optional<Pairs>& pairs, const QString& name) {
    return pairs ? pairs->value(name) : QString();
}

VelkConnectCode universalInvitation(const std::optional<Pairs>& pairs) {
    if (!pairs || pairs->isEmpty())
        return broken();
    // A missing version means 1. It is checked before the fields, so a later version that names
    // them differently is reported as newer, not as broken.
    const QString version = pairs->value(QStringLiteral("v"), QStringLiteral("1"));
    if (version != QLatin1String("1"))
        return versionProblem(version);
    const auto address = hostAndPort(pairs->value(QStringLiteral("h")));
    const auto fp = hexSecret(pairs->value(QStringLiteral("fp")));
    const auto code = hexSecret(pairs->value(QStringLiteral("c")));
    if (!address || !fp || !code)
        return broken();
    // "w", the other device's web file server, is not needed to pair.
    const auto name = pairs->contains(QStringLiteral("n")) ? usableName(pairs->value(QStringLiteral("n"))) : std::nullopt;
    // A missing or unusable name does not spoil the invitation; it is left out.
    return PeerInviteCode{address->first, address->second, *fp, *code, name, true};
}

VelkConnectCode browserAppForm(const WrittenParts& parts) {
    const std::optional<Pairs> query = pairsOf(parts.query);
    if (!query || query->isEmpty())
        return broken();
    // The session is required in both versions, so a bad one is broken whatever version the link
    // states.
    const QString session = query->value(QStringLiteral("session"));
    if (!isSession(session))
        return broken();
    const QString version = query->value(QStringLiteral("v"), QStringLiteral("1"));
    if (version == QLatin1String("1"))
        return BrowserSessionCode{session, std::nullopt, 1};
    if (version != QLatin1String("2"))
        return versionProblem(version);
    // Version 2 must bring a key, and it is read from the fragment, which is not sent along in a
    // web request.
    const auto key = keyOf(value(pairsOf(parts.fragment), QStringLiteral("k")));
    if (!key)
        return broken();
    return BrowserSessionCode{session, key, 2};
}

// This form carries no version of its own: it needs a session and a key and always yields version
// 2.
VelkConnectCode browserSiteForm(const WrittenParts& parts) {
    const QString session = value(pairsOf(parts.query), QStringLiteral("s"));
    if (!isSession(session))
        return broken();
    const auto key = keyOf(value(pairsOf(parts.fragment), QStringLiteral("k")));
    if (!key)
        return broken();
    return BrowserSessionCode{session, key, 2};
}

VelkConnectCode appLink(const QUrl& url, const WrittenParts& parts) {
    if (url.host() != QLatin1String("connect"))
        return broken();
    // Compared in encoded form, so an escaped slash is not mistaken for a separator.
    const QString path = withoutTrailingSlash(url.path(QUrl::FullyEncoded));
    if (path.isEmpty())
        return browserAppForm(parts);
    if (path == QLatin1String("/p"))
        return universalInvitation(pairsOf(parts.fragment));
    if (path == QLatin1String("/b"))
        return browserSiteForm(parts);
    return broken();
}

// Returns nothing for pages of the site outside "/connect"; from there on a link that does not fit
// is broken.
std::optional<VelkConnectCode> siteLink(const QUrl& url, const WrittenParts& parts) {
    const QString path = withoutTrailingSlash(url.path(QUrl::FullyEncoded));
    if (!path.startsWith(QLatin1String("/connect")))
        return std::nullopt;
    // QUrl gives -1 when no port is written; 443 is the default for https.
    if (url.port() != -1 && url.port() != 443)
        return broken();
    if (path == QLatin1String("/connect/p"))
        return universalInvitation(pairsOf(parts.fragment));
    if (path == QLatin1String("/connect/b"))
        return browserSiteForm(parts);
    return broken();
}

VelkConnectCode legacyInvitation(const QUrl& url, const QString& host, const WrittenParts& parts) {
    // A missing port is -1 and so fails the lower bound too.
    if (!inCodeRange(host) || url.port() < 1 || url.port() > 65535)
        return broken();
    // The values of this form stand in the fragment, so a link that also has a query is refused.
    if (!url.query(QUrl::FullyEncoded).isEmpty())
        return broken();
    const std::optional<Pairs> pairs = pairsOf(parts.fragment);
    const auto fp = hexSecret(value(pairs, QStringLiteral("fp")));
    const auto code = hexSecret(value(pairs, QStringLiteral("code")));
    if (!fp || !code)
        return broken();
    return PeerInviteCode{host, url.port(), *fp, *code, std::nullopt, false};
}

std::optional<VelkConnectCode> localAddress(const QUrl& url, const QString& host, const WrittenParts& parts) {
    if (!inCodeRange(host) || url.port() == -1)
        return std::nullopt;
    // The address is put together anew from checked host, fixed port and escaped path and query. A
    // fragment is dropped, and an empty path becomes "/".
    if (url.port() == 9999) {
        const QString path = escapedComponent(parts.path, false);
        const QString query = escapedComponent(parts.query, true);
        return ShareAddressCode{QStringLiteral("http://") + host + QStringLiteral(":9999") +
                                (path.isEmpty() ? QStringLiteral("/") : path) +
                                (query.isEmpty() ? QString() : QLatin1Char('?') + query)};
    }
    // Only the host is kept here; path and query of the text are ignored.
    if (url.port() == 45679)
        return OldReceiverCode{QStringLiteral("http://") + host + QStringLiteral(":45679/")};
    return std::nullopt;
}

std::optional<VelkConnectCode> readUri(const QUrl& url, const QString& text, const QString& webHost) {
    // Text before an "@" can look like the host although the link leads elsewhere, so such links
    // get no reading at all.
    if (!url.userInfo().isEmpty())
        return std::nullopt;
    const WrittenParts parts = writtenParts(text);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("parvolan"))
        return appLink(url, parts);
    if (scheme == QLatin1String("https")) {
        // QUrl keeps hosts in lower case, so the configured one is lowered to match. An empty one
        // turns site links off. On a match siteLink() alone decides, and the "/velk-peer" form is
        // not tried.
        if (!webHost.isEmpty() && url.host() == webHost.toLower())
            return siteLink(url, parts);
        if (url.path(QUrl::FullyEncoded) == QLatin1String("/velk-peer"))
            return legacyInvitation(url, writtenUriHost(text), parts);
        return std::nullopt;
    }
    if (scheme == QLatin1String("http"))
        return localAddress(url, writtenUriHost(text), parts);
    return std::nullopt;
}

QString shortHash(const QString& secret) {
    // Eight hexadecimal digits let log lines of one session be matched without writing the session
    // itself.
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

QString toString(UnknownReason reason) {
    switch (reason) {
    case UnknownReason::empty:
        return QStringLiteral("empty");
    case UnknownReason::tooLong:
        return QStringLiteral("tooLong");
    case UnknownReason::notParvolan:
        return QStringLiteral("notParvolan");
    case UnknownReason::brokenParvolan:
        return QStringLiteral("brokenParvolan");
    case UnknownReason::newerVersion:
        return QStringLiteral("newerVersion");
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return QStringLiteral("notParvolan");
}

// Writes the form legacyInvitation() reads, also for a universal code. Name and form are not
// carried, so parsing the link gives an unnamed legacy invitation.
QString PeerInviteCode::link() const {
    return QStringLiteral("https://") + host + QLatin1Char(':') + QString::number(port) +
           QStringLiteral("/velk-peer#fp=") + fp + QStringLiteral("&code=") + code;
}

VelkConnectCode VelkConnectCode::parse(const QString& text, const QString& webHost) {
    // Measured before trimming, so surrounding blanks count, and overlong text is turned away
    // before any parsing.
    if (text.size() > kMaxLength)
        return unknown(UnknownReason::tooLong);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return unknown(UnknownReason::empty);
    // A line break or other control character inside never belongs to a link: such text is
    // refused whole rather than read in part.
    if (!hasControlCodePoint(trimmed)) {
        // Tolerant mode may repair the text it is given, which is why the untouched text goes
        // along to readUri().
        const QUrl url(trimmed, QUrl::TolerantMode);
        if (url.isValid()) {
            if (auto code = readUri(url, trimmed, webHost))
                return *code;
        }
    }
    // Reached by text no reader claimed. Traces of our links make it broken rather than foreign:
    // "parvolan:" with a line break inside is broken, an ordinary web address is not ours.
    const QString lower = trimmed.toLower();
    const bool looksOurs = lower.startsWith(QLatin1String("parvolan:")) ||
                           (!webHost.isEmpty() && lower.contains(webHost.toLower() + QStringLiteral("/connect"))) ||
                           lower.contains(QLatin1String("/velk-peer"));
    return unknown(looksOurs ? UnknownReason::brokenParvolan : UnknownReason::notParvolan);
}

QString VelkConnectCode::logForm() const {
    // One overload for each kind; std::visit does not compile if a kind has none.
    struct Printer {
        QString operator()(const PeerInviteCode& c) const {
            // Fingerprint and pairing code are left out. Name and form are filled in by one arg()
            // call, so a "%4" inside a name is not taken for a placeholder.
            return QStringLiteral("PeerInviteCode(%1:%2, %3, %4)")
                .arg(c.host)
                .arg(c.port)
                .arg(c.name.value_or(QStringLiteral("unnamed")),
                     c.universal ? QStringLiteral("universal") : QStringLiteral("legacy"));
        }
        QString operator()(const BrowserSessionCode& c) const {
            return QStringLiteral("BrowserSessionCode(session #%1, version %2%3)")
                .arg(shortHash(c.session))
                .arg(c.version)
                .arg(c.key ? QStringLiteral(", key") : QString());
        }
        QString operator()(const ShareAddressCode& c) const {
            // The query is cut off and marked with "?…", so what it says does not reach the log.
            const qsizetype question = c.uri.indexOf(QLatin1Char('?'));
            return QStringLiteral("ShareAddressCode(%1)").arg(question < 0 ? c.uri : c.uri.left(question) + QStringLiteral("?…"));
        }
        QString operator()(const OldReceiverCode& c) const {
            return QStringLiteral("OldReceiverCode(%1)").arg(QUrl(c.uri).host());
        }
        QString operator()(const UnknownCode& c) const {
            return QStringLiteral("UnknownCode(%1)").arg(toString(c.reason));
        }
    };
    return std::visit(Printer{}, m_kind);
}

} // namespace parvolan
