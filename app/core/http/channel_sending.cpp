#include "app/core/http/channel_sending.h"

#include "app/core/http/thread_news.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// Read a quarter MiB at a time: few trips to the file system, and the bytes just read are still
// in the core's cache when they are encrypted.
constexpr qint64 kSendBuffer = 256 * 1024;

// The encrypted records go to the system about a quarter MiB at a time (TlsChannel::gatherWrites).
constexpr qint64 kGathered = 256 * 1024;

// Gathers the channel's writes for as long as it lives; what was not handed on when it ends (the
// sending failed or was stopped) is offered once more and then dropped with the body.
class GatheredWrites {
public:
    explicit GatheredWrites(TlsChannel& channel)
        : m_channel(channel) {
        m_channel.gatherWrites(kGathered);
    }
    ~GatheredWrites() {
        m_channel.flush();
        m_channel.gatherWrites(0);
    }
    GatheredWrites(const GatheredWrites&) = delete;
    GatheredWrites& operator=(const GatheredWrites&) = delete;

private:
    TlsChannel& m_channel;
};

// Whether the other side said something: what it said goes into `arrived`. A TLS 1.3 server's
// session tickets make the connection readable without a byte for the application.
bool takeArrival(TlsChannel& channel, QByteArray& arrived, bool& ended) {
    pollfd readable{channel.descriptor(), POLLIN, 0};
    if (channel.pending() == 0 && ::poll(&readable, 1, 0) <= 0)
        return false;
    char piece[16 * 1024];
    for (;;) {
        const TlsIo io = channel.read(piece, sizeof piece);
        if (io.step == TlsStep::done) {
            arrived.append(piece, qsizetype(io.bytes));
            continue;
        }
        ended = io.step == TlsStep::closed || io.step == TlsStep::failed;
        return ended || !arrived.isEmpty();
    }
}

// The bytes the system took are told in steps, and whenever the sending is about to wait or ends:
// OpenSSL takes one record (16 KiB) per write, and a report per record is a hop to the caller's
// thread that cost the event loop more than the encryption costs this thread.
constexpr qint64 kReportStep = 512 * 1024;

class StepCount {
public:
    explicit StepCount(const std::function<void(qint64)>& sent)
        : m_sent(sent) {}
    ~StepCount() { tell(); }
    StepCount(const StepCount&) = delete;
    StepCount& operator=(const StepCount&) = delete;

    void add(qint64 bytes) {
        m_untold += bytes;
        if (m_untold >= kReportStep)
            tell();
    }
    void tell() {
        if (m_untold > 0 && m_sent)
            m_sent(std::exchange(m_untold, 0));
    }

private:
    const std::function<void(qint64)>& m_sent;
    qint64 m_untold = 0;
};

} // namespace

ChannelSendingEnd sendFileThroughChannel(TlsChannel& channel, int fd, qint64 offset, qint64 length, ChannelGate& gate,
                                         ChannelSendingOptions options, const std::function<void(qint64)>& sent) {
    using How = ChannelSendingEnd::How;
    const auto buffer = std::make_unique<char[]>(size_t(kSendBuffer));
    qint64 have = 0; // bytes in the buffer
    qint64 at = 0;   // of those, handed to the channel
    qint64 read = 0; // the file's bytes read so far
    ChannelSendingEnd end;
    StepCount told(sent);
    const GatheredWrites gathering(channel);
    // Hands the records still gathered to the system, waiting for room as a write would.
    const auto handOn = [&]() -> How {
        for (;;) {
            const TlsStep flushed = channel.flush();
            if (flushed == TlsStep::done)
                return How::done;
            if (flushed == TlsStep::failed)
                return How::closed;
            told.tell();
            const ChannelGate::Woke woke = gate.wait(channel.descriptor(), POLLOUT, options.quietMs);
            if (woke == ChannelGate::Woke::timeout)
                return How::quiet;
            if (gate.stopped())
                return How::stopped;
        }
    };
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        if (gate.stopped()) {
            end.how = How::stopped;
            return end;
        }
        if (at == have) {
            if (end.sent >= length) {
                end.how = handOn();
                return end;
            }
            // Looked at once a buffer: an answer that comes mid-file waits at most one buffer.
            bool ended = false;
            if (options.endOnArrival && takeArrival(channel, end.arrived, ended)) {
                end.how = end.arrived.isEmpty() && ended ? How::closed : How::answered;
                return end;
            }
            ssize_t got = 0;
            do {
                got = ::pread(fd, buffer.get(), size_t(std::min(kSendBuffer, length - read)), off_t(offset + read));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                const int error = errno;
                // What was read before still reaches the other side, as it would unencrypted.
                const How handed = handOn();
                end.how = handed != How::done ? handed : got < 0 ? How::readFailed : How::fileEnded;
                end.error = got < 0 ? error : 0;
                return end;
            }
            have = got;
            at = 0;
            read += got;
        }
        // After a write that had to wait, the same bytes are offered again from the same place,
        // as OpenSSL asks.
        const TlsIo io = channel.write(buffer.get() + at, have - at);
        if (io.step == TlsStep::done) {
            at += io.bytes;
            end.sent += io.bytes;
            told.add(io.bytes);
            continue;
        }
        if (io.step == TlsStep::closed || io.step == TlsStep::failed) {
            end.how = How::closed;
            return end;
        }
        const short events = io.step == TlsStep::wantRead ? POLLIN : short(POLLOUT | (options.endOnArrival ? POLLIN : 0));
        told.tell();
        const ChannelGate::Woke woke = gate.wait(channel.descriptor(), events, options.quietMs);
        if (woke == ChannelGate::Woke::timeout) {
            end.how = How::quiet;
            return end;
        }
        bool ended = false;
        if (options.endOnArrival && io.step == TlsStep::wantWrite && takeArrival(channel, end.arrived, ended)) {
            end.how = end.arrived.isEmpty() && ended ? How::closed : How::answered;
            return end;
        }
    }
}

// On a thread of its own, as a landing is (channel_landing.cpp): it sleeps in poll() for the whole file.
Task<ChannelSendingEnd> sendFileOverChannel(std::shared_ptr<TlsChannel> channel, int fd, qint64 offset, qint64 length,
                                            ChannelSendingOptions options, std::function<void(qint64)> sent) {
    ThreadNews<ChannelSendingEnd> news;
    auto gate = std::make_shared<ChannelGate>();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        ChannelSendingEnd failed;
        failed.how = ChannelSendingEnd::How::readFailed;
        failed.error = errno;
        co_return failed;
    }
    // Stopped when this frame ends, however it ends, and left to end on its own.
    const BodyThread thread(gate, [channel, own, offset, length, gate, options, count = news.counter(),
                                   end = news.ender()] {
        ChannelSendingEnd sending = sendFileThroughChannel(*channel, own, offset, length, *gate, options, count);
        ::close(own);
        end(std::move(sending));
    });
    std::exception_ptr refusal;
    qint64 told = 0;
    while (!news.end() || told < news.count()) {
        if (options.stopped && options.stopped())
            gate->stop();
        if (told < news.count()) {
            const qint64 bytes = news.count() - told;
            told = news.count();
            if (sent && !refusal) {
                try {
                    sent(bytes);
                } catch (...) {
                    refusal = std::current_exception();
                    gate->stop();
                }
            }
            continue;
        }
        co_await news.next(std::chrono::milliseconds(250));
    }
    if (refusal)
        std::rethrow_exception(refusal);
    co_return *news.end();
}

} // namespace parvolan::http
