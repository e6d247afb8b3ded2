#include "app/core/http/direct_reply.h"

#include <QFileDevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSslSocket>

#include <QTimerEvent>

#include <algorithm>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace parvolan::http {

namespace {

// The socket is handed small pieces from one reused buffer and kept only a little ahead of the
// system: the TLS engine encrypts what was queued since its last turn in one go, through scratch
// buffers as large as that queue, and large fresh buffers come from new pages each time, which
// costs more than the encryption. The system's send buffer keeps the link busy between refills.
constexpr qint64 kReplyPiece = 64 * 1024;
constexpr qint64 kInFlight = 256 * 1024;

// After a reset the system drops what it held unacknowledged and reports an empty send queue, so
// every byte handed to it would read as acknowledged: with a large send buffer a receiver that
// died mid-file would seem to have taken megabytes it never got. Only a live connection's counts
// are trusted.
bool connectionLive(int descriptor) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (descriptor < 0 || ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT;
}

// A TLS record carries at most 16 KiB of data and 22 bytes of its own (header, type, tag).
constexpr qint64 kRecordData = 16 * 1024;
constexpr qint64 kRecordOverhead = 22;
// While everything is handed to the system but not yet acknowledged, progress is looked at again
// this often: no socket signal tells when the other side acknowledges.
constexpr int kAckCheckMs = 20;
constexpr qint64 kProgressBytes = 256 * 1024;
constexpr qint64 kProgressMs = 50;
// A chunk-size line or trailer line longer than this is not from a sane server.
constexpr qsizetype kLineLimit = 8 * 1024;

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

// A header value as the network manager gives it: repeated headers joined by ", ".
void addHeader(QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name, const QByteArray& value) {
    for (auto& [known, joined] : headers) {
        if (known == name) {
            joined += ", " + value;
            return;
        }
    }
    headers.append({name, value});
}

} // namespace

DirectReply::DirectReply(const QNetworkRequest& request, QIODevice* body, qint64 length,
                                 CertificateCheck trusted, QObject* parent, DirectConnections* connections)
    : QNetworkReply(parent)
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
    QMetaObject::invokeMethod(this, &DirectReply::start, Qt::QueuedConnection);
}

DirectReply::~DirectReply() {
    if (m_bodyReading)
        m_bodyReading->stop();
    // Before the source (often a child of this reply) closes its file.
    if (m_bodySending)
        m_bodySending->stop();
}

void DirectReply::start() {
    if (m_ended)
        return;
    if (m_connections) {
        if (QSslSocket* kept = m_connections->take(url().host(), quint16(url().port(443)))) {
            m_socket = kept;
            m_socket->setParent(this);
            m_reused = true;
            wire();
            onEncrypted();
            return;
        }
    }
    connectFresh();
}

