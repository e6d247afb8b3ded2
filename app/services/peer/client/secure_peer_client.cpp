// The client of one other device: how it is made from a link or a heard device, how its TLS
// trusts exactly one certificate, and the path of one request with its typed failures.

#include "app/services/peer/client/secure_peer_client.h"

#include "app/core/http/channel_reply.h"
#include "app/core/http/channel_upload.h"
#include "app/core/http/direct_reply.h"
#include "app/core/http/tls_policy.h"
#include "app/core/time/steady_clock.h"
#include "app/services/peer/client/remote_answers.h"
#include "app/services/peer/client/secure_peer_client_state.h"
#include "app/core/log/logging_service.h"
#include "app/core/async/task.h"

#include "app/core/http/self_signed.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/peer/common/peer_words.h"

#include <QFileDevice>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <chrono>

namespace parvolan {

namespace {

// As many lanes as a striped transfer runs on one road; more would share threads again.
constexpr int kLaneManagers = 4;

// Every request and pinnedTls() get their own copy, so changing one configuration leaves the
// others alone. It starts from the process default, and the steps below replace its authorities
// and tighten its TLS.
QSslConfiguration trustingNoAuthority() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // With no authority every certificate fails verification and reaches the pin decision.
    tls.setCaCertificates({});
    // The empty authority list works only together with this mode. Without verification a
    // certificate that nobody vouches for would raise no error, and checkCertificate() would never
    // be asked.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    http::restrictToStrongTls(tls);
    return tls;
}

// Gives a message only when the body is a JSON object with a string under "error".
// {"error":"busy"} gives "busy", while {"error":5}, a JSON array or an HTML page gives nothing,
// and acceptedOnly() then falls back to a general reason.
std::optional<QString> errorMessageOf(const QByteArray& text) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    return error.isString() ? std::optional<QString>(error.toString()) : std::nullopt;
}

} // namespace

// Rethrows the failure to sort it by type, so it must hold an exception: rethrowing a null pointer
// is undefined. A PeerNetworkException that is not replayable answers false too, just like a
// refusal by the device.
bool isRoadFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PeerNetworkException& e) {
        return e.replayable();
    } catch (...) {
        // Sorting a failure, not handling it: the caller passes it on whole.
        LoggingService::debug(QStringLiteral("Not a road failure: ") + LogError(std::current_exception()).text,
                              QStringLiteral("SecurePeerClient"));
        return false;
    }
}

SecurePeerClient::SecurePeerClient(const QString& link, Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<SecurePeerClientState>(std::move(options))) {
    m_state->askId = newId();
    // Throws PeerFormatException on a bad link, before pin() has built any network manager.
    m_state->readLink(link);
    m_state->pin();
    m_state->owner = this;
}

// Unlike the link constructor, this one has no code or link name to store, and it draws the nonce
// itself.
SecurePeerClient::SecurePeerClient(Heard, const QString& host, const QString& fingerprint, int port, Options options)
    : m_state(std::make_shared<SecurePeerClientState>(std::move(options))) {
    QHostAddress address;
    // setAddress() both checks and fills the address. It takes only a literal IP address, so a
    // host name is refused without any lookup. Ports 1 and 65535 pass, 0 and 65536 do not.
    if (!isLowerHex(fingerprint, 64) || port < 1 || port > 65535 || !address.setAddress(host))
        throw PeerFormatException(kBadAddress);
    m_state->fingerprint = fingerprint;
    m_state->nonce = peerSecret();
    m_state->askId = newId();
    m_state->base = peerRoad(address.toString(), port);
    m_state->pin();
    m_state->owner = this;
}

std::unique_ptr<SecurePeerClient> SecurePeerClient::nearby(const QString& host, const QString& fingerprint, int port,
                                                           Options options) {
    return std::unique_ptr<SecurePeerClient>(new SecurePeerClient(Heard{}, host, fingerprint, port, std::move(options)));
}

