/*
 * Carries many byte streams, sound, pings and bench frames over one cable. Senders put frames into
 * queues under m_lock; fillBatch() picks from them by priority, and writePass() writes the batch
 * with the lock open while m_writing keeps other writers out. The read loop cuts chunks into
 * frames and hands them to streams or callbacks. m_streamsLock guards the table of streams and,
 * where both are held, is taken after m_lock. start() launches the threads, and close() ends the
 * mux for good.
 */
#include "host/transport/cable_mux.h"

#include "host/audio/real_time.h"

#include "host/transport/cable_stream.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/rand.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace parvolan::cable {

namespace {

// A steady clock, so setting the computer's time neither causes nor hides a silence.
std::uint64_t steadyNs() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

// Eight random bytes give 16 hex characters. A failure throws out of the constructor and so out of
// create().
QString newSession() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no secure random bytes for a cable session");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

} // namespace

// The mux has to be owned by a shared_ptr, because start() and openFromPeer() call
// shared_from_this().
std::shared_ptr<CableMux> CableMux::create(ReadPipe readPipe, WritePipe writePipe, bool odd,
                                           ConnectLocal connectLocal, Options options) {
    return std::shared_ptr<CableMux>(new CableMux(std::move(readPipe), std::move(writePipe), {}, odd,
                                                  std::move(connectLocal), std::move(options)));
}

std::shared_ptr<CableMux> CableMux::create(ReadPipe readPipe, GatherPipe gatherPipe, bool odd,
                                           ConnectLocal connectLocal, Options options) {
    return std::shared_ptr<CableMux>(new CableMux(std::move(readPipe), {}, std::move(gatherPipe), odd,
                                                  std::move(connectLocal), std::move(options)));
}

std::shared_ptr<CableMux> CableMux::create(ReadPipe readPipe, WritePipe writePipe, bool odd,
                                           ConnectLocal connectLocal) {
    return create(std::move(readPipe), std::move(writePipe), odd, std::move(connectLocal), Options());
}

// The odd side opens streams 1, 3, 5 and the other side 2, 4, 6, so both can open at once without
// agreeing on ids. Silence is counted from construction, as if the peer had been heard then.
CableMux::CableMux(ReadPipe readPipe, WritePipe writePipe, GatherPipe gatherPipe, bool odd, ConnectLocal connectLocal,
                   Options options)
    : m_readPipe(std::move(readPipe)), m_writePipe(std::move(writePipe)), m_gatherPipe(std::move(gatherPipe)),
      m_maxBatch(m_gatherPipe ? kMaxGatherBatch : kMaxBatch), m_odd(odd),
      m_connectLocal(std::move(connectLocal)), m_options(std::move(options)), m_session(newSession()),
      m_nextStream(odd ? 1 : 2), m_lastHeard(now()) {}

CableMux::~CableMux() = default;

std::uint64_t CableMux::now() const { return m_options.now ? m_options.now() : steadyNs(); }

void CableMux::log(const QString& text) const {
    if (m_options.log)
        m_options.log(text);
}

void CableMux::startThread(const QString& name, std::function<void()> body) {
    std::thread thread([name, body = std::move(body)] {
        // The kernel keeps 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), name.left(15).toLatin1().constData());
        body();
    });
    // Nothing joins the thread. Bodies that use the mux after their starter has returned must hold
    // a shared_ptr to it.
    thread.detach();
}

void CableMux::promoteToRealTime() const {
    RealTime::promote([this](const QString& text) { log(text); });
}

bool CableMux::isClosed() const {
    std::lock_guard guard(m_lock);
    return m_closed;
}

void CableMux::start(const QString& hello) {
    {
        std::lock_guard guard(m_lock);
        // A second call changes nothing, not even the hello; replaceHello() is the way to announce
        // a new one.
        if (m_started)
            return;
        // Queued with the start, so that no stream's thread can write a batch before the hello.
        m_started = true;
        m_ownHello = hello;
        if (!m_closed)
            m_control.push_back(encodeFrame(FrameKind::Hello, 0, hello.toUtf8()));
    }
    auto self = shared_from_this();
    // The reader and the writer carry sound and pings as well as bulk: they run ahead of
    // ordinary threads, so a busy machine does not make the cable late.
    startThread(QStringLiteral("cable-read"), [self] {
        self->promoteToRealTime();
        self->readLoop();
    });
    startThread(QStringLiteral("cable-write"), [self] {
        self->promoteToRealTime();
        self->writeLoop();
    });
    if (m_options.pingThread)
        startThread(QStringLiteral("cable-ping"), [self] { self->pingLoop(); });
}

