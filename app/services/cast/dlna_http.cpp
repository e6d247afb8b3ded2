#include "app/services/cast/dlna_http.h"

#include "toolkit/completer.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace parvolan {

std::unique_ptr<QNetworkAccessManager> makeDlnaClient() {
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

Task<std::optional<DlnaAnswer>> dlnaFetch(QNetworkAccessManager* client, QUrl url, QByteArray method,
                                          QByteArray contentType, QByteArray soapAction, QByteArray body,
                                          Millis headLimit, Millis bodyLimit) {
    if (!client)
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!soapAction.isEmpty())
        request.setRawHeader("SOAPACTION", soapAction);
    // The client may be dropped (and its replies with it) while this waits.
    struct Held {
        QPointer<QNetworkReply> reply;
        ~Held() {
            if (!reply)
                return;
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            reply->deleteLater();
        }
    } held{client->sendCustomRequest(request, method, body)};
    QNetworkReply* raw = held.reply;
    // The reply keeps no more than this between two reads, and every read moves the bytes into
    // `taken`, which stops at the limit: a renderer that sends hundreds of megabytes costs us
    // the limit and no more.
    raw->setReadBufferSize(kDlnaReadChunk);
    auto taken = std::make_shared<QByteArray>();
    toolkit::Completer<bool> done;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [done]() mutable { done.complete(false); });
    limit.start(headLimit);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &limit, [raw, done, &limit, bodyLimit]() mutable {
        // A declared length over the limit is refused before a byte of it is read.
        bool known = false;
        const qint64 declared = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > kDlnaBodyLimit)
            done.complete(false);
        else
            limit.start(bodyLimit);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, done, taken]() mutable {
        const qint64 room = kDlnaBodyLimit + 1 - taken->size();
        taken->append(raw->read(std::min(room, raw->bytesAvailable())));
        if (taken->size() > kDlnaBodyLimit)
            done.complete(false);
    });
    QObject::connect(raw, &QNetworkReply::finished, raw, [done]() mutable { done.complete(true); });
    QObject::connect(raw, &QObject::destroyed, &limit, [done]() mutable { done.complete(false); }, Qt::QueuedConnection);
    const bool finished = co_await done;
    limit.stop();
    if (!finished || !held.reply)
        co_return std::nullopt;
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->bytesAvailable() > 0)
        taken->append(raw->read(kDlnaBodyLimit + 1 - taken->size()));
    if (status == 0 || taken->size() > kDlnaBodyLimit)
        co_return std::nullopt;
    co_return DlnaAnswer{status, std::move(*taken)};
}

namespace {
const QByteArray kSoapType = R"(text/xml; charset="utf-8")";
const Millis kSoapLimit{6'000};
} // namespace

Task<QMap<QString, QString>> dlnaAction(QNetworkAccessManager* client, QUrl control, QString serviceType,
                                        QString action, DlnaArguments arguments) {
    const QByteArray body = dlnaSoapBody(serviceType, action, arguments);
    const QByteArray soapAction = '"' + (serviceType + QLatin1Char('#') + action).toUtf8() + '"';
    const std::optional<DlnaAnswer> answer =
        co_await dlnaFetch(client, control, "POST", kSoapType, soapAction, body, kSoapLimit, kSoapLimit);
    if (!answer)
        throw CastFailed(QStringLiteral("The TV refused %1").arg(action));
    if (answer->status != 200)
        throw CastFailed(dlnaSoapRefusal(answer->body, action));
    co_return dlnaSoapResult(answer->body, action);
}

} // namespace parvolan
