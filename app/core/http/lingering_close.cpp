#include "app/core/http/lingering_close.h"

#include <QSocketNotifier>
#include <QSslSocket>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// Reads per wake while draining: a client that sends fast must not hold the event loop.
constexpr int kReadsPerWake = 16;
constexpr qsizetype kScratch = 64 * 1024;

} // namespace

LingeringClose* LingeringClose::start(QTcpSocket* socket, QObject* owner, Limits limits) {
    return new LingeringClose(socket, limits, owner);
}

LingeringClose::LingeringClose(QTcpSocket* socket, Limits limits, QObject* owner)
    : QObject(owner)
    , m_socket(socket)
    , m_limits(limits) {
    socket->setParent(this);
    m_deadline.setSingleShot(true);
    m_quiet.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &LingeringClose::end);
    connect(&m_quiet, &QTimer::timeout, this, &LingeringClose::end);
    // Reading inside the socket's own signal is safe; everything that may close it is posted. A
    // TLS socket emits these from inside its engine's transmit loop, which goes on using the
    // session once the signal returns.
    connect(socket, &QIODevice::readyRead, this, &LingeringClose::drainSocket);
    connect(socket, &QIODevice::bytesWritten, this, &LingeringClose::checkFlushed, Qt::QueuedConnection);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &LingeringClose::checkFlushed, Qt::QueuedConnection);
    connect(socket, &QAbstractSocket::disconnected, this, &LingeringClose::onSocketGone, Qt::QueuedConnection);
    connect(
        socket, &QAbstractSocket::errorOccurred, this,
        [this] {
            if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
                onSocketGone();
        },
        Qt::QueuedConnection);
    m_deadline.start(m_limits.flush);
    drainSocket();
    QMetaObject::invokeMethod(this, &LingeringClose::checkFlushed, Qt::QueuedConnection);
}

LingeringClose::~LingeringClose() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

qint64 LingeringClose::pendingWrite() const {
    qint64 pending = m_socket->bytesToWrite();
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.data()))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

void LingeringClose::drainSocket() {
    // What the client still sends is dropped as it comes, so its sending never stalls on us
    // before it has read the answer.
    if (m_socket)
        m_socket->skip(m_socket->bytesAvailable());
}

void LingeringClose::checkFlushed() {
    if (m_phase != Phase::flushing || !m_socket)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        onSocketGone();
        return;
    }
    if (pendingWrite() > 0)
        return;
    m_phase = Phase::closing;
    // The socket object closes its number once the end of the session has left; the second one
    // keeps the connection itself open. Without it the close is the plain one.
    m_descriptor = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_socket->disconnectFromHost();
}

void LingeringClose::onSocketGone() {
    if (m_phase == Phase::flushing)
        end(); // the client went before the answer left: nothing is left to keep
    else if (m_phase == Phase::closing)
        startDraining();
}

void LingeringClose::startDraining() {
    m_phase = Phase::draining;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
    }
    if (m_descriptor < 0) {
        end();
        return;
    }
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
    // Our half ends behind the answer and the end of the session; the client's stays open until
    // it has read them.
    ::shutdown(m_descriptor, SHUT_WR);
    m_readable = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &LingeringClose::drainDescriptor);
    m_deadline.start(m_limits.total);
    m_quiet.start(m_limits.quiet);
    drainDescriptor();
}

void LingeringClose::drainDescriptor() {
    if (m_phase != Phase::draining)
        return;
    static thread_local QByteArray scratch(kScratch, Qt::Uninitialized);
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        const ssize_t got = ::read(m_descriptor, scratch.data(), size_t(scratch.size()));
        if (got > 0) {
            m_dropped += got;
            if (m_dropped >= m_limits.bytes) {
                end();
                return;
            }
            m_quiet.start(m_limits.quiet);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The client closed (or the connection broke): nothing more to wait for.
        end();
        return;
    }
}

void LingeringClose::end() {
    if (m_phase == Phase::ended)
        return;
    m_phase = Phase::ended;
    m_deadline.stop();
    m_quiet.stop();
    if (m_readable)
        m_readable->setEnabled(false);
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    deleteLater();
}

} // namespace parvolan::http
