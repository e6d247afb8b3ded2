// The client of one other device: how it is made from a link or a heard device, how its TLS
// trusts exactly one certificate, and the path of one request with its typed failures.

#include "app/services/peer/client/secure_peer_client.h"
#include "app/core/async/task.h"

#include "app/core/http/self_signed.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/peer/common/peer_features.h"
#include "app/core/store/web_host.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <chrono>

namespace parvolan {

std::function<void(const QString&)> SecurePeerClient::reachedHost;
std::function<Task<void>(std::exception_ptr, QString)> SecurePeerClient::explainFailure;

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

QSslConfiguration trustingNoAuthority() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // With no authority every certificate fails verification and reaches the pin decision.
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

std::optional<QString> errorMessageOf(const QByteArray& text) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    return error.isString() ? std::optional<QString>(error.toString()) : std::nullopt;
}

} // namespace

QUrl peerRoad(const QString& host, int port) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url;
}

bool isRoadFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PeerNetworkException& e) {
        return e.replayable();
    } catch (...) {
        return false;
    }
}

SecurePeerClient::SecurePeerClient(const QString& link, Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_askId(newId()) {
    readLink(link);
    pin();
}

SecurePeerClient::SecurePeerClient(Heard, const QString& host, const QString& fingerprint, int port, Options options)
    : m_options(std::move(options))
    , m_fingerprint(fingerprint)
    , m_nonce(peerSecret())
    , m_askId(newId()) {
    QHostAddress address;
    if (!isLowerHex(fingerprint, 64) || port < 1 || port > 65535 || !address.setAddress(host))
        throw PeerFormatException(kBadAddress);
    m_base = peerRoad(address.toString(), port);
    pin();
}

std::unique_ptr<SecurePeerClient> SecurePeerClient::nearby(const QString& host, const QString& fingerprint, int port,
                                                           Options options) {
    return std::unique_ptr<SecurePeerClient>(new SecurePeerClient(Heard{}, host, fingerprint, port, std::move(options)));
}

SecurePeerClient::~SecurePeerClient() = default;

qint64 SecurePeerClient::nowMs() const {
    if (m_options.nowMs)
        return m_options.nowMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SecurePeerClient::isMyCodeLink(const QUrl& link) {
    return link.scheme() == QLatin1String("https") && link.host() == parvolanWebHost() &&
           link.path() == QLatin1String("/connect/p") && link.port() == -1;
}

QString SecurePeerClient::peerFeaturesText() {
    return kPeerFeatures.join(QLatin1Char(','));
}

std::optional<QSet<QString>> SecurePeerClient::peerFeaturesFromHeader(const std::optional<QString>& header) {
    if (!header)
        return std::nullopt;
    return peerFeaturesOf(QJsonArray::fromStringList(header->split(QLatin1Char(','))));
}

QString SecurePeerClient::newId() {
    return peerSecret().left(32);
}

void SecurePeerClient::readLink(const QString& link) {
    const QUrl url(link.trimmed());
    if (!url.isValid())
        throw PeerFormatException(kBadLink);
    // The parameters travel in the fragment, so they never reach a web server's logs.
    const QUrlQuery params(url.fragment(QUrl::FullyEncoded));
    const auto param = [&](const char* key) { return params.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    const bool myCode = isMyCodeLink(url);
    m_fingerprint = param("fp");
    m_code = param(myCode ? "c" : "code");
    std::optional<std::pair<QString, int>> address;
    if (myCode) {
        const QString name = param("n").trimmed();
        if (!name.isEmpty() && name.size() <= 40 && !hasControlCharacter(name))
            m_linkName = name;
        address = linkAddress(param("h"));
    }
    const bool wellFormed = url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                            url.userInfo().isEmpty() && (!myCode || (param("v") == QLatin1String("1") && address)) &&
                            isLowerHex(m_fingerprint, 64) && isLowerHex(m_code, 64);
    if (!wellFormed)
        throw PeerFormatException(kBadLink);
    if (myCode) {
        m_base = peerRoad(address->first, address->second);
    } else {
        m_base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
        m_base.setPath(QStringLiteral("/"));
    }
}

void SecurePeerClient::pin() {
    const auto make = [this] {
        auto* manager = new QNetworkAccessManager(this);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // A peer is always reached directly: a proxy would see the session's token.
        manager->setProxy(QNetworkProxy::NoProxy);
        connect(manager, &QNetworkAccessManager::sslErrors, this, &SecurePeerClient::checkCertificate);
        return manager;
    };
    m_http = make();
    m_transfers = make();
}

bool SecurePeerClient::onOwnRoad(const QUrl& url) const {
    const QString host = url.host();
    const int port = url.port(443);
    for (const QUrl& road : roads()) {
        if (road.host() == host && road.port(443) == port)
            return true;
    }
    const bool laneHost = host == m_base.host() || (m_directRoad && host == m_directRoad->host());
    return laneHost && m_lanePorts.contains(port);
}

void SecurePeerClient::checkCertificate(QNetworkReply* reply, const QList<QSslError>& errors) {
    if (!onOwnRoad(reply->url()))
        return;
    const QSslCertificate presented = reply->sslConfiguration().peerCertificate();
    if (presented.isNull() || certificateFingerprint(presented.toDer()) != m_fingerprint)
        return;
    // Only the errors of this one certificate are set aside; any other keeps failing.
    reply->ignoreSslErrors(errors);
}

Task<std::unique_ptr<PeerReply>> SecurePeerClient::requestVia(QUrl road, QString path,
                                                                     PeerRequestOptions options) {
    if (m_closed)
        throw PeerAccessException(kEnded);
    QUrl url = road;
    url.setPath(path);
    url.setQuery(options.query);
    QNetworkRequest request(url);
    request.setSslConfiguration(trustingNoAuthority());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!m_token.isEmpty())
        request.setRawHeader("authorization", "Bearer " + m_token.toLatin1());
    if (options.op)
        request.setRawHeader("x-velk-op", options.op->toLatin1());
    if (!m_token.isEmpty())
        request.setRawHeader("x-velk-features", peerFeaturesText().toLatin1());
    for (const auto& [name, value] : std::as_const(options.headers))
        request.setRawHeader(name, value);
    if (options.relayFor)
        request.setRawHeader("x-velk-for", options.relayFor->toUtf8());

    QNetworkAccessManager* manager = options.transfer ? m_transfers : m_http;
    QNetworkReply* reply = nullptr;
    if (options.body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        reply = manager->post(request, QJsonDocument(*options.body).toJson(QJsonDocument::Compact));
    } else {
        reply = manager->get(request);
    }
    QPointer<SecurePeerClient> self(this);
    const QDeadlineTimer deadline(options.timeout);
    std::unique_ptr<PeerReply> answer = co_await reach(road, reply, deadline);
    if (!self)
        throw PeerAccessException(kEnded);
    readAnswerHeaders(*answer);
    std::unique_ptr<PeerReply> accepted = co_await acceptedOnly(std::move(answer), path, options.partial);
    co_return accepted;
}

Task<std::unique_ptr<PeerReply>> SecurePeerClient::reach(QUrl road, QNetworkReply* reply,
                                                                QDeadlineTimer deadline) {
    const QString host = road.host();
    std::exception_ptr failure;
    try {
        std::unique_ptr<PeerReply> answer = co_await openPeerReply(reply, deadline, m_options.connectLimit);
        if (reachedHost)
            reachedHost(host);
        co_return answer;
    } catch (const PeerNetworkException& e) {
        if (e.kind() != PeerNetworkException::Kind::socket || !explainFailure)
            throw;
        failure = std::current_exception();
    }
    co_await explainFailure(failure, host);
    std::rethrow_exception(failure);
}

void SecurePeerClient::readAnswerHeaders(const PeerReply& reply) {
    if (m_token.isEmpty())
        return;
    if (const auto access = reply.header("x-velk-access")) {
        const PeerPermission permission = *access == "edit" ? PeerPermission::edit : PeerPermission::read;
        if (permission != m_permission) {
            m_permission = permission;
            if (onAccessChanged)
                onAccessChanged();
        }
    }
    const auto header = reply.header("x-velk-features");
    const auto features = peerFeaturesFromHeader(header ? std::optional<QString>(QString::fromLatin1(*header))
                                                        : std::nullopt);
    if (features && *features != m_peerFeatures) {
        m_peerFeatures = *features;
        if (onFeaturesChanged)
            onFeaturesChanged();
    }
}

Task<std::unique_ptr<PeerReply>> SecurePeerClient::acceptedOnly(std::unique_ptr<PeerReply> reply,
                                                                      QString path, bool partial) {
    const int status = reply->status();
    if (status == 200 || (status == 206 && partial))
        co_return reply;
    QPointer<SecurePeerClient> self(this);
    const QByteArray text = co_await reply->readAll();
    const std::optional<QString> message = errorMessageOf(text);
    const bool revoked = path == QLatin1String("/viewer-events") || message == kRevoked;
    if (self && status == 403 && !m_token.isEmpty() && revoked) {
        close();
        throw PeerAccessException(kRevoked);
    }
    throw PeerRequestException(status, message.value_or(QStringLiteral("Connection failed")));
}

Task<QJsonObject> SecurePeerClient::json(QString path, std::optional<QJsonObject> body, QUrlQuery query,
                                                Milliseconds timeout) {
    if (m_closed)
        throw PeerAccessException(kEnded);
    PeerRequestOptions options;
    options.query = std::move(query);
    options.body = std::move(body);
    options.timeout = timeout;
    // Only a peer that keeps answers by operation id can take a repeated POST safely.
    if (options.body && m_peerFeatures.contains(QStringLiteral("roads")))
        options.op = newId();
    const bool replayable = !options.body || options.op;
    std::function<Task<QJsonObject>(QUrl)> call = [this, path, options](QUrl road) -> Task<QJsonObject> {
        std::unique_ptr<PeerReply> reply = co_await requestVia(road, path, options);
        const QByteArray text = co_await reply->readAll();
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw PeerFormatException(QStringLiteral("The other device sent an answer that is not JSON"));
        if (!document.isObject())
            throw std::runtime_error("The other device's answer is not a JSON object");
        co_return document.object();
    };
    QJsonObject answer = co_await onRoad<QJsonObject>(std::move(call), replayable);
    co_return answer;
}

Task<QJsonObject> SecurePeerClient::post(QString path, QJsonObject body, Milliseconds timeout) {
    // Arguments are built before the await: GCC 12 destroys temporaries of an awaited call twice.
    const std::optional<QJsonObject> payload = std::move(body);
    const QUrlQuery noQuery;
    QJsonObject answer = co_await json(path, payload, noQuery, timeout);
    co_return answer;
}

void SecurePeerClient::close() {
    if (m_closed)
        return;
    m_closed = true;
    emit closing();
}

} // namespace parvolan
