#include "app/core/http/direct_reply.h"

#include "app/core/http/unacknowledged.h"

#include <QFileDevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSslSocket>

#include <QTimerEvent>

#include <algorithm>


namespace parvolan::http {

namespace {

// The socket is handed small pieces from one reused buffer and kept only a little ahead of the
// system: the TLS engine encrypts what was queued since its last turn in one go, through scratch
// buffers as large as that queue, and large fresh buffers come from new pages each time, which
// costs more than the encryption. The system's send buffer keeps the link busy between refills.
constexpr qint64 kReplyPiece = 64 * 1024;
constexpr qint64 kInFlight = 256 * 1024;

// A TLS record carries at most 16 KiB of data and 22 bytes of its own (header, type, tag).
constexpr qint64 kRecordData = 16 * 1024;
constexpr qint64 kRecordOverhead = 22;

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error, bool encrypted) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return encrypted ? QNetworkReply::UnknownNetworkError : QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

DirectReply::DirectReply(const QNetworkRequest& request, QIODevice* body, qint64 length,
                                 CertificateCheck trusted, QObject* parent, DirectConnections* connections)
    : LandingReply(parent)
    , m_source(body)
    , m_length(std::max<qint64>(0, length))
    , m_trusted(std::move(trusted)) {
    setRequest(request);
    setUrl(request.url());
    const bool bodyless = !body && m_length == 0 && request.attribute(QNetworkRequest::CustomVerbAttribute).isNull();
    setOperation(bodyless ? QNetworkAccessManager::GetOperation : QNetworkAccessManager::PostOperation);
    // Only a GET goes on a kept connection: it can go again on a new one when the kept one turns
    // out to be closed.
    if (bodyless)
        m_connections = connections;
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QMetaObject::invokeMethod(this, &DirectReply::startRequest, Qt::QueuedConnection);
}

DirectReply::~DirectReply() {
    if (m_bodyReading)
        m_bodyReading->stop();
    // Before the source (often a child of this reply) closes its file.
    if (m_bodySending)
        m_bodySending->stop();
}

bool DirectReply::takeKeptConnection() {
    QSslSocket* kept = m_connections ? m_connections->take(url().host(), quint16(url().port(443))) : nullptr;
    if (!kept)
        return false;
    m_socket = kept;
    m_socket->setParent(this);
    return true;
}

void DirectReply::openFreshConnection() {
    m_socket = new QSslSocket(this);
    // Always straight to the server: a proxy would see the request's secrets.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setSslConfiguration(request().sslConfiguration());
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The system's send buffer is left to the system, which grows it with the link's rate (to
    // 4 MiB on a stock kernel): it must cover the moments the sending thread is not running on a
    // busy machine, and only what the other side acknowledged counts as sent, so what waits there
    // costs nothing when the other side dies mid-file. A fixed size turns that growing off, and
    // the system caps it at net.core.wmem_max, a fifth of a MiB on a stock kernel.
    wire();
    m_socket->connectToHostEncrypted(url().host(), quint16(url().port(443)));
}

void DirectReply::wire() {
    connect(m_socket, &QSslSocket::sslErrors, this, &DirectReply::onSslErrors);
    connect(m_socket, &QSslSocket::encrypted, this, &DirectReply::onEncrypted);
    // Plain bytes taken into TLS, then encrypted bytes taken by the system: either frees room.
    connect(m_socket, &QSslSocket::bytesWritten, this, &DirectReply::onWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64 bytes) {
        m_encryptedOut += bytes;
        onWritten();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &DirectReply::onReadyRead);
    connect(m_socket, &QSslSocket::errorOccurred, this, &DirectReply::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, &DirectReply::onDisconnected);
}

void DirectReply::onSslErrors(const QList<QSslError>& errors) {
    // Only the errors of the one trusted certificate are set aside; any other keeps failing.
    if (m_trusted && m_trusted(url(), m_socket->peerCertificate()))
        m_socket->ignoreSslErrors(errors);
}

void DirectReply::onEncrypted() {
    if (m_ended)
        return;
    emit encrypted();
    const QByteArray head = requestHead();
    m_headSize = head.size();
    m_encryptedAtStart = m_encryptedOut;
    m_socket->write(head);
    m_sending = true;
    emit requestSent();
    if (sendsOnThread()) {
        // Moved once this socket's own signal has returned: its TLS engine is still busy.
        m_lendingSend = true;
        QMetaObject::invokeMethod(this, &DirectReply::sendBodyOnThread, Qt::QueuedConnection);
        return;
    }
    sendMore();
}

bool DirectReply::sendsOnThread() const {
    // Only a file can be read on another thread without touching the source object itself.
    const auto* file = qobject_cast<const QFileDevice*>(m_source.data());
    return file && file->handle() >= 0 && !file->isSequential() && m_length - m_queued >= kThreadedBodyFrom;
}

void DirectReply::sendBodyOnThread() {
    m_lendingSend = false;
    if (m_ended || !m_sending || !m_socket)
        return;
    // An answer that came meanwhile, or the end of the connection, is taken as it would be here.
    if (!sendsOnThread() || m_socket->state() != QAbstractSocket::ConnectedState || !m_in.isEmpty()) {
        sendMore();
        return;
    }
    auto* file = qobject_cast<QFileDevice*>(m_source.data());
    m_sourceStart = file->pos();
    m_queuedAtLend = m_queued;
    m_encryptedAtLend = m_encryptedOut;
    m_lentWaiting = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
    m_descriptor = int(m_socket->socketDescriptor());
    m_lentConfiguration = m_socket->sslConfiguration();
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    // The thread reads the file by its number: once the source closes, the number may name
    // another file, so the sending ends before the close.
    m_sourceClosing = connect(file, &QIODevice::aboutToClose, this, [this] {
        if (m_bodySending)
            fail(UnknownNetworkError, tr("The data to send went away"));
    });
    http::TlsSendingCalls calls;
    calls.progress = [this](http::TlsSendingProgress now) { onSendingMoved(now); };
    calls.ended = [this](http::TlsSendingEnd end) { onBodySent(end); };
    http::TlsSendingOptions options;
    options.reportStep = uploadProgress::kProgressBytes;
    // An answer ends the request: the rest of the body is not wanted.
    options.endOnArrival = true;
    m_bodySending = http::lendForSending(socket, file->handle(), m_sourceStart, m_length - m_queued, this,
                                         std::move(calls), options);
}

void DirectReply::onSendingMoved(const http::TlsSendingProgress& now) {
    if (m_ended || !m_bodySending)
        return;
    m_queued = m_queuedAtLend + now.read;
    m_encryptedOut = m_encryptedAtLend + now.encrypted;
    m_lentWaiting = now.waiting;
    syncSource();
    reportProgress();
}

void DirectReply::syncSource() {
    // The source reads as far as the body went, as it does when this reply reads it itself:
    // its callers watch its position.
    if (m_source)
        m_source->seek(m_sourceStart + m_queued - m_queuedAtLend);
}

void DirectReply::onBodySent(const http::TlsSendingEnd& end) {
    disconnect(m_sourceClosing);
    m_bodySending.reset();
    // A reply that ended meanwhile leaves the socket to be deleted with `end`.
    if (m_ended)
        return;
    m_socket = end.socket->take();
    m_socket->setParent(this);
    wire();
    m_queued = m_queuedAtLend + end.sent;
    syncSource();
    using How = http::TlsSendingEnd::How;
    if (end.how == How::fileEnded || end.how == How::readFailed) {
        fail(UnknownNetworkError, tr("Could not read the data to send"));
        return;
    }
    // What came while the socket was away, the answer or the end of the connection, is looked at
    // as if it came now.
    m_in += end.arrived;
    if (!m_in.isEmpty() && readHead() && !m_ended)
        readBody();
    if (m_ended)
        return;
    if (m_socket->bytesAvailable() > 0 && !m_lending)
        onReadyRead();
    if (m_ended)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket->error() != QAbstractSocket::UnknownSocketError)
            onSocketError();
        else
            onDisconnected();
        return;
    }
    reportProgress();
    // The beginning of an answer came, not yet its whole head: the body goes on from here.
    sendMore();
}

