#pragma once

// Bulk pipes of an accessory without a device: one whose transfers the test completes by hand,
// and one over a socket whose other end plays the phone.

#include "host/transport/cable_bulk_transfers.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace parvolan::cable::testing {

// What libusb reports for a transfer that was cancelled, and for a device that left the bus.
constexpr int kCancelled = -10;
constexpr int kNoDevice = -4;

// Fails every transfer in flight with `status`, reads then writes, oldest first, outside the lock.
template <typename Transfer>
void failEvery(std::mutex& lock, std::deque<Transfer>& reads, std::deque<Transfer>& writes, int status) {
    std::deque<Transfer> failing;
    {
        std::lock_guard guard(lock);
        failing.swap(reads);
        for (Transfer& transfer : writes)
            failing.push_back(std::move(transfer));
        writes.clear();
    }
    for (Transfer& transfer : failing)
        transfer.done(status, 0);
}

// Transfers wait until the test completes them, oldest first, on the test's thread.
class ManualBulkPipes : public UsbBulkPipes {
public:
    std::optional<QString> queueRead(unsigned char* into, int size, Done done) override {
        return queue(m_reads, {into, size, std::move(done)});
    }
    std::optional<QString> queueWrite(const unsigned char* from, int size, Done done) override {
        return queue(m_writes, {const_cast<unsigned char*>(from), size, std::move(done)});
    }
    void destroy() override {
        {
            std::lock_guard guard(m_lock);
            m_destroyed = true;
        }
        failEvery(m_lock, m_reads, m_writes, kCancelled);
    }

    // Completes the oldest read with these bytes.
    void completeRead(QByteArrayView bytes) {
        Transfer transfer = take(m_reads);
        ASSERT_LE(bytes.size(), transfer.size);
        std::memcpy(transfer.buffer, bytes.data(), std::size_t(bytes.size()));
        transfer.done(0, int(bytes.size()));
    }
    void failRead(int status) { take(m_reads).done(status, 0); }
    // Completes the oldest write and returns the bytes it carried.
    QByteArray completeWrite(int status = 0) {
        Transfer transfer = take(m_writes);
        const QByteArray bytes(reinterpret_cast<const char*>(transfer.buffer), transfer.size);
        transfer.done(status, status == 0 ? transfer.size : 0);
        return bytes;
    }
    // Every later transfer is refused with this text.
    void refuse(const QString& why) {
        std::lock_guard guard(m_lock);
        m_refusal = why;
    }

    int readsInFlight() {
        std::lock_guard guard(m_lock);
        return int(m_reads.size());
    }
    int writesInFlight() {
        std::lock_guard guard(m_lock);
        return int(m_writes.size());
    }
    // Waits until `count` reads are in flight.
    bool awaitReads(int count) {
        std::unique_lock guard(m_lock);
        return m_queued.wait_for(guard, std::chrono::seconds(10), [&] { return int(m_reads.size()) >= count; });
    }
    bool awaitWrites(int count) {
        std::unique_lock guard(m_lock);
        return m_queued.wait_for(guard, std::chrono::seconds(10), [&] { return int(m_writes.size()) >= count; });
    }

private:
    struct Transfer {
        unsigned char* buffer;
        int size;
        Done done;
    };

    std::optional<QString> queue(std::deque<Transfer>& into, Transfer transfer) {
        {
            std::lock_guard guard(m_lock);
            if (m_refusal)
                return m_refusal;
            if (m_destroyed)
                return QStringLiteral("destroyed");
            into.push_back(std::move(transfer));
        }
        m_queued.notify_all();
        return std::nullopt;
    }
    Transfer take(std::deque<Transfer>& from) {
        std::lock_guard guard(m_lock);
        EXPECT_FALSE(from.empty());
        if (from.empty())
            return {nullptr, 0, [](int, int) {}};
        Transfer transfer = std::move(from.front());
        from.pop_front();
        return transfer;
    }

    std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<Transfer> m_reads, m_writes;
    std::optional<QString> m_refusal;
    bool m_destroyed = false;
};

