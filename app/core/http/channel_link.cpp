/*
 * Carries one client connection on the event loop, from the dial to the exchange of decrypted
 * bytes. An address, given or looked up, goes to a non-blocking connect; write readiness then
 * hands the socket to a TlsChannel, and readiness either way drives the handshake until
 * encrypted() is emitted. From there write() queues into m_out, which flush() empties as the
 * channel takes bytes, and readyRead() asks the owner to call read(). m_ended closes the link to
 * further work: end() sets it and reports once, while release() sets it silently and gives the
 * channel away.
 */
#include "app/core/http/channel_link.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// One client context for every link: its settings never differ, and the leaf is decided per
// connection.
std::shared_ptr<TlsContext> clientContext() {
    static const std::shared_ptr<TlsContext> shared = TlsContext::client();
    return shared;
}

// Serves both a connect() that fails at once and one whose failure is learned later through
// SO_ERROR.
QNetworkReply::NetworkError dialError(int error) {
    switch (error) {
    case ECONNREFUSED:
        return QNetworkReply::ConnectionRefusedError;
    case ETIMEDOUT:
        return QNetworkReply::TimeoutError;
    case ECONNRESET:
        return QNetworkReply::RemoteHostClosedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

ChannelLink::ChannelLink(const QString& host, quint16 port, LeafCheck check, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_check(std::move(check)) {
    // Started from the event loop, so the owner can connect to every signal first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!QHostAddress(m_host).isNull()) {
                dial(m_host);
                return;
            }
            const QPointer<ChannelLink> alive(this);
            QHostInfo::lookupHost(m_host, this, [this, alive](const QHostInfo& info) {
                if (!alive || m_ended)
                    return;
                // Only the first address found is dialled.
                if (info.addresses().isEmpty())
                    end(QNetworkReply::HostNotFoundError, tr("Host %1 not found").arg(m_host));
                else
                    dial(info.addresses().constFirst().toString());
            });
        },
        Qt::QueuedConnection);
}

ChannelLink::ChannelLink(std::shared_ptr<TlsChannel> channel, const QString& host, quint16 port, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_channel(std::move(channel)) {
    // No dial and no handshake run here: with the channel encrypted already, onReadable() goes
    // straight to readyRead() and encrypted() is not emitted again.
    watch(m_channel->descriptor());
}

ChannelLink::~ChannelLink() {
    // Holds a descriptor only while the connect is pending or after it failed; onConnected() sets
    // it to -1 as it hands the socket on.
    if (m_dialing >= 0)
        ::close(m_dialing);
}

ChannelLink* ChannelLink::toTrusted(const QUrl& target,
                                    const std::function<bool(const QUrl&, const QSslCertificate&)>& trusted,
                                    QObject* parent) {
    // The check keeps its own copies of the target and the callback, since it runs during a later
    // handshake. An empty `trusted` refuses every leaf.
    const LeafCheck leaf = [trusted, target](const QByteArray& der) {
        return trusted && trusted(target, QSslCertificate(der, QSsl::Der));
    };
    return new ChannelLink(target.host(), quint16(target.port(443)), leaf, parent);
}

void ChannelLink::watch(int fd) {
    delete m_readable;
    delete m_writable;
    m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // A socket with room is writable nearly all the time, so this notifier would fire on every
    // turn of the loop; it is on only while something waits for room.
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &ChannelLink::onReadable);
    connect(m_writable, &QSocketNotifier::activated, this, &ChannelLink::onWritable);
}