// Shares the state of an existing client instead of making one, so it neither pins nor becomes the
// owner. Token, permission, features and connections are the same for both.
SecurePeerClient::SecurePeerClient(Relayed, std::shared_ptr<SecurePeerClientState> state, QString relayFor)
    : m_state(std::move(state))
    , m_relayFor(std::move(relayFor)) {}

std::shared_ptr<SecurePeerClient> SecurePeerClient::relayedFor(const QString& relayFor) {
    std::shared_ptr<SecurePeerClient> relayed(new SecurePeerClient(Relayed{}, m_state, relayFor));
    // Transfers follow the roads of the client they run on.
    connect(this, &SecurePeerClient::roadChanges, relayed.get(), &SecurePeerClient::roadChanges);
    // The state emits closing() on its owner alone, which is the original client. Without this
    // forward a transfer running on a relayed client would not hear that the session ended.
    connect(this, &SecurePeerClient::closing, relayed.get(), &SecurePeerClient::closing);
    return relayed;
}

SecurePeerClient::~SecurePeerClient() {
    // Only the client that made the state may drop it. A relayed client that goes away would
    // otherwise cut off the original client and its other relayed ones.
    if (!m_relayFor)
        m_state->drop();
}

const QUrl& SecurePeerClient::base() const { return m_state->base; }
const QString& SecurePeerClient::fingerprint() const { return m_state->fingerprint; }
const QString& SecurePeerClient::code() const { return m_state->code; }
const QString& SecurePeerClient::nonce() const { return m_state->nonce; }
const QString& SecurePeerClient::askId() const { return m_state->askId; }
const std::optional<QString>& SecurePeerClient::linkName() const { return m_state->linkName; }
const QString& SecurePeerClient::token() const { return m_state->token; }
PeerPermission SecurePeerClient::permission() const { return m_state->permission; }
// The returned set belongs to the shared state and the next answer may replace its contents. Copy
// it if it has to stay the same across a wait.
const QSet<QString>& SecurePeerClient::peerFeatures() const { return m_state->peerFeatures; }
bool SecurePeerClient::closed() const { return m_state->closed; }

// The address of the transfer serves only as a key and is never followed. Each call replaces the
// earlier figure, so pass what is left, not what was moved. A finished transfer must report 0, or
// its last figure stays in the sums.
void SecurePeerClient::bytesLeftFor(const void* transfer, qint64 bytes, bool pull) {
    if (bytes <= 0) {
        m_state->bytesLeft.remove(transfer);
        m_state->pullBytesLeft.remove(transfer);
        return;
    }
    // A pull is entered in both tables. With a push of 300 bytes and a pull of 200, bytesLeft()
    // gives 500 and pullBytesLeft() gives 200.
    m_state->bytesLeft.insert(transfer, bytes);
    if (pull)
        m_state->pullBytesLeft.insert(transfer, bytes);
}

namespace {
qint64 sumOf(const QHash<const void*, qint64>& table) {
    qint64 sum = 0;
    for (const qint64 bytes : table)
        sum += bytes;
    return sum;
}
} // namespace

qint64 SecurePeerClient::bytesLeft() const { return sumOf(m_state->bytesLeft); }
qint64 SecurePeerClient::pullBytesLeft() const { return sumOf(m_state->pullBytesLeft); }

// The state holds one listener, not one per client: setting it on a relayed client replaces the
// one set on the original. An empty function turns it off.
void SecurePeerClient::setOnAccessChanged(std::function<void()> listener) {
    m_state->onAccessChanged = std::move(listener);
}

void SecurePeerClient::setOnFeaturesChanged(std::function<void()> listener) {
    m_state->onFeaturesChanged = std::move(listener);
}

// The coroutine takes its own share of the state, so this client may be destroyed while the call
// runs. The call then ends with a failure instead of reading freed memory.
Task<QJsonObject> SecurePeerClient::json(QString path, std::optional<QJsonObject> body, QUrlQuery query,
                                         Milliseconds timeout) {
    return SecurePeerClientState::json(m_state, std::move(path), std::move(body), std::move(query), timeout,
                                       m_relayFor);
}

