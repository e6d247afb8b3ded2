/*
 * Bridges a local socket to one stream of the mux, with a thread for each direction and a credit
 * window that limits the bytes in flight. pump() waits for credit, reads the socket and sends
 * frames; drain() takes arrived pieces from the inbox, writes them to the socket and then gives
 * credit back. Each direction reports its end to finished(), and end() shuts the socket down and
 * wakes both threads. m_state is the innermost lock: ended() takes it while the inbox or window
 * lock is held, so neither of those may be taken under it. CablePort accepts loopback connections
 * and hands over their descriptors.
 */
#include "host/transport/cable_stream.h"

#include "host/transport/cable_frame.h"
#include "host/transport/cable_mux.h"
#include "host/transport/cable_socket_pipes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <utility>
#include <vector>

namespace parvolan::cable {

namespace {

// How long a stream's thread watches for credit or data before it sleeps. On a busy link the
// next credit or read is usually this close; a thread put to sleep waits for a processor again
// when it is woken, and on a loaded machine that wait, on each side of every turn of the credit
// loop, cost more than the spinning.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// Returns when `ready` holds or the time is up, without saying which, so callers check their
// condition again under the lock. The clock is read once per 64 pauses to keep the spin cheap.
template <class Ready> void spinBriefly(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!ready()) {
        for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() > until)
            return;
    }
}

} // namespace

CableStream::CableStream(std::uint32_t id, std::weak_ptr<CableMux> mux) : m_id(id), m_mux(std::move(mux)) {}

CableStream::~CableStream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CableStream::ended() const {
    std::lock_guard guard(m_state);
    return m_ended;
}

void CableStream::run(int fd) {
    // A local client that goes away must not kill the program with SIGPIPE (writes use
    // MSG_NOSIGNAL), and small writes must not wait for more.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard guard(m_state);
        // A second socket for the same stream is refused here too; either way the descriptor
        // passed in is closed, so the caller never closes it.
        if (m_ended || m_fd >= 0) {
            ::close(fd);
            return;
        }
        m_fd = fd;
    }
    auto self = shared_from_this();
    CableMux::startThread(QStringLiteral("cable-in-%1").arg(m_id), [self] { self->pump(); });
    CableMux::startThread(QStringLiteral("cable-out-%1").arg(m_id), [self] { self->drain(); });
}

void CableStream::incoming(std::optional<StreamBytes> data) {
    bool overrun = false;
    {
        std::lock_guard guard(m_inboxLock);
        // Once the stream has ended, nobody needs the data, and what arrives is dropped.
        if (ended())
            return;
        if (data) {
            m_unconfirmed += data->size;
            // The peer may have at most 1,048,576 bytes uncredited. With 1,000,000 outstanding, a
            // piece of 50,000 makes 1,050,000, so the piece is not queued and the stream fails.
            overrun = m_unconfirmed > kWindow;
        }
        if (!overrun) {
            m_inbox.push_back(std::move(data));
            m_pushes.fetch_add(1);
        }
    }
    // fail() must run after the inbox lock is released, because end() takes that lock itself.
    if (overrun) {
        fail();
        return;
    }
    m_inboxCv.notify_one();
}

void CableStream::addCredit(std::uint32_t count) {
    {
        std::lock_guard guard(m_windowLock);
        m_window += count;
        // sendRoom() watches this counter without the lock while it spins; the window itself is
        // read only under the lock.
        m_credits.fetch_add(1);
    }
    m_windowCv.notify_all();
}

void CableStream::sendCredit(std::uint64_t count) {
    {
        std::lock_guard guard(m_inboxLock);
        // Lowered before the credit leaves: the peer may use it at once, and its new data would
        // otherwise be counted as an overrun in incoming().
        m_unconfirmed -= std::int64_t(count);
    }
    if (auto mux = m_mux.lock())
        mux->sendCredit(encodeFrame(FrameKind::Credit, m_id, beU32(std::uint32_t(count))));
}

// Only reports the room; sendData() takes it off the window. Two sending threads could therefore
// both be promised the same bytes, which is why one thread sends.
std::size_t CableStream::sendRoom(std::size_t most) {
    std::int64_t window = 0;
    {
        std::unique_lock guard(m_windowLock);
        if (m_window < 1) {
            // The counter is read before unlocking, so credit that comes between the unlock and
            // the spin already shows as a change.
            const auto seen = m_credits.load();
            guard.unlock();
            spinBriefly([&] { return m_credits.load() != seen; });
            guard.lock();
        }
        m_windowCv.wait(guard, [&] { return m_window >= 1 || ended(); });
        window = m_window;
    }
    // Checked again because the wait also returns when the stream has ended, even with window
    // left.
    if (ended())
        return 0;
    return std::size_t(std::min<std::int64_t>(window, std::int64_t(most)));
}

