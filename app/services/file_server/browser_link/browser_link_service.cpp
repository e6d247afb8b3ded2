/*
 * Tells a website session at which local address this computer shares its files, so that a browser
 * can connect to it. linkWithHost drives the whole exchange: it checks the request, starts
 * sharing, reduces the returned URL to a private IPv4 address and port, and posts that to the
 * session. With a code the answer is signed with an HMAC, and a status of 400 makes it fall back
 * to the older unsigned form. The static helpers build and check the parts, and a refusal ends in
 * a BrowserLinkFailed with a text for the user.
 */
#include "app/services/file_server/browser_link/browser_link_service.h"

#include "app/core/http/bounded_fetch.h"
#include "app/core/log/logging_service.h"
#include "app/core/net/local_addresses.h"
#include "app/core/store/ordered_json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <memory>

namespace parvolan {

namespace {

const QString kBrowserLinkTag = QStringLiteral("BrowserLink");
// The website's answers are a few bytes; more is not an answer.
constexpr qint64 kAnswerLimit = 64 * 1024;
// Counted in Unicode code points, not in QString's UTF-16 units.
constexpr qsizetype kLabelLimit = 64;

// One POST of a JSON body to the website, and only there (no redirect is followed: the answer is
// the one asked); nothing when it could not be reached, the time ran out or the answer was too
// large. TLS is verified as Qt does by default.
Task<std::optional<http::FetchAnswer>> postJson(QNetworkAccessManager* client, QUrl website, QUrl url, QByteArray body,
                                                std::chrono::milliseconds timeout) {
    // The URLs and the body are taken by value because they must live in the coroutine across the
    // wait. The client is only borrowed and has to outlive the task.
    http::FetchRequest request{.url = std::move(url),
                               .method = QByteArrayLiteral("POST"),
                               .headers = {{QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")}},
                               .body = std::move(body)};
    http::FetchLimits limits;
    limits.head = timeout;
    limits.body = timeout;
    limits.bodyBytes = kAnswerLimit;
    // Scheme, host and port must all match. QUrl reports -1 for a port that is not written out, so
    // a URL with an explicit 443 does not match one without it.
    limits.allowed = [website = std::move(website)](const QUrl& to) {
        return to.scheme() == website.scheme() && to.host() == website.host() && to.port() == website.port();
    };
    try {
        http::FetchAnswer answer = co_await http::fetchBounded(client, std::move(request), std::move(limits));
        // An HTTP error is still an answer and goes back to the caller, who reads the status; only
        // status 0 counts as none.
        if (answer.status != 0)
            co_return answer;
    } catch (const http::FetchFailed& failure) {
        LoggingService::warning(QStringLiteral("The website's answer was not taken: %1").arg(QString::fromUtf8(failure.what())),
                                kBrowserLinkTag);
    }
    co_return std::nullopt;
}

// Needs both a 200 and a JSON object whose "success" is the boolean true; the string "true" or the
// number 1 is not enough. A body that does not parse gives a document that is no object, and so
// false.
bool accepted(const http::FetchAnswer& answer) {
    if (answer.status != 200)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    return document.isObject() && document.object().value(QStringLiteral("success")) == QJsonValue(true);
}

BrowserLinkFailed failed(BrowserLinkFailure failure, const QString& websiteHost) {
    return {BrowserLinkService::failureText(failure, websiteHost), failure};
}

// Also reached with a 200 whose body was not accepted, which falls to the default like other
// unlisted codes.
BrowserLinkFailed failedFor(int status, const QString& websiteHost) {
    LoggingService::warning(QStringLiteral("Browser link refused: HTTP %1").arg(status), kBrowserLinkTag);
    switch (status) {
    case 404:
        return failed(BrowserLinkFailure::expired, websiteHost);
    case 409:
        return failed(BrowserLinkFailure::full, websiteHost);
    case 429:
        return failed(BrowserLinkFailure::rateLimited, websiteHost);
    default:
        return failed(BrowserLinkFailure::server, websiteHost);
    }
}

// The result is 64 lowercase hex digits. Qt's hash takes the message first and the key second;
// swapping them would still compile and give a different code.
QString hmacHex(const QByteArray& key, const QString& text) {
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), key, QCryptographicHash::Sha256).toHex());
}

} // namespace

BrowserLinkService::BrowserLinkService(QUrl website, std::chrono::milliseconds timeout)
    : m_website(std::move(website))
    , m_timeout(timeout) {}