Task<QJsonObject> SecurePeerClient::post(QString path, QJsonObject body, Milliseconds timeout) {
    return SecurePeerClientState::post(m_state, std::move(path), std::move(body), timeout, m_relayFor);
}

Task<std::unique_ptr<PeerReply>> SecurePeerClient::requestVia(QUrl road, QString path, PeerRequestOptions options) {
    // A relayFor given by the caller wins over the client's own, which only fills the gap.
    if (m_relayFor && !options.relayFor)
        options.relayFor = m_relayFor;
    return SecurePeerClientState::requestVia(m_state, std::move(road), std::move(path), std::move(options));
}

void SecurePeerClient::close() {
    m_state->close();
}

void SecurePeerClient::drop() {
    m_state->drop();
}

qint64 SecurePeerClientState::nowMs() const {
    if (options.nowMs)
        return options.nowMs();
    return steadyMilliseconds();
}

// No header gives no set at all, which readAnswerHeaders() takes as "unchanged". The text is split
// at commas without trimming, so "a, b" yields "a" and " b".
std::optional<QSet<QString>> SecurePeerClient::peerFeaturesFromHeader(const std::optional<QString>& header) {
    if (!header)
        return std::nullopt;
    return peerFeaturesOf(QJsonArray::fromStringList(header->split(QLatin1Char(','))));
}

QString SecurePeerClient::newId() {
    return peerSecret().left(32);
}

// The fields are filled only after the whole link was read, so a bad link leaves the state as it
// was.
void SecurePeerClientState::readLink(const QString& text) {
    std::optional<PeerLink> link = readPeerLink(text, options.webHost);
    if (!link)
        throw PeerFormatException(SecurePeerClient::kBadLink);
    base = std::move(link->base);
    fingerprint = std::move(link->fingerprint);
    code = std::move(link->code);
    linkName = std::move(link->name);
}

QSslConfiguration SecurePeerClientState::pinnedTls() {
    return trustingNoAuthority();
}

void SecurePeerClientState::pin() {
    const auto make = [this] {
        auto manager = std::make_unique<QNetworkAccessManager>();
        // A redirect is not followed. Its 3xx status reaches acceptedOnly(), which turns it into a
        // refusal.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // A peer is always reached directly: a proxy would see the session's token.
        manager->setProxy(QNetworkProxy::NoProxy);
        // The manager lives inside this state, so the state outlives the connection.
        QObject::connect(manager.get(), &QNetworkAccessManager::sslErrors, manager.get(),
                         [this](QNetworkReply* reply, const QList<QSslError>& errors) {
                             checkCertificate(reply, errors);
                         });
        return manager;
    };
    http = make();
    // A QNetworkAccessManager runs a limited number of requests to one host at a time and queues
    // the rest. With a manager of their own, transfers do not hold up the small calls on http.
    transfers = make();
    laneManagers.clear();
    laneConnections.clear();
    // Both lists are built to the same length, so one lane number picks a manager and its kept
    // connections alike.
    for (int lane = 0; lane < kLaneManagers; ++lane) {
        laneManagers.push_back(make());
        laneConnections.push_back(std::make_unique<http::DirectConnections>());
    }
}

// A missing port counts as 443 on both sides, so a road without a port matches a URL that spells
// out 443.
bool SecurePeerClientState::onOwnRoad(const QUrl& url) const {
    const QString host = url.host();
    const int port = url.port(443);
    for (const QUrl& road : roads()) {
        if (road.host() == host && road.port(443) == port)
            return true;
    }
    // Lane ports count only on the hosts of the base and direct roads. A port listed in lanePorts
    // is still foreign on any other road's host.
    const bool laneHost = host == base.host() || (directRoad && host == directRoad->host());
    return laneHost && lanePorts.contains(port);
}

// The address is checked as well as the certificate, and a missing certificate never matches. The
// fingerprint covers the whole certificate in DER form; its names and dates play no part here.
bool SecurePeerClientState::trusts(const QUrl& url, const QSslCertificate& presented) const {
    return onOwnRoad(url) && !presented.isNull() && certificateFingerprint(presented.toDer()) == fingerprint;
}