void CableMux::replaceHello(const QString& hello) {
    {
        std::lock_guard guard(m_lock);
        // Remembered as well as sent, since the hello goes out again after a silence or when the
        // peer's session changes.
        m_ownHello = hello;
    }
    send(encodeFrame(FrameKind::Hello, 0, hello.toUtf8()), Queue::Control);
}

void CableMux::send(QByteArray frame, Queue queue, std::uint32_t stream) {
    OutFrame one{std::move(frame), {}};
    send(std::span(&one, 1), queue, stream, false);
}

// Puts all the frames into one queue under one lock, so frames of another thread do not come
// between them there. A closed mux or an ended stream drops them without a word to the caller.
void CableMux::send(std::span<OutFrame> frames, Queue queue, std::uint32_t stream, bool writeHere) {
    // A frame that fits no write would hold the writer forever.
    for (const OutFrame& frame : frames) {
        if (frame.size() > kMaxBatch)
            return;
    }
    {
        std::unique_lock guard(m_lock);
        if (m_closed)
            return;
        if (queue == Queue::Stream) {
            {
                std::lock_guard streamsGuard(m_streamsLock);
                // Checked while m_lock is held: unregister() and endAllStreams() remove a stream
                // first and drop its frames after, so frames are either refused here or erased
                // there. Without the check, late frames would bring back the queue of a stream
                // that has ended.
                if (!m_streams.contains(stream))
                    return;
            }
            auto& waiting = m_pending[stream];
            // A stream enters the round when its queue stops being empty and holds one place in
            // it, however many frames wait.
            if (waiting.empty())
                m_turns.push_back(stream);
            for (OutFrame& frame : frames)
                waiting.push_back(std::move(frame));
        } else {
            for (OutFrame& frame : frames) {
                // Bounds what the peer can make this side queue: pings or data for unknown streams
                // that come faster than the cable writes lose their answers. Frames sent as
                // Control are not limited.
                if (queue == Queue::Answer && m_control.size() >= kControlAnswerLimit)
                    return;
                m_control.push_back(std::move(frame.bytes));
            }
        }
        // A stream's thread that finds no write under way writes the batch itself: handing it
        // to the writer would cost a wake-up on the way out, on every turn of the credit loop.
        if (writeHere && m_gatherPipe && m_started && !m_writing) {
            // The batch is whatever fillBatch() picks, which may be other senders' frames ahead of
            // the caller's. No wake-up is needed here, as writePass() wakes the writer if frames
            // are left.
            std::vector<OutFrame> batch;
            writePass(guard, batch);
            return;
        }
    }
    m_wake.notify_one();
}

// Hands out a buffer that has been written, or a new one. New ones get the full 65,512 bytes even
// for a small `size`, because keepFrameBuffers() takes back no smaller ones. The contents are
// undefined, so the caller must fill in header and payload, and a larger `size` is cut to the full
// one.
QByteArray CableMux::frameBuffer(qsizetype size) {
    constexpr qsizetype full = qsizetype(kFrameHeaderSize + kMaxDataPayload);
    QByteArray buffer;
    {
        std::lock_guard guard(m_buffersLock);
        if (!m_frameBuffers.empty()) {
            buffer = std::move(m_frameBuffers.back());
            m_frameBuffers.pop_back();
        }
    }
    if (buffer.capacity() < full)
        buffer = QByteArray(full, Qt::Uninitialized);
    buffer.resize(std::min(size, full));
    return buffer;
}

void CableMux::sendStreamFrame(std::uint32_t id, QByteArray frame) { send(std::move(frame), Queue::Stream, id); }

