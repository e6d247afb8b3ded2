/*
 * Turns queued USB transfers, which complete on the pipes' event thread, into a blocking read()
 * and a write() that blocks only while its slots are used up. Completed reads pass through a queue
 * of chunks; writes pass through a count of free slots. Each side keeps its state in a shared
 * object that its completions hold too, so a transfer may finish after the reader or writer is
 * gone. The first failure is the one that stays, and later calls throw it.
 */
#include "host/transport/cable_bulk_transfers.h"

#include "host/transport/cable_mux.h"

#include <chrono>
#include <utility>

namespace parvolan::cable {

// The cast shows a negative code in two's complement: -4 gives "read 0xfffffffc".
QString transferFailure(const char* direction, int status) {
    return QString::asprintf("%s 0x%08x", direction, unsigned(status));
}

namespace {

// The hook runs once, outside the lock: it closes the link, which takes locks of its own.
void runOnce(std::mutex& lock, std::function<void()>& gone) {
    std::function<void()> hook;
    {
        std::lock_guard guard(lock);
        // With several transfers in flight, one unplugging can fail more than one of them; the
        // later ones find the hook already taken.
        hook = std::exchange(gone, nullptr);
    }
    if (hook)
        hook();
}

} // namespace

CableBulkReader::CableBulkReader(std::shared_ptr<UsbBulkPipes> pipes) : m_pipes(std::move(pipes)) {}

// Runs on the first reader's thread and later on the event thread. The weak pointer keeps a queued
// read from holding alive the very pipes that hold its completion.
void CableBulkReader::queue(const std::shared_ptr<State>& state, const std::weak_ptr<UsbBulkPipes>& pipes, int index,
                            std::optional<QString>* why) {
    const std::shared_ptr<UsbBulkPipes> live = pipes.lock();
    if (!live) {
        *why = QStringLiteral("closed");
        return;
    }
    // The completion holds `state`, which keeps this buffer alive while the transfer writes into
    // it.
    std::vector<unsigned char>& buffer = state->buffers[std::size_t(index)];
    *why = live->queueRead(buffer.data(), int(buffer.size()), [state, pipes, index](int status, int length) {
        done(state, pipes, index, status, length);
    });
}

QByteArray CableBulkReader::read() {
    std::unique_lock guard(m_state->ready);
    if (!m_state->started) {
        // Set before the lock is let go, so a second reader does not queue the buffers again.
        m_state->started = true;
        // Queued without the lock: a completion may come while the later reads are queued.
        guard.unlock();
        std::optional<QString> why;
        for (int index = 0; index < kReads && !why; ++index) {
            m_state->buffers[std::size_t(index)].resize(kReadSize);
            queue(m_state, m_pipes, index, &why);
        }
        guard.lock();
        // A completion may have failed while the lock was open; its text came first and stays.
        if (why && !m_state->failure)
            m_state->failure = why;
    }
    for (;;) {
        if (!m_state->chunks.empty()) {
            QByteArray chunk = std::move(m_state->chunks.front());
            m_state->chunks.pop_front();
            return chunk;
        }
        if (m_state->failure)
            throw CableError(0, m_state->failure->toStdString());
        m_state->wake.wait(guard);
    }
}

void CableBulkReader::done(const std::shared_ptr<State>& state, const std::weak_ptr<UsbBulkPipes>& pipes, int index,
                           int status, int length) {
    if (status == kTransferNoDevice)
        runOnce(state->ready, state->gone);
    if (status != 0) {
        {
            std::lock_guard guard(state->ready);
            if (!state->failure)
                state->failure = transferFailure("read", status);
        }
        state->wake.notify_all();
        return;
    }
    const std::vector<unsigned char>& buffer = state->buffers[std::size_t(index)];
    // A deep copy: the next transfer overwrites the buffer as soon as it is queued again.
    QByteArray chunk(reinterpret_cast<const char*>(buffer.data()), std::min<qsizetype>(length, qsizetype(buffer.size())));
    bool failed;
    {
        std::lock_guard guard(state->ready);
        failed = state->failure.has_value();
    }
    // The buffer goes back to the pipe before its bytes are handed on.
    std::optional<QString> why;
    // After a failure the remaining reads run out one by one, yet the bytes they bring are still
    // handed on.
    if (!failed)
        queue(state, pipes, index, &why);
    {
        std::lock_guard guard(state->ready);
        state->chunks.push_back(std::move(chunk));
        if (why && !state->failure)
            state->failure = why;
    }
    // One chunk serves one waiting read, but a failure has to reach all of them.
    if (why)
        state->wake.notify_all();
    else
        state->wake.notify_one();
}

void CableBulkReader::whenUnplugged(std::function<void()> gone) {
    std::lock_guard guard(m_state->ready);
    m_state->gone = std::move(gone);
}

void CableBulkReader::fail(const QString& why) {
    {
        std::lock_guard guard(m_state->ready);
        if (!m_state->failure)
            m_state->failure = why;
    }
    m_state->wake.notify_all();
}

CableBulkWriter::CableBulkWriter(std::shared_ptr<UsbBulkPipes> pipes) : m_pipes(std::move(pipes)) {}

void CableBulkWriter::write(const QByteArray& bytes) {
    {
        std::unique_lock guard(m_state->lock);
        // Woken by a freed slot or a failure; the one-second limit only bounds a lost wake-up.
        while (!m_state->failure && m_state->freeSlots == 0)
            m_state->freed.wait_for(guard, std::chrono::seconds(1));
        if (m_state->failure)
            throw CableError(0, m_state->failure->toStdString());
        // The slot is taken before queuing, since the completion that gives it back may run before
        // queueWrite() returns. With 4 transfers in flight, the fifth write waits above.
        --m_state->freeSlots;
    }
    // Shares the bytes: they stay as they are for as long as the transfer holds them.
    auto copy = std::make_shared<QByteArray>(bytes);
    const std::shared_ptr<State> state = m_state;
    const std::optional<QString> why = m_pipes->queueWrite(
        reinterpret_cast<const unsigned char*>(copy->constData()), int(copy->size()), [state, copy](int status, int) {
            if (status == kTransferNoDevice)
                runOnce(state->lock, state->gone);
            {
                std::lock_guard guard(state->lock);
                if (status != 0 && !state->failure)
                    state->failure = transferFailure("write", status);
                // A failed transfer gives its slot back too.
                ++state->freeSlots;
            }
            state->freed.notify_all();
        });
    if (why) {
        {
            std::lock_guard guard(m_state->lock);
            // A transfer that was not queued gets no completion, so its slot is returned here.
            ++m_state->freeSlots;
            if (!m_state->failure)
                m_state->failure = why;
        }
        m_state->freed.notify_all();
        throw CableError(0, why->toStdString());
    }
}

void CableBulkWriter::whenUnplugged(std::function<void()> gone) {
    std::lock_guard guard(m_state->lock);
    m_state->gone = std::move(gone);
}

void CableBulkWriter::fail(const QString& why) {
    {
        std::lock_guard guard(m_state->lock);
        if (!m_state->failure)
            m_state->failure = why;
    }
    m_state->freed.notify_all();
}

} // namespace parvolan::cable