// Runs while sslErrors is being emitted, which is the moment Qt lets a reply ignore its errors.
// Returning without doing so is what refuses the connection.
void SecurePeerClientState::checkCertificate(QNetworkReply* reply, const QList<QSslError>& errors) {
    // Only the errors of this one certificate are set aside; any other keeps failing.
    if (trusts(reply->url(), reply->sslConfiguration().peerCertificate()))
        reply->ignoreSslErrors(errors);
}

// Makes one attempt on one road, with no retry of its own: json() gets its retries through
// onRoad(). The reply returned has status 200, or 206 when a partial answer was allowed.
Task<std::unique_ptr<PeerReply>> SecurePeerClientState::requestVia(Pointer state, QUrl road, QString path,
                                                                   PeerRequestOptions options) {
    // This also guards the managers used below: drop() sets closed and destroys them. There is no
    // wait between this check and their use, and none of them may be touched after the first
    // co_await.
    if (state->closed)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    QUrl url = road;
    // Path and query of the road are replaced, so it contributes just its scheme, host and port.
    // setPath() takes decoded text: a "%" in a file name is sent as "%25".
    url.setPath(path);
    url.setQuery(options.query);
    QNetworkRequest request(url);
    request.setSslConfiguration(trustingNoAuthority());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Without a token, or when the caller turns bearer off, neither the token nor this side's
    // feature words are sent.
    const bool session = !state->token.isEmpty() && options.bearer;
    if (session)
        request.setRawHeader("authorization", "Bearer " + state->token.toLatin1());
    if (options.op)
        request.setRawHeader("x-velk-op", options.op->toLatin1());
    if (session)
        request.setRawHeader("x-velk-features",
                             state->options.words ? state->options.words->text().toLatin1() : QByteArray());
    if (!options.verb.isEmpty())
        request.setAttribute(QNetworkRequest::CustomVerbAttribute, options.verb);
    // These come after the headers above and replace any of the same name. The relay header
    // follows them, so a caller's header cannot override relayFor.
    for (const auto& [name, value] : std::as_const(options.headers))
        request.setRawHeader(name, value);
    if (options.relayFor)
        request.setRawHeader("x-velk-for", options.relayFor->toUtf8());

    // A lane takes precedence over the transfer flag, and a negative lane means none. Lane numbers
    // wrap: with four managers, lane 5 uses the one at index 1.
    QNetworkAccessManager* manager = options.transfer ? state->transfers.get() : state->http.get();
    if (options.lane >= 0 && !state->laneManagers.empty())
        manager = state->laneManagers[size_t(options.lane) % state->laneManagers.size()].get();
    QNetworkReply* reply = nullptr;
    // The reply keeps this check, its manager owns the reply and the state owns the manager. A
    // shared pointer here would close that circle and keep the state alive for good. Once the
    // state is gone, no certificate is trusted.
    std::weak_ptr<SecurePeerClientState> weak = state;
    const auto trusted = [weak](const QUrl& url, const QSslCertificate& presented) {
        const Pointer held = weak.lock();
        return held && held->trusts(url, presented);
    };
    // The manager's own path is slow for large bodies either way; a direct reply streams an upload
    // straight into its socket and reads a long answer on a thread of its own. Parented to the
    // manager, so dropping the client ends it like the others.
    if (options.upload && http::ChannelUpload::carries(options.upload)) {
        // A file's body goes from the file through OpenSSL on a thread of its own.
        reply = new http::ChannelUpload(request, qobject_cast<QFileDevice*>(options.upload), options.uploadLength,
                                        trusted, manager);
    } else if (options.upload) {
        reply = new http::DirectReply(request, options.upload, options.uploadLength, trusted, manager);
    } else if (options.ownConnection && !options.body && options.verb.isEmpty()) {
        // Stays null for a read without a lane. Otherwise the pointer is borrowed from the state,
        // so the connections have to outlive the reply.
        http::DirectConnections* kept = nullptr;
        if (options.lane >= 0 && !state->laneConnections.empty())
            kept = state->laneConnections[size_t(options.lane) % state->laneConnections.size()].get();
        // A bulk read: its connection is OpenSSL's from the handshake, so the body is decrypted
        // straight into the file on the thread that reads it.
        reply = new http::ChannelReply(request, trusted, manager, kept);
    } else if (options.body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        reply = manager->post(request, QJsonDocument(*options.body).toJson(QJsonDocument::Compact));
    } else if (options.verb == "POST") {
        reply = manager->post(request, QByteArray());
    } else {
        reply = manager->get(request);
    }
    // Called before the first wait, so the caller has the reply in hand while the answer is still
    // pending.
    if (options.started)
        options.started(reply);
    const QDeadlineTimer deadline(options.timeout);
    std::unique_ptr<PeerReply> answer = co_await reach(state, road, reply, deadline);
    // Tests dropped and not closed: an answer already under way when close() was called is still
    // delivered, while drop() ends the call. It also keeps the listeners from being called after a
    // drop.
    if (state->dropped)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    // Read before the status is judged, so even a refused request updates permission and features.
    state->readAnswerHeaders(*answer);
    std::unique_ptr<PeerReply> accepted = co_await acceptedOnly(state, std::move(answer), path, options.partial);
    co_return accepted;
}

