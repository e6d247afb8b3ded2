#pragma once

// The far end of a cable for tests: a socketpair whose one end carries a CableMux and whose other
// end the test reads and writes frame by frame, as the phone would.

#include "host/transport/cable_frame.h"
#include "host/transport/cable_mux.h"
#include "host/transport/cable_socket_pipes.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace parvolan::cable::testing {

struct Frame {
    std::uint8_t kind = 0;
    std::uint32_t stream = 0;
    QByteArray payload;

    FrameKind type() const { return FrameKind(kind); }
};

inline std::pair<int, int> socketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {fds[0], fds[1]};
}

// Reads from `fd` until `count` bytes came or the time is up.
inline QByteArray readBytes(int fd, qsizetype count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QByteArray out;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, std::min<std::size_t>(sizeof buffer, std::size_t(count - out.size())));
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// True when the socket reports the end of its input within the time.
inline bool readsEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

inline void writeAll(int fd, QByteArrayView bytes) {
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, at, std::size_t(left), MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        at += n;
        left -= n;
    }
}

// The local side of streams the peer opens: each connection the mux asks for is one end of a
// fresh socketpair, the other end waits here for the test.
class LocalConnections {
public:
    ~LocalConnections() {
        for (int fd : m_all)
            ::close(fd);
    }

    CableMux::ConnectLocal connector() {
        return [this] {
            auto [ours, theirs] = socketPair();
            {
                std::lock_guard guard(m_lock);
                m_waiting.push_back(theirs);
                m_all.push_back(theirs);
            }
            m_came.notify_all();
            return ours;
        };
    }

    // The test's end of the next connection, or -1 when none came in time.
    int next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(m_lock);
        if (!m_came.wait_for(guard, limit, [&] { return !m_waiting.empty(); }))
            return -1;
        const int fd = m_waiting.front();
        m_waiting.pop_front();
        return fd;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_came;
    std::deque<int> m_waiting;
    std::vector<int> m_all;
};

// The test's end of a cable: frames written and read one by one on a socket, as the phone would.
class FrameEnd {
public:
    explicit FrameEnd(int fd) : m_fd(fd) {}
    FrameEnd(const FrameEnd&) = delete;
    FrameEnd& operator=(const FrameEnd&) = delete;

    int fd() const { return m_fd; }

    void send(FrameKind kind, std::uint32_t stream, QByteArrayView payload = {}) {
        writeAll(m_fd, encodeFrame(kind, stream, payload));
    }
    void sendRaw(QByteArrayView bytes) { writeAll(m_fd, bytes); }

    // The next frame from the mux, fillers and pings skipped unless asked for.
    std::optional<Frame> next(std::chrono::milliseconds limit = std::chrono::seconds(10), bool keepPings = false) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (!m_frames.empty()) {
                Frame frame = std::move(m_frames.front());
                m_frames.pop_front();
                if (frame.type() == FrameKind::Filler)
                    continue;
                if (!keepPings && (frame.type() == FrameKind::Ping || frame.type() == FrameKind::Pong))
                    continue;
                return frame;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[65536];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            m_reader.feed(QByteArrayView(buffer, n), [this](std::uint8_t kind, std::uint32_t stream, QByteArrayView payload) {
                m_frames.push_back({kind, stream, payload.toByteArray()});
            });
        }
    }

    // The next frame of a kind, others skipped.
    std::optional<Frame> nextOf(FrameKind kind, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                                 kind == FrameKind::Ping || kind == FrameKind::Pong)) {
            if (frame->type() == kind)
                return frame;
        }
        return std::nullopt;
    }

    // Every frame the mux wrote before it answered a ping sent now: the frames its earlier input
    // provoked, since it answers in the order it reads.
    std::vector<Frame> framesUntilPong() {
        send(FrameKind::Ping, 0, "barrier");
        std::vector<Frame> frames;
        while (auto frame = next(std::chrono::seconds(10), true)) {
            if (frame->type() == FrameKind::Pong && frame->payload == "barrier")
                return frames;
            if (frame->type() != FrameKind::Ping)
                frames.push_back(*frame);
        }
        ADD_FAILURE() << "no answer to the barrier ping";
        return frames;
    }

private:
    int m_fd;
    FrameReader m_reader;
    std::deque<Frame> m_frames;
};

// Waits until the object is gone: every thread of a mux lets go of it once it is closed and its
// pipe is shut.
template <typename T>
bool released(const std::weak_ptr<T>& weak) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weak.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return weak.expired();
}

// A mux on one end of a fresh socketpair; the test is the other end.
class CablePeer : public FrameEnd {
public:
    // With `gather`, the mux writes as a link over a socket does: whole batches of frames with one
    // gathering call.
    explicit CablePeer(bool muxOdd = false, CableMux::ConnectLocal connectLocal = {}, CableMux::Options options = {},
                       bool gather = false)
        : CablePeer(socketPair(), muxOdd, std::move(connectLocal), std::move(options), gather) {}

    ~CablePeer() {
        std::weak_ptr<CableMux> weak = mux;
        mux->close(QStringLiteral("test over"));
        ::shutdown(m_muxFd, SHUT_RDWR);
        mux.reset();
        // The mux's end closes with the mux's pipes, after its last thread.
        EXPECT_TRUE(released(weak)) << "a thread of the mux is still running";
        ::close(fd());
    }

    std::shared_ptr<CableMux> mux;

private:
    CablePeer(std::pair<int, int> fds, bool muxOdd, CableMux::ConnectLocal connectLocal, CableMux::Options options,
              bool gather)
        : FrameEnd(fds.second), m_muxFd(fds.first) {
        auto owner = std::shared_ptr<int>(new int(m_muxFd), [](int* fd) {
            ::close(*fd);
            delete fd;
        });
        auto read = [owner, read = socketReadPipe(m_muxFd, QStringLiteral("the other end closed it"))] { return read(); };
        if (gather) {
            mux = CableMux::create(
                read,
                [owner, write = socketGatherPipe(m_muxFd)](std::span<const QByteArrayView> pieces) { write(pieces); },
                muxOdd, std::move(connectLocal), std::move(options));
            return;
        }
        mux = CableMux::create(
            [owner, read = socketReadPipe(m_muxFd, QStringLiteral("the other end closed it"))] { return read(); },
            [owner, write = socketWritePipe(m_muxFd)](const QByteArray& bytes) { write(bytes); }, muxOdd,
            std::move(connectLocal), std::move(options));
    }

    int m_muxFd;
};

} // namespace parvolan::cable::testing
