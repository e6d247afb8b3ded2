#include "host/transport/cable_stream.h"

#include "tests/host/transport/cable_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;

namespace {

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Two muxes over a socketpair, written to with gathering writes as a link over a socket does; the
// far one keeps the streams the near one opens, in this process.
struct KeptStreams {
    std::shared_ptr<CableMux> near, far;
    int nearFd, farFd;
    std::mutex lock;
    std::condition_variable came;
    std::shared_ptr<CableStream> kept;

    KeptStreams() {
        std::tie(nearFd, farFd) = socketPair();
        near = make(nearFd, false, {});
        CableMux::Options options;
        options.keepStream = [this](std::shared_ptr<CableStream> stream) {
            std::lock_guard guard(lock);
            kept = std::move(stream);
            came.notify_all();
        };
        far = make(farFd, true, std::move(options));
        near->start("{}");
        far->start("{}");
    }
    ~KeptStreams() {
        std::weak_ptr<CableMux> a = near, b = far;
        close();
        near.reset();
        far.reset();
        EXPECT_TRUE(released(a) && released(b)) << "a thread of a mux is still running";
    }
    static std::shared_ptr<CableMux> make(int fd, bool odd, CableMux::Options options) {
        auto owner = std::shared_ptr<int>(new int(fd), [](int* fd) {
            ::close(*fd);
            delete fd;
        });
        return CableMux::create([owner, read = socketReadPipe(fd, QStringLiteral("closed"))] { return read(); },
                                [owner, write = socketGatherPipe(fd)](std::span<const QByteArrayView> pieces) {
                                    write(pieces);
                                },
                                odd, {}, std::move(options));
    }
    std::shared_ptr<CableStream> next() {
        std::unique_lock guard(lock);
        came.wait_for(guard, std::chrono::seconds(10), [&] { return kept != nullptr; });
        return std::exchange(kept, nullptr);
    }
    // Ends both muxes, and with them every stream and every wait on one; their reads end with
    // the sockets.
    void close() {
        near->close(QStringLiteral("test over"));
        far->close(QStringLiteral("test over"));
        ::shutdown(nearFd, SHUT_RDWR);
        ::shutdown(farFd, SHUT_RDWR);
    }
};

// Everything a stream's receiving side gets until the end of the peer's input.
QByteArray receiveAll(CableStream& stream) {
    QByteArray got;
    std::vector<StreamBytes> pieces;
    while (stream.receive(pieces)) {
        std::uint64_t bytes = 0;
        for (const StreamBytes& piece : pieces) {
            got.append(piece.data(), piece.size);
            bytes += std::uint64_t(piece.size);
        }
        pieces.clear();
        stream.consumed(bytes);
    }
    return got;
}

} // namespace