// Opens the reply and reports the host once an answer has come. Only socket failures go to
// explainFailure, and just when one is set; other failures pass through unchanged.
Task<std::unique_ptr<PeerReply>> SecurePeerClientState::reach(Pointer state, QUrl road, QNetworkReply* reply,
                                                              QDeadlineTimer deadline) {
    const QString host = road.host();
    std::exception_ptr failure;
    try {
        std::unique_ptr<PeerReply> answer = co_await openPeerReply(reply, deadline, state->options.connectLimit);
        if (state->options.reachedHost)
            state->options.reachedHost(host);
        co_return answer;
    } catch (const PeerNetworkException& e) {
        if (e.kind() != PeerNetworkException::Kind::socket || !state->options.explainFailure)
            throw;
        // A co_await is not allowed inside a catch block, so the failure is kept and explained
        // after it. If explainFailure throws, its exception replaces this one; if it returns, the
        // original goes on to the caller.
        failure = std::current_exception();
    }
    co_await state->options.explainFailure(failure, host);
    std::rethrow_exception(failure);
}

void SecurePeerClientState::readAnswerHeaders(const PeerReply& reply) {
    // Without a session there is no permission to keep up to date, so the headers are ignored.
    if (token.isEmpty())
        return;
    if (const auto access = reply.header("x-velk-access")) {
        // Anything but the exact word "edit" counts as read, so an unknown value never grants
        // more. A missing header changes nothing.
        const PeerPermission announced = *access == "edit" ? PeerPermission::edit : PeerPermission::read;
        if (announced != permission) {
            // Stored before the listener runs, so that permission() already gives the new value
            // there.
            permission = announced;
            if (onAccessChanged)
                onAccessChanged();
        }
    }
    const auto header = reply.header("x-velk-features");
    const auto features = SecurePeerClient::peerFeaturesFromHeader(
        header ? std::optional<QString>(QString::fromLatin1(*header)) : std::nullopt);
    if (features && *features != peerFeatures) {
        peerFeatures = *features;
        if (onFeaturesChanged)
            onFeaturesChanged();
    }
}

// Success is 200 alone, or 206 for a caller that asked for a part. Other statuses, 204 included,
// are read to the end for their message and thrown.
Task<std::unique_ptr<PeerReply>> SecurePeerClientState::acceptedOnly(Pointer state, std::unique_ptr<PeerReply> reply,
                                                                     QString path, bool partial) {
    const int status = reply->status();
    if (status == 200 || (status == 206 && partial))
        co_return reply;
    const QByteArray text = co_await reply->readAll();
    const std::optional<QString> message = errorMessageOf(text);
    using Reason = PeerRequestException::Reason;
    const PeerRequestException refusal = message ? PeerRequestException(status, *message)
                                                 : PeerRequestException(status, Reason::connectionFailed);
    // On "/viewer-events" a 403 means revoked whatever its body says. On other paths the refusal's
    // reason must say so, or the 403 stays an ordinary PeerRequestException and the session lives
    // on.
    const bool revoked = path == QLatin1String("/viewer-events") || refusal.reason() == Reason::accessRevoked;
    if (status == 403 && !state->token.isEmpty() && revoked) {
        // Closes the state for all clients sharing it before throwing, so listeners of closing()
        // run before the caller sees the failure.
        state->close();
        throw PeerAccessException(PeerAccessException::Reason::revoked);
    }
    throw refusal;
}

