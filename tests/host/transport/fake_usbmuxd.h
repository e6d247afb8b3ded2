/*
 * Serves a Unix socket from one background thread that takes one request per connection, files it
 * under the lock and answers. A Listen makes its client the one that tell() writes to; a Connect
 * is recorded and, when granted, its descriptor is queued for nextTunnel(). The test's waiting
 * calls sleep on the condition variable that the thread notifies after each request it could read.
 * Accepted descriptors stay owned by the fake until its destructor, which stops the thread first
 * and closes them afterwards.
 */
#pragma once

// A stand-in for the phone multiplexer daemon on a private Unix socket: it answers Listen and
// Connect the way the daemon does, sends Attached and Detached when the test says, and hands
// every granted connection to the test, which then plays the phone on it.

#include "host/transport/usbmux_protocol.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace parvolan::cable::testing {

struct DaemonMessage {
    std::uint32_t version = 0, type = 0, tag = 0;
    QVariantMap body;
};

// Blocks until one whole message has arrived. End of stream, a read error or a header that
// messageLength rejects gives nullopt, while a payload that does not parse as a plist still gives
// a message, with an empty body.
inline std::optional<DaemonMessage> readDaemonMessage(int fd) {
    char header[16];
    qsizetype got = 0;
    // A stream socket may hand over fewer bytes than asked for, so both loops go on from where the
    // last read stopped.
    while (got < 16) {
        const ssize_t n = ::read(fd, header + got, std::size_t(16 - got));
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    const auto length = usbmux::messageLength(QByteArrayView(header, 16));
    if (!length)
        return std::nullopt;
    // The length in the header counts the header's own 16 bytes, so a length of 116 leaves 100 to
    // read.
    QByteArray payload(qsizetype(*length - 16), '\0');
    got = 0;
    while (got < payload.size()) {
        const ssize_t n = ::read(fd, payload.data() + got, std::size_t(payload.size() - got));
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    // Header fields are little-endian: bytes 01 02 00 00 give 0x0201. The cast to an unsigned byte
    // keeps a value from 0x80 up from being sign-extended over the other bytes.
    const auto le = [&](int at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | std::uint8_t(header[at + i]);
        return v;
    };
    return DaemonMessage{le(4), le(8), le(12), usbmux::parsePlist(payload).value_or(QVariantMap())};
}

// The id goes both at the top level and among the properties. A null serial leaves the
// SerialNumber key out altogether instead of sending an empty one.
inline QVariantMap attachedMessage(std::uint64_t id, const char* connection, const char* serial) {
    QVariantMap properties{{"ConnectionType", QString::fromLatin1(connection)},
                           {"DeviceID", QVariant::fromValue<quint64>(id)}};
    if (serial)
        properties.insert("SerialNumber", QString::fromLatin1(serial));
    return {{"MessageType", QStringLiteral("Attached")},
            {"DeviceID", QVariant::fromValue<quint64>(id)},
            {"Properties", properties}};
}

inline QVariantMap detachedMessage(std::uint64_t id) {
    return {{"MessageType", QStringLiteral("Detached")}, {"DeviceID", QVariant::fromValue<quint64>(id)}};
}

class FakeUsbmuxd {
public:
    // At `path`, or in a fresh private folder.
    explicit FakeUsbmuxd(QString path = {}) : m_path(path.isEmpty() ? m_dir.filePath(QStringLiteral("usbmuxd")) : path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = m_path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 16), 0);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        // Started last: the socket is already listening and the wake descriptor exists, so the
        // thread finds both ready and a client can connect once the constructor returns.
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeUsbmuxd() {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        // Nothing can be added to m_owned after this join. The list includes the descriptors
        // nextTunnel() gave out, so a test may shut one down but must leave closing it to this
        // destructor.
        m_thread.join();
        ::close(m_fd);
        ::close(m_wake);
        std::lock_guard guard(m_lock);
        for (int fd : m_owned)
            ::close(fd);
    }

    const QString& path() const { return m_path; }

    void grant(bool granted) {
        std::lock_guard guard(m_lock);
        // Read when a Connect is answered, so a change affects later requests and leaves tunnels
        // already granted alone.
        m_grant = granted;
    }

    // The next Listen message a client sent.
    std::optional<DaemonMessage> nextListen(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(m_lock);
        // The condition is tested before sleeping, so a Listen that came before this call is
        // returned at once. Each message is handed out once.
        if (!m_changed.wait_for(guard, limit, [&] { return !m_listens.empty(); }))
            return std::nullopt;
        DaemonMessage message = m_listens.front();
        m_listens.pop_front();
        return message;
    }

    // Sends to the client that listens now.
    void tell(const QVariantMap& message) {
        // The thread answers a Listen under this same lock, so the client gets its Result before
        // anything sent from here.
        std::lock_guard guard(m_lock);
        ASSERT_GE(m_listener, 0);
        ASSERT_TRUE(usbmux::writeMessage(m_listener, message));
    }

    // Ends the listening client's connection, as a restarting daemon does.
    void dropListener() {
        std::lock_guard guard(m_lock);
        ::shutdown(m_listener, SHUT_RDWR);
        // The descriptor is only shut down here and remains in m_owned for the destructor to
        // close. With -1 in place, tell() fails its assertion until another client listens.
        m_listener = -1;
    }

    std::vector<QVariantMap> connects() {
        std::lock_guard guard(m_lock);
        return m_connects;
    }

    std::size_t waitForConnects(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, limit, [&] { return m_connects.size() >= count; });
        // After a timeout this is smaller than `count`; it can also be larger when more requests
        // came in.
        return m_connects.size();
    }

    // The daemon's end of the next granted connection: the phone's port, for the test to play.
    int nextTunnel(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(m_lock);
        if (!m_changed.wait_for(guard, limit, [&] { return !m_tunnels.empty(); }))
            return -1;
        const int fd = m_tunnels.front();
        m_tunnels.pop_front();
        return fd;
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            // The wake descriptor is never drained, so one write is enough to end the loop.
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Read before the lock is taken, so a client that is slow to send does not block the
            // test's own calls.
            const auto message = readDaemonMessage(client);
            std::lock_guard guard(m_lock);
            // Recorded before the message is looked at, so a client that sent nothing readable is
            // closed in the end too.
            m_owned.push_back(client);
            if (!message)
                continue;
            const QString type = message->body.value("MessageType").toString();
            if (type == QLatin1String("Listen")) {
                m_listener = client;
                m_listens.push_back(*message);
                usbmux::writeMessage(client, {{"MessageType", QStringLiteral("Result")},
                                              {"Number", QVariant::fromValue<quint64>(0)}});
            } else if (type == QLatin1String("Connect")) {
                // Refused requests are kept as well, so connects() counts attempts and not
                // tunnels.
                m_connects.push_back(message->body);
                // The answer is written before the descriptor is queued, so whatever the test
                // sends as the phone follows the Result.
                usbmux::writeMessage(client, {{"MessageType", QStringLiteral("Result")},
                                              {"Number", QVariant::fromValue<quint64>(m_grant ? 0 : 3)}});
                if (m_grant)
                    m_tunnels.push_back(client);
                else
                    ::shutdown(client, SHUT_RDWR);
            }
            m_changed.notify_all();
        }
    }

    // Must stay declared ahead of m_path, whose initializer asks it for a file name.
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    int m_wake = -1;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_grant = true;
    int m_listener = -1;
    std::deque<DaemonMessage> m_listens;
    std::vector<QVariantMap> m_connects;
    std::deque<int> m_tunnels;
    std::vector<int> m_owned;
    std::thread m_thread;
};

} // namespace parvolan::cable::testing