TEST(CableStreamTest, CreditWindowHoldsTheSenderAtOneMebibyte) {
    CablePeer peer;
    peer.mux->start("own");
    auto [client, local] = socketPair();
    peer.mux->carry(local);
    auto open = peer.nextOf(FrameKind::Open);
    ASSERT_TRUE(open);
    const std::uint32_t id = open->stream;

    constexpr qsizetype total = 4 * 1'048'576;
    std::thread writer([fd = client] {
        writeAll(fd, QByteArray(total, 'd'));
        ::shutdown(fd, SHUT_WR);
    });

    struct {
        qsizetype bytes = 0;
        bool fin = false;
        qsizetype largest = 0;
    } got;
    const auto receiveUntil = [&](qsizetype bytes, std::chrono::milliseconds limit) {
        while (got.bytes < bytes && !got.fin) {
            auto frame = peer.next(limit);
            if (!frame)
                return;
            if (frame->stream != id)
                continue;
            if (frame->type() == FrameKind::Data) {
                got.bytes += frame->payload.size();
                got.largest = std::max(got.largest, frame->payload.size());
            } else if (frame->type() == FrameKind::Fin) {
                got.fin = true;
            }
        }
    };
    // No credit: exactly the window arrives, and then nothing.
    receiveUntil(1'048'576, std::chrono::seconds(10));
    receiveUntil(total, std::chrono::milliseconds(300));
    EXPECT_EQ(got.bytes, 1'048'576);
    // Returning credit releases as much again.
    peer.send(FrameKind::Credit, id, beU32(524'288));
    receiveUntil(1'048'576 + 524'288, std::chrono::seconds(10));
    receiveUntil(total, std::chrono::milliseconds(300));
    EXPECT_EQ(got.bytes, 1'048'576 + 524'288);
    peer.send(FrameKind::Credit, id, beU32(4 * 1'048'576));
    receiveUntil(total + 1, std::chrono::seconds(10));
    EXPECT_EQ(got.bytes, total);
    EXPECT_TRUE(got.fin);
    EXPECT_LE(got.largest, 65'500);
    writer.join();
    ::close(client);
}

// A cable whose phone end opened stream 3, and the local connection the stream was bridged to
// (below 0 when none came).
struct PeerOpenedStream {
    PeerOpenedStream() {
        peer.mux->start("own");
        peer.send(FrameKind::Open, 3);
        local = locals.next();
    }
    LocalConnections locals;
    CablePeer peer{false, locals.connector()};
    int local = -1;
};

TEST(CableStreamTest, PeerStreamCarriesDataBothWaysWithCreditAndHalfClose) {
    PeerOpenedStream opened;
    CablePeer& peer = opened.peer;
    const int local = opened.local;
    ASSERT_GE(local, 0);

    // Written out with nothing more waiting: credit at once.
    peer.send(FrameKind::Data, 3, QByteArray(100, 'x'));
    EXPECT_EQ(readBytes(local, 100), QByteArray(100, 'x'));
    auto credit = peer.nextOf(FrameKind::Credit);
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->stream, 3u);
    EXPECT_EQ(getU32(credit->payload.constData()), 100u);

    // Ten bytes and the peer's end in one read: the bytes, their credit, then the end of input.
    peer.sendRaw(encodeFrame(FrameKind::Data, 3, "0123456789") + encodeFrame(FrameKind::Fin, 3));
    EXPECT_EQ(readBytes(local, 10), "0123456789");
    EXPECT_TRUE(readsEnd(local));
    credit = peer.nextOf(FrameKind::Credit);
    ASSERT_TRUE(credit);
    EXPECT_EQ(getU32(credit->payload.constData()), 10u);

    // The other direction still works.
    writeAll(local, "reply");
    auto data = peer.nextOf(FrameKind::Data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, "reply");
    // The local side ends too: its fin follows, and the stream is gone.
    ::shutdown(local, SHUT_WR);
    auto fin = peer.nextOf(FrameKind::Fin);
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->stream, 3u);
    // The stream leaves the mux just after its fin went out, on the stream's own thread, which a
    // busy machine may run late; data for it is then refused.
    bool reset = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reset && std::chrono::steady_clock::now() < giveUp) {
        peer.send(FrameKind::Data, 3, "late");
        for (const Frame& frame : peer.framesUntilPong())
            reset = reset || (frame.type() == FrameKind::Reset && frame.stream == 3);
        if (!reset)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(reset);
}

TEST(CableStreamTest, AStreamKeptInThisProcessCarriesBytesBothWaysWithCreditAndEnds) {
    KeptStreams cable;
    // A failure must not leave the test waiting: closing the muxes ends every wait on a stream.
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock guard(doneLock);
        if (!doneCv.wait_for(guard, std::chrono::seconds(60), [&] { return done; }))
            cable.close();
    });

    const std::shared_ptr<CableStream> out = cable.near->openStream();
    ASSERT_TRUE(out);
    const std::shared_ptr<CableStream> in = cable.next();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->id(), out->id());

    // Three mebibytes, three times the window: only the credit the far side returns lets them
    // all through. Both ways of sending take turns, the caller's bytes and a frame it fills.
    QByteArray sent;
    for (int i = 0; i < 3 * 1'048'576 / 1000; ++i)
        sent += QByteArray::number(i).rightJustified(1000, '.');
    std::thread sender([&] {
        qsizetype at = 0;
        for (bool shared = true; at < sent.size(); shared = !shared) {
            const qsizetype size = std::min<qsizetype>(qsizetype(out->sendRoom()), sent.size() - at);
            if (size < 1)
                return;
            if (shared) {
                out->sendData(StreamBytes{sent, at, size});
            } else {
                QByteArray frame = out->dataFrame(std::size_t(size));
                std::memcpy(frame.data() + kFrameHeaderSize, sent.constData() + at, std::size_t(size));
                out->sendData(std::move(frame), std::size_t(size));
            }
            at += size;
        }
        out->finishSending();
    });
    const QByteArray got = receiveAll(*in);
    sender.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_TRUE(in->finishReceiving());
    EXPECT_FALSE(in->ended()); // its own direction is still open

    // The other way, then both directions have ended and so has the stream, on both sides.
    QByteArray reply = in->dataFrame(5);
    std::memcpy(reply.data() + kFrameHeaderSize, "reply", 5);
    ASSERT_TRUE(in->sendData(std::move(reply), 5));
    in->finishSending();
    EXPECT_EQ(receiveAll(*out), "reply");
    EXPECT_TRUE(out->finishReceiving());
    EXPECT_TRUE(in->ended());
    EXPECT_TRUE(out->ended());
    {
        std::lock_guard guard(doneLock);
        done = true;
    }
    doneCv.notify_all();
    watchdog.join();
}

