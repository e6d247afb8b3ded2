/*
 * Lets a caller steer a thread that sleeps in poll(). The limit and the stop flag are atomics,
 * stored first and followed by a write to an eventfd, so a thread woken by the ring reads the new
 * value. wait() polls that eventfd beside the connection, and a ring sent before the sleep still
 * ends it.
 */
#include "app/core/http/channel_gate.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace parvolan::http {

ChannelGate::ChannelGate()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_wake < 0)
        throw std::runtime_error(std::string("No wake for a body's thread: ") + std::strerror(errno));
}

ChannelGate::~ChannelGate() {
    ::close(m_wake);
}

void ChannelGate::allow(qint64 bodyBytes) {
    m_allowed = bodyBytes;
    ring();
}

void ChannelGate::stop() {
    m_stopped = true;
    ring();
}

void ChannelGate::ring() {
    const uint64_t one = 1;
    // A counter already rung stays rung: a failed write here loses nothing.
    [[maybe_unused]] const ssize_t rang = ::write(m_wake, &one, sizeof one);
}

ChannelGate::Woke ChannelGate::wait(int fd, short events, int timeoutMs) {
    pollfd watched[2] = {{m_wake, POLLIN, 0}, {fd, events, 0}};
    // With a count of 1 poll() ignores the connection, whose hang-up it would otherwise report
    // even for no events.
    const nfds_t count = events != 0 && fd >= 0 ? 2 : 1;
    int ready = 0;
    do {
        ready = ::poll(watched, count, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return Woke::timeout;
    if (watched[0].revents & POLLIN) {
        uint64_t rung = 0;
        // Reading resets the counter, so several rings make one wake.
        [[maybe_unused]] const ssize_t taken = ::read(m_wake, &rung, sizeof rung);
        return Woke::rung;
    }
    // Readable, writable, or an error or hang-up the next read will tell about.
    return Woke::ready;
}

} // namespace parvolan::http