QByteArray DirectReply::requestHead() const {
    // A request names its verb (a PUT, say), or a streamed body goes as a POST and a request
    // without one as a GET.
    QByteArray verb = request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    const bool get = operation() == QNetworkAccessManager::GetOperation;
    if (verb.isEmpty())
        verb = get ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    return requestHeadOf(request(), verb, get ? std::nullopt : std::optional<qint64>(m_length), m_connections);
}

void DirectReply::sendMore() {
    if (m_ended || !m_sending || m_lendingSend || m_bodySending)
        return;
    while (m_queued < m_length && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kInFlight) {
        if (!m_source) {
            fail(UnknownNetworkError, tr("The data to send went away"));
            return;
        }
        if (m_piece.size() < kReplyPiece)
            m_piece.resize(kReplyPiece);
        const qint64 got = m_source->read(m_piece.data(), std::min(kReplyPiece, m_length - m_queued));
        if (got <= 0) {
            // The source ended or failed before the announced length: the body can not be completed.
            fail(UnknownNetworkError, tr("Could not read the data to send"));
            return;
        }
        m_queued += got;
        m_socket->write(m_piece.constData(), got);
    }
    if (m_queued >= m_length)
        reportProgress();
}

void DirectReply::onWritten() {
    reportProgress();
    sendMore();
}