QString BrowserLinkService::failureText(BrowserLinkFailure failure, const QString& websiteHost) {
    switch (failure) {
    case BrowserLinkFailure::invalidCode:
        return QStringLiteral("This code is not a Parvolan browser code. Refresh the page on the computer and scan again.");
    case BrowserLinkFailure::storagePermission:
        return QStringLiteral("Allow file access first, so the browser can see your files.");
    case BrowserLinkFailure::sharingOff:
        return QStringLiteral("Could not start sharing. Check Wi-Fi, then try again.");
    case BrowserLinkFailure::notOnLocalNetwork:
        return QStringLiteral("This computer is not on a local network a browser can reach. Join Wi-Fi.");
    case BrowserLinkFailure::expired:
        return QStringLiteral("This code has expired. Refresh the page on the computer and scan again.");
    case BrowserLinkFailure::full:
        return QStringLiteral("This code was already answered. Refresh the page on the computer and scan again.");
    case BrowserLinkFailure::rateLimited:
        return QStringLiteral("Too many tries. Wait a minute, then scan again.");
    case BrowserLinkFailure::offline:
        return QStringLiteral("Could not reach %1. Check this computer's internet and try again.").arg(websiteHost);
    // Leaves the switch for the general text below, which also serves a value outside the
    // enumeration.
    case BrowserLinkFailure::server:
        break;
    }
    return QStringLiteral("The Parvolan website had a problem. Try again in a moment.");
}

bool BrowserLinkService::isValidSessionId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{8,64}$"));
    return pattern.match(text).hasMatch();
}

bool BrowserLinkService::isPrivateAddress(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3}):(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    quint32 number = 0;
    for (int i = 0; i < 4; ++i) {
        const int part = match.captured(i + 1).toInt();
        if (part > 255)
            return false;
        number = number << 8 | quint32(part);
    }
    const int port = match.captured(5).toInt();
    if (port < 1 || port > 65535)
        return false;
    // The IPv4 private ranges only (no loopback, link-local or shared range): the website hands
    // this address to a browser on another device.
    return net::addressScope(QHostAddress(number)) == net::AddressScope::privateRange;
}

std::optional<QString> BrowserLinkService::addressOf(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.port() < 0)
        return std::nullopt;
    return parsed.host() + u':' + QString::number(parsed.port());
}

std::optional<QString> BrowserLinkService::cleanLabel(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    QString cleaned;
    for (const QChar c : *text)
        if (c.unicode() > 0x1F && c.unicode() != 0x7F)
            cleaned += c;
    cleaned = cleaned.trimmed();
    // The size check keeps a lone quote from counting as both the opening and the closing one. The
    // second trim removes spaces that stood inside the quotes.
    if (cleaned.size() >= 2 && cleaned.startsWith(u'"') && cleaned.endsWith(u'"'))
        cleaned = cleaned.mid(1, cleaned.size() - 2).trimmed();
    // Tested after the quotes are gone, so the quoted form of this text is recognised too.
    if (cleaned.isEmpty() || cleaned == u"<unknown ssid>")
        return std::nullopt;
    // Cutting by code points keeps a surrogate pair whole: 65 emoji of two units each are cut to
    // 64, which is 128 units.
    const QList<uint> points = cleaned.toUcs4();
    if (points.size() > kLabelLimit)
        cleaned = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kLabelLimit);
    return cleaned;
}

QByteArray BrowserLinkService::buildPayload(const QString& address, const std::optional<QString>& deviceName,
                                            const std::optional<QString>& networkName) {
    // The bytes returned here are both signed and sent, so they must not be serialised a second
    // time in between: another spacing or field order would no longer match the MAC.
    OrderedJsonWriter payload;
    payload.add(QStringLiteral("v"), qint64(2));
    payload.add(QStringLiteral("ip"), QJsonValue(address));
    if (const std::optional<QString> name = cleanLabel(deviceName))
        payload.add(QStringLiteral("name"), QJsonValue(*name));
    if (const std::optional<QString> net = cleanLabel(networkName))
        payload.add(QStringLiteral("net"), QJsonValue(*net));
    return payload.text();
}

// The session id is part of the signed text, so the same payload gives a different MAC in another
// session.
QString BrowserLinkService::macFor(const QByteArray& code, const QString& sessionId, const QByteArray& payload) {
    return hmacHex(code, kConnectPrefix + sessionId + u'|' + QString::fromUtf8(payload));
}

// Depends on nothing but the code and the session id, so whoever holds both can compute the same
// ticket. linkWithHost hands it to preApprove.
QString BrowserLinkService::ticketFor(const QByteArray& code, const QString& sessionId) {
    return hmacHex(code, kTicketPrefix + sessionId);
}