void ChannelLink::dial(const QString& address) {
    const QHostAddress peer(address);
    sockaddr_storage to{};
    socklen_t size = 0;
    if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&to);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(m_port);
        const Q_IPV6ADDR bytes = peer.toIPv6Address();
        // These bytes are in network order already, while toIPv4Address() below gives a number in
        // host order that htonl() must turn.
        std::memcpy(&six->sin6_addr, &bytes, sizeof bytes);
        // A link-local address names its interface, by number or by name.
        const QString scope = peer.scopeId();
        bool numeric = false;
        const uint index = scope.toUInt(&numeric);
        // A scope of "3" is used as index 3, and one such as "eth0" is looked up. An empty or
        // unknown name gives 0, which names no interface.
        six->sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
        size = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&to);
        four->sin_family = AF_INET;
        four->sin_port = htons(m_port);
        four->sin_addr.s_addr = htonl(peer.toIPv4Address());
        size = sizeof *four;
    }
    m_dialing = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_dialing < 0) {
        end(QNetworkReply::UnknownNetworkError, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Heads and short answers go at once; bodies fill whole segments anyway.
    const int one = 1;
    ::setsockopt(m_dialing, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // EINPROGRESS is the usual answer of a non-blocking connect: the result comes later, through
    // onConnected().
    if (::connect(m_dialing, reinterpret_cast<const sockaddr*>(&to), size) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        end(dialError(error), QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    watch(m_dialing);
    // A pending connect shows its end, good or bad, as write readiness. Reading stays off until
    // there is a channel to read from.
    m_readable->setEnabled(false);
    m_writable->setEnabled(true);
}

void ChannelLink::onConnected() {
    // Write readiness alone does not tell success from failure; SO_ERROR holds the result of the
    // connect.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_dialing, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        end(dialError(error), QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    // Cleared before the channel is made, so that onWritable() moves on to the handshake and the
    // destructor does not close a descriptor handed to the channel.
    const int fd = std::exchange(m_dialing, -1);
    try {
        m_channel = std::make_shared<TlsChannel>(clientContext(), fd, m_check, m_host);
    } catch (const std::exception& e) {
        end(QNetworkReply::SslHandshakeFailedError, QString::fromLocal8Bit(e.what()));
        return;
    }
    m_readable->setEnabled(true);
    shake();
}

// Takes the handshake as far as it goes without blocking; onReadable() and onWritable() call again
// until it is done. Bytes queued by write() before that go out in the flush at the end.
void ChannelLink::shake() {
    const TlsStep step = m_channel->handshake();
    if (step == TlsStep::failed || step == TlsStep::closed) {
        end(QNetworkReply::SslHandshakeFailedError, m_channel->failure());
        return;
    }
    m_writable->setEnabled(step == TlsStep::wantWrite);
    if (step != TlsStep::done)
        return;
    emit encrypted();
    flush();
}

void ChannelLink::onReadable() {
    if (m_ended || !m_channel)
        return;
    if (!m_channel->encrypted()) {
        shake();
        return;
    }
    // A TLS write can be held up until the other side's bytes arrive, so read readiness also
    // retries the queue.
    if (!m_out.isEmpty())
        flush();
    emit readyRead();
}

void ChannelLink::onWritable() {
    if (m_ended)
        return;
    // The stage decides what room means: first a finished connect, then a handshake step, and at
    // last space for queued bytes.
    if (m_dialing >= 0) {
        onConnected();
        return;
    }
    if (!m_channel)
        return;
    if (!m_channel->encrypted()) {
        shake();
        return;
    }
    flush();
}

void ChannelLink::write(const QByteArray& bytes) {
    m_out += bytes;
    if (isEncrypted())
        flush();
}

void ChannelLink::flush() {
    while (!m_ended && !m_out.isEmpty()) {
        const TlsIo io = m_channel->write(m_out.constData(), m_out.size());
        if (io.step == TlsStep::done) {
            // The channel may take a part only: of 10 bytes queued with 6 taken, the other 4 are
            // offered in the next round.
            m_out.remove(0, io.bytes);
            continue;
        }
        if (io.step == TlsStep::failed || io.step == TlsStep::closed) {
            end(QNetworkReply::RemoteHostClosedError, m_channel->failure());
            return;
        }
        // Waiting for room, or for the other side's bytes (read readiness calls again).
        m_writable->setEnabled(io.step == TlsStep::wantWrite);
        m_waitedForRoom = true;
        return;
    }
    // The notifiers are null if a slot of encrypted() released the channel before shake() came
    // here.
    if (m_writable)
        m_writable->setEnabled(false);
    // The flag is cleared before the signal goes out, so a slot that writes more and has to wait
    // again gets its own drained().
    if (!m_ended && std::exchange(m_waitedForRoom, false))
        emit drained();
}

// Reads until `max` is reached or the channel has no more for now. Bytes the TLS engine already
// holds do not make the descriptor readable again, so a caller who gets a full buffer must call
// again until the answer is empty.
QByteArray ChannelLink::read(qint64 max) {
    if (m_ended || !isEncrypted())
        return {};
    QByteArray got(max, Qt::Uninitialized);
    qint64 fill = 0;
    while (fill < max) {
        const TlsIo io = m_channel->read(got.data() + fill, max - fill);
        if (io.step == TlsStep::done) {
            fill += io.bytes;
            continue;
        }
        if (io.step == TlsStep::closed || io.step == TlsStep::failed) {
            // Told once the caller has taken what came before the end.
            const QString why = m_channel->failure();
            QMetaObject::invokeMethod(
                this, [this, why] { end(QNetworkReply::RemoteHostClosedError, why); }, Qt::QueuedConnection);
            // A closed socket stays readable and would keep firing until the queued end() runs.
            m_readable->setEnabled(false);
        }
        break;
    }
    got.truncate(fill);
    return got;
}

bool ChannelLink::idle() const {
    if (m_ended || !isEncrypted() || !m_out.isEmpty() || m_channel->pending() > 0)
        return false;
    pollfd watched{m_channel->descriptor(), POLLIN, 0};
    // Only 0 means quiet: an unexpected byte or a hang-up gives 1, a failed poll() gives -1, and
    // both make the link unfit for another request.
    return ::poll(&watched, 1, 0) == 0;
}

QByteArray ChannelLink::peerLeafDer() const {
    return m_channel ? m_channel->peerLeafDer() : QByteArray();
}

std::shared_ptr<TlsChannel> ChannelLink::release() {
    // The notifiers go first, so the event loop no longer watches a descriptor that another thread
    // may soon read. After the move m_channel is null and isEncrypted() is false.
    delete std::exchange(m_readable, nullptr);
    delete std::exchange(m_writable, nullptr);
    m_ended = true;
    return std::move(m_channel);
}

void ChannelLink::end(QNetworkReply::NetworkError code, const QString& text) {
    if (m_ended)
        return;
    // Set before the signal, so whatever a slot calls finds the link ended and a second end()
    // reports nothing. The channel stays, and peerLeafDer() still answers.
    m_ended = true;
    if (m_readable)
        m_readable->setEnabled(false);
    if (m_writable)
        m_writable->setEnabled(false);
    emit ended(code, text.isEmpty() ? tr("The other device closed the connection") : text);
}

} // namespace parvolan::http