TEST(CableStreamTest, TheWholeWindowSentAtOnceLeavesAsFullDataFramesInOrder) {
    // Written as a link over a socket writes, where the sending thread may write the batch itself.
    CablePeer peer(false, {}, {}, true);
    peer.mux->start("own");
    const std::shared_ptr<CableStream> out = peer.mux->openStream();
    ASSERT_TRUE(out);
    const auto open = peer.nextOf(FrameKind::Open);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->stream, out->id());

    QByteArray sent;
    for (int i = 0; sent.size() < CableStream::kWindow; ++i)
        sent += QByteArray::number(i).rightJustified(8, '.');
    sent.truncate(CableStream::kWindow);
    ASSERT_EQ(out->sendRoom(CableStream::kWindow), std::size_t(CableStream::kWindow));
    const QByteArray tooMuch(CableStream::kWindow + 1, 'x');
    EXPECT_FALSE(out->sendData(StreamBytes{tooMuch, 0, tooMuch.size()}));
    // The sending thread may block in the write until the peer reads.
    std::atomic<bool> taken{false};
    std::thread sender([&] { taken = out->sendData(StreamBytes{sent, 0, sent.size()}); });

    QByteArray got;
    std::vector<qsizetype> sizes;
    while (got.size() < sent.size()) {
        const auto frame = peer.next();
        if (!frame)
            break;
        if (frame->type() != FrameKind::Data)
            continue;
        EXPECT_EQ(frame->stream, out->id());
        sizes.push_back(frame->payload.size());
        got += frame->payload;
    }
    sender.join();
    EXPECT_TRUE(taken);
    std::vector<qsizetype> expected(16, 65'500);
    expected.push_back(576);
    EXPECT_EQ(sizes, expected);
    EXPECT_TRUE(got == sent);

    // The window is used up: credit from the peer gives room again, and no more than it gave.
    peer.send(FrameKind::Credit, out->id(), beU32(100));
    EXPECT_EQ(out->sendRoom(CableStream::kWindow), 100u);
}

TEST(CableStreamTest, APeerThatSendsBeyondItsCreditIsReset) {
    PeerOpenedStream opened;
    CablePeer& peer = opened.peer;
    const int local = opened.local;
    ASSERT_GE(local, 0);
    // The local client reads nothing, so credit stops once its socket is full; a peer that goes
    // on regardless has broken the protocol.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const QByteArray frame = encodeFrame(FrameKind::Data, 3, QByteArray(65'500, 'f'));
        for (int i = 0; i < 40 && !stop; ++i)
            if (::send(peer.fd(), frame.constData(), std::size_t(frame.size()), MSG_NOSIGNAL) <= 0)
                break;
    });
    auto reset = peer.nextOf(FrameKind::Reset);
    stop = true;
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->stream, 3u);
    // Draining what the mux still writes lets the flood finish.
    while (peer.next(std::chrono::milliseconds(200))) {
    }
    flood.join();
}

