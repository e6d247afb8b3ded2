/*
 * Carries requests to renderers and brings back their answers. dlnaAction wraps an action in SOAP
 * and sends it through dlnaFetch, which reports a failed fetch as nothing; dlnaAction turns that,
 * or a status other than 200, into CastFailed. The client is borrowed from the caller throughout.
 */
#include "app/services/cast/dlna_http.h"

#include "app/core/http/bounded_fetch.h"
#include "app/core/log/logging_service.h"
#include "app/core/net/local_addresses.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkRequest>

#include <memory>

namespace parvolan {

std::unique_ptr<QNetworkAccessManager> makeDlnaClient() {
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

namespace {

// A renderer is a device on this network: its description and controls are plain HTTP at a
// local address, whatever a description or an answer names.
bool renderersAddress(const QUrl& url) {
    // QHostAddress reads only literal addresses and looks nothing up, so a host name such as
    // "tv.local" becomes a null address here.
    return url.scheme() == QLatin1String("http") && net::isLocalAddress(QHostAddress(url.host()));
}

} // namespace

// Arguments come by value so that the coroutine's own copies last across the wait; `client` is a
// bare pointer the caller owns.
Task<std::optional<DlnaAnswer>> dlnaFetch(QNetworkAccessManager* client, QUrl url, QByteArray method,
                                          QByteArray contentType, QByteArray soapAction, QByteArray body,
                                          Millis headLimit, Millis bodyLimit) {
    http::FetchRequest request{.url = std::move(url), .method = std::move(method), .headers = {}, .body = std::move(body)};
    // A plain GET passes empty values, which leave both headers out.
    if (!contentType.isEmpty())
        request.headers.append({QByteArrayLiteral("content-type"), contentType});
    if (!soapAction.isEmpty())
        request.headers.append({QByteArrayLiteral("SOAPACTION"), soapAction});
    http::FetchLimits limits;
    limits.head = headLimit;
    limits.body = bodyLimit;
    limits.bodyBytes = kDlnaBodyLimit;
    limits.held = kDlnaReadChunk;
    limits.allowed = renderersAddress;
    try {
        http::FetchAnswer answer = co_await http::fetchBounded(client, std::move(request), std::move(limits));
        // Status 0 is no HTTP status, so it counts as no answer.
        if (answer.status == 0)
            co_return std::nullopt;
        co_return DlnaAnswer{answer.status, std::move(answer.body)};
    } catch (const http::FetchFailed& failure) {
        LoggingService::info(QStringLiteral("A renderer's answer was not taken: %1").arg(QString::fromUtf8(failure.what())),
                             QStringLiteral("Cast"));
    }
    co_return std::nullopt;
}

namespace {
const QByteArray kSoapType = R"(text/xml; charset="utf-8")";
const Millis kSoapLimit{6'000};
} // namespace

Task<QMap<QString, QString>> dlnaAction(QNetworkAccessManager* client, QUrl control, QString serviceType,
                                        QString action, DlnaArguments arguments) {
    const QByteArray body = dlnaSoapBody(serviceType, action, arguments);
    // The quotes belong to the header value: "urn:schemas-upnp-org:service:AVTransport:1#Play".
    const QByteArray soapAction = '"' + (serviceType + QLatin1Char('#') + action).toUtf8() + '"';
    const std::optional<DlnaAnswer> answer =
        co_await dlnaFetch(client, control, "POST", kSoapType, soapAction, body, kSoapLimit, kSoapLimit);
    if (!answer)
        throw CastFailed(QStringLiteral("The TV refused %1").arg(action));
    // The body of an error status is kept because it may hold the renderer's own description.
    if (answer->status != 200)
        throw CastFailed(dlnaSoapRefusal(answer->body, action));
    // A 200 without the expected response element gives an empty map, not an exception.
    co_return dlnaSoapResult(answer->body, action);
}

} // namespace parvolan
