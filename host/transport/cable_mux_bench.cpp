// The cable's speed test: one side asks, zero bytes flow at the lowest priority, the receiving
// side times them.

#include "host/transport/cable_mux.h"

#include <chrono>
#include <thread>

namespace parvolan::cable {

// Times the whole test from the start frame until benchFinished() sets the done flag. For a push
// that means queuing all the data itself first; for a pull, benchCame() counts what arrives here.
// The timeout covers only the final wait, not the time benchSend() spends blocked on a full queue.
QString CableMux::bench(std::uint64_t bytes, bool push, double timeoutSeconds) {
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return QStringLiteral("no cable");
        // Zero on a push switches off the completion test in benchCame(), which needs an expected
        // count of at least 1.
        m_benchExpect = push ? 0 : bytes;
        m_benchGot = 0;
        m_benchFirst = 0;
        // With this false, benchCame() ends the local wait when the count is reached instead of
        // sending a BenchResult to the peer.
        m_benchAnswers = false;
        m_benchWaiting = true;
        m_benchDone = false;
    }
    const std::uint64_t started = now();
    // One direction byte, then the count in eight bytes; benchStartFromPeer() reads the same
    // layout and ignores anything shorter than 9.
    QByteArray start(9, '\0');
    start[0] = push ? 1 : 0;
    putU64(start.data() + 1, bytes);
    send(encodeFrame(FrameKind::BenchStart, 0, start), Queue::Control);
    if (push)
        benchSend(bytes);
    bool done = false;
    std::uint64_t benchNs = 0;
    {
        std::unique_lock guard(m_lock);
        // The done flag was cleared before the start frame left, so a result that comes before
        // this wait begins is still seen.
        done = m_benchCv.wait_for(guard, std::chrono::duration<double>(std::max(0.0, timeoutSeconds)),
                                  [&] { return m_benchDone; });
        m_benchWaiting = false;
        m_benchAnswers = true;
        benchNs = m_benchNs;
        if (!done) {
            // The next bench starts from nothing.
            m_benchExpect = 0;
            m_benchGot = 0;
            m_benchFirst = 0;
        }
    }
    if (!done)
        return QStringLiteral("timed out after %1 s").arg(qint64(timeoutSeconds));
    const double seconds = double(now() - started) / 1e9;
    const double mb = megabytes(bytes);
    // A zero time would divide by zero and reports 0.0 instead. With mb at 50 and 500,000,000 ns,
    // this gives 50 / 0.5 = 100.0 MB/s.
    const double receiving = benchNs == 0 ? 0.0 : mb / (double(benchNs) / 1e9);
    return QString::asprintf("%s %.0f MB in %.2f s = %.1f MB/s (the receiving side: %.1f MB/s)",
                             push ? "here to there" : "there to here", mb, seconds,
                             seconds > 0 ? mb / seconds : 0.0, receiving);
}

void CableMux::benchSend(std::uint64_t bytes) {
    // The full-size frame is encoded once and its queued copies share the bytes; only a shorter
    // last piece is encoded on its own.
    const QByteArray full = encodeFrame(FrameKind::BenchData, 0, QByteArray(qsizetype(kMaxDataPayload), '\0'));
    while (bytes > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(bytes, kMaxDataPayload);
        QByteArray frame = piece == kMaxDataPayload
                               ? full
                               : encodeFrame(FrameKind::BenchData, 0, QByteArray(qsizetype(piece), '\0'));
        {
            std::unique_lock guard(m_lock);
            // Keeps the queue at kBenchQueue frames at most. The lock is released while sleeping
            // so that other threads can empty the queue or close the mux.
            while (!m_closed && m_benchOut.size() >= kBenchQueue) {
                guard.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                guard.lock();
            }
            if (m_closed)
                return;
            m_benchOut.push_back(std::move(frame));
        }
        m_wake.notify_one();
        bytes -= piece;
    }
}

void CableMux::benchCame(std::uint64_t length) {
    const std::uint64_t time = now();
    bool complete = false;
    bool answer = false;
    std::uint64_t got = 0;
    std::uint64_t elapsed = 0;
    {
        std::lock_guard guard(m_lock);
        // The clock starts when the first piece arrives, so a test that fits in one piece has an
        // elapsed time of 0 and a logged rate of 0.0.
        if (m_benchGot == 0)
            m_benchFirst = time;
        m_benchGot += length;
        if (m_benchExpect >= 1 && m_benchGot >= m_benchExpect) {
            // Clearing the expected count makes completion happen once; data arriving after it no
            // longer passes the test above.
            m_benchExpect = 0;
            complete = true;
            elapsed = time - m_benchFirst;
            answer = m_benchAnswers;
            got = m_benchGot;
        }
    }
    if (!complete)
        return;
    if (answer) {
        const double seconds = double(elapsed) / 1e9;
        log(QString::asprintf("VelkCable bench: phone to computer %.0f MB, %.1f MB/s here", megabytes(got),
                              seconds > 0 ? megabytes(got) / seconds : 0.0));
        QByteArray result(16, '\0');
        putU64(result.data(), got);
        putU64(result.data() + 8, elapsed);
        send(encodeFrame(FrameKind::BenchResult, 0, result), Queue::Control);
    } else {
        benchFinished(elapsed);
    }
}

void CableMux::benchFinished(std::uint64_t elapsedNs) {
    {
        std::lock_guard guard(m_lock);
        m_benchNs = elapsedNs;
        // After a timeout nobody waits, so a late result must not mark anything as done.
        if (!m_benchWaiting)
            return;
        m_benchDone = true;
    }
    m_benchCv.notify_all();
}

void CableMux::benchStartFromPeer(const QByteArray& payload) {
    if (payload.size() < 9)
        return;
    const bool peerPushes = payload[0] != 0;
    const std::uint64_t count = getU64(payload.constData() + 1);
    if (peerPushes) {
        std::lock_guard guard(m_lock);
        m_benchExpect = count;
        m_benchGot = 0;
        m_benchFirst = 0;
        m_benchAnswers = true;
        return;
    }
    // The peer asks us to push: one such push at a time, of a bounded size.
    {
        std::lock_guard guard(m_lock);
        if (m_closed || m_peerPushing)
            return;
        m_peerPushing = true;
    }
    auto self = shared_from_this();
    const std::uint64_t bytes = std::min(count, kMaxPeerBench);
    // benchSend() can block on a full queue, so it runs on its own thread, which keeps the mux
    // alive through `self`.
    startThread(QStringLiteral("cable-bench"), [self, bytes] {
        self->benchSend(bytes);
        std::lock_guard guard(self->m_lock);
        self->m_peerPushing = false;
    });
}

} // namespace parvolan::cable