Task<BrowserLinkResult> BrowserLinkService::linkWithHost(BrowserLinkSharing sharing, BrowserLinkRequest request,
                                                         std::function<void(QString)> progress) const {
    // The service is read again after the waits below, for its website and timeout, so it must
    // outlive the task. The arguments are taken by value and live in the coroutine.
    const QString websiteHost = m_website.host();
    const auto report = [&progress](const QString& step) {
        if (progress)
            progress(step);
    };
    // A missing code is allowed and leads to the unsigned answer; a code that is present but too
    // short is refused. This and the storage check come before sharing starts, so a refusal here
    // leaves nothing running.
    if (!isValidSessionId(request.sessionId) || (request.code && request.code->size() < kMinCodeBytes))
        co_return failed(BrowserLinkFailure::invalidCode, websiteHost);
    // Without a hasStorageAccess function, access counts as given.
    if (sharing.hasStorageAccess && !sharing.hasStorageAccess())
        co_return failed(BrowserLinkFailure::storagePermission, websiteHost);

    report(QStringLiteral("Starting sharing"));
    std::optional<QString> url;
    // A missing startSharing, an exception and an empty result all end the same way, as
    // sharingOff.
    try {
        if (sharing.startSharing)
            url = co_await sharing.startSharing();
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Sharing did not start for a browser link"), kBrowserLinkTag, e);
        url.reset();
    }
    if (!url)
        co_return failed(BrowserLinkFailure::sharingOff, websiteHost);
    // Called before the address is checked, so it has also run when the link then fails with
    // notOnLocalNetwork.
    if (sharing.keepSharingAlive)
        sharing.keepSharingAlive(*url);
    const std::optional<QString> address = addressOf(*url);
    if (!address || !isPrivateAddress(*address))
        co_return failed(BrowserLinkFailure::notOnLocalNetwork, websiteHost);

    report(QStringLiteral("Linking the browser"));
    // One client per link, gone with it; redirects are not followed: the answer is the one asked.
    const auto client = std::make_unique<QNetworkAccessManager>();
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Signed and unsigned answers go to this same URL; only their bodies differ.
    QUrl connect = m_website;
    connect.setPath(QStringLiteral("/api/session/%1/connect").arg(request.sessionId));
    // The name from the sharing side wins, then the one in the request; if both are empty the
    // payload carries no name.
    QString named = sharing.deviceName ? sharing.deviceName() : QString();
    if (named.isEmpty())
        named = request.deviceName;
    const std::optional<QString> deviceName = named.isEmpty() ? std::nullopt : std::optional<QString>(named);
    const auto unreachable = [&websiteHost] {
        LoggingService::warning(QStringLiteral("Browser link could not reach the website"), kBrowserLinkTag);
        return failed(BrowserLinkFailure::offline, websiteHost);
    };

    if (request.code) {
        try {
            // Done before the POST, so the ticket is in place before the website can pass the
            // address on. A failure here is only logged and the link goes on.
            if (sharing.preApprove)
                sharing.preApprove(ticketFor(*request.code, request.sessionId));
        } catch (const std::exception& e) {
            LoggingService::warning(QStringLiteral("Could not pre-approve the browser"), kBrowserLinkTag, e);
        }
        const QByteArray payload = buildPayload(*address, deviceName, request.networkName);
        OrderedJsonWriter body;
        body.add(QStringLiteral("payload"), QJsonValue(QString::fromUtf8(payload)));
        body.add(QStringLiteral("mac"), QJsonValue(macFor(*request.code, request.sessionId, payload)));
        const QByteArray signedBody = body.text();
        const std::optional<http::FetchAnswer> answer = co_await postJson(client.get(), m_website, connect, signedBody, m_timeout);
        // No answer at all ends the link here; the old form is not tried.
        if (!answer)
            co_return unreachable();
        if (accepted(*answer)) {
            LoggingService::info(QStringLiteral("Browser link answered (v2) with %1").arg(*url), kBrowserLinkTag);
            co_return BrowserLinkConnected{*url, true};
        }
        // Only a 400 goes on to the old form. A 404, for example, ends here as expired.
        if (answer->status != 400)
            co_return failedFor(answer->status, websiteHost);
        LoggingService::info(QStringLiteral("Website predates signed answers; sending the old one"), kBrowserLinkTag);
    }

    // The old form has no MAC and no device name, and it always carries both network fields. A
    // network name of "Home" gives wifiName Home and connectionType wifi; without a usable name
    // they are "Unknown Network" and "unknown".
    const std::optional<QString> network = cleanLabel(request.networkName);
    OrderedJsonWriter old;
    old.add(QStringLiteral("ip"), QJsonValue(*address));
    old.add(QStringLiteral("wifiName"), QJsonValue(network.value_or(QStringLiteral("Unknown Network"))));
    old.add(QStringLiteral("connectionType"), QJsonValue(network ? QStringLiteral("wifi") : QStringLiteral("unknown")));
    const QByteArray oldBody = old.text();
    const std::optional<http::FetchAnswer> answer = co_await postJson(client.get(), m_website, connect, oldBody, m_timeout);
    if (!answer)
        co_return unreachable();
    // There is no further form to try, so here a 400 is reported as a server problem.
    if (!accepted(*answer))
        co_return failedFor(answer->status, websiteHost);
    LoggingService::info(QStringLiteral("Browser link answered (v1) with %1").arg(*url), kBrowserLinkTag);
    // The flag tells the caller which form was accepted: true for the signed one, false for this
    // one.
    co_return BrowserLinkConnected{*url, false};
}

} // namespace parvolan
