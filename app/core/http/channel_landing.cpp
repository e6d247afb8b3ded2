#include "app/core/http/channel_landing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// As for the Qt socket's landing: one write per quarter MiB, while the decrypted bytes are still
// in the core's cache, and a short buffer written after a moment anyway so a resume never lags.
constexpr qint64 kLandingBuffer = 256 * 1024;
constexpr std::chrono::milliseconds kShortBuffer{20};

} // namespace

ChannelLandingEnd landFromChannel(TlsChannel& channel, const QByteArray& held, qint64 length, int fd, qint64 offset,
                                  ChannelGate& gate, const std::function<void(qint64)>& landed, std::mutex* turns) {
    using Clock = std::chrono::steady_clock;
    using How = ChannelLandingEnd::How;
    const auto buffer = std::make_unique<char[]>(size_t(kLandingBuffer));
    qint64 fill = 0;
    qint64 got = 0; // body bytes taken from `held` and the channel
    qint64 heldAt = 0;
    ChannelLandingEnd end;
    Clock::time_point shortSince;
    // The file is written from front to back: the system may read ahead of nothing and write
    // back early.
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);

    // Writes what the buffer holds at its place; false once a write failed.
    const auto flush = [&]() -> bool {
        std::unique_lock<std::mutex> turn;
        if (turns && fill > 0)
            turn = std::unique_lock<std::mutex>(*turns);
        for (qint64 done = 0; done < fill;) {
            const ssize_t n =
                ::pwrite(fd, buffer.get() + done, size_t(fill - done), off_t(offset + end.written + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                end.error = n < 0 ? errno : EIO;
                // What was written of the buffer is on disk and counts.
                end.written += done;
                if (done > 0 && landed)
                    landed(done);
                fill = 0;
                return false;
            }
            done += n;
        }
        end.written += fill;
        if (fill > 0 && landed)
            landed(fill);
        fill = 0;
        return true;
    };
    const auto finish = [&](How how) {
        end.how = flush() ? how : How::writeFailed;
        return end;
    };

    for (;;) {
        if (gate.stopped()) {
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
        const qint64 take = std::min(room, kLandingBuffer - fill);
        const qint64 fillBefore = fill;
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
                if (fill > 0) {
                    const auto waited = Clock::now() - shortSince;
                    if (waited >= kShortBuffer) {
                        if (!flush()) {
                            end.how = How::writeFailed;
                            return end;
                        }
                        continue;
                    }
                    timeoutMs = int(std::chrono::ceil<std::chrono::milliseconds>(kShortBuffer - waited).count());
                }
                gate.wait(channel.descriptor(), io.step == TlsStep::wantWrite ? POLLOUT : POLLIN, timeoutMs);
                continue;
            }
            got += io.bytes;
            fill += io.bytes;
        }
        if (fillBefore == 0 && fill > 0)
            shortSince = Clock::now();
        if (fill == kLandingBuffer && !flush()) {
            end.how = How::writeFailed;
            return end;
        }
    }
}

} // namespace parvolan::http