void DirectReply::connectFresh() {
    if (m_ended)
        return;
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
    emit socketStartedConnecting();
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
    options.reportStep = kProgressBytes;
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
    const QUrl target = url();
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    // A request names its verb (a PUT, say), or a streamed body goes as a POST and a request
    // without one as a GET.
    QByteArray verb = request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb.isEmpty())
        verb = operation() == QNetworkAccessManager::GetOperation ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    QByteArray head = verb + ' ' + path + " HTTP/1.1\r\n";
    head += "host: " + target.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const QByteArray& name : request().rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These three are this connection's own and are written below.
        if (lower == "host" || lower == "content-length" || lower == "connection")
            continue;
        const QByteArray value = request().rawHeader(name);
        // A line break inside a value would start a header of its own.
        if (value.contains('\r') || value.contains('\n'))
            continue;
        head += lower + ": " + value + "\r\n";
    }
    if (operation() != QNetworkAccessManager::GetOperation)
        head += "content-length: " + QByteArray::number(m_length) + "\r\n";
    if (!m_connections)
        head += "connection: close\r\n";
    head += "\r\n";
    return head;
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
    int unacknowledged = 0;
    const int descriptor = m_socket ? int(m_socket->socketDescriptor()) : m_descriptor;
    if (!connectionLive(descriptor) || ::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0)
        return;
    qint64 acknowledged = m_length;
    if (handed < m_length || unacknowledged > 0) {
        // Encrypted bytes taken by the system since the head, less what it still holds, each
        // record counted as full: at or below the body bytes that arrived. Qt's own counts of
        // what waits can be briefly low while a TLS write is under way, so they alone would
        // report bytes that never left.
        const qint64 encrypted = m_encryptedOut - m_encryptedAtStart - unacknowledged;
        acknowledged = encrypted * kRecordData / (kRecordData + kRecordOverhead) - m_headSize;
    }
    // Never a step back: a count that goes back reads as bytes sent twice.
    const qint64 sent = std::clamp<qint64>(std::min(handed, acknowledged), std::max<qint64>(0, m_lastReported), m_length);
    if (handed == m_length && sent < m_length && !m_ackCheck.isActive())
        m_ackCheck.start(kAckCheckMs, this);
    if (sent == m_lastReported)
        return;
    const bool done = sent == m_length;
    if (!done && sent - m_lastReported < kProgressBytes && m_sinceReport.isValid()
        && m_sinceReport.elapsed() < kProgressMs)
        return;
    m_lastReported = sent;
    m_sinceReport.start();
    emit uploadProgress(sent, m_length);
}

void DirectReply::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_ackCheck.timerId())
        return QNetworkReply::timerEvent(event);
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
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_in.size() > kHeadLimit)
                fail(ProtocolFailure, tr("The answer's head is too long"));
            return false;
        }
        if (end > kHeadLimit) {
            fail(ProtocolFailure, tr("The answer's head is too long"));
            return false;
        }
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        m_in.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        bool numeric = false;
        const int status = statusLine.size() >= 2 ? statusLine.at(1).toInt(&numeric) : 0;
        if (!statusLine.first().startsWith("HTTP/1.") || !numeric || status < 100 || status > 999) {
            fail(ProtocolFailure, tr("The answer is not HTTP"));
            return false;
        }
        // An interim answer ("100 Continue") is followed by the real one.
        if (status < 200)
            continue;
        QList<QPair<QByteArray, QByteArray>> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                fail(ProtocolFailure, tr("The answer has a malformed header"));
                return false;
            }
            addHeader(headers, line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // HTTP/1.1 keeps a connection open unless the answer says otherwise.
        m_keepAlive = statusLine.first() == "HTTP/1.1";
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(statusLine.mid(2).join(' ')));
        QByteArray length;
        QByteArray coding;
        for (const auto& [name, value] : std::as_const(headers)) {
            setRawHeader(name, value);
            if (name == "content-length")
                length = value;
            else if (name == "transfer-encoding")
                coding = value.toLower();
            else if (name == "connection" && value.toLower().contains("close"))
                m_keepAlive = false;
        }
        bool lengthValid = false;
        const qint64 bodyLength = length.toLongLong(&lengthValid);
        if (status == 204 || status == 304) {
            m_body = Body::none;
        } else if (coding.contains("chunked")) {
            m_body = Body::chunked;
        } else if (!length.isNull()) {
            if (!lengthValid || bodyLength < 0) {
                fail(ProtocolFailure, tr("The answer has a malformed length"));
                return false;
            }
            m_body = bodyLength > 0 ? Body::length : Body::none;
            m_bodyLeft = bodyLength;
        } else {
            m_body = Body::untilClose;
        }
        m_headRead = true;
        // The last of the body is likely acknowledged by now, and no socket signal may come again.
        reportProgress();
        // An answer ends the request: whatever of the body was not sent yet is not wanted.
        m_sending = false;
        emit metaDataChanged();
        return !m_ended;
    }
}

