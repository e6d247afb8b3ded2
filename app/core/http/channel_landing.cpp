#include "app/core/http/channel_landing.h"

#include "app/core/fs/reserve_blocks.h"
#include "app/core/http/landing_caller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// Decrypted bytes go to the file this many at a time, while they are still in the core's nearest
// caches: the copy into the page cache is most of what a received byte costs, and it costs least
// from there. Against a quarter MiB at a time this took about a tenth less processor time per GiB.
constexpr qint64 kWriteChunk = 32 * 1024;
// A landing that shares its file's turns and finds the turn taken goes on decrypting into the
// rest of its buffer and tries again with the next read, waiting for the turn only once the
// buffer is full. Lanes that wait their turn asleep at every write take turns in the order the
// system wakes them, which on a busy machine left each lane idle most of the time beside the
// writes of the others.
constexpr qint64 kSharedTurnBuffer = kLandingBuffer;
// The caller hears of bytes on disk four MiB at a time (and at once whenever this is about to
// wait), the step in which a download's resume record follows them. Each report is a hop to the
// caller's thread and a turn of its event loop, where the coroutine that counts it waits anew:
// a report per quarter MiB cost the caller's thread about a twentieth of all a striped download's
// processor time, and one per MiB still about a twentieth of a one-stream download's.
constexpr qint64 kLandedStep = 4 * 1024 * 1024;

} // namespace

ChannelLandingEnd landFromChannel(TlsChannel& channel, const QByteArray& held, qint64 length, int fd, qint64 offset,
                                  ChannelGate& gate, const std::function<void(qint64)>& landed, std::mutex* turns) {
    using Clock = std::chrono::steady_clock;
    using How = ChannelLandingEnd::How;
    const qint64 capacity = turns ? kSharedTurnBuffer : kWriteChunk;
    const auto buffer = std::make_unique<char[]>(size_t(capacity));
    qint64 fill = 0;
    qint64 got = 0; // body bytes taken from `held` and the channel
    qint64 heldAt = 0;
    // On disk, and not told yet: the caller hears in steps of kLandedStep, and at once whenever
    // this is about to wait.
    qint64 untold = 0;
    ChannelLandingEnd end;
    Clock::time_point waitingSince; // of the oldest byte not on disk or not told
    // The file is written from front to back: the system may read ahead of nothing and write
    // back early. Its blocks are set aside at once rather than write by write.
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);
    reserveBlocks(fd, offset, length);

    const auto tell = [&] {
        if (untold > 0 && landed)
            landed(untold);
        untold = 0;
    };
    // Writes what the buffer holds at its place; false once a write failed. `mayPutOff`: when the
    // turn is taken, nothing is written and the buffer keeps filling.
    const auto write = [&](bool mayPutOff = false) -> bool {
        std::unique_lock<std::mutex> turn;
        if (turns && fill > 0) {
            turn = std::unique_lock<std::mutex>(*turns, std::try_to_lock);
            if (!turn.owns_lock()) {
                if (mayPutOff)
                    return true;
                turn.lock();
            }
        }
        for (qint64 done = 0; done < fill;) {
            const ssize_t n =
                ::pwrite(fd, buffer.get() + done, size_t(fill - done), off_t(offset + end.written + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                end.error = n < 0 ? errno : EIO;
                // What was written of the buffer is on disk and counts.
                end.written += done;
                untold += done;
                fill = 0;
                tell();
                return false;
            }
            done += n;
        }
        end.written += fill;
        untold += fill;
        fill = 0;
        if (untold >= kLandedStep)
            tell();
        return true;
    };
    const auto flush = [&]() -> bool {
        const bool wrote = write();
        tell();
        return wrote;
    };
    const auto finish = [&](How how) {
        end.how = flush() ? how : How::writeFailed;
        return end;
    };

    for (;;) {
        if (gate.stopped()) {
            // What is on disk counts; what the buffer holds is dropped with the body.
            tell();
            end.how = How::stopped;
            return end;
        }
        if (got >= length)
            return finish(How::complete);
        const qint64 room = std::min(gate.allowed(), length) - got;
        if (room <= 0) {
            // The caller approves more as it hears of bytes on disk: it must hear of these now.
            if (!flush()) {
                end.how = How::writeFailed;
                return end;
            }
            gate.wait(-1, 0, -1);
            continue;
        }
        const qint64 take = std::min({room, kWriteChunk, capacity - fill});
        const bool idle = fill == 0 && untold == 0;
        if (heldAt < held.size()) {
            const qint64 copied = std::min<qint64>(take, held.size() - heldAt);
            std::copy_n(held.constData() + heldAt, copied, buffer.get() + fill);
            heldAt += copied;
            got += copied;
            fill += copied;
        } else {
            const TlsIo io = channel.read(buffer.get() + fill, take);
            if (io.step == TlsStep::closed || io.step == TlsStep::failed)
                return finish(How::closed);
            if (io.step != TlsStep::done) {
                int timeoutMs = -1;
                if (fill > 0 || untold > 0) {
                    const auto waited = Clock::now() - waitingSince;
                    if (waited >= kShortLandingBuffer) {
                        if (!flush()) {
                            end.how = How::writeFailed;
                            return end;
                        }
                        continue;
                    }
                    timeoutMs = int(std::chrono::ceil<std::chrono::milliseconds>(kShortLandingBuffer - waited).count());
                }
                gate.wait(channel.descriptor(), io.step == TlsStep::wantWrite ? POLLOUT : POLLIN, timeoutMs);
                continue;
            }
            got += io.bytes;
            fill += io.bytes;
        }
        if (idle && fill > 0)
            waitingSince = Clock::now();
        if (fill >= kWriteChunk && !write(fill + kWriteChunk <= capacity)) {
            end.how = How::writeFailed;
            return end;
        }
    }
}

// The landing thread sleeps in poll() for the whole body, so it is a thread of its own and not one
// of the socket threads, whose event loops serve other connections the while. Bodies worth a
// thread are few and long (MiBs to GiBs): starting one per body costs nothing beside them, and a
// thread that ends with its body holds nothing after it. It is joined when the caller's half
// ends, however that ends: it holds the caller's channel and descriptor until then.
Task<LandingEnd> landBodyThroughChannel(std::shared_ptr<TlsChannel> channel, QByteArray held, qint64 rest, int fd,
                                        qint64 offset, LandingOptions options) {
    const qint64 length = held.size() + std::max<qint64>(0, rest);
    const auto start = [&channel, &held, length, fd, offset](LandingReports reports, qint64 approved) {
        auto gate = std::make_shared<ChannelGate>();
        gate->allow(approved);
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        auto thread = std::make_shared<BodyThread>(gate, [channel, held = std::move(held), length, own, offset, gate,
                                                          reports = std::move(reports)] {
            if (own < 0) {
                reports.ended(false, errno);
                return;
            }
            const ChannelLandingEnd end = landFromChannel(*channel, held, length, own, offset, *gate, reports.landed);
            ::close(own);
            using How = ChannelLandingEnd::How;
            reports.ended(end.how == How::complete, end.how == How::writeFailed ? end.error : 0);
        });
        return LandingSteering{[gate](qint64 bodyBytes) { gate->allow(bodyBytes); }, [gate] { gate->stop(); },
                               std::move(thread)};
    };
    co_return co_await followLanding(held.size(), length, offset, std::move(options), start);
}

} // namespace parvolan::http
