#include "host/transport/cable_socket_pipes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

namespace parvolan::cable {

namespace {

// Large reads take several full data frames at once; the frames are handed on as views into the
// read, and a view keeps the read only while it is at least a quarter of it (StreamBytes).
constexpr qsizetype kSocketReadChunk = 256'000;

} // namespace

namespace {

// The last reads, used again once nothing holds them. A large buffer freed and allocated at the
// rate of the reads goes back to the system and is faulted in again page by page each time, which
// cost more than the reading itself; these stay mapped. A read is made into a buffer nobody else
// holds and only shared after it.
class ReadBuffers {
public:
    static constexpr std::size_t kKeep = 8;

    QByteArray& next() {
        for (QByteArray& kept : m_kept) {
            if (kept.isDetached()) {
                // The last holder let go on another thread: what it did with the bytes comes
                // before what is written into them now.
                std::atomic_thread_fence(std::memory_order_acquire);
                kept.resize(kSocketReadChunk);
                return kept;
            }
        }
        if (m_kept.size() < kKeep) {
            m_kept.emplace_back(kSocketReadChunk, Qt::Uninitialized);
            return m_kept.back();
        }
        // Every kept buffer is still held (a slow reader of a stream): a fresh one.
        m_spare = QByteArray(kSocketReadChunk, Qt::Uninitialized);
        return m_spare;
    }

private:
    std::vector<QByteArray> m_kept;
    QByteArray m_spare;
};

} // namespace

CableMux::ReadPipe socketReadPipe(int fd, QString closedText) {
    // The mux calls its read pipe from its reading thread only.
    auto buffers = std::make_shared<ReadBuffers>();
    return [fd, buffers, closedText = closedText.toStdString()]() -> QByteArray {
        QByteArray& chunk = buffers->next();
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), std::size_t(chunk.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw CableError(errno, "read failed");
            if (n == 0)
                throw CableError(0, closedText);
            chunk.truncate(qsizetype(n));
            return chunk;
        }
    };
}

CableMux::WritePipe socketWritePipe(int fd) {
    return [fd](const QByteArray& bytes) {
        const char* at = bytes.constData();
        std::size_t left = std::size_t(bytes.size());
        while (left > 0) {
            const ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw CableError(n < 0 ? errno : 0, "write failed");
            at += n;
            left -= std::size_t(n);
        }
    };
}

int sendPieces(int fd, std::vector<iovec>& pieces) {
    std::size_t first = 0;
    while (first < pieces.size() && pieces[first].iov_len == 0)
        ++first;
    while (first < pieces.size()) {
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        message.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        // A partial write leaves the rest of the pieces, the first of them perhaps cut.
        while (n > 0) {
            const std::size_t step = std::min(std::size_t(n), pieces[first].iov_len);
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + step;
            pieces[first].iov_len -= step;
            n -= ssize_t(step);
            if (pieces[first].iov_len == 0)
                ++first;
        }
        while (first < pieces.size() && pieces[first].iov_len == 0)
            ++first;
    }
    return 0;
}

CableMux::GatherPipe socketGatherPipe(int fd) {
    return [fd](std::span<const QByteArrayView> views) {
        std::vector<iovec> pieces;
        pieces.reserve(views.size());
        for (const QByteArrayView view : views)
            pieces.push_back({const_cast<char*>(view.data()), std::size_t(view.size())});
        if (const int error = sendPieces(fd, pieces))
            throw CableError(error, "write failed");
    };
}

int connectLoopback(int port) {
    if (port < 1 || port > 65535)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitReadableUnlessWoken(int fd, int wakeFd) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        return fds[1].revents == 0;
    }
}

} // namespace parvolan::cable