// Cuts the bytes into data frames whose tails share the owner, so only the 12-byte headers are
// new: 150,000 bytes become frames of 65,500, 65,500 and 19,000. They are queued together and, if
// no write is under way, written on the calling thread.
void CableMux::sendStreamData(std::uint32_t id, StreamBytes bytes) {
    std::vector<OutFrame> frames;
    frames.reserve(std::size_t(bytes.size) / kMaxDataPayload + 1);
    for (qsizetype at = 0; at < bytes.size;) {
        const qsizetype size = std::min(bytes.size - at, qsizetype(kMaxDataPayload));
        QByteArray header(qsizetype(kFrameHeaderSize), Qt::Uninitialized);
        putFrameHeader(header.data(), std::uint8_t(FrameKind::Data), id, std::uint32_t(size));
        frames.push_back(OutFrame{std::move(header), StreamBytes{bytes.owner, bytes.offset + at, size}});
        at += size;
    }
    send(frames, Queue::Stream, id, true);
}

void CableMux::sendControl(QByteArray frame) { send(std::move(frame), Queue::Control); }

// Written at once where possible, as the peer may be waiting for this credit before it sends more.
void CableMux::sendCredit(QByteArray frame) {
    OutFrame one{std::move(frame), {}};
    send(std::span(&one, 1), Queue::Control, 0, true);
}

void CableMux::sendAudio(QByteArrayView packet) {
    QByteArray frame = encodeFrame(FrameKind::FastAudio, 0, packet);
    if (std::size_t(frame.size()) > kMaxBatch)
        return;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        // A full queue loses its oldest packet, so when the cable falls behind, sound skips
        // instead of growing later and later.
        if (m_audio.size() >= kAudioQueue)
            m_audio.pop_front();
        m_audio.push_back(std::move(frame));
    }
    m_wake.notify_one();
}

// Answers null once the mux is closed. The check and the registration share one hold of m_lock, so
// close() either stops the stream here or finds it in the table and ends it.
std::shared_ptr<CableStream> CableMux::openStream() {
    std::shared_ptr<CableStream> stream;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return nullptr;
        const std::uint32_t id = m_nextStream;
        m_nextStream += 2;
        stream = std::make_shared<CableStream>(id, weak_from_this());
        {
            std::lock_guard streamsGuard(m_streamsLock);
            m_streams[id] = stream;
        }
        // The open frame is queued before the caller has the stream, and control frames leave
        // before stream frames; the peer therefore sees the id opened before its first data.
        m_control.push_back(encodeFrame(FrameKind::Open, id));
    }
    m_wake.notify_one();
    return stream;
}

// Takes `fd` over in both cases: the stream runs on it, or it is closed here because no stream
// could be opened.
void CableMux::carry(int fd) {
    if (auto stream = openStream())
        stream->run(fd);
    else
        ::close(fd);
}

// True only for the call that really removed the stream, which lets a caller send a single reset.
// Without `drop`, frames already queued still go out.
bool CableMux::unregister(std::uint32_t id, const CableStream* stream, bool drop) {
    bool removed = false;
    {
        std::lock_guard streamsGuard(m_streamsLock);
        auto it = m_streams.find(id);
        // The pointer is compared too, so a stream can remove itself but not another one
        // registered under the same id.
        if (it != m_streams.end() && it->second.get() == stream) {
            m_streams.erase(it);
            removed = true;
        }
    }
    if (removed && drop)
        dropPending(id);
    return removed;
}

// The id may stay behind in m_turns; fillBatch() skips it when its turn comes.
void CableMux::dropPending(std::uint32_t id) {
    std::lock_guard guard(m_lock);
    m_pending.erase(id);
}

std::shared_ptr<CableStream> CableMux::findStream(std::uint32_t id) {
    std::lock_guard streamsGuard(m_streamsLock);
    auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : it->second;
}

void CableMux::endAllStreams() {
    std::map<std::uint32_t, std::shared_ptr<CableStream>> streams;
    {
        std::lock_guard streamsGuard(m_streamsLock);
        // Emptying the table first makes send() refuse new frames, so the queues erased next stay
        // gone.
        streams.swap(m_streams);
    }
    {
        std::lock_guard guard(m_lock);
        for (const auto& [id, stream] : streams)
            m_pending.erase(id);
    }
    // end() runs with neither lock held, so a stream may call back into the mux.
    for (auto& [id, stream] : streams)
        stream->end(true);
}

