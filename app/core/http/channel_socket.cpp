/*
 * Runs OpenSSL's TLS over an accepted descriptor behind the QTcpSocket interface, on the event
 * loop. The notifiers, the blocking waits and queued calls lead into pump(), which advances the
 * handshake, then writes what waits in m_out, then decrypts into m_in, and emits the read and
 * write signals last. Until startServerEncryption() has led to a finished handshake, written data
 * only collects in m_out. lend() suspends all of this until giveBack(), and a close asked
 * meanwhile is put off until then. When the connection ends the channel is released, but unread
 * bytes stay in m_in until close().
 */
#include "app/core/http/channel_socket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace parvolan::http {

namespace {

// Decrypted at most this much per read: heads and small messages come through here, bodies go
// past to a thread.
constexpr qint64 kReadChunk = 64 * 1024;

struct Ends {
    QHostAddress local, peer;
    quint16 localPort = 0, peerPort = 0;
};

// Asks the system for both ends of the connection. An end it cannot tell, such as a peer that is
// already gone, keeps a null address and port 0.
Ends endsOf(int descriptor) {
    Ends ends;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        ends.local.setAddress(reinterpret_cast<const sockaddr*>(&address));
        ends.localPort = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    // The call before wrote the real address size into `length`, so the full room has to be stated
    // again.
    length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        ends.peer.setAddress(reinterpret_cast<const sockaddr*>(&address));
        ends.peerPort = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    return ends;
}

} // namespace

// The base class is never given the descriptor, so addresses, state and open mode are set by hand
// here. The notifiers are members as well as children: they are destroyed before the QObject base
// deletes its children, so not twice.
ChannelSocket::ChannelSocket(std::shared_ptr<TlsContext> context, int descriptor, QObject* parent)
    : QTcpSocket(parent)
    , m_channel(std::make_shared<TlsChannel>(std::move(context), descriptor))
    , m_readable(descriptor, QSocketNotifier::Read)
    , m_writable(descriptor, QSocketNotifier::Write) {
    // The notifiers are this socket's children: they move with it.
    m_readable.setParent(this);
    m_writable.setParent(this);
    // A new notifier starts enabled; both stay off until pump() knows which direction it waits
    // for.
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, [this] { pump(); });
    connect(&m_writable, &QSocketNotifier::activated, this, [this] { pump(); });
    const Ends ends = endsOf(descriptor);
    setLocalAddress(ends.local);
    setLocalPort(ends.localPort);
    setPeerAddress(ends.peer);
    setPeerPort(ends.peerPort);
    // Unbuffered, so that QIODevice keeps no second read buffer beside m_in and the counts against
    // the read limit hold.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    setSocketState(QAbstractSocket::ConnectedState);
}

ChannelSocket::~ChannelSocket() {
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    // Ended here, so the base class finds nothing left to end.
    setSocketState(QAbstractSocket::UnconnectedState);
}

// Does nothing when the handshake is running, finished, or the connection is over. The first step
// is tried at once, which also turns on the notifier it needs.
void ChannelSocket::startServerEncryption() {
    if (m_handshaking || m_open || !m_channel)
        return;
    m_handshaking = true;
    pump();
}

// A pump already queued does no harm: it finds m_lent set and returns before touching the channel.
std::shared_ptr<TlsChannel> ChannelSocket::lend() {
    m_lent = true;
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    return m_channel;
}

// m_lent is cleared first, because close() would otherwise only note the wish again instead of
// ending the connection.
void ChannelSocket::giveBack() {
    m_lent = false;
    if (m_closeWhenBack) {
        close();
        return;
    }
    // The thread may have left decrypted bytes in the engine, which no readiness of the
    // descriptor announces.
    pumpLater();
}

qint64 ChannelSocket::bytesAvailable() const {
    return QIODevice::bytesAvailable() + buffered();
}

qint64 ChannelSocket::bytesToWrite() const {
    return m_out.size() - m_outAt;
}

