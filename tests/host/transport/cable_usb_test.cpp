// The accessory side of the cable without a device: which phones are switched, the reads and
// writes kept in flight on its bulk pipes, and the link's multiplexer with several streams over
// bulk pipes that a socketpair stands in for.

#include "host/transport/cable_usb_link.h"
#include "host/transport/cable_usb_watch.h"
#include "tests/host/transport/cable_peer.h"
#include "tests/host/transport/fake_bulk_pipes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;


TEST(AccessorySwitchesTest, PhonesAreSwitchedOnceUnlessTheyGreetedBefore) {
    AccessorySwitches switches;
    QStringList remembered;
    const auto knows = [&](const QString& serial) { return remembered.contains(serial); };
    struct Case {
        const char* what;
        AccessorySwitches::Seen device;
        std::optional<QString> switched;
    };
    const Case cases[] = {
        {"a phone", {0x04E8, 0x6860, QStringLiteral("S1")}, QStringLiteral("S1")},
        {"the same phone again", {0x04E8, 0x6860, QStringLiteral("S1")}, std::nullopt},
        {"a phone already an accessory", {0x18D1, 0x2D01, QStringLiteral("S2")}, std::nullopt},
        {"not a phone maker", {0x046D, 0xC52B, QStringLiteral("S3")}, std::nullopt},
        {"no serial: known by its model", {0x2717, 0xFF48, std::nullopt}, QStringLiteral("10007:65352")},
        {"another of that model", {0x2717, 0xFF48, QString()}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(switches.decide(c.device, knows), c.switched) << c.what;
    // Once its link greeted, a phone is switched every time it comes.
    remembered.append(QStringLiteral("S1"));
    EXPECT_EQ(switches.decide({0x04E8, 0x6860, QStringLiteral("S1")}, knows), QStringLiteral("S1"));
    EXPECT_EQ(switches.decide({0x04E8, 0x6860, QStringLiteral("S1")}, knows), QStringLiteral("S1"));
}

TEST(CableUsbLinkTest, TheMuxRunsOverTheBulkPipesAndAnUnpluggedReadEndsIt) {
    auto [ours, theirs] = socketPair();
    auto pipes = std::make_shared<SocketBulkPipes>(ours);
    CableMux::Options options;
    options.pingThread = false;
    std::shared_ptr<CableUsbLink> link = CableUsbLink::make(pipes, {}, options);
    ASSERT_TRUE(link);
    EXPECT_GT(link->port(), 0);
    std::mutex lock;
    std::condition_variable ended;
    std::optional<QString> reason;
    link->mux()->onDown = [&](const QString& why) {
        std::lock_guard guard(lock);
        reason = why;
        ended.notify_all();
    };
    link->mux()->start(QStringLiteral("{\"v\":1}"));
    FrameEnd phone(theirs);
    const std::optional<Frame> hello = phone.nextOf(FrameKind::Hello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(QJsonDocument::fromJson(hello->payload).object().value("v").toInt(), 1);

    pipes->unplug();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(ended.wait_for(guard, std::chrono::seconds(10), [&] { return reason.has_value(); }));
    }
    EXPECT_EQ(*reason, QStringLiteral("unplugged"));
    std::weak_ptr<CableMux> weak = link->mux();
    link->close();
    link->close(); // the second time does nothing
    link.reset();
    pipes.reset();
    EXPECT_TRUE(released(weak));
    ::close(theirs);
}

namespace {

// The bytes a read or write gave, or the text it threw.
template <typename Call>
QString outcome(Call call) {
    try {
        return QString::fromLatin1(call().toHex());
    } catch (const CableError& error) {
        return QStringLiteral("threw ") + QString::fromStdString(error.what());
    }
}

// The first read, which queues the reads: `complete` runs once they are all in flight.
QString firstRead(ManualBulkPipes& pipes, CableBulkReader& reader, const std::function<void()>& complete) {
    QString got;
    std::thread first([&] { got = outcome([&] { return reader.read(); }); });
    EXPECT_TRUE(pipes.awaitReads(CableBulkReader::kReads));
    if (pipes.readsInFlight() > 0)
        complete();
    else
        reader.fail("no read was queued");
    first.join();
    return got;
}

} // namespace

TEST(CableBulkReaderTest, KeepsEightReadsQueuedAndHandsChunksOutInTheOrderTheyCame) {
    auto pipes = std::make_shared<ManualBulkPipes>();
    CableBulkReader reader(pipes);
    EXPECT_EQ(pipes->readsInFlight(), 0); // nothing is read before the multiplexer asks
    EXPECT_EQ(firstRead(*pipes, reader, [&] { pipes->completeRead("one"); }), QByteArray("one").toHex());
    // Each buffer goes back before its bytes are handed on, and the bytes are its own.
    const QByteArray full(CableBulkReader::kReadSize, 'x');
    const QByteArrayView came[] = {"two", "", full, "four"};
    for (const QByteArrayView bytes : came) {
        pipes->completeRead(bytes);
        EXPECT_EQ(pipes->readsInFlight(), CableBulkReader::kReads);
    }
    for (const QByteArrayView bytes : came)
        EXPECT_EQ(reader.read(), bytes);
}

TEST(CableBulkReaderTest, ChunksThatCameBeforeAFailureAreHandedOutFirst) {
    struct Case {
        const char* what;
        std::function<void(ManualBulkPipes&, CableBulkReader&)> fail;
        const char* thrown;
        int left; // reads still in flight once the third chunk came
    };
    const Case cases[] = {
        {"an unplugged read", [](ManualBulkPipes& pipes, CableBulkReader&) { pipes.failRead(kNoDevice); },
         "threw read 0xfffffffc", 6},
        {"a refused requeue", [](ManualBulkPipes& pipes, CableBulkReader&) { pipes.refuse("pipe gone"); },
         "threw pipe gone", 7},
        {"a closed link", [](ManualBulkPipes&, CableBulkReader& reader) { reader.fail("closed"); }, "threw closed", 7},
    };
    for (const Case& c : cases) {
        auto pipes = std::make_shared<ManualBulkPipes>();
        CableBulkReader reader(pipes);
        EXPECT_EQ(firstRead(*pipes, reader, [&] { pipes->completeRead("\x0a"); }), "0a") << c.what;
        pipes->completeRead("\x0b");
        c.fail(*pipes, reader);
        pipes->completeRead("\x0c"); // came after the failure: handed out, but not read again
        EXPECT_EQ(pipes->readsInFlight(), c.left) << c.what;
        for (const char* expected : {"0b", "0c"})
            EXPECT_EQ(outcome([&] { return reader.read(); }), expected) << c.what;
        EXPECT_EQ(outcome([&] { return reader.read(); }), c.thrown) << c.what;
        EXPECT_EQ(outcome([&] { return reader.read(); }), c.thrown) << c.what;
        pipes->destroy();
    }
}

TEST(CableBulkReaderTest, AWaitingReadWakesWithTheFailure) {
    auto pipes = std::make_shared<ManualBulkPipes>();
    CableBulkReader reader(pipes);
    EXPECT_EQ(firstRead(*pipes, reader, [&] { pipes->failRead(-1); }), "threw read 0xffffffff");
}

TEST(CableBulkWriterTest, AFifthWriteWaitsForASlotAndAClosedWriterThrows) {
    auto pipes = std::make_shared<ManualBulkPipes>();
    CableBulkWriter writer(pipes);
    for (int i = 0; i < CableBulkWriter::kSlots; ++i)
        writer.write(QByteArray(1, char('a' + i))); // returns once queued
    EXPECT_EQ(pipes->writesInFlight(), CableBulkWriter::kSlots);

    std::atomic<bool> fifthQueued{false};
    std::thread fifth([&] {
        writer.write("e");
        fifthQueued = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fifthQueued);
    EXPECT_EQ(pipes->completeWrite(), "a"); // in the order they were written
    fifth.join();
    EXPECT_EQ(pipes->writesInFlight(), CableBulkWriter::kSlots);

    QString sixth;
    std::thread waiting([&] { sixth = outcome([&] { writer.write("f"); return QByteArray(); }); });
    writer.fail("closed");
    waiting.join();
    EXPECT_EQ(sixth, "threw closed");
    for (const char* expected : {"b", "c", "d", "e"})
        EXPECT_EQ(pipes->completeWrite(), expected);
}

TEST(CableBulkWriterTest, AFailedWriteFailsEveryLaterOne) {
    struct Case {
        const char* what;
        std::function<void(ManualBulkPipes&, CableBulkWriter&)> fail;
        const char* thrown;
    };
    const Case cases[] = {
        {"a stalled transfer",
         [](ManualBulkPipes& pipes, CableBulkWriter& writer) {
             writer.write("x");
             pipes.completeWrite(-9);
         },
         "threw write 0xfffffff7"},
        {"a refused transfer",
         [](ManualBulkPipes& pipes, CableBulkWriter& writer) {
             pipes.refuse("pipe gone");
             EXPECT_EQ(outcome([&] { writer.write("x"); return QByteArray(); }), "threw pipe gone");
         },
         "threw pipe gone"},
    };
    for (const Case& c : cases) {
        auto pipes = std::make_shared<ManualBulkPipes>();
        CableBulkWriter writer(pipes);
        c.fail(*pipes, writer);
        EXPECT_EQ(outcome([&] { writer.write("y"); return QByteArray(); }), c.thrown) << c.what;
        EXPECT_EQ(pipes->writesInFlight(), 0) << c.what;
    }
}

namespace {

// Bytes that differ at every offset and from stream to stream, so a lost, repeated or
// misplaced chunk shows.
QByteArray pattern(int stream, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((std::uint32_t(i) * 2654435761u + std::uint32_t(stream) * 40503u) >> 24);
    return bytes;
}

bool sendAll(int fd, QByteArrayView bytes) {
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, at, std::size_t(left), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

// An accessory link whose bulk pipes run over a socketpair to a phone's multiplexer, and the
// streams local clients open through its loopback port, each paired with its phone-side socket.
class UsbStreams {
public:
    struct Stream {
        int here = -1;  // the local client of this computer
        int phone = -1; // the socket the phone's multiplexer connected for it
    };

    UsbStreams() : m_phone(true, m_phoneLocals.connector()) {
        m_pipes = std::make_shared<SocketBulkPipes>(::dup(m_phone.fd()));
        CableMux::Options options;
        options.pingThread = false;
        m_link = CableUsbLink::make(m_pipes, {}, options);
        m_link->mux()->start(QStringLiteral("{}"));
        m_phone.mux->start(QStringLiteral("{}"));
    }
    ~UsbStreams() {
        const std::weak_ptr<CableMux> mux = m_link->mux();
        m_link->close();
        m_link.reset();
        EXPECT_TRUE(released(mux)) << "a thread of the closed link's mux is still running";
        for (const Stream& stream : m_streams)
            if (stream.here >= 0)
                ::close(stream.here);
    }

    // Shuts every stream's sockets down, so senders blocked on a broken link end with the test.
    void cutAll() {
        for (const Stream& stream : m_streams)
            for (const int fd : {stream.here, stream.phone})
                if (fd >= 0)
                    ::shutdown(fd, SHUT_RDWR);
    }

    // Cuts a stream off from this computer's side as a crashing client would: a reset, not an end.
    void abort(const Stream& stream) {
        for (Stream& own : m_streams)
            if (own.here == stream.here) {
                const linger now{1, 0};
                ::setsockopt(own.here, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                ::close(own.here);
                own.here = -1;
            }
    }

    // Opens `count` streams; the first byte of each tells the phone's side which it is.
    std::vector<Stream> open(int count) {
        std::vector<Stream> streams(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            streams[std::size_t(i)].here = connectLoopback(m_link->port());
            EXPECT_TRUE(sendAll(streams[std::size_t(i)].here, QByteArray(1, char(i))));
        }
        for (int i = 0; i < count; ++i) {
            const int phone = m_phoneLocals.next();
            EXPECT_GE(phone, 0);
            const QByteArray tag = readBytes(phone, 1);
            EXPECT_EQ(tag.size(), 1);
            if (tag.size() == 1 && tag[0] >= 0 && tag[0] < count)
                streams[std::size_t(tag[0])].phone = phone;
        }
        m_streams.insert(m_streams.end(), streams.begin(), streams.end());
        return streams;
    }

private:
    LocalConnections m_phoneLocals; // closes the phone's sockets last
    CablePeer m_phone;
    std::shared_ptr<SocketBulkPipes> m_pipes;
    std::shared_ptr<CableUsbLink> m_link;
    std::vector<Stream> m_streams;
};

constexpr qsizetype kMiB = 1'048'576;

} // namespace

TEST(CableUsbStreamsTest, SeveralStreamsInFlightArriveIntactAndInOrderBothWays) {
    UsbStreams usb;
    const int count = 3;
    const std::vector<UsbStreams::Stream> streams = usb.open(count);
    const qsizetype size = 2 * kMiB; // beyond one credit window
    std::vector<QByteArray> toPhone, fromPhone;
    for (int i = 0; i < count; ++i) {
        toPhone.push_back(pattern(i, size));
        fromPhone.push_back(pattern(100 + i, size));
    }
    std::vector<std::thread> senders, receivers;
    std::vector<QByteArray> atPhone(count), here(count);
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        senders.emplace_back([&, i] { sendAll(streams[i].here, toPhone[i]); });
        senders.emplace_back([&, i] { sendAll(streams[i].phone, fromPhone[i]); });
        receivers.emplace_back([&, i] { atPhone[i] = readBytes(streams[i].phone, size, std::chrono::seconds(60)); });
        receivers.emplace_back([&, i] { here[i] = readBytes(streams[i].here, size, std::chrono::seconds(60)); });
    }
    for (std::thread& thread : receivers)
        thread.join();
    usb.cutAll(); // everything came, or the senders would wait forever
    for (std::thread& thread : senders)
        thread.join();
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        EXPECT_TRUE(atPhone[i] == toPhone[i]) << "to the phone on stream " << i;
        EXPECT_TRUE(here[i] == fromPhone[i]) << "from the phone on stream " << i;
    }
}

TEST(CableUsbStreamsTest, ASlowReaderStallsOnlyItsOwnStream) {
    // Either side may be the one that does not read.
    for (const bool slowPhone : {true, false}) {
        UsbStreams usb;
        const std::vector<UsbStreams::Stream> streams = usb.open(2);
        const auto from = [&](int i) { return slowPhone ? streams[std::size_t(i)].here : streams[std::size_t(i)].phone; };
        const auto to = [&](int i) { return slowPhone ? streams[std::size_t(i)].phone : streams[std::size_t(i)].here; };
        // Far more than the credit window: stream 0 stays stalled while nobody reads it.
        const QByteArray stalled = pattern(0, 4 * kMiB);
        std::thread stuck([&] { sendAll(from(0), stalled); });

        const QByteArray flowing = pattern(1, 2 * kMiB);
        std::thread other([&] { sendAll(from(1), flowing); });
        EXPECT_TRUE(readBytes(to(1), flowing.size(), std::chrono::seconds(60)) == flowing) << slowPhone;

        // The stalled stream lost nothing while it waited.
        EXPECT_TRUE(readBytes(to(0), stalled.size(), std::chrono::seconds(60)) == stalled) << slowPhone;
        usb.cutAll();
        other.join();
        stuck.join();
    }
}

TEST(CableUsbStreamsTest, CancellingOneStreamLeavesTheOthersRunning) {
    UsbStreams usb;
    const std::vector<UsbStreams::Stream> streams = usb.open(3);
    const qsizetype size = 2 * kMiB;
    std::vector<std::thread> senders;
    for (int i : {0, 2})
        senders.emplace_back([&streams, i, size] { sendAll(streams[std::size_t(i)].here, pattern(i, size)); });

    // Stream 1 is cut off mid-transfer by its local client.
    EXPECT_TRUE(sendAll(streams[1].here, pattern(1, kMiB / 2)));
    EXPECT_TRUE(readBytes(streams[1].phone, kMiB / 2) == pattern(1, kMiB / 2));
    usb.abort(streams[1]);
    EXPECT_TRUE(readsEnd(streams[1].phone)) << "the phone's side of the cancelled stream ends";

    for (int i : {0, 2})
        EXPECT_TRUE(readBytes(streams[std::size_t(i)].phone, size, std::chrono::seconds(60)) == pattern(i, size)) << i;
    // The others still carry new bytes both ways.
    for (int i : {0, 2}) {
        EXPECT_TRUE(sendAll(streams[std::size_t(i)].phone, "after"));
        EXPECT_EQ(readBytes(streams[std::size_t(i)].here, 5), "after") << i;
    }
    usb.cutAll();
    for (std::thread& thread : senders)
        thread.join();
}