// The first caller's reason is the one reported: when a failed write closes the mux, the read
// error that follows changes nothing. Must be called without m_lock, which it takes itself.
void CableMux::close(const QString& reason) {
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
    }
    // Wakes the writer and the ping thread. The reader sees the closing only when its pipe returns
    // or throws, so the pipe has to be ended separately if it blocks.
    m_wake.notify_all();
    m_closedCv.notify_all();
    endAllStreams();
    if (onDown)
        onDown(reason);
}

// Needs m_lock. It can be true for nothing more than the left-over id of an ended stream;
// writePass() then removes the id and writes nothing.
bool CableMux::framesWaiting() const {
    return !m_audio.empty() || !m_control.empty() || !m_turns.empty() || !m_benchOut.empty();
}

void CableMux::writeLoop() {
    std::vector<OutFrame> frames;
    std::unique_lock guard(m_lock);
    for (;;) {
        // A sending thread may be writing a batch of its own: the next one waits for it.
        m_wake.wait(guard, [&] { return m_closed || (!m_writing && framesWaiting()); });
        if (m_closed || !writePass(guard, frames))
            return;
    }
}

// Called with the lock held and no write under way, and returns with the lock held again. False
// means that the write failed and the mux is now closed.
bool CableMux::writePass(std::unique_lock<std::mutex>& guard, std::vector<OutFrame>& frames) {
    frames.clear();
    std::size_t size = 0;
    fillBatch(frames, size);
    if (frames.empty())
        return true;
    m_wroteBytes += std::uint64_t(size);
    m_writes += 1;
    // Set before the lock opens: from here on senders can queue but not write, so batches reach
    // the pipe one at a time and m_gathered has one user.
    m_writing = true;
    guard.unlock();
    QString failure;
    try {
        writeBatch(frames, size);
    } catch (const std::exception& error) {
        failure = QStringLiteral("write: ") + QString::fromUtf8(error.what());
    } catch (...) {
        log(QStringLiteral("VelkCable: the write failed with an unknown error"));
        failure = QStringLiteral("write: unknown error");
    }
    // Frees the written frames before the lock is taken again, so senders do not wait for that.
    frames.clear();
    guard.lock();
    m_writing = false;
    if (!failure.isEmpty()) {
        // close() takes m_lock, which cannot be locked twice, and runs callbacks.
        guard.unlock();
        close(failure);
        guard.lock();
        return false;
    }
    // Frames queued meanwhile by threads that found this write under way.
    if (framesWaiting())
        m_wake.notify_one();
    return true;
}

// Picks frames in the order audio, control, streams, bench until the next one no longer fits.
// Needs m_lock. With a plain write pipe the limit is 65,512 bytes, which one full data frame fills
// exactly.
void CableMux::fillBatch(std::vector<OutFrame>& frames, std::size_t& size) {
    const auto fits = [&](const auto& frame) { return size + std::size_t(frame.size()) <= m_maxBatch; };
    const auto add = [&](auto& frame) {
        size += std::size_t(frame.size());
        if constexpr (std::is_same_v<std::decay_t<decltype(frame)>, OutFrame>)
            frames.push_back(std::move(frame));
        else
            frames.push_back(OutFrame{std::move(frame), {}});
    };
    while (!m_audio.empty() && fits(m_audio.front())) {
        add(m_audio.front());
        m_audio.pop_front();
    }
    while (!m_control.empty()) {
        // Ends the batch instead of letting smaller stream frames pass, so control frames keep
        // their place ahead of stream data.
        if (!fits(m_control.front()))
            return;
        add(m_control.front());
        m_control.pop_front();
    }
    while (!m_turns.empty()) {
        // One frame per turn: if streams 1 and 3 both have frames waiting, they leave as 1, 3, 1,
        // 3, and a bulk stream cannot shut out a small one.
        const std::uint32_t id = m_turns.front();
        m_turns.pop_front();
        auto it = m_pending.find(id);
        if (it == m_pending.end() || it->second.empty()) {
            if (it != m_pending.end())
                m_pending.erase(it);
            continue;
        }
        if (!fits(it->second.front())) {
            // The stream did not get to send, so it keeps the first turn of the next batch.
            m_turns.push_front(id);
            return;
        }
        add(it->second.front());
        it->second.pop_front();
        if (it->second.empty())
            m_pending.erase(it);
        else
            m_turns.push_back(id);
    }
    // Bench frames only fill room left when no control or stream frame waits, so a measurement
    // does not delay real traffic.
    if (m_control.empty() && m_turns.empty()) {
        while (!m_benchOut.empty() && fits(m_benchOut.front())) {
            add(m_benchOut.front());
            m_benchOut.pop_front();
        }
    }
}

