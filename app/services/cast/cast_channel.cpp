/*
 * Opens a TLS connection to a receiver and exchanges framed messages over it. connect does the
 * handshake and the certificate check while it alone owns the socket, and only then builds a
 * channel that takes the socket over. From there incoming bytes pass through the frame reader and
 * leave as messageReceived, while send encodes straight to the socket. Errors, disconnects, failed
 * writes and unreadable frames all lead to close, which gives the socket up, so m_socket is null
 * once m_closed is set.
 */
#include "app/services/cast/cast_channel.h"

#include "app/core/async/deadline.h"
#include "app/core/http/self_signed.h"
#include "toolkit/completer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace parvolan {

namespace {

QString reasonText(CastConnectError::Reason reason, const QString& detail) {
    switch (reason) {
    case CastConnectError::Reason::timedOut:
        return QStringLiteral("The receiver did not answer in time");
    case CastConnectError::Reason::certificateChanged:
        return QStringLiteral("The receiver presented another certificate than before");
    case CastConnectError::Reason::socket:
        break;
    }
    return detail;
}

// A socket given up on is deleted later, never inside one of its own signals.
void dispose(QSslSocket* socket) {
    // Null arrives here when a channel is destroyed after close has already released its socket.
    if (!socket)
        return;
    // Disconnected first, so the signals that abort sets off reach nobody.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

// Covers the time before a channel exists: each throw in connect disposes of the socket through
// this deleter.
struct SocketDisposer {
    void operator()(QSslSocket* socket) const { dispose(socket); }
};

} // namespace

CastConnectError::CastConnectError(Reason reason, const QString& detail)
    : std::runtime_error(reasonText(reason, detail).toStdString()), m_reason(reason) {}

Task<std::unique_ptr<CastChannel>> CastChannel::connect(QString host, quint16 port, Options options) {
    std::unique_ptr<QSslSocket, SocketDisposer> socket(new QSslSocket);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);

    enum class Outcome { encrypted, failed, timedOut };
    toolkit::Completer<Outcome> outcome;
    QSslSocket* raw = socket.get();
    QObject::connect(raw, &QSslSocket::encrypted, raw, [outcome]() mutable { outcome.complete(Outcome::encrypted); });
    QObject::connect(raw, &QAbstractSocket::errorOccurred, raw,
                     [outcome](QAbstractSocket::SocketError) mutable { outcome.complete(Outcome::failed); });
    raw->connectToHostEncrypted(host, port);
    // Waits for whichever handler completes first; if neither does within the timeout, the result
    // is timedOut.
    const Outcome result = co_await withDeadline(outcome, options.connectTimeout, Outcome::timedOut);
    if (result == Outcome::timedOut)
        throw CastConnectError(CastConnectError::Reason::timedOut, {});
    if (result == Outcome::failed)
        throw CastConnectError(CastConnectError::Reason::socket, socket->errorString());
    // The namespace is spelled out because the member function of the same name would hide the
    // free one here.
    const QString fingerprint = parvolan::certificateFingerprint(socket->peerCertificate().toDer());
    // Checked before the channel exists, so no message is sent to a receiver whose certificate
    // differs from the pinned one.
    if (options.pinnedFingerprint && options.pinnedFingerprint->toLower() != fingerprint)
        throw CastConnectError(CastConnectError::Reason::certificateChanged, {});
    // Removes the handshake handlers before the constructor makes the channel's own connections.
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    std::unique_ptr<CastChannel> channel(
        new CastChannel(std::unique_ptr<QSslSocket>(socket.release()), std::move(options.clock)));
    channel->m_fingerprint = fingerprint;
    co_return channel;
}

CastChannel::CastChannel(std::unique_ptr<QSslSocket> socket, WallClock clock)
    : m_socket(std::move(socket)), m_clock(std::move(clock)) {
    m_lastHeard = m_clock();
    QObject::connect(m_socket.get(), &QIODevice::readyRead, this, &CastChannel::readAvailable);
    // One failure can raise both this signal and the error below; close ignores the second call.
    QObject::connect(m_socket.get(), &QAbstractSocket::disconnected, this, &CastChannel::close);
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, &CastChannel::close);
    // Bytes that came with the handshake are already waiting.
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &CastChannel::readAvailable);
}

CastChannel::~CastChannel() {
    dispose(m_socket.release());
}

void CastChannel::send(const QString& ns, const QJsonObject& payload, const QString& destination) {
    if (m_closed)
        return;
    const CastMessage message{kSender, destination, ns,
                              QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))};
    // A failed write emits closed from within send, so callers must expect that signal before send
    // returns.
    if (m_socket->write(CastFrames::encode(message)) < 0)
        close();
}

void CastChannel::close() {
    if (m_closed)
        return;
    m_closed = true;
    QSslSocket* socket = m_socket.release();
    // Cut off before disconnecting, so the socket's own signals no longer reach this channel.
    QObject::disconnect(socket, nullptr, this, nullptr);
    // What was written is still sent before the connection closes.
    socket->disconnectFromHost();
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // With nothing left to send the socket may already be unconnected, and the signal connected
    // above would then never come.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    // Never left open for long: a receiver that stops reading does not hold it.
    QTimer::singleShot(2'000, socket, [socket] { dispose(socket); });
    // Emitted last, after all use of members, since a receiver may delete the channel in response.
    emit closed();
}

void CastChannel::readAvailable() {
    // The read queued by the constructor can still run after close, when there is no socket to
    // read from.
    if (m_closed)
        return;
    const QByteArray chunk = m_socket->readAll();
    if (chunk.isEmpty())
        return;
    // Any bytes count as a sign of life, even a part of a message.
    m_lastHeard = m_clock();
    std::vector<CastMessage> messages;
    const bool readable = m_reader.feed(chunk, messages);
    // A receiver of messageReceived may close or delete the channel, so both are checked after
    // each message before anything else is touched.
    QPointer<CastChannel> alive(this);
    for (const CastMessage& message : messages) {
        emit messageReceived(message);
        if (!alive || m_closed)
            return;
    }
    // Messages the reader did hand out are delivered before an unreadable stream closes the
    // channel.
    if (!readable)
        close();
}

} // namespace parvolan