QByteArray CableStream::dataFrame(std::size_t room) {
    const qsizetype size = qsizetype(kFrameHeaderSize + std::min(room, kMaxDataPayload));
    if (auto mux = m_mux.lock())
        return mux->frameBuffer(size);
    // Without a mux the caller still gets a usable buffer and learns of the loss from sendData().
    return QByteArray(size, Qt::Uninitialized);
}

bool CableStream::sendData(QByteArray frame, std::size_t size) {
    auto mux = m_mux.lock();
    if (!mux)
        return false;
    {
        std::lock_guard guard(m_windowLock);
        m_window -= std::int64_t(size);
    }
    // The payload size is known only after the read, so the frame is cut and its header written
    // now. With room for 10,000 bytes and 1,200 read, the frame keeps its header and 1,200 bytes.
    frame.truncate(qsizetype(kFrameHeaderSize + size));
    putFrameHeader(frame.data(), std::uint8_t(FrameKind::Data), m_id, std::uint32_t(size));
    mux->sendStreamFrame(m_id, std::move(frame));
    return true;
}

bool CableStream::sendData(StreamBytes bytes) {
    // This checks against the whole window, not what is left of it; staying within the last
    // sendRoom() result is the caller's part.
    if (bytes.size < 1 || bytes.size > kWindow)
        return false;
    auto mux = m_mux.lock();
    if (!mux)
        return false;
    {
        std::lock_guard guard(m_windowLock);
        m_window -= std::int64_t(bytes.size);
    }
    mux->sendStreamData(m_id, std::move(bytes));
    return true;
}

void CableStream::finishSending() {
    if (auto mux = m_mux.lock())
        mux->sendStreamFrame(m_id, encodeFrame(FrameKind::Fin, m_id));
    // Comes after the fin is queued, since it may unregister the stream if the other direction is
    // already done.
    finished(true);
}

bool CableStream::receive(std::vector<StreamBytes>& pieces) {
    pieces.clear();
    std::unique_lock guard(m_inboxLock);
    if (m_inbox.empty()) {
        const auto seen = m_pushes.load();
        guard.unlock();
        spinBriefly([&] { return m_pushes.load() != seen; });
        guard.lock();
    }
    // No test for an ended stream is needed: end() puts an empty entry into the inbox, which wakes
    // this wait.
    m_inboxCv.wait(guard, [&] { return !m_inbox.empty(); });
    // Whatever has arrived goes out together, up to the end of the peer's input.
    while (!m_inbox.empty() && pieces.size() < kWriteGather) {
        if (!m_inbox.front()) {
            // The end marker is taken only by a call that has no data to return. With two pieces
            // and the marker queued, the first call returns both pieces and the next returns false
            // with m_atEnd set.
            if (pieces.empty()) {
                m_atEnd = true;
                m_inbox.pop_front();
            }
            break;
        }
        pieces.push_back(std::move(*m_inbox.front()));
        m_inbox.pop_front();
    }
    // Tells consumed() whether another receive() will find something at once.
    m_moreWaiting = !m_inbox.empty();
    guard.unlock();
    return !pieces.empty() && !ended();
}

void CableStream::consumed(std::uint64_t bytes) {
    m_owed += bytes;
    // With more waiting, 40,000 written bytes are only noted, and a further 30,000 make 70,000,
    // which passes the step of 65,536 and goes back as one credit. With nothing waiting, even a
    // small amount goes back at once, or a peer out of credit could wait for it forever.
    if (m_owed >= kCreditStep || !m_moreWaiting) {
        sendCredit(m_owed);
        m_owed = 0;
    }
}

bool CableStream::finishReceiving() {
    if (ended())
        return false;
    if (m_owed > 0)
        sendCredit(std::exchange(m_owed, 0));
    finished(false);
    return true;
}

void CableStream::pump() {
    const int fd = m_fd; // set before the thread started and kept until the stream is gone
    for (;;) {
        const std::size_t room = sendRoom();
        if (room == 0)
            return;
        // The socket is read straight into the frame that carries it.
        QByteArray frame = dataFrame(room);
        // Never reads more than the credit allows, so the rest stays in the socket and slows the
        // local sender.
        const ssize_t n = ::read(fd, frame.data() + kFrameHeaderSize, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail();
            return;
        }
        if (n == 0) {
            finishSending();
            return;
        }
        if (!sendData(std::move(frame), std::size_t(n)) || ended())
            return;
    }
}