// A batch of 1,024 bytes gets the 12-byte filler and goes out as 1,036. The filler may exceed the
// batch limit, which is why kMaxWrite leaves room for one more header.
void CableMux::writeBatch(std::vector<OutFrame>& frames, std::size_t size) {
    // Some USB stacks take a transfer that is an exact multiple of the packet size as
    // unfinished; a filler frame keeps every write off such sizes.
    if (size % 512 == 0)
        frames.push_back(OutFrame{encodeFrame(FrameKind::Filler, 0), {}});
    if (m_gatherPipe) {
        m_gathered.clear();
        for (const OutFrame& frame : frames) {
            m_gathered.emplace_back(frame.bytes);
            if (frame.tail.size > 0)
                m_gathered.emplace_back(frame.tail.data(), frame.tail.size);
        }
        // The views point into `frames`, so the pipe must be done with them when it returns; the
        // buffers may be reused right after.
        m_gatherPipe(m_gathered);
        m_gathered.clear();
    } else if (frames.size() == 1 && frames.front().tail.size == 0) {
        // A batch of one frame is that frame, not a copy of it.
        m_writePipe(frames.front().bytes);
    } else {
        QByteArray batch;
        batch.reserve(qsizetype(kMaxWrite));
        for (const OutFrame& frame : frames) {
            batch.append(frame.bytes);
            batch.append(frame.tail.data(), frame.tail.size);
        }
        m_writePipe(batch);
    }
    keepFrameBuffers(frames);
}

// Gives buffers back to frameBuffer() until kKeptFrameBuffers are stored. The bare 12-byte headers
// of sendStreamData() lack the capacity and are simply freed.
void CableMux::keepFrameBuffers(std::vector<OutFrame>& frames) {
    std::lock_guard guard(m_buffersLock);
    for (OutFrame& frame : frames) {
        if (m_frameBuffers.size() >= kKeptFrameBuffers)
            break;
        // Only data frame buffers that nothing else holds come back (a bench frame is shared).
        QByteArray& bytes = frame.bytes;
        if (bytes.isDetached() && bytes.capacity() >= qsizetype(kFrameHeaderSize + kMaxDataPayload)
            && bytes.size() > 2 && bytes.at(2) == char(FrameKind::Data))
            m_frameBuffers.push_back(std::move(bytes));
    }
}

void CableMux::readLoop() {
    if (isClosed())
        return;
    FrameReader reader;
    // Runs inside reader.feed(), while the payload is only a view. Valid data may share the chunk
    // through holder(); other kinds passed to receive() are copied first.
    const FrameReader::Sink sink = [this, &reader](std::uint8_t kind, std::uint32_t stream, QByteArrayView payload) {
        if (kind == std::uint8_t(FrameKind::BenchData))
            benchCame(std::uint64_t(payload.size()));
        else if (kind == std::uint8_t(FrameKind::Data) && !payload.isEmpty() && std::size_t(payload.size()) <= kMaxDataPayload)
            receiveData(stream, StreamBytes::of(reader.holder(), payload));
        else if (kind == std::uint8_t(FrameKind::Data))
            refuseData(stream);
        else
            receive(kind, stream, payload.toByteArray());
    };
    for (;;) {
        QByteArray chunk;
        try {
            chunk = m_readPipe();
        } catch (const std::exception& error) {
            close(QStringLiteral("read: ") + QString::fromUtf8(error.what()));
            return;
        } catch (...) {
            log(QStringLiteral("VelkCable: the read failed with an unknown error"));
            close(QStringLiteral("read: unknown error"));
            return;
        }
        // An empty chunk is not the end of the cable, as a transfer may complete without bytes;
        // only an exception or a closed mux ends the loop.
        if (chunk.isEmpty()) {
            if (isClosed())
                return;
            continue;
        }
        bool wasSilent = false;
        QString ownHello;
        std::optional<QString> theirHello;
        {
            std::lock_guard guard(m_lock);
            // Any bytes count as a sign of life, whatever frames they hold.
            m_lastHeard = now();
            m_readBytes += std::uint64_t(chunk.size());
            m_reads += 1;
            wasSilent = m_silent;
            m_silent = false;
            ownHello = m_ownHello;
            theirHello = m_theirHello;
        }
        // pingTick() ended every stream when the silence began, so both sides start afresh: the
        // peer gets our hello again, and onHello runs with the one it sent earlier.
        if (wasSilent) {
            send(encodeFrame(FrameKind::Hello, 0, ownHello.toUtf8()), Queue::Control);
            if (theirHello && onHello)
                onHello(*theirHello);
        }
        // Streams and callbacks run on this thread in the order of the frames, so one that blocks
        // holds up everything else on the cable.
        reader.feed(std::move(chunk), sink);
        // A callback may have closed the mux while the frames were handed on.
        if (isClosed())
            return;
    }
}

