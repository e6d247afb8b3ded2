#pragma once

#include "host/transport/cable_frame.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace parvolan::cable {

class CableStream;

// A failure of a cable's read or write: the link's pipes throw it, and its text becomes the
// reason the multiplexer gives when it closes.
class CableError : public std::runtime_error {
public:
    CableError(int code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// Runs one framed, multiplexed connection over one cable: hellos, byte streams bridged to local
// sockets (CableStream), fast audio packets, a keep-alive ping that notices a silent cable, and a
// throughput bench. Both ends speak the same protocol; they differ only in the parity of the
// stream ids they open. Threads: "cable-read", "cable-write", "cable-ping", and short-lived
// "cable-open-<id>" and "cable-bench"; each keeps the mux alive while it runs, so the owner
// closes the mux and its pipe, and the mux goes away when its last thread ends.
class CableMux : public std::enable_shared_from_this<CableMux> {
public:
    // Blocks until bytes arrive; throws on failure. An empty result is not a failure.
    using ReadPipe = std::function<QByteArray()>;
    // Writes the whole batch or throws.
    using WritePipe = std::function<void(const QByteArray&)>;
    // Writes the frames of one batch in order, as one write of their joined bytes would, or
    // throws. A pipe that can gather (a socket) takes batches of up to kMaxGatherBatch bytes
    // this way, with no copy into one buffer.
    using GatherPipe = std::function<void(std::span<const QByteArrayView> pieces)>;
    // A connected local socket for a stream the peer opened, or -1.
    using ConnectLocal = std::function<int()>;
    // Monotonic nanoseconds.
    using Clock = std::function<std::uint64_t()>;
    using Log = std::function<void(const QString&)>;

    struct Options {
        Clock now;          // the steady clock when empty
        Log log;            // nothing is logged when empty
        bool pingThread = true; // tests drive pingTick() themselves
        // When set, streams the peer opens are kept by code in this process, which uses the
        // stream's local end, instead of being connected to a local socket. Called on the
        // reading thread: it must not block.
        std::function<void(std::shared_ptr<CableStream>)> keepStream;
    };

    // A cable is considered silent after this long without bytes.
    static constexpr std::uint64_t kSilentAfterNs = 4'000'000'000;
    // Fast audio frames waiting for the writer; the oldest goes first.
    static constexpr std::size_t kAudioQueue = 16;
    static constexpr std::size_t kBenchQueue = 8;
    // Answers the peer provokes (pongs, resets for streams that are not open) are not queued
    // beyond this, so a peer that writes without reading cannot grow our memory.
    static constexpr std::size_t kControlAnswerLimit = 1024;
    // Streams open at once; an open beyond it is refused with a reset.
    static constexpr std::size_t kMaxStreams = 1024;
    // The frames of one write to a gathering pipe, before the filler. Large writes keep a fast
    // link busy with few calls; a cable that needs short transfers takes a WritePipe instead.
    static constexpr std::size_t kMaxGatherBatch = 1'048'576;
    // The most a peer may ask this side to push in one bench.
    static constexpr std::uint64_t kMaxPeerBench = 4096ull * 1'048'576;

    static std::shared_ptr<CableMux> create(ReadPipe readPipe, WritePipe writePipe, bool odd,
                                            ConnectLocal connectLocal, Options options);
    static std::shared_ptr<CableMux> create(ReadPipe readPipe, WritePipe writePipe, bool odd,
                                            ConnectLocal connectLocal);
    static std::shared_ptr<CableMux> create(ReadPipe readPipe, GatherPipe gatherPipe, bool odd,
                                            ConnectLocal connectLocal, Options options);
    ~CableMux();
    CableMux(const CableMux&) = delete;
    CableMux& operator=(const CableMux&) = delete;

    // 16 lower-case hexadecimal digits, fresh for every mux.
    const QString& session() const { return m_session; }

    // Set before start(); called without any lock of the mux held.
    std::function<void(const QString&)> onHello;   // on the reading thread
    std::function<void(const QByteArray&)> onAudio; // on the reading thread
    std::function<void()> onSilent;                 // on the ping thread
    std::function<void(const QString&)> onDown;     // on the closing thread

    // Queues the hello and starts the threads. Called once.
    void start(const QString& hello);
    // A new own hello, sent at once and after every silence.
    void replaceHello(const QString& hello);
    void sendAudio(QByteArrayView packet);
    // Opens a stream for an accepted local connection; closes the socket when the mux is closed.
    void carry(int fd);
    // Opens a stream whose local end code in this process keeps; nullptr when the mux is closed.
    std::shared_ptr<CableStream> openStream();
    // Ends the mux; only the first call acts.
    void close(const QString& reason);
    bool isClosed() const;
    // Runs one bench and returns its line of text; blocks the caller.
    QString bench(std::uint64_t bytes, bool push, double timeoutSeconds);

    // One pass of the keep-alive: notices silence, logs the rates, sends a ping. The ping thread
    // calls it every second.
    void pingTick();

    // For streams.
    // A buffer for one data frame of up to kMaxDataPayload bytes, `size` bytes long: one the
    // writer gave back when there is one. Data frames are made and freed at the rate of the
    // link; freed ones would go back to the system and be faulted in anew each time.
    QByteArray frameBuffer(qsizetype size);
    void sendStreamFrame(std::uint32_t id, QByteArray frame);
    // Data frames of at most kMaxDataPayload for bytes the caller has, queued together: each
    // header goes before its part of the bytes, which leave from where they are.
    void sendStreamData(std::uint32_t id, StreamBytes bytes);
    void sendControl(QByteArray frame);
    // A credit frame from a stream's receiving thread. Over a socket, that thread and the
    // sender of sendStreamData() write the waiting batch themselves when no write is under way
    // (and block in it): the writer's wake-up would sit on every turn of the credit loop.
    void sendCredit(QByteArray frame);
    // Removes the stream from `streams` (when it is this one) and, with `drop`, its waiting
    // frames; true when it was registered.
    bool unregister(std::uint32_t id, const CableStream* stream, bool drop = true);
    void dropPending(std::uint32_t id);
    std::uint64_t now() const;
    static void startThread(const QString& name, std::function<void()> body);

private:
    CableMux(ReadPipe readPipe, WritePipe writePipe, GatherPipe gatherPipe, bool odd, ConnectLocal connectLocal,
             Options options);

    // A frame waiting to be written: its bytes, or its header with `tail` as the rest.
    struct OutFrame {
        QByteArray bytes;
        StreamBytes tail;
        std::size_t size() const { return std::size_t(bytes.size() + tail.size); }
    };

    enum class Queue { Control, Answer, Stream };
    void send(QByteArray frame, Queue queue, std::uint32_t stream = 0);
    // Queues the frames in order. With `writeHere` (a stream's own threads, which may block),
    // the calling thread writes the batch itself when no write is under way.
    void send(std::span<OutFrame> frames, Queue queue, std::uint32_t stream, bool writeHere);
    static double megabytes(std::uint64_t bytes) { return double(bytes) / 1'048'576.0; }
    void promoteToRealTime() const;
    void readLoop();
    void writeLoop();
    bool framesWaiting() const;
    // One pass of the writer: fills a batch, writes it with the lock released and takes the lock
    // again. False when the write failed and closed the mux.
    bool writePass(std::unique_lock<std::mutex>& guard, std::vector<OutFrame>& frames);
    // Moves the waiting frames that fit one write into `frames`, in the writer's order: audio,
    // control, one stream frame per turn, bench data. Called with m_lock held.
    void fillBatch(std::vector<OutFrame>& frames, std::size_t& size);
    void writeBatch(std::vector<OutFrame>& frames, std::size_t size);
    void keepFrameBuffers(std::vector<OutFrame>& frames);
    void pingLoop();
    void receive(std::uint8_t kind, std::uint32_t stream, QByteArray payload);
    void receiveData(std::uint32_t id, StreamBytes bytes);
    // Ends stream `id` with a reset: the peer sent it a data frame of a size no frame has.
    void refuseData(std::uint32_t id);
    void hello(const QByteArray& payload);
    void openFromPeer(std::uint32_t id);
    std::shared_ptr<CableStream> findStream(std::uint32_t id);
    void endAllStreams();
    void benchSend(std::uint64_t bytes);
    void benchCame(std::uint64_t length);
    void benchFinished(std::uint64_t elapsedNs);
    void benchStartFromPeer(const QByteArray& payload);
    void log(const QString& text) const;

    const ReadPipe m_readPipe;
    const WritePipe m_writePipe;     // one of these two is set
    const GatherPipe m_gatherPipe;
    const std::size_t m_maxBatch;
    std::vector<QByteArrayView> m_gathered; // the writing thread's own, while m_writing
    const bool m_odd;
    const ConnectLocal m_connectLocal;
    const Options m_options;
    const QString m_session;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;   // the writer: a frame was queued, or the mux closed
    std::condition_variable m_closedCv; // the ping thread's sleep
    std::deque<QByteArray> m_audio;
    std::deque<QByteArray> m_control;
    std::map<std::uint32_t, std::deque<OutFrame>> m_pending;
    std::deque<std::uint32_t> m_turns;
    std::uint32_t m_nextStream;
    bool m_closed = false;
    bool m_started = false;
    bool m_writing = false; // a batch is being written, by the writer or a sending thread
    std::uint64_t m_lastHeard;
    bool m_silent = false;
    std::optional<QString> m_theirSession;
    std::optional<QString> m_theirHello;
    QString m_ownHello;
    std::uint64_t m_readBytes = 0, m_reads = 0, m_wroteBytes = 0, m_writes = 0;
    std::deque<QByteArray> m_benchOut;
    std::uint64_t m_benchExpect = 0;
    std::uint64_t m_benchGot = 0;
    std::uint64_t m_benchFirst = 0;
    bool m_benchAnswers = true;
    bool m_benchWaiting = false; // a bench of our own waits for its end
    bool m_benchDone = false;
    std::condition_variable m_benchCv;
    std::uint64_t m_benchNs = 0;
    bool m_peerPushing = false;

    // Data frame buffers written out, for frameBuffer(); at most kKeptFrameBuffers.
    static constexpr std::size_t kKeptFrameBuffers = 32;
    std::mutex m_buffersLock; // taken alone
    std::vector<QByteArray> m_frameBuffers;

    std::mutex m_streamsLock; // taken inside m_lock, never the other way round
    std::map<std::uint32_t, std::shared_ptr<CableStream>> m_streams;
};

} // namespace parvolan::cable