void DirectReply::reportProgress() {
    if (m_ended || m_headSize == 0 || (!m_socket && !m_bodySending))
        return;
    // Counted as sent is only what the other side's system acknowledged: bytes still in this
    // side's socket or system buffers are lost if either side dies, and would go again.
    const qint64 waiting = m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : m_lentWaiting;
    const qint64 handed = std::clamp<qint64>(m_queued - waiting, 0, m_length);
    const int descriptor = m_socket ? int(m_socket->socketDescriptor()) : m_descriptor;
    const std::optional<qint64> unacknowledged = unacknowledgedBytes(descriptor);
    if (!unacknowledged)
        return;
    qint64 acknowledged = m_length;
    if (handed < m_length || *unacknowledged > 0) {
        // Encrypted bytes taken by the system since the head, less what it still holds, each
        // record counted as full: at or below the body bytes that arrived. Qt's own counts of
        // what waits can be briefly low while a TLS write is under way, so they alone would
        // report bytes that never left.
        const qint64 encrypted = m_encryptedOut - m_encryptedAtStart - *unacknowledged;
        acknowledged = encrypted * kRecordData / (kRecordData + kRecordOverhead) - m_headSize;
    }
    const qint64 sent = m_steps.held(std::min(handed, acknowledged), m_length);
    if (handed == m_length && sent < m_length && !m_ackCheck.isActive())
        m_ackCheck.start(uploadProgress::kAckCheckMs, this);
    if (m_steps.tell(sent, m_length))
        emit uploadProgress(sent, m_length);
}

void DirectReply::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_ackCheck.timerId())
        return LandingReply::timerEvent(event);
    m_ackCheck.stop();
    reportProgress();
}

void DirectReply::onReadyRead() {
    // While the socket waits to go to its reading thread, what arrives stays in it for that thread.
    if (m_ended || m_lending)
        return;
    if (!m_headRead) {
        // The head is looked for in small reads: what follows it stays in the socket, where a
        // large body is then read on a thread of its own.
        while (!m_headRead && !m_ended) {
            const QByteArray more = m_socket->read(kHeadLimit);
            if (more.isEmpty())
                return;
            m_in += more;
            readHead();
        }
        if (m_ended || !readBody() || m_lending)
            return;
    }
    m_in += m_socket->readAll();
    readBody();
}

bool DirectReply::readHead() {
    if (!takeHead())
        return false;
    // The last of the body is likely acknowledged by now, and no socket signal may come again.
    reportProgress();
    // An answer ends the request: whatever of the body was not sent yet is not wanted.
    m_sending = false;
    emit metaDataChanged();
    return !m_ended;
}