bool ChannelSocket::canReadLine() const {
    return QIODevice::canReadLine() || std::memchr(m_in.constData() + m_inAt, '\n', size_t(buffered())) != nullptr;
}

// 0 means no limit, and a negative size counts as 0. A raised limit needs a pump, since a full
// buffer had turned the read notifier off.
void ChannelSocket::setReadBufferSize(qint64 size) {
    m_readLimit = std::max<qint64>(0, size);
    QTcpSocket::setReadBufferSize(size);
    if (m_open)
        pumpLater();
}

qintptr ChannelSocket::socketDescriptor() const {
    return m_channel ? m_channel->descriptor() : -1;
}

void ChannelSocket::setSocketOption(QAbstractSocket::SocketOption option, const QVariant& value) {
    if (!m_channel)
        return;
    const int on = value.toInt();
    if (option == QAbstractSocket::LowDelayOption)
        ::setsockopt(m_channel->descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    else if (option == QAbstractSocket::KeepAliveOption)
        ::setsockopt(m_channel->descriptor(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

QVariant ChannelSocket::socketOption(QAbstractSocket::SocketOption option) {
    if (!m_channel)
        return {};
    int on = 0;
    socklen_t length = sizeof on;
    if (option == QAbstractSocket::LowDelayOption &&
        ::getsockopt(m_channel->descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0)
        return on;
    if (option == QAbstractSocket::KeepAliveOption &&
        ::getsockopt(m_channel->descriptor(), SOL_SOCKET, SO_KEEPALIVE, &on, &length) == 0)
        return on;
    return {};
}

// While the channel is lent this only records the wish, which recalled() shows to the body's
// thread's owner.
void ChannelSocket::disconnectFromHost() {
    // The thread that has the channel is the only one to touch it; the end waits for it.
    m_closeWhenBack = m_lent;
    if (!m_channel || m_lent)
        return;
    // The goodbye goes out only after a finished handshake and while the peer is still there.
    // pump() may itself end the connection, hence the second look at m_channel.
    if (m_open && !m_peerDone) {
        pump();
        if (m_channel)
            m_channel->closeNotify();
    }
    if (m_channel)
        ended(QAbstractSocket::UnknownSocketError, {});
}

// Unlike disconnectFromHost(), this also discards what was decrypted and not yet read.
void ChannelSocket::close() {
    disconnectFromHost();
    if (m_lent)
        return;
    QIODevice::close();
    m_in.clear();
    m_inAt = 0;
}

bool ChannelSocket::waitForConnected(int) {
    return m_open;
}

// Pumps before it polls, because decrypted bytes may already wait in the engine where poll()
// cannot see them. Success means that m_in holds more than before the pump.
bool ChannelSocket::waitForReadyRead(int msecs) {
    QElapsedTimer clock;
    clock.start();
    while (m_channel && !m_lent) {
        const qint64 before = buffered();
        pump();
        if (buffered() > before)
            return true;
        if (!m_channel || m_peerDone)
            return false;
        // What is left of the time: with 100 ms asked and 30 gone, 70. A negative `msecs` becomes
        // -1, which poll() takes as no time limit.
        const int left = msecs < 0 ? -1 : int(std::max<qint64>(0, msecs - clock.elapsed()));
        if (left == 0 || !waitOnDescriptor(short(POLLIN | (bytesToWrite() > 0 ? POLLOUT : 0)), left))
            return false;
    }
    return false;
}

bool ChannelSocket::waitForBytesWritten(int msecs) {
    QElapsedTimer clock;
    clock.start();
    while (m_channel && !m_lent && bytesToWrite() > 0) {
        const qint64 before = bytesToWrite();
        pump();
        if (bytesToWrite() < before)
            return true;
        if (!m_channel)
            return false;
        const int left = msecs < 0 ? -1 : int(std::max<qint64>(0, msecs - clock.elapsed()));
        if (left == 0 || !waitOnDescriptor(m_writeNeedsRead ? POLLIN : POLLOUT, left))
            return false;
    }
    return false;
}

bool ChannelSocket::waitForDisconnected(int) {
    return state() == QAbstractSocket::UnconnectedState;
}

bool ChannelSocket::waitOnDescriptor(short events, int msecs) {
    pollfd ready{m_channel->descriptor(), events, 0};
    int got = 0;
    do {
        got = ::poll(&ready, 1, msecs);
    } while (got < 0 && errno == EINTR);
    // An error or a hangup also counts as ready, so the next pump() meets the failure and reports
    // it.
    return got > 0;
}

qint64 ChannelSocket::readData(char* data, qint64 maxSize) {
    const qint64 taken = std::min(maxSize, buffered());
    if (taken > 0) {
        // Taken before the read: only a full buffer made watch() stop reading, and only then must
        // reading be started again from here.
        const bool wasFull = m_readLimit > 0 && buffered() >= m_readLimit;
        std::memcpy(data, m_in.constData() + m_inAt, size_t(taken));
        m_inAt += taken;
        if (m_inAt == m_in.size()) {
            m_in.clear();
            m_inAt = 0;
        }
        // Room again: what waits in the engine or the system comes next, on a turn of its own.
        if (wasFull)
            pumpLater();
        return taken;
    }
    if (maxSize == 0)
        return 0;
    // 0 says nothing is there yet, -1 that nothing more will come.
    return state() == QAbstractSocket::ConnectedState ? 0 : -1;
}

qint64 ChannelSocket::readLineData(char* data, qint64 maxSize) {
    return QIODevice::readLineData(data, maxSize);
}

// Takes all of `size` whatever already waits; callers that must bound memory look at
// bytesToWrite(). Data given during the handshake or a loan is sent by a later pump().
qint64 ChannelSocket::writeData(const char* data, qint64 size) {
    if (!m_channel || state() != QAbstractSocket::ConnectedState)
        return -1;
    // Drops the written front once it is at least half the array: at 50 of 100 bytes it is cut, at
    // 40 it stays. So no more bytes are moved than are freed.
    if (m_outAt > 0 && m_outAt * 2 >= m_out.size()) {
        m_out.remove(0, m_outAt);
        m_outAt = 0;
    }
    m_out.append(data, size);
    // Written on the next turn, as a socket does: a caller writes several pieces in a row.
    if (m_open && !m_lent)
        m_writable.setEnabled(true);
    return size;
}

void ChannelSocket::pumpLater() {
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pump, so that a handler called from it can queue another.
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

bool ChannelSocket::pump() {
    if (!m_channel || m_lent)
        return false;
    // Handlers of the signals below may delete this socket; after each emit, `alive` is checked
    // before a member is touched.
    const QPointer<ChannelSocket> alive(this);
    if (m_handshaking) {
        const TlsStep step = m_channel->handshake();
        if (step == TlsStep::failed || step == TlsStep::closed) {
            ended(QAbstractSocket::SslHandshakeFailedError, m_channel->failure());
            return false;
        }
        if (step != TlsStep::done) {
            m_readable.setEnabled(step == TlsStep::wantRead);
            m_writable.setEnabled(step == TlsStep::wantWrite);
            return false;
        }
        m_handshaking = false;
        m_open = true;
        emit encrypted();
        // A handler may also have closed the connection or lent the channel, and then nothing more
        // may be done with it here.
        if (!alive || !m_channel || m_lent)
            return false;
    }
    if (!m_open)
        return false;

    qint64 wrote = 0;
    m_writeNeedsRead = false;
    while (m_outAt < m_out.size()) {
        const TlsIo io = m_channel->write(m_out.constData() + m_outAt, m_out.size() - m_outAt);
        if (io.step == TlsStep::done) {
            m_outAt += io.bytes;
            wrote += io.bytes;
            continue;
        }
        if (io.step == TlsStep::closed || io.step == TlsStep::failed) {
            ended(QAbstractSocket::RemoteHostClosedError, m_channel->failure());
            // Only a local is used here, as ended() may have led to this object's deletion.
            return wrote > 0;
        }
        m_writeNeedsRead = io.step == TlsStep::wantRead;
        break;
    }
    if (m_outAt == m_out.size()) {
        m_out.clear();
        m_outAt = 0;
    }

    qint64 got = 0;
    QString why;
    m_readNeedsWrite = false;
    while (!m_peerDone && (m_readLimit == 0 || buffered() < m_readLimit)) {
        // With a limit of 100000 and an empty buffer, the first read asks for 65536 bytes and, if
        // filled, the next for 34464.
        const qint64 room = m_readLimit > 0 ? std::min(kReadChunk, m_readLimit - buffered()) : kReadChunk;
        if (m_inAt > 0 && m_inAt * 2 >= m_in.size()) {
            m_in.remove(0, m_inAt);
            m_inAt = 0;
        }
        const qsizetype before = m_in.size();
        m_in.resize(before + room);
        const TlsIo io = m_channel->read(m_in.data() + before, room);
        // OpenSSL decrypted straight into the enlarged array; it is cut back to what came. From
        // 1000 bytes, a read of 300 leaves 1300, and one that must wait leaves 1000.
        m_in.resize(before + (io.step == TlsStep::done ? io.bytes : 0));
        if (io.step == TlsStep::done) {
            got += io.bytes;
            continue;
        }
        if (io.step == TlsStep::closed || io.step == TlsStep::failed) {
            // Only noted here: ended() waits until readyRead has been emitted for the bytes that
            // came before the end.
            m_peerDone = true;
            why = m_channel->failure();
        }
        // A key update from the other side is answered from inside a read.
        m_readNeedsWrite = io.step == TlsStep::wantWrite;
        break;
    }
    // Done before the signals, after which this object may be gone.
    watch();
    if (wrote > 0) {
        emit bytesWritten(wrote);
        if (!alive)
            return true;
    }
    // A handler that pumps again, through a wait for example, gets no nested readyRead.
    if (got > 0 && !m_emittingReadyRead) {
        m_emittingReadyRead = true;
        emit readyRead();
        if (!alive)
            return true;
        m_emittingReadyRead = false;
    }
    // What was decrypted before the end stays readable after it, as on any socket.
    if (m_peerDone && m_channel)
        ended(QAbstractSocket::RemoteHostClosedError, why);
    return wrote > 0 || got > 0;
}

// Notifiers fire for as long as the descriptor is ready, so each is on only while its readiness
// lets something advance; otherwise the event loop would spin.
void ChannelSocket::watch() {
    if (!m_channel || m_lent || !m_open) {
        m_readable.setEnabled(false);
        m_writable.setEnabled(false);
        return;
    }
    const bool room = m_readLimit == 0 || buffered() < m_readLimit;
    // With the buffer full, unread bytes stay in the system and TCP slows the sender. A write that
    // needs input overrides this.
    m_readable.setEnabled((!m_peerDone && room) || m_writeNeedsRead);
    m_writable.setEnabled((m_outAt < m_out.size() && !m_writeNeedsRead) || m_readNeedsWrite);
}

// The channel goes first, so a handler that calls disconnectFromHost() or close() finds nothing
// left to end. UnknownSocketError marks an end from this side, which emits no errorOccurred.
void ChannelSocket::ended(QAbstractSocket::SocketError error, const QString& why) {
    shut();
    const QPointer<ChannelSocket> alive(this);
    if (error != QAbstractSocket::UnknownSocketError) {
        setSocketError(error);
        setErrorString(why.isEmpty() ? QStringLiteral("The other side closed the connection") : why);
        emit errorOccurred(error);
        if (!alive)
            return;
    }
    if (state() != QAbstractSocket::UnconnectedState) {
        setSocketState(QAbstractSocket::UnconnectedState);
        emit stateChanged(QAbstractSocket::UnconnectedState);
        if (!alive)
            return;
        emit disconnected();
    }
}

// Leaves m_in alone so it can still be read, while unsent data is dropped.
void ChannelSocket::shut() {
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    m_channel.reset(); // closes the descriptor
    m_handshaking = false;
    m_open = false;
    m_out.clear();
    m_outAt = 0;
}

} // namespace parvolan::http