TEST(CableStreamTest, ADataFrameOfNoBytesOrMoreThanAFrameCarriesResetsItsStream) {
    for (const qsizetype size : {qsizetype(0), qsizetype(65'501)}) {
        SCOPED_TRACE(size);
        PeerOpenedStream opened;
        CablePeer& peer = opened.peer;
        const int local = opened.local;
        ASSERT_GE(local, 0);
        peer.send(FrameKind::Data, 3, QByteArray(size, 'd'));
        auto reset = peer.nextOf(FrameKind::Reset);
        ASSERT_TRUE(reset);
        EXPECT_EQ(reset->stream, 3u);
        // The local connection ends without a byte of it.
        pollfd ready{local, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1);
        char byte = 0;
        EXPECT_LE(::read(local, &byte, 1), 0);
    }
}

TEST(CableStreamTest, APortOpensEvenStreamsForItsConnectionsAndStopsWithoutTakingMore) {
    CablePeer peer;
    peer.mux->start("own");
    std::weak_ptr<CableMux> weak = peer.mux;
    std::atomic<int> taken{0};
    auto port = CablePort::open([weak, &taken](int fd) {
        ++taken;
        if (auto mux = weak.lock())
            mux->carry(fd);
        else
            ::close(fd);
    });
    ASSERT_TRUE(port);
    EXPECT_NE(port->port(), 0);

    std::vector<int> clients;
    for (std::uint32_t expected : {2u, 4u}) {
        clients.push_back(connectLoopback(port->port()));
        auto open = peer.nextOf(FrameKind::Open);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->stream, expected);
    }
    // Bytes from the local client leave as data of its stream.
    writeAll(clients[1], "hello phone");
    auto data = peer.nextOf(FrameKind::Data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->stream, 4u);
    EXPECT_EQ(data->payload, "hello phone");

    port->close();
    EXPECT_EQ(taken, 2);
    const int refused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port->port());
    EXPECT_NE(::connect(refused, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(taken, 2);
    ::close(refused);
    for (int fd : clients)
        ::close(fd);
}

TEST(CableStreamTest, ALocalWriteErrorResetsTheStream) {
    PeerOpenedStream opened;
    CablePeer& peer = opened.peer;
    const int local = opened.local;
    ASSERT_GE(local, 0);
    ::shutdown(local, SHUT_RDWR); // the local client is gone: writing to it fails
    peer.send(FrameKind::Data, 3, "for nobody");
    auto reset = peer.nextOf(FrameKind::Reset);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->stream, 3u);
    for (const Frame& frame : peer.framesUntilPong())
        EXPECT_NE(frame.type(), FrameKind::Reset);
}

TEST(CableStreamTest, ReceivedBytesShareALargeReadOnlyWhenTheyAreAGoodPartOfIt) {
    QByteArray read(256'000, 'r');
    struct Case {
        qsizetype offset, size;
        bool shared;
    };
    // A small frame copies its bytes, so many of them cannot keep many large reads alive.
    const Case cases[] = {{12, 65'500, true}, {0, 256'000, true}, {100, 100, false}, {12, 60'000, false}};
    for (const Case& c : cases) {
        const StreamBytes bytes = StreamBytes::of(read, QByteArrayView(read).sliced(c.offset, c.size));
        EXPECT_EQ(bytes.owner.constData() == read.constData(), c.shared) << c.size;
        EXPECT_EQ(QByteArrayView(bytes.data(), bytes.size), QByteArrayView(read).sliced(c.offset, c.size)) << c.size;
        if (!c.shared) {
            EXPECT_LT(bytes.owner.capacity(), 2 * c.size + 64) << c.size;
        }
    }
    // Bytes from elsewhere are copied, never taken for part of the read.
    const QByteArray other(70'000, 'o');
    const StreamBytes copied = StreamBytes::of(read, other);
    EXPECT_NE(copied.owner.constData(), other.constData());
    EXPECT_EQ(QByteArrayView(copied.data(), copied.size), QByteArrayView(other));
}
