// The web sockets a client opens to its device: pinned and authorised like every call, pinging
// while open, and for sound bonded over every road when the device can take that.

#include "app/services/peer/client/audio_roads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/client/secure_peer_client_state.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/core/async/deadline.h"
#include "app/core/http/self_signed.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QWebSocket>

namespace parvolan {

namespace {

const QString kAudio = QStringLiteral("/audio");

PeerNetworkException socketFailure(QAbstractSocket::SocketError error, const QString& text) {
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::SslInternalError:
        return PeerNetworkException(PeerNetworkException::Kind::tls, text);
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::SocketAccessError:
        return PeerNetworkException(PeerNetworkException::Kind::socket, text);
    default:
        return PeerNetworkException(PeerNetworkException::Kind::webSocket, text);
    }
}

// The certificate the device presented: the web socket keeps its TLS socket as a child.
QSslCertificate presentedBy(const QWebSocket& socket) {
    const QSslSocket* tls = socket.findChild<QSslSocket*>();
    return tls ? tls->peerCertificate() : QSslCertificate();
}

} // namespace

Task<std::shared_ptr<MessageChannel>> SecurePeerClientState::socket(Pointer state, QUrl road, QString path,
                                                                    std::optional<QString> bond) {
    if (state->closed || state->dropped)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    QUrl url = road;
    url.setScheme(QStringLiteral("wss"));
    url.setPath(path);
    if (bond) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("bond"), *bond);
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(pinnedTls());
    request.setRawHeader("authorization", "Bearer " + state->token.toLatin1());
    request.setRawHeader("x-velk-features",
                         state->options.words ? state->options.words->text().toLatin1() : QByteArray());

    // No origin: the device refuses sockets that claim to come from a web page.
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
    // A peer is always reached directly: a proxy would see the session's token.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setSslConfiguration(pinnedTls());
    QWebSocket* const raw = socket.get();
    const std::weak_ptr<SecurePeerClientState> weak = state;
    QObject::connect(raw, &QWebSocket::sslErrors, raw, [raw, weak, url](const QList<QSslError>& errors) {
        // Only the errors of the pinned certificate, on one of this client's roads, are set aside.
        const Pointer held = weak.lock();
        if (held && held->trusts(url, presentedBy(*raw)))
            raw->ignoreSslErrors(errors);
    });

    // The context of the wakes: gone with this wait, so none arrives after it.
    QObject guard;
    toolkit::Completer<bool> up;
    // Woken later, never inside the socket's own signal, which the waiter may end by dropping it.
    const auto wake = [&guard, up](bool connected) {
        QMetaObject::invokeMethod(&guard, [up, connected]() mutable { up.complete(connected); }, Qt::QueuedConnection);
    };
    // The device may speak the moment the socket opens, before this wait wakes: what it says then
    // is kept for the channel, or it would be lost (a sound link's hello, which it waits for).
    auto early = std::make_shared<WebSocketChannel::Early>();
    const QMetaObject::Connection links[] = {
        QObject::connect(raw, &QWebSocket::connected, &guard, [wake] { wake(true); }),
        QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &guard, [wake] { wake(false); }),
        QObject::connect(raw, &QWebSocket::disconnected, &guard, [wake] { wake(false); }),
        QObject::connect(raw, &QWebSocket::textMessageReceived, &guard,
                         [early](const QString& text) { early->emplace_back(text); }),
        QObject::connect(raw, &QWebSocket::binaryMessageReceived, &guard,
                         [early](const QByteArray& bytes) { early->emplace_back(bytes); }),
    };
    raw->open(request);
    const bool connected = co_await withDeadline(up, state->options.connectLimit, false);
    for (const QMetaObject::Connection& link : links)
        QObject::disconnect(link);

    if (connected && raw->state() == QAbstractSocket::ConnectedState) {
        if (state->closed || state->dropped) {
            raw->abort();
            throw PeerAccessException(PeerAccessException::Reason::ended);
        }
        if (state->options.reachedHost)
            state->options.reachedHost(road.host());
        co_return std::make_shared<WebSocketChannel>(socket.release(), state->options.socketPing, std::move(*early));
    }
    QAbstractSocket::SocketError error = raw->error();
    QString text = raw->errorString();
    if (error == QAbstractSocket::UnknownSocketError) {
        error = QAbstractSocket::SocketTimeoutError;
        text = QStringLiteral("The connection was not made in time");
    }
    raw->abort();
    socket.reset();
    const PeerNetworkException failed = socketFailure(error, text);
    const std::exception_ptr failure = std::make_exception_ptr(failed);
    // A failed connection may be this program being kept off the local network.
    if (failed.kind() == PeerNetworkException::Kind::socket && state->options.explainFailure)
        co_await state->options.explainFailure(failure, road.host());
    std::rethrow_exception(failure);
}

Task<std::shared_ptr<MessageChannel>> SecurePeerClient::socket(QUrl road, QString path, std::optional<QString> bond) {
    return SecurePeerClientState::socket(m_state, std::move(road), std::move(path), std::move(bond));
}

Task<std::shared_ptr<MessageChannel>> SecurePeerClient::audioSocket(QUrl road, std::optional<QString> bond) {
    return SecurePeerClientState::socket(m_state, std::move(road), kAudio, std::move(bond));
}

Task<std::shared_ptr<MessageChannel>> SecurePeerClient::openAudio() {
    if (m_state->closed)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    const std::shared_ptr<SecurePeerClientState> state = m_state;
    const QUrl road = state->road();
    if (!state->peerFeatures.contains(QStringLiteral("roads"))) {
        std::shared_ptr<MessageChannel> plain = co_await SecurePeerClientState::socket(state, road, kAudio, std::nullopt);
        co_return plain;
    }
    const QString bond = newId();
    std::shared_ptr<MessageChannel> first = co_await SecurePeerClientState::socket(state, road, kAudio, bond);
    // The client may have gone while the first socket opened; the channel then ends at once.
    if (state->closed || state->dropped || !state->owner) {
        first->close();
        throw PeerAccessException(PeerAccessException::Reason::ended);
    }
    auto channel = std::make_shared<BondedChannel>(state->options.bondOptions);
    channel->addRoad(first, road.toString());
    AudioRoads::start(*state->owner, state, channel, bond, state->options.audioRoadsPeriod);
    co_return channel;
}

Task<std::shared_ptr<MessageChannel>> SecurePeerClient::openCamera() {
    return SecurePeerClientState::socket(m_state, m_state->road(), QStringLiteral("/camera"), std::nullopt);
}

Task<std::shared_ptr<MessageChannel>> SecurePeerClient::openScreen() {
    return SecurePeerClientState::socket(m_state, m_state->road(), QStringLiteral("/screen"), std::nullopt);
}

Task<std::shared_ptr<MessageChannel>> SecurePeerClient::openNotify() {
    return SecurePeerClientState::socket(m_state, m_state->road(), QStringLiteral("/notify"), std::nullopt);
}

} // namespace parvolan