bool DirectReply::readBody() {
    switch (m_body) {
    case Body::none:
        complete();
        return false;
    case Body::untilClose:
        deliver(std::exchange(m_in, {}));
        return true;
    case Body::length: {
        const qint64 take = std::min<qint64>(m_bodyLeft, m_in.size());
        m_bodyLeft -= take;
        // Bytes past the announced length are not part of this answer, and a connection that
        // carries them is out of step for the next one.
        if (m_in.size() > take)
            m_keepAlive = false;
        deliver(m_in.left(take));
        m_in.clear();
        if (m_bodyLeft == 0 && !m_ended)
            complete();
        if (!m_ended && m_bodyLeft >= kThreadedBodyFrom) {
            // Moved once this socket's own signal has returned: its TLS engine is still busy.
            m_lending = true;
            QMetaObject::invokeMethod(this, &DirectReply::readBodyOnThread, Qt::QueuedConnection);
        }
        return !m_ended;
    }
    case Body::chunked:
        return readChunks();
    }
    return false;
}

bool DirectReply::readChunks() {
    qsizetype at = 0;
    QByteArray decoded;
    bool ended = false;
    const auto lineEnd = [&]() -> qsizetype { return m_in.indexOf("\r\n", at); };
    for (;;) {
        if (m_chunkLeft > 0) {
            const qint64 take = std::min<qint64>(m_chunkLeft, m_in.size() - at);
            decoded += m_in.mid(at, take);
            at += take;
            m_chunkLeft -= take;
            if (m_chunkLeft > 0)
                break;
            m_chunkEnd = true;
        }
        if (m_chunkEnd) {
            if (m_in.size() - at < 2)
                break;
            if (m_in.mid(at, 2) != "\r\n") {
                fail(ProtocolFailure, tr("The answer's chunks are malformed"));
                return false;
            }
            at += 2;
            m_chunkEnd = false;
        }
        const qsizetype end = lineEnd();
        if (end < 0) {
            if (m_in.size() - at > kLineLimit) {
                fail(ProtocolFailure, tr("The answer's chunks are malformed"));
                return false;
            }
            break;
        }
        const QByteArray line = m_in.mid(at, end - at);
        at = end + 2;
        if (m_trailers) {
            if (line.isEmpty()) {
                ended = true;
                break;
            }
            continue;
        }
        bool valid = false;
        const qsizetype extension = line.indexOf(';');
        const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
        const qint64 chunk = size.toLongLong(&valid, 16);
        if (!valid || chunk < 0 || size.size() > 15) {
            fail(ProtocolFailure, tr("The answer's chunks are malformed"));
            return false;
        }
        if (chunk == 0)
            m_trailers = true;
        m_chunkLeft = chunk;
    }
    m_in.remove(0, at);
    if (!decoded.isEmpty())
        deliver(std::move(decoded));
    if (ended && !m_ended)
        complete();
    return !m_ended;
}

void DirectReply::readBodyOnThread() {
    if (m_ended || !m_socket)
        return;
    m_lentConfiguration = m_socket->sslConfiguration();
    m_ackCheck.stop();
    m_heldAtLend = m_answerHeld;
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    http::TlsBodyCalls calls;
    calls.arrived = [this](QByteArray piece) {
        if (m_ended)
            return;
        m_bodyLeft -= piece.size();
        deliver(std::move(piece));
    };
    calls.ended = [this](http::TlsBodyEnd end) { onBodyEnded(end); };
    calls.switched = [this](qint64 handed) {
        if (!m_ended)
            m_landedFrom = m_lentAt + handed;
    };
    calls.landed = [this](qint64 bytes) {
        if (m_ended)
            return;
        m_bodyLeft -= bytes;
        m_landedBytes += bytes;
        emit landed(bytes);
    };
    const http::AfterBody after = m_connections && m_keepAlive ? http::AfterBody::keep : http::AfterBody::cut;
    m_lentAt = m_delivered;
    m_bodyReading = http::readBodyThroughTls(socket, m_bodyLeft, this, std::move(calls), after);
    if (m_landingFd >= 0)
        m_bodyReading->landIn(m_landingFd, m_landingStart + m_lentAt, m_landingTurns);
}

