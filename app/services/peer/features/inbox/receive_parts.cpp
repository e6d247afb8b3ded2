#include "app/services/peer/features/inbox/receive_parts.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"

#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kReceivePartsTag = QStringLiteral("ReceiveParts");

// Writes every byte of `bytes` at the file's position; throws with the system's error.
void writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemException(QStringLiteral("Could not write the received file"), QString(), errno);
        }
        data += written;
        left -= written;
    }
}

std::unique_ptr<QTimer> singleShot(std::chrono::milliseconds after, std::function<void()> fire) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
    timer->start(after);
    return timer;
}

} // namespace

ReceivePart::ReceivePart() {
    filled.complete();
    ended.complete();
}

ReceivePart::~ReceivePart() = default;

Task<void> ReceivePart::letGo(std::shared_ptr<ReceivePart> part) {
    part->timer.reset();
    if (!part->letGoDone) {
        toolkit::Completer<void> done;
        part->letGoDone = done;
        const auto action = std::exchange(part->drop, nullptr);
        if (action) {
            try {
                co_await action();
            } catch (...) {
                LoggingService::warning(QStringLiteral("Partial data could not be dropped"), kReceivePartsTag,
                                        std::current_exception());
            }
        }
        done.complete();
    }
    const toolkit::Completer<void> done = *part->letGoDone;
    co_await done;
}

ReceiveParts::ReceiveParts(ReceiveLimits limits)
    : m_limits(limits) {}

ReceiveParts::~ReceiveParts() {
    *m_alive = false;
}

void ReceiveParts::removeIf(const QString& key, const Pointer& part) {
    if (m_parts.value(key) == part)
        m_parts.remove(key);
}

void ReceiveParts::keep(const QString& key, Pointer part, std::optional<std::chrono::milliseconds> after) {
    if (m_gone.contains(key)) {
        removeIf(key, part);
        startDetached(ReceivePart::letGo(part), kReceivePartsTag);
        return;
    }
    m_parts.insert(key, part);
    const std::weak_ptr<bool> alive = m_alive;
    const std::weak_ptr<ReceivePart> weak = part;
    part->timer = singleShot(after.value_or(m_limits.keep), [this, alive, weak, key] {
        if (alive.expired())
            return;
        const Pointer held = weak.lock();
        if (held && m_parts.value(key) == held)
            startDetached(drop(key), kReceivePartsTag);
    });
}

void ReceiveParts::finish(const QString& key, Pointer part, std::pair<int, QJsonObject> result) {
    part->result = std::move(result);
    part->drop = nullptr; // the file is complete: nothing of it may be deleted now
    m_parts.insert(key, part);
    const std::weak_ptr<bool> alive = m_alive;
    const std::weak_ptr<ReceivePart> weak = part;
    part->timer = singleShot(m_limits.keep, [this, alive, weak, key] {
        if (alive.expired())
            return;
        removeIf(key, weak.lock());
    });
}

Task<void> ReceiveParts::drop(QString key) {
    // Taken out at once: nothing below touches the table, which may be gone by then.
    const Pointer part = m_parts.take(key);
    co_await stopAndLetGo(part);
}

Task<void> ReceiveParts::stopAndLetGo(Pointer part) {
    if (!part)
        co_return;
    part->abort();
    const toolkit::Completer<void> filled = part->filled;
    co_await filled;
    co_await ReceivePart::letGo(part);
}

void ReceiveParts::end(const QString& key) {
    if (m_gone.contains(key))
        return;
    m_gone.insert(key);
    const std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(m_limits.gone, [this, alive, key] {
        if (!alive.expired())
            m_gone.remove(key);
    });
}

Task<void> ReceiveParts::dropAll() {
    const QHash<QString, Pointer> parts = std::exchange(m_parts, {});
    for (const Pointer& part : parts)
        co_await stopAndLetGo(part);
}