void CableMux::receive(std::uint8_t kind, std::uint32_t id, QByteArray payload) {
    switch (FrameKind(kind)) {
    case FrameKind::Hello:
        hello(payload);
        break;
    case FrameKind::Open:
        openFromPeer(id);
        break;
    case FrameKind::Data:
        receiveData(id, {payload, 0, payload.size()});
        break;
    case FrameKind::Fin:
        // Ends only the peer's direction: the empty value marks the end of its data, and the
        // stream stays registered.
        if (auto stream = findStream(id))
            stream->incoming(std::nullopt);
        break;
    case FrameKind::Reset:
        if (auto stream = findStream(id)) {
            // Leaves the table before it is ended, so later frames for the id no longer find it.
            unregister(id, stream.get());
            stream->end(true);
        }
        break;
    case FrameKind::Credit:
        if (payload.size() >= 4) {
            if (auto stream = findStream(id))
                stream->addCredit(getU32(payload.constData()));
        }
        break;
    case FrameKind::Ping:
        // The payload goes back unchanged, so the peer can recognise the time it sent.
        send(encodeFrame(FrameKind::Pong, 0, payload), Queue::Answer);
        break;
    case FrameKind::FastAudio:
        if (onAudio)
            onAudio(payload);
        break;
    case FrameKind::BenchStart:
        benchStartFromPeer(payload);
        break;
    case FrameKind::BenchResult:
        // The number used is the second of two 8-byte ones, so a shorter payload is ignored.
        if (payload.size() >= 16)
            benchFinished(getU64(payload.constData() + 8));
        break;
    default: // filler, pong, bench data (counted by the reader) and unknown kinds
        break;
    }
}

// Data for an unknown id is normal just after a stream has ended here, with frames still on their
// way; the reset tells the peer to stop.
void CableMux::receiveData(std::uint32_t id, StreamBytes bytes) {
    if (auto stream = findStream(id))
        stream->incoming(std::move(bytes));
    else
        send(encodeFrame(FrameKind::Reset, id), Queue::Answer);
}

void CableMux::refuseData(std::uint32_t id) {
    // A data frame carries 1 to kMaxDataPayload bytes: any other breaks the stream's protocol
    // (an empty one would cost a credit frame each, unbounded).
    if (auto stream = findStream(id))
        stream->fail();
    else
        send(encodeFrame(FrameKind::Reset, id), Queue::Answer);
}

// Compares the peer's session with the last one. From none to "a" we answer with our hello; "a"
// again gets no answer, which keeps two sides from greeting each other forever; "a" to "b" also
// ends all streams. A hello that is no JSON object, or has no session text, counts as having none.
void CableMux::hello(const QByteArray& payload) {
    const QString text = QString::fromUtf8(payload);
    std::optional<QString> session;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (document.isObject()) {
        const QJsonValue value = document.object().value(QStringLiteral("session"));
        if (value.isString())
            session = value.toString();
    }
    bool changed = false;
    bool restarted = false;
    QString ownHello;
    {
        std::lock_guard guard(m_lock);
        changed = session != m_theirSession;
        restarted = changed && m_theirSession.has_value();
        m_theirSession = session;
        m_theirHello = text;
        ownHello = m_ownHello;
    }
    // A peer with a new session has forgotten every stream it had with us.
    if (restarted)
        endAllStreams();
    if (changed)
        send(encodeFrame(FrameKind::Hello, 0, ownHello.toUtf8()), Queue::Control);
    if (onHello)
        onHello(text);
}