void CableStream::drain() {
    const int fd = m_fd;
    std::vector<StreamBytes> batch;
    batch.reserve(kWriteGather);
    std::vector<iovec> pieces;
    pieces.reserve(kWriteGather);
    for (;;) {
        if (!receive(batch)) {
            // Without m_atEnd, receive() returned false because the stream ended while data was
            // being taken.
            if (!m_atEnd)
                return;
            {
                std::lock_guard guard(m_state);
                // An ended stream has shut its socket already and sends nothing more.
                if (m_ended)
                    return;
                ::shutdown(fd, SHUT_WR);
            }
            // The local client now sees the end of input but may still send; pump() goes on until
            // that direction ends as well.
            finishReceiving();
            return;
        }
        pieces.clear();
        std::uint64_t bytes = 0;
        // The iovecs point into the batch, which must stay untouched until sendPieces() returns.
        for (const StreamBytes& piece : batch) {
            pieces.push_back({const_cast<char*>(piece.data()), std::size_t(piece.size)});
            bytes += std::uint64_t(piece.size);
        }
        if (sendPieces(fd, pieces) != 0) {
            fail();
            return;
        }
        batch.clear(); // the reads they came from can go
        // Credit follows the socket write, so a slow local reader holds the peer back instead of
        // filling the inbox.
        consumed(bytes);
    }
}

void CableStream::finished(bool sent) {
    bool both = false;
    {
        std::lock_guard guard(m_state);
        if (sent)
            m_sentFin = true;
        else
            m_gotFin = true;
        // Worked out under the lock, so when both threads finish together, only the later one sees
        // both flags and ends the stream.
        both = m_sentFin && m_gotFin;
    }
    if (!both)
        return;
    // Both directions are done: the frames still waiting for the stream go out.
    if (auto mux = m_mux.lock())
        mux->unregister(m_id, this, false);
    end(false);
}

void CableStream::fail() {
    if (ended())
        return;
    if (auto mux = m_mux.lock()) {
        if (mux->unregister(m_id, this))
            mux->sendControl(encodeFrame(FrameKind::Reset, m_id));
    }
    end(true);
}

void CableStream::end(bool drop) {
    int fd = -1;
    {
        std::lock_guard guard(m_state);
        // The first caller does the shutdown; later or simultaneous calls return here.
        if (m_ended)
            return;
        m_ended = true;
        fd = m_fd;
    }
    // Shut down, not closed: a thread may be inside read or send on it. The descriptor is
    // closed with the stream.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard guard(m_inboxLock);
        m_inbox.push_back(std::nullopt);
    }
    m_inboxCv.notify_one();
    {
        // The empty lock matters: a sender that has just found the stream not ended still holds it
        // until it sleeps. Without this step the notify could fall between its check and its sleep
        // and be lost.
        std::lock_guard guard(m_windowLock);
    }
    m_windowCv.notify_all();
    if (drop) {
        if (auto mux = m_mux.lock())
            mux->unregister(m_id, this);
    }
}

// The loopback listener.

std::unique_ptr<CablePort> CablePort::carrying(std::weak_ptr<CableMux> mux) {
    return open([mux = std::move(mux)](int accepted) {
        if (auto live = mux.lock())
            live->carry(accepted);
        else
            ::close(accepted);
    });
}

std::unique_ptr<CablePort> CablePort::open(Take take) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, and getsockname() below reads back the number.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 50) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<CablePort> port(new CablePort(fd, ntohs(address.sin_port), wakeFd));
    port->m_thread = std::thread([fd, wakeFd, take = std::move(take)] {
        pthread_setname_np(pthread_self(), "cable-accept");
        for (;;) {
            if (!waitReadableUnlessWoken(fd, wakeFd))
                return;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // A client that gave up before being accepted, or a signal, does not end the
                // listener; other errors do.
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                    continue;
                return;
            }
            take(client);
        }
    });
    return port;
}

CablePort::CablePort(int fd, std::uint16_t port, int wakeFd) : m_fd(fd), m_port(port), m_wakeFd(wakeFd) {}

CablePort::~CablePort() { close(); }

// The thread is woken and joined before the descriptors are closed, because it polls both. It must
// not be called from `take`, as the accept thread would then join itself. A second call does
// nothing.
void CablePort::close() {
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
    ::close(m_wakeFd);
    m_fd = -1;
    m_wakeFd = -1;
}

} // namespace parvolan::cable