namespace {

// Bytes that would make the file `upTo` long may come: the caller's check, then the disk's room.
Task<void> approveUpTo(std::function<void(qint64 total)> check, std::shared_ptr<DiskRoomAsItComes> room, qint64 upTo) {
    check(upTo);
    if (room)
        co_await room->arrived(upTo);
}

// The body goes into the file from the thread that decrypts it; the part's offset counts only
// bytes on disk, so an interrupted part resumes where the file really ends.
Task<bool> landFromBody(http::Request& request, std::shared_ptr<ReceivePart> part, int fd,
                        std::function<void(qint64 total)> check, std::function<void()> progress,
                        ReceiveLimits limits, std::shared_ptr<DiskRoomAsItComes> room) {
    http::LandingOptions options;
    options.tick = limits.tick;
    options.stall = limits.stall;
    options.approve = [check, room](qint64 upTo) { return approveUpTo(check, room, upTo); };
    // The check looks again at every write (a session revoked meanwhile ends the body there),
    // and before each stretch the thread may read ahead.
    options.landed = [part, progress, check](qint64 bytes) {
        part->offset += bytes;
        progress();
        check(part->offset);
    };
    options.stopped = [part] { return part->aborted; };
    const http::LandingEnd end = co_await request.landInFile(fd, part->offset, std::move(options));
    if (end.writeError)
        throw FileSystemException(QStringLiteral("Could not write the received file"), QString(), end.writeError);
    co_return end.complete && !part->aborted;
}

} // namespace

Task<bool> fillFromBody(http::Request& request, std::shared_ptr<ReceivePart> part, int fd,
                        std::function<void(qint64 total)> check, std::function<void()> progress,
                        ReceiveLimits limits, std::shared_ptr<DiskRoomAsItComes> room) {
    toolkit::Completer<void> filled;
    part->filled = filled;
    part->aborted = false;
    if (request.canLandInFile()) {
        std::exception_ptr failure;
        bool complete = false;
        try {
            complete = co_await landFromBody(request, part, fd, check, progress, limits, room);
        } catch (...) {
            failure = std::current_exception();
        }
        filled.complete();
        if (failure)
            std::rethrow_exception(failure);
        co_return complete;
    }
    QByteArray buffer;
    int chunks = 0;
    qint64 unreported = 0;
    std::chrono::milliseconds stalled{0};
    bool complete = false;
    std::exception_ptr failure;
    const auto report = [&] {
        chunks = 0;
        unreported = 0;
        progress();
    };
    // Gathered bytes go to the disk in a worker while the loop goes on reading into a second
    // buffer; it waits for the write only when that one is full too. Stopping to read for every
    // write would let the small socket buffers fill and stall the sender. What a crash can cost is
    // the two buffers. Both are kept and emptied in place: a fresh MiB per write comes from new
    // pages each time, and faulting those in costs more than the copy.
    buffer.reserve(limits.writeAt + 256 * 1024);
    QByteArray spare;
    spare.reserve(limits.writeAt + 256 * 1024);
    std::optional<Task<void>> writing;
    qint64 inFlight = 0;
    const auto settle = [&]() -> Task<void> {
        if (!writing)
            co_return;
        Task<void> pending = std::move(*writing);
        writing.reset();
        co_await pending;
        part->offset += std::exchange(inFlight, 0);
    };
    const auto flush = [&]() -> Task<void> {
        co_await settle();
        auto write = [fd, bytes = buffer] { writeAll(fd, bytes); };
        writing.emplace(inWorker(std::move(write)));
        inFlight = buffer.size();
        // The written buffer's last user let go with its write, so it fills in place again.
        std::swap(buffer, spare);
        buffer.resize(0);
    };
    try {
        for (;;) {
            if (part->aborted)
                break;
            std::optional<QByteArray> chunk;
            try {
                chunk = co_await request.readChunk(256 * 1024, limits.tick);
            } catch (const http::BodyTimeout&) {
                if (chunks > 0)
                    report();
                stalled += limits.tick;
                if (stalled >= limits.stall)
                    break;
                continue;
            } catch (const http::ConnectionClosed&) {
                break;
            } catch (const std::runtime_error&) {
                break; // a malformed body is a broken transfer, not this device's failure
            }
            if (!chunk) {
                complete = true;
                break;
            }
            stalled = std::chrono::milliseconds(0);
            const qint64 reached = part->offset + inFlight + buffer.size() + chunk->size();
            check(reached);
            if (room)
                co_await room->arrived(reached);
            buffer += *chunk;
            ++chunks;
            unreported += chunk->size();
            if (chunks >= 8 || unreported >= 65'536)
                report();
            if (buffer.size() >= limits.writeAt)
                co_await flush();
        }
        if (chunks > 0)
            report();
        if (!buffer.isEmpty())
            co_await flush();
    } catch (...) {
        failure = std::current_exception();
    }
    // A write still running is waited for whatever happened: its bytes count, and its failure
    // stands when nothing failed before it.
    std::exception_ptr writeFailure;
    try {
        co_await settle();
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (!failure)
        failure = writeFailure;
    filled.complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return complete && !part->aborted;
}

} // namespace parvolan