bool DirectReply::landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns) {
    // Asked as soon as the head is known (the caller may hear of it before the body is looked
    // at), or while the body's thread reads.
    const bool threaded = m_lending || m_bodyReading ||
                          (m_headRead && m_body == Body::length && m_bodyLeft >= kThreadedBodyFrom);
    if (m_ended || fd < 0 || m_landingFd >= 0 || !threaded)
        return false;
    m_landingFd = fd;
    m_landingStart = bodyStart;
    m_landingTurns = turns;
    if (m_bodyReading)
        m_bodyReading->landIn(fd, bodyStart + m_lentAt, std::move(turns));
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

void DirectReply::deliver(QByteArray bytes) {
    if (bytes.isEmpty())
        return;
    m_answerHeld += bytes.size();
    m_delivered += bytes.size();
    m_answer.append(std::move(bytes));
    emit readyRead();
}

qint64 DirectReply::bytesAvailable() const {
    return m_answerHeld + QNetworkReply::bytesAvailable();
}

qint64 DirectReply::readData(char* data, qint64 maxSize) {
    qint64 taken = 0;
    while (taken < maxSize && !m_answer.isEmpty()) {
        const QByteArray& first = m_answer.constFirst();
        const qint64 take = std::min<qint64>(maxSize - taken, first.size() - m_answerRead);
        std::copy_n(first.constData() + m_answerRead, take, data + taken);
        taken += take;
        m_answerRead += take;
        if (m_answerRead == first.size()) {
            m_answer.removeFirst();
            m_answerRead = 0;
        }
    }
    if (taken == 0)
        return m_ended ? -1 : 0;
    m_answerHeld -= taken;
    if (m_bodyReading) {
        // Bytes held before the socket went to its thread were never counted ahead there.
        const qint64 early = std::min(m_heldAtLend, taken);
        m_heldAtLend -= early;
        m_bodyReading->consumed(taken - early);
    }
    return taken;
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
    const bool whole = m_headRead && (m_body == Body::length || m_body == Body::none) && m_bodyLeft == 0;
    return m_connections && m_keepAlive && whole && m_socket && m_in.isEmpty() &&
           m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0;
}

bool DirectReply::retryFresh() {
    // A kept connection the other side closed while it waited fails before any of the answer:
    // the request goes again, once, on a new connection.
    if (!m_reused || m_headRead || !m_in.isEmpty())
        return false;
    m_reused = false;
    m_sending = false;
    m_headSize = 0;
    m_queued = 0;
    m_encryptedOut = 0;
    m_encryptedAtStart = 0;
    m_socket->disconnect(this);
    // Inside one of the socket's own signals: deleted once it has returned.
    m_socket->deleteLater();
    m_socket = nullptr;
    QMetaObject::invokeMethod(this, &DirectReply::connectFresh, Qt::QueuedConnection);
    return true;
}

void DirectReply::complete() {
    if (m_ended)
        return;
    m_ended = true;
    m_sending = false;
    if (reusable()) {
        QSslSocket* socket = std::exchange(m_socket, nullptr);
        socket->disconnect(this);
        m_connections->keep(socket);
    }
    endSocket();
    setFinished(true);
    emit finished();
}

void DirectReply::fail(NetworkError code, const QString& text) {
    if (m_ended)
        return;
    m_ended = true;
    m_sending = false;
    endSocket();
    setError(code, text);
    emit errorOccurred(code);
    setFinished(true);
    emit finished();
}

void DirectReply::abort() {
    fail(OperationCanceledError, tr("Operation canceled"));
}

void DirectReply::endSocket() {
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
