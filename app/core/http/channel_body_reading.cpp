/*
 * Reads a body of known length on a detached thread and reports to the caller through calls queued
 * on the caller's thread. The gate ties the two sides together: it caps how far run() may read,
 * wakes it when the caller takes bytes or asks for landing, and carries the stop. run() begins by
 * handing over pieces and changes at most once to writing into the file.
 */
#include "app/core/http/channel_body_reading.h"

#include "app/core/http/channel_landing.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// Pieces handed over are as large as the ones the caller writes at once.
constexpr qint64 kPiece = 1024 * 1024;

} // namespace

std::shared_ptr<ChannelBodyReading> ChannelBodyReading::start(std::shared_ptr<TlsChannel> channel, qint64 length,
                                                              QObject* caller, ChannelBodyCalls calls, bool keep) {
    std::shared_ptr<ChannelBodyReading> reading(new ChannelBodyReading(length, caller, std::move(calls)));
    reading->m_gate.allow(kAhead);
    // The thread shares ownership, so dropping the returned pointer does not end the reading;
    // stop() does.
    std::thread([reading, owned = std::move(channel), keep] {
        reading->run(owned, keep);
    }).detach();
    return reading;
}

ChannelBodyReading::~ChannelBodyReading() {
    if (m_landingFd >= 0)
        ::close(m_landingFd);
}

void ChannelBodyReading::consumed(qint64 bytes) {
    // Once landing began, what the caller still reads came before it: the thread no longer
    // waits for room.
    m_consumed += bytes;
    // If the caller has taken 3 MiB, the thread may read up to byte 11 MiB of the body.
    if (!m_landing)
        m_gate.allow(m_consumed + kAhead);
}

void ChannelBodyReading::landIn(int fd, qint64 base, std::shared_ptr<std::mutex> turns) {
    if (m_landing)
        return;
    m_turns = std::move(turns);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_landingBase = base;
    // A failed duplication is kept as a negative errno, which run() turns into a write error when
    // it sees the landing.
    m_landingFd = own < 0 ? -errno : own;
    // Set last, because run() reads the descriptor, base and turns once it sees this flag.
    m_landing = true;
    m_gate.allow(std::numeric_limits<qint64>::max());
}

void ChannelBodyReading::stop() {
    {
        // tell() posts under the same lock, so once this block ends no thread is still using the
        // caller's pointer. The caller must therefore stop the reading before it is destroyed.
        const std::lock_guard<std::mutex> held(m_lock);
        m_caller = nullptr;
    }
    m_gate.stop();
}

void ChannelBodyReading::tell(std::function<void(ChannelBodyCalls&)> call) {
    const std::lock_guard<std::mutex> held(m_lock);
    if (!m_caller)
        return;
    QMetaObject::invokeMethod(
        m_caller,
        [self = shared_from_this(), call = std::move(call)] {
            // Checked again on delivery, since stop() may have come after the call was queued.
            if (!self->m_gate.stopped())
                call(self->m_calls);
        },
        Qt::QueuedConnection);
}

void ChannelBodyReading::end(ChannelBodyEnd how) {
    tell([how = std::move(how)](ChannelBodyCalls& calls) mutable { calls.ended(std::move(how)); });
}

void ChannelBodyReading::run(const std::shared_ptr<TlsChannel>& channel, bool keep) {
    qint64 handed = 0; // body bytes read, handed over or landed
    while (!m_gate.stopped()) {
        if (handed >= m_length)
            break;
        if (m_landing) {
            tell([handed](ChannelBodyCalls& calls) { calls.switched(handed); });
            const int fd = m_landingFd;
            if (fd < 0) {
                end({false, QString::fromLocal8Bit(std::strerror(-fd)), -fd, {}});
                return;
            }
            // With 3 MiB of a 10 MiB body handed over, this lands the remaining 7 MiB starting at
            // base + 3 MiB.
            const ChannelLandingEnd landing = landFromChannel(
                *channel, {}, m_length - handed, fd, m_landingBase + handed, m_gate,
                [this](qint64 bytes) { tell([bytes](ChannelBodyCalls& calls) { calls.landed(bytes); }); },
                m_turns.get());
            handed += landing.written;
            using How = ChannelLandingEnd::How;
            if (landing.how == How::stopped)
                return;
            if (landing.how == How::writeFailed) {
                end({false, QString::fromLocal8Bit(std::strerror(landing.error)), landing.error, {}});
                return;
            }
            if (landing.how == How::closed) {
                end({false, QObject::tr("The other device closed the connection"), 0, {}});
                return;
            }
            break;
        }
        const qint64 room = std::min(m_gate.allowed(), m_length) - handed;
        if (room <= 0) {
            // Only the gate can help here, so the connection is not watched. The loop then looks
            // again for a stop or a landing before reading.
            m_gate.wait(-1, 0, -1);
            continue;
        }
        QByteArray piece(std::min(room, kPiece), Qt::Uninitialized);
        qint64 fill = 0;
        TlsIo io;
        while (fill < piece.size()) {
            io = channel->read(piece.data() + fill, piece.size() - fill);
            if (io.step != TlsStep::done)
                break;
            fill += io.bytes;
        }
        // A partly filled piece goes out before any ending is reported or any wait begins, so
        // bytes already decrypted are neither lost nor delayed.
        if (fill > 0) {
            handed += fill;
            piece.truncate(fill);
            tell([piece = std::move(piece)](ChannelBodyCalls& calls) mutable { calls.arrived(std::move(piece)); });
        }
        if (io.step == TlsStep::closed || io.step == TlsStep::failed) {
            end({false, QObject::tr("The other device closed the connection"), 0, {}});
            return;
        }
        // A TLS read may need to write first, so the wait follows the direction the channel asked
        // for.
        if (io.step == TlsStep::wantRead || io.step == TlsStep::wantWrite)
            m_gate.wait(channel->descriptor(), io.step == TlsStep::wantWrite ? POLLOUT : POLLIN, -1);
    }
    if (m_gate.stopped())
        return;
    ChannelBodyEnd whole{true, {}, 0, {}};
    pollfd watched{channel->descriptor(), POLLIN, 0};
    // A poll result of 0 means neither data nor a hang-up is waiting. Bytes already inside the
    // channel would not show in poll(), hence the separate pending() check.
    if (keep && channel->pending() == 0 && ::poll(&watched, 1, 0) == 0)
        whole.kept = channel;
    end(std::move(whole));
}

} // namespace parvolan::http