void DirectReply::readBodyOnThread() {
    if (m_ended || !m_socket)
        return;
    m_lentConfiguration = m_socket->sslConfiguration();
    m_ackCheck.stop();
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    http::TlsBodyCalls calls;
    calls.arrived = [this](QByteArray piece) { bodyArrived(std::move(piece)); };
    calls.ended = [this](http::TlsBodyEnd end) { onBodyEnded(end); };
    calls.switched = [this](qint64 handed) { bodySwitched(handed); };
    calls.landed = [this](qint64 bytes) { bodyLanded(bytes); };
    const http::AfterBody after = m_connections && m_keepAlive ? http::AfterBody::keep : http::AfterBody::cut;
    lendingStarts();
    m_bodyReading = http::readBodyThroughTls(socket, m_bodyLeft, this, std::move(calls), after);
    if (m_landingFd >= 0)
        m_bodyReading->landIn(m_landingFd, m_landingStart + m_lentAt, m_landingTurns);
}

bool DirectReply::landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns) {
    if (!acceptLanding(fd, bodyStart, std::move(turns), m_bodyReading != nullptr))
        return false;
    if (m_bodyReading)
        m_bodyReading->landIn(fd, bodyStart + m_lentAt, m_landingTurns);
    return true;
}

void DirectReply::onBodyEnded(const http::TlsBodyEnd& end) {
    if (m_ended)
        return;
    if (end.complete && m_bodyLeft == 0) {
        if (end.kept && m_connections) {
            if (QSslSocket* kept = end.kept->take())
                m_connections->keep(kept);
        }
        complete();
    } else {
        m_landingError = end.writeError;
        fail(networkErrorOf(end.error, true), end.text);
    }
}

void DirectReply::consumed(qint64 taken) {
    if (m_bodyReading)
        m_bodyReading->consumed(takenAhead(taken));
}

void DirectReply::sslConfigurationImplementation(QSslConfiguration& configuration) const {
    if (m_socket)
        configuration = m_socket->sslConfiguration();
    else
        configuration = m_lending || m_bodySending ? m_lentConfiguration : request().sslConfiguration();
}

void DirectReply::onSocketError() {
    // The reading thread, about to take the socket over, decides how the body ends.
    if (m_ended || m_lending)
        return;
    // What arrived before the connection ended may complete the answer.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_ended || retryFresh())
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (m_headRead && m_body == Body::untilClose && error == QAbstractSocket::RemoteHostClosedError) {
        complete();
        return;
    }
    const bool encrypted = m_socket->isEncrypted();
    fail(networkErrorOf(error, encrypted || m_headSize > 0), m_socket->errorString());
}

void DirectReply::onDisconnected() {
    if (m_ended || m_lending)
        return;
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_ended || retryFresh())
        return;
    if (m_headRead && m_body == Body::untilClose)
        complete();
    else
        fail(RemoteHostClosedError, tr("The other device closed the connection"));
}

bool DirectReply::reusable() const {
    return m_connections && m_keepAlive && wholeAnswer() && m_socket &&
           m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0;
}

void DirectReply::dropConnection() {
    m_sending = false;
    m_headSize = 0;
    m_queued = 0;
    m_encryptedOut = 0;
    m_encryptedAtStart = 0;
    m_socket->disconnect(this);
    // Inside one of the socket's own signals: deleted once it has returned.
    m_socket->deleteLater();
    m_socket = nullptr;
}

void DirectReply::keepConnection() {
    if (!reusable())
        return;
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    m_connections->keep(socket);
}

void DirectReply::endConnection() {
    m_sending = false;
    if (m_bodyReading)
        m_bodyReading->stop();
    if (m_bodySending) {
        // The sending thread cuts the connection at once and deletes the socket there.
        m_bodySending->stop();
        disconnect(m_sourceClosing);
    }
    if (!m_socket)
        return;
    // No more of this socket's signals: the answer is decided. The socket is cut from the event
    // loop, since this may run inside one of its own signals, whose emitter still uses its state.
    m_socket->disconnect(this);
    QMetaObject::invokeMethod(m_socket, &QAbstractSocket::abort, Qt::QueuedConnection);
}

} // namespace parvolan::http
