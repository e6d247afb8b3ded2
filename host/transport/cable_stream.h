#pragma once

#include "host/transport/cable_frame.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace parvolan::cable {

class CableMux;

// One stream of a CableMux bridged to one local socket: bytes read from the socket leave as data
// frames, data frames that arrive are written to the socket, and each direction ends on its own.
// Each side may have at most kWindow bytes in flight until the other reports them written.
// Threads "cable-in-<id>" (socket to cable) and "cable-out-<id>" (cable to socket) hold the
// stream while they run; the socket is closed when the last of them lets go, so no thread ever
// touches a descriptor number that was closed and handed out again.
class CableStream : public std::enable_shared_from_this<CableStream> {
public:
    static constexpr std::int64_t kWindow = 1'048'576;
    // Credit goes back in steps of at least this while data keeps arriving.
    static constexpr std::uint64_t kCreditStep = 65'536;
    // Received frames written to the local socket with one call.
    static constexpr std::size_t kWriteGather = 64;

    CableStream(std::uint32_t id, std::weak_ptr<CableMux> mux);
    ~CableStream();
    CableStream(const CableStream&) = delete;
    CableStream& operator=(const CableStream&) = delete;

    std::uint32_t id() const { return m_id; }

    // Starts both directions on a connected socket; closes it when the stream already ended.
    void run(int fd);
    // Data from the peer, or its end of input (nullopt). A peer that sends beyond the credit it
    // was given breaks the protocol and the stream fails.
    void incoming(std::optional<StreamBytes> data);
    void addCredit(std::uint32_t count);
    // Ends the stream without sending anything; with `drop`, its waiting frames go too.
    void end(bool drop);
    // The stream broke its protocol or its socket failed: a reset goes to the peer (once, while
    // the stream is still registered) and the stream ends with its waiting frames dropped.
    void fail();
    bool ended() const;

    // The stream's local end, used by the socket bridge and by code in this process that keeps a
    // stream for itself (CableMux::openStream, CableMux::Options::keepStream). One thread sends
    // and one receives; both may block.
    //
    // Sending: waits until the peer's credit allows at least one byte and returns how many may
    // be sent now, at most `most`: by default what one data frame carries. 0 once the stream has
    // ended.
    std::size_t sendRoom(std::size_t most = kMaxDataPayload);
    // A data frame of `room` payload bytes, written in place at kFrameHeaderSize, so the bytes
    // are not copied again on their way to the cable.
    QByteArray dataFrame(std::size_t room);
    // Sends the first `size` payload bytes of a frame from dataFrame(); false once the mux is gone.
    bool sendData(QByteArray frame, std::size_t size);
    // Sends bytes the caller has (1 to what sendRoom() returned, which may be the whole window)
    // as data frames of at most kMaxDataPayload, queued together so that they leave in as few
    // writes as the cable takes: the bytes leave from where they are, shared rather than copied.
    // Over a socket the calling thread may write them itself and block until the cable takes
    // them. False, sending nothing, for a size out of range or once the mux is gone.
    bool sendData(StreamBytes bytes);
    // The local end has no more to send: the fin follows the data already queued.
    void finishSending();
    // Receiving: waits for data from the peer and moves up to kWriteGather pieces of it into
    // `pieces` (emptied first). False at the end of the peer's input or of the stream.
    bool receive(std::vector<StreamBytes>& pieces);
    // The local end has written out `bytes` of what receive() gave; credit goes back in steps.
    void consumed(std::uint64_t bytes);
    // After receive() returned false: the last credit goes back and this direction is done.
    // False when the stream had ended rather than the peer's input.
    bool finishReceiving();

private:
    void pump();
    void drain();
    void finished(bool sent);
    void sendCredit(std::uint64_t count);

    const std::uint32_t m_id;
    const std::weak_ptr<CableMux> m_mux;

    std::mutex m_windowLock;
    std::condition_variable m_windowCv;
    std::int64_t m_window = kWindow;
    // Counts of credit frames and inbox entries that came, watched without the locks while a
    // waiting thread spins before it sleeps.
    std::atomic<std::uint32_t> m_credits{0}, m_pushes{0};

    std::mutex m_inboxLock;
    std::condition_variable m_inboxCv;
    std::deque<std::optional<StreamBytes>> m_inbox;
    std::int64_t m_unconfirmed = 0; // received but not yet credited back
    bool m_atEnd = false;           // receive() met the end of the peer's input
    // The receiving thread's own: written out but not yet credited, and whether more pieces
    // waited when it last took some.
    std::uint64_t m_owed = 0;
    bool m_moreWaiting = false;

    mutable std::mutex m_state;
    int m_fd = -1;
    bool m_ended = false;
    bool m_sentFin = false;
    bool m_gotFin = false;
};

// A listener on the loopback address whose connections become streams of a cable: the peer
// client reaches the phone through it as if it were the phone. The owner stops it by closing.
class CablePort {
public:
    using Take = std::function<void(int fd)>;

    // nullptr when the socket cannot be made, bound or put into listening.
    static std::unique_ptr<CablePort> open(Take take);
    // A port whose connections become streams of `mux`, and are closed once the mux is gone.
    static std::unique_ptr<CablePort> carrying(std::weak_ptr<CableMux> mux);
    ~CablePort();
    CablePort(const CablePort&) = delete;
    CablePort& operator=(const CablePort&) = delete;

    std::uint16_t port() const { return m_port; }
    // Stops accepting; the accept thread ends without another call to `take`. Waits for it.
    void close();

private:
    CablePort(int fd, std::uint16_t port, int wakeFd);

    int m_fd;
    std::uint16_t m_port;
    int m_wakeFd; // eventfd that ends the accept loop
    std::thread m_thread;
};

} // namespace parvolan::cable