// If we are the odd side, id 8 is accepted and id 7 ignored.
void CableMux::openFromPeer(std::uint32_t id) {
    // The peer opens ids of the other parity; one of ours would collide with a stream we open.
    if (id == 0 || (id % 2 == 1) == m_odd)
        return;
    std::shared_ptr<CableStream> stream;
    bool refused = false;
    {
        std::lock_guard streamsGuard(m_streamsLock);
        // A repeated open leaves the running stream alone.
        if (m_streams.contains(id))
            return;
        // The table holds streams of both sides, so those we opened count towards the limit too.
        if (m_streams.size() >= kMaxStreams) {
            refused = true;
        } else {
            stream = std::make_shared<CableStream>(id, weak_from_this());
            m_streams[id] = stream;
        }
    }
    if (refused) {
        send(encodeFrame(FrameKind::Reset, id), Queue::Answer);
        return;
    }
    if (m_options.keepStream) {
        m_options.keepStream(std::move(stream));
        return;
    }
    auto self = shared_from_this();
    // Connecting gets a thread of its own, so a slow m_connectLocal does not stop the read loop.
    startThread(QStringLiteral("cable-open-%1").arg(id), [self, stream, id] {
        const int fd = self->m_connectLocal ? self->m_connectLocal() : -1;
        if (fd < 0) {
            // If the peer has reset the stream meanwhile, it is already gone and no reset is sent.
            // This one goes out as Control, so the answer limit cannot drop it.
            if (self->unregister(id, stream.get()))
                self->send(encodeFrame(FrameKind::Reset, id), Queue::Control);
            stream->end(true);
            return;
        }
        stream->run(fd);
    });
}

void CableMux::pingLoop() {
    for (;;) {
        {
            std::unique_lock guard(m_lock);
            // Doubles as the one-second pause between ticks and ends early when close() is called.
            m_closedCv.wait_for(guard, std::chrono::seconds(1), [&] { return m_closed; });
            if (m_closed)
                return;
        }
        pingTick();
    }
}

// One round of the ping thread: checks for silence, logs the traffic since the last round and
// sends a ping. The pong's content is not used; its arrival alone refreshes m_lastHeard.
void CableMux::pingTick() {
    bool wentSilent = false;
    std::uint64_t readBytes, reads, wroteBytes, writes;
    std::uint64_t time = 0;
    {
        std::lock_guard guard(m_lock);
        // Read under the lock: a time taken before it may be older than bytes the reader noted
        // meanwhile, and the difference would wrap round to a silence that never happened.
        time = now();
        // m_silent stays set until bytes arrive, so a long silence ends the streams and calls
        // onSilent once.
        if (!m_silent && time > m_lastHeard && time - m_lastHeard > kSilentAfterNs) {
            m_silent = true;
            wentSilent = true;
        }
        // Taken and reset in one step under the lock, so each byte counts in exactly one round.
        readBytes = std::exchange(m_readBytes, 0);
        reads = std::exchange(m_reads, 0);
        wroteBytes = std::exchange(m_wroteBytes, 0);
        writes = std::exchange(m_writes, 0);
    }
    // Both directions together must pass 2 MiB in a round, which keeps an idle cable out of the
    // log.
    if (readBytes + wroteBytes > 2'097'152) {
        log(QString::asprintf("VelkCable: in %.1f MB/s (%d reads, %.1f KB each), out %.1f MB/s (%d writes, %.1f KB each)",
                              megabytes(readBytes), int(reads), double(readBytes) / 1024.0 / double(std::max<std::uint64_t>(reads, 1)),
                              megabytes(wroteBytes), int(writes), double(wroteBytes) / 1024.0 / double(std::max<std::uint64_t>(writes, 1))));
    }
    if (wentSilent) {
        // Silence ends the streams but not the mux.
        endAllStreams();
        if (onSilent)
            onSilent();
    }
    // Sent during a silence too: a peer that is back answers it, and that answer ends the silence.
    send(encodeFrame(FrameKind::Ping, 0, beU64(time)), Queue::Control);
}

} // namespace parvolan::cable