// Transfers over one end of a stream socket, completed one at a time on an event thread of
// their own, as libusb's are: a read completes with what one receive gave, a write once all of
// its bytes were sent. The other end of the socket plays the phone.
class SocketBulkPipes : public UsbBulkPipes {
public:
    explicit SocketBulkPipes(int fd) : m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~SocketBulkPipes() override {
        destroy();
        ::close(m_wake);
        ::close(m_fd);
    }

    std::optional<QString> queueRead(unsigned char* into, int size, Done done) override {
        return queue(m_reads, {into, size, 0, std::move(done)});
    }
    std::optional<QString> queueWrite(const unsigned char* from, int size, Done done) override {
        return queue(m_writes, {const_cast<unsigned char*>(from), size, 0, std::move(done)});
    }
    void destroy() override {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping)
                return;
            m_stopping = true;
        }
        poke();
        m_thread.join();
    }
    // Every transfer in flight and every later one fails as a device's that left the bus.
    void unplug() {
        {
            std::lock_guard guard(m_lock);
            m_unplugged = true;
        }
        poke();
    }

private:
    struct Transfer {
        unsigned char* buffer;
        int size;
        int moved;
        Done done;
    };

    std::optional<QString> queue(std::deque<Transfer>& into, Transfer transfer) {
        {
            std::lock_guard guard(m_lock);
            // After an unplug, transfers are still taken and fail as the device's would.
            if (m_stopping)
                return QStringLiteral("No such device (it may have been disconnected)");
            into.push_back(std::move(transfer));
        }
        poke();
        return std::nullopt;
    }
    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
    void failAll(int status) { failEvery(m_lock, m_reads, m_writes, status); }

    void run() {
        for (;;) {
            short events = 0;
            bool unplugged;
            {
                std::lock_guard guard(m_lock);
                if (m_stopping)
                    break;
                unplugged = m_unplugged && (!m_reads.empty() || !m_writes.empty());
                if (!m_reads.empty() && !m_peerGone)
                    events |= POLLIN;
                if (!m_writes.empty())
                    events |= POLLOUT;
            }
            if (unplugged) {
                failAll(kNoDevice);
                continue;
            }
            pollfd fds[2] = {{m_fd, events, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            std::uint64_t count;
            [[maybe_unused]] const ssize_t drained = ::read(m_wake, &count, sizeof count);
            if (fds[0].revents & POLLOUT)
                sendSome();
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
                receiveSome();
        }
        failAll(kCancelled);
    }

    void sendSome() {
        Transfer* front;
        {
            std::lock_guard guard(m_lock);
            front = &m_writes.front(); // only this thread removes transfers while running
        }
        const ssize_t n = ::send(m_fd, front->buffer + front->moved, std::size_t(front->size - front->moved),
                                 MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        Transfer done;
        {
            std::lock_guard guard(m_lock);
            if (n >= 0) {
                front->moved += int(n);
                if (front->moved < front->size)
                    return;
            }
            done = std::move(m_writes.front());
            m_writes.pop_front();
        }
        done.done(n < 0 ? -1 : 0, done.moved);
    }

    void receiveSome() {
        Transfer* front;
        {
            std::lock_guard guard(m_lock);
            if (m_reads.empty())
                return;
            front = &m_reads.front();
        }
        const ssize_t n = ::recv(m_fd, front->buffer, std::size_t(front->size), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        Transfer done;
        {
            std::lock_guard guard(m_lock);
            done = std::move(m_reads.front());
            m_reads.pop_front();
            if (n == 0)
                m_peerGone = true;
        }
        if (n > 0)
            done.done(0, int(n));
        else
            done.done(kNoDevice, 0);
    }

    const int m_fd;
    const int m_wake;
    std::mutex m_lock;
    std::deque<Transfer> m_reads, m_writes;
    bool m_stopping = false;
    bool m_unplugged = false;
    bool m_peerGone = false;
    std::thread m_thread;
};

} // namespace parvolan::cable::testing