Task<QJsonObject> SecurePeerClientState::json(Pointer state, QString path, std::optional<QJsonObject> body,
                                              QUrlQuery query, Milliseconds timeout, std::optional<QString> relayFor) {
    if (state->closed)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    PeerRequestOptions options;
    options.relayFor = std::move(relayFor);
    options.query = std::move(query);
    options.body = std::move(body);
    // requestVia() starts the deadline, so each attempt gets the full time. With 10 seconds, two
    // attempts may take 20.
    options.timeout = timeout;
    // Only a peer that keeps answers by operation id can take a repeated POST safely.
    if (options.body && state->peerFeatures.contains(QStringLiteral("roads")))
        options.op = SecurePeerClient::newId();
    // The operation id is drawn once and travels in the options of every attempt, which lets the
    // device recognise a repeat. A body sent to a device without "roads" has no id and is not
    // replayed, as it might take effect twice.
    const bool replayable = !options.body || options.op;
    // The call's captures travel as the coroutine's own parameters, never in a lambda's frame.
    std::function<Task<QJsonObject>(QUrl)> call = std::bind_front(&SecurePeerClientState::jsonVia, state, path, options);
    QJsonObject answer = co_await peer_roads::onRoad<QJsonObject>(state, std::move(call), replayable);
    co_return answer;
}

// One attempt of json() on the given road. The body is read and parsed inside it, so a connection
// that breaks midway also reaches onRoad() as a failure of this attempt.
Task<QJsonObject> SecurePeerClientState::jsonVia(Pointer state, QString path, PeerRequestOptions options, QUrl road) {
    std::unique_ptr<PeerReply> reply = co_await requestVia(state, road, path, options);
    const QByteArray text = co_await reply->readAll();
    co_return peerAnswerObject(text);
}

Task<QJsonObject> SecurePeerClientState::post(Pointer state, QString path, QJsonObject body, Milliseconds timeout,
                                              std::optional<QString> relayFor) {
    // Arguments are built before the await: GCC 12 destroys temporaries of an awaited call twice.
    const std::optional<QJsonObject> payload = std::move(body);
    const QUrlQuery noQuery;
    // The payload always holds a value, so even an empty object is sent as a POST with the body
    // {}.
    QJsonObject answer = co_await json(state, path, payload, noQuery, timeout, relayFor);
    co_return answer;
}

void SecurePeerClientState::close() {
    if (closed)
        return;
    // Set before the signal, so slots already see closed() as true and a close() called from one
    // of them returns at once. Requests already running are not aborted.
    closed = true;
    if (owner)
        emit owner->closing();
}

void SecurePeerClientState::drop() {
    // Cleared first, as the owner may be in its destructor. Because closed is set here directly, a
    // drop emits no closing() signal.
    owner = nullptr;
    // Must be set before the managers go: aborting their replies can resume waiting calls, and
    // those look at this flag.
    dropped = true;
    closed = true;
    // Deleting the managers aborts their replies: calls in flight fail now instead of
    // waiting for a device nobody listens to any more.
    http.reset();
    transfers.reset();
    laneManagers.clear();
    // Comes after the lane managers, since their replies hold plain pointers to these connections
    // and are deleted with them.
    laneConnections.clear();
    // Calls waiting on a hold wake and end too.
    if (std::optional<toolkit::Completer<void>> hold = std::exchange(roadHold, std::nullopt))
        hold->complete();
    // The exchange above empties roadHold before completing it, so a second drop() finds nothing
    // to complete again.
    roadHoldUntil.reset();
}

} // namespace parvolan
