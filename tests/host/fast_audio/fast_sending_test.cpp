/*
 * Tests how captured sound is cut into packets and sent to another device. The packet tests drive
 * a sink that merely records, while the road tests send over loopback UDP or through a cable
 * multiplexer and parse what comes out. In the latter, fastSend() asks the fake capture layer
 * whether a source is running and hands it that source's sinks, and the test then pushes batches
 * into those sinks as a capture would. The remaining tests cover refused requests and the end of
 * senders when their capture stops.
 */
#include "host/fast_audio/fast_audio.h"
#include "host/fast_audio/fast_packet_sink.h"
#include "host/fast_audio/fast_sending.h"
#include "tests/host/transport/cable_peer.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace parvolan;
using namespace parvolan::sound;

namespace {

// Keys are 32 bytes long; the tests below see keys of 10 and 20 bytes refused.
const QByteArray kKey(32, '\x07');

// The fields stand in the order of the packet: stream in byte 0, channels in byte 1, frames in
// bytes 2 and 3, position in 4 to 7, age in 8 to 11, then the samples. The numbers wider than a
// byte are big-endian.
struct Packet {
    std::uint8_t stream;
    std::uint8_t channels;
    std::uint16_t frames;
    std::uint32_t position;
    std::uint32_t age;
    QByteArray samples;
};

Packet parse(QByteArrayView bytes) {
    EXPECT_GE(bytes.size(), kFastHeaderBytes);
    const char* at = bytes.data();
    return {std::uint8_t(at[0]), std::uint8_t(at[1]), qFromBigEndian<std::uint16_t>(at + 2),
            qFromBigEndian<std::uint32_t>(at + 4), qFromBigEndian<std::uint32_t>(at + 8),
            bytes.sliced(kFastHeaderBytes).toByteArray()};
}

// Samples whose bytes say where in the batch they are.
QByteArray batch(int frames, int channels) {
    QByteArray out(frames * channels * 2, Qt::Uninitialized);
    // A period of 251 does not line up with the packet borders. A full stereo packet holds 1024 *
    // 4 = 4096 bytes, so the second one starts with 4096 % 251 = 80 instead of 0, and swapped or
    // repeated packets would show.
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(i % 251);
    return out;
}

// Stands in for a transport: send() does the cutting and calls deliver() for each packet, which is
// copied here because the view does not own its bytes. Clearing `alive` plays a road that has
// gone.
class RecordingSink final : public FastPacketSink {
public:
    using FastPacketSink::FastPacketSink;
    bool isAlive() const override { return alive; }
    bool alive = true;
    std::vector<QByteArray> packets;

private:
    void deliver(QByteArrayView packet) override { packets.push_back(packet.toByteArray()); }
};

// Each case sends 2500 stereo frames, which are cut into 1024 + 1024 + 452.
TEST(FastPacketSinkTest, BatchesAreCutIntoNumberedPacketsOfAtMost1024Frames) {
    const QByteArray samples = batch(2500, 2);
    struct Case {
        const char* name;
        std::int64_t stream;
        std::uint32_t first;
        std::uint32_t ageUs;
        std::vector<std::uint32_t> positions;
        std::uint32_t next;
        std::uint8_t streamByte;
        std::uint32_t age;
    };
    // The stream number is reduced to its low byte, so 300 becomes 300 - 256 = 44. Positions count
    // frames modulo 2^32: 4294967000 + 1024 passes 4294967296 and gives 728, then 1752, and after
    // the last 452 frames the next position is 2204.
    const Case cases[] = {
        {"from 0", 5, 0, 1500, {0, 1024, 2048}, 2500, 5, 1500},
        {"stream 300, age held to a second", 300, 10, 2'000'000, {10, 1034, 2058}, 2510, 44, 1'000'000},
        {"the position wraps", 1, 4'294'967'000u, 0, {4'294'967'000u, 728, 1752}, 2204, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink(c.stream, QStringLiteral("phone"), 2, c.first);
        sink.send(samples, 2500, c.ageUs, 7'000'123'456);
        ASSERT_EQ(sink.packets.size(), 3u);
        QByteArray joined;
        const std::uint16_t frames[] = {1024, 1024, 452};
        for (std::size_t i = 0; i < 3; ++i) {
            const Packet p = parse(sink.packets[i]);
            EXPECT_EQ(p.stream, c.streamByte);
            EXPECT_EQ(p.channels, 2);
            EXPECT_EQ(p.frames, frames[i]);
            EXPECT_EQ(p.position, c.positions[i]);
            // All packets of a batch carry the same age, with nothing added for their place in it.
            EXPECT_EQ(p.age, c.age);
            // A frame takes 4 bytes here, two channels of two bytes each.
            EXPECT_EQ(sink.packets[i].size(), kFastHeaderBytes + frames[i] * 4);
            joined += p.samples;
        }
        EXPECT_EQ(joined, samples);
        EXPECT_EQ(sink.position(), c.next);
        // The batch's first position and its capture time; a batch without one keeps it.
        sink.send(samples, 2500, c.ageUs, 0);
        ASSERT_TRUE(sink.anchor());
        // The second send has moved the position on, but its capture time of 0 leaves the anchor
        // at the first batch.
        EXPECT_EQ(sink.anchor()->position, c.first);
        // The capture time is given in nanoseconds and kept in whole microseconds: 7000123456
        // becomes 7000123.
        EXPECT_EQ(sink.anchor()->capturedUs, 7'000'123);
    }
}

TEST(FastPacketSinkTest, ShortEmptyOrDeadBatchesSendNothing) {
    RecordingSink sink(1, QStringLiteral("phone"), 1);
    // 100 mono frames need 200 bytes, so 199 are refused as a whole instead of being sent as 99
    // frames. The capture time is given so that the anchor check below can show that a refused
    // batch leaves none.
    sink.send(batch(100, 1).left(199), 100, 0, 5'000'000); // a byte short of its frames
    sink.send(batch(100, 1), 0, 0, 0);
    sink.send(batch(100, 1), -3, 0, 0);
    sink.alive = false;
    sink.send(batch(100, 1), 100, 0, 0);
    EXPECT_TRUE(sink.packets.empty());
    // Refused batches must not use up positions, or the next packet would seem to follow a gap.
    EXPECT_EQ(sink.position(), 0u);
    EXPECT_FALSE(sink.anchor()); // what was not sent times nothing
    sink.alive = true;
    sink.send(batch(100, 1) + "extra", 100, 0, 0); // bytes past the frames stay out
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].size(), kFastHeaderBytes + 200);
}

// What arrives at a receiving host, across its receiving thread.
class Heard final : public FastPacketReceiver {
public:
    void receive(QByteArrayView packet, const QString& peer) override {
        std::lock_guard guard(m_lock);
        m_packets.emplace_back(packet.toByteArray(), peer);
        m_changed.notify_all();
    }
    // Returns a copy made under the lock. After ten seconds it may hold fewer packets than asked
    // for, and it may also hold more, so callers check the size before they use an element.
    std::vector<std::pair<QByteArray, QString>> waitFor(std::size_t count) {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_packets.size() >= count; });
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<QByteArray, QString>> m_packets;
};

// One host's sending side with the captures a test says are running.
struct Sending {
    // The callbacks keep `this`, so a Sending must stay where it was built. Without a cable
    // function only requests with a "udp" part have a road.
    explicit Sending(std::function<std::shared_ptr<cable::CableMux>(const QString&)> cable = {}) {
        FastAudio::Options options;
        options.sending.capturing = [this](const QString& source) { return running.count(source) > 0; };
        // Each call brings the source's whole current list, which replaces the earlier one; an
        // empty list means that nobody receives this source any more.
        options.sending.attach = [this](const QString& source, FastSending::Sinks sinks) {
            attached[source] = std::move(sinks);
        };
        options.sending.cable = std::move(cable);
        options.sending.log = [this](const QString& line) { log.push_back(line); };
        audio = std::make_unique<FastAudio>(std::move(options));
    }
    std::set<QString> running{QStringLiteral("mic"), QStringLiteral("system")};
    std::map<QString, FastSending::Sinks> attached;
    std::vector<QString> log;
    // Declared last and so destroyed first, while the members its callbacks use still exist.
    std::unique_ptr<FastAudio> audio;
};

// The key and the addresses are loosely typed so that a test can pass values of the wrong kind.
// The tag travels as a 64-bit number because one such as 0xA1B2C3D4 does not fit a signed 32-bit
// one.
QVariantMap udpSend(qint64 stream, const QString& source, std::uint32_t tag, int port, QVariantList ips,
                    QVariant key = kKey) {
    return {{QStringLiteral("stream"), stream},
            {QStringLiteral("source"), source},
            {QStringLiteral("peer"), QStringLiteral("laptop")},
            {QStringLiteral("udp"), QVariantMap{{QStringLiteral("tag"), qint64(tag)},
                                                {QStringLiteral("key"), key},
                                                {QStringLiteral("port"), port},
                                                {QStringLiteral("ips"), ips}}}};
}

TEST(FastSendingTest, ACapturesBatchesReachTheOtherHostAsSealedDatagrams) {
    FastAudio::Options options;
    FastAudio receiving(std::move(options));
    const auto heard = std::make_shared<Heard>();
    receiving.setReceiver(heard);
    ASSERT_TRUE(receiving.listenUdp(0xA1B2C3D4, kKey, QStringLiteral("phone")));
    EXPECT_FALSE(receiving.listenUdp(9, QByteArray(10, 'k'), QStringLiteral("phone"))); // no such key length

    Sending host;
    // Each side has its own name for the other: the sender calls its peer "laptop", while the
    // receiver files what arrives under the "phone" it gave to listenUdp().
    ASSERT_TRUE(host.audio->sending().fastSend(
        udpSend(300, QStringLiteral("mic"), 0xA1B2C3D4, receiving.udp().port(), {QStringLiteral("127.0.0.1")})));
    EXPECT_EQ(host.log.back(), QStringLiteral("VelkAudio fast mic to laptop as stream 300, Wi-Fi"));
    ASSERT_EQ(host.attached[QStringLiteral("mic")].size(), 1u);
    EXPECT_EQ(host.audio->sending().sinks(QStringLiteral("mic")).front()->tag(), 0xA1B2C3D4u);

    // A 5 ms batch closes a datagram at once; it travels twice (alone, then before the next).
    const QByteArray samples = batch(240, 1);
    host.attached[QStringLiteral("mic")].front()->send(samples, 240, 800, 9'000'000'000);
    // The receiver is told where the stream's positions stand in time, by peer and stream.
    EXPECT_EQ(host.audio->sending().anchors(),
              (QVariantMap{{QStringLiteral("laptop|300"), QVariantList{qint64(0), qint64(9'000'000)}}}));
    const auto packets = heard->waitFor(1);
    ASSERT_GE(packets.size(), 1u);
    const Packet p = parse(packets.front().first);
    EXPECT_EQ(packets.front().second, QStringLiteral("phone"));
    EXPECT_EQ(p.stream, 44);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.frames, 240);
    EXPECT_EQ(p.age, 800u);
    EXPECT_EQ(p.samples, samples);

    // Once the receiver forgets the stream nothing more is played; once the sender is forgotten
    // the sink is dead and the capture loses it.
    receiving.forgetUdp(0xA1B2C3D4);
    // Forgetting the tag kills the sink and removes its anchor at once, but the capture still
    // holds the old list. Only syncFast() hands it a new one without the dead sink.
    host.audio->forgetUdp(0xA1B2C3D4);
    EXPECT_FALSE(host.attached[QStringLiteral("mic")].front()->isAlive());
    EXPECT_TRUE(host.audio->sending().anchors().isEmpty());
    host.audio->sending().syncFast(QStringLiteral("mic"));
    EXPECT_TRUE(host.attached[QStringLiteral("mic")].empty());
    EXPECT_TRUE(host.audio->sending().sinks(QStringLiteral("mic")).empty());
}

TEST(FastSendingTest, TheCableRoadCarriesPacketsAsTheMultiplexersAudioFrames) {
    // Declared before the host, whose cable callback refers to it, so that it outlives the host.
    cable::testing::CablePeer phone;
    phone.mux->start(QStringLiteral("own"));
    Sending host([&](const QString& peer) { return peer == QLatin1String("phone") ? phone.mux : nullptr; });
    // With no "udp" part the request goes by cable, through the multiplexer that the callback
    // returns for the peer.
    const QVariantMap cableSend{{QStringLiteral("stream"), 2}, {QStringLiteral("source"), QStringLiteral("system")},
                                {QStringLiteral("peer"), QStringLiteral("phone")}};
    ASSERT_TRUE(host.audio->sending().fastSend(cableSend));
    EXPECT_EQ(host.log.back(), QStringLiteral("VelkAudio fast system to phone as stream 2, cable"));
    // The same stream and peer again replaces the sender instead of adding one.
    ASSERT_TRUE(host.audio->sending().fastSend(cableSend));
    ASSERT_EQ(host.attached[QStringLiteral("system")].size(), 1u);

    // 1500 frames become 1024 + 476, so the second packet starts at position 1024.
    host.attached[QStringLiteral("system")].front()->send(batch(1500, 2), 1500, 10, 0);
    std::vector<Packet> packets;
    while (packets.size() < 2) {
        const auto frame = phone.next();
        ASSERT_TRUE(frame);
        // The multiplexer may send frames of other kinds too; these are skipped, and only audio
        // counts towards the two packets.
        if (frame->type() == cable::FrameKind::FastAudio)
            packets.push_back(parse(frame->payload));
    }
    EXPECT_EQ(packets[0].frames, 1024);
    EXPECT_EQ(packets[1].frames, 476);
    EXPECT_EQ(packets[1].position, 1024u);
    EXPECT_EQ(packets[1].channels, 2);

    // Unlike a road that dies, an explicit stop hands over the shortened list itself, with no
    // syncFast() needed.
    host.audio->sending().stopSending(2, QStringLiteral("phone"));
    EXPECT_TRUE(host.attached[QStringLiteral("system")].empty());

    // A closed cable is a dead road: the sender goes at the next change of its source.
    ASSERT_TRUE(host.audio->sending().fastSend(cableSend));
    phone.mux->close(QStringLiteral("unplugged"));
    EXPECT_FALSE(host.attached[QStringLiteral("system")].front()->isAlive());
    host.audio->sending().syncFast(QStringLiteral("system"));
    EXPECT_TRUE(host.attached[QStringLiteral("system")].empty());
}

TEST(FastSendingTest, RefusedSendsChangeNothing) {
    // Lends a real port number; it listens for no tag.
    FastAudio receiving(FastAudio::Options{});
    const int port = receiving.udp().port();
    // A cable function is present but finds no multiplexer, so a request without a "udp" part has
    // no road.
    Sending host([](const QString&) { return nullptr; });
    // Leaves out the system sound, which is what the "not captured" case relies on.
    host.running = {QStringLiteral("mic")};
    const QVariantList loopback{QStringLiteral("127.0.0.1")};
    struct Case {
        const char* name;
        QVariantMap arguments;
    };
    // Each case made with udpSend() changes one argument of an otherwise acceptable request: the
    // source, the key, the addresses or the port.
    const Case cases[] = {
        {"no stream", {{QStringLiteral("source"), QStringLiteral("mic")}, {QStringLiteral("peer"), QStringLiteral("p")}}},
        {"a stream that is text",
         {{QStringLiteral("stream"), QStringLiteral("1")}, {QStringLiteral("source"), QStringLiteral("mic")},
          {QStringLiteral("peer"), QStringLiteral("p")}}},
        {"no peer", {{QStringLiteral("stream"), 1}, {QStringLiteral("source"), QStringLiteral("mic")}}},
        {"system sound is not captured", udpSend(1, QStringLiteral("system"), 5, port, loopback)},
        {"no cable to the peer",
         {{QStringLiteral("stream"), 1}, {QStringLiteral("source"), QStringLiteral("mic")},
          {QStringLiteral("peer"), QStringLiteral("p")}}},
        {"a key of the wrong length", udpSend(1, QStringLiteral("mic"), 5, port, loopback, QByteArray(20, 'k'))},
        {"a key that is text", udpSend(1, QStringLiteral("mic"), 5, port, loopback, QStringLiteral("key"))},
        {"an address out on the internet", udpSend(1, QStringLiteral("mic"), 5, port, {QStringLiteral("8.8.8.8")})},
        {"no usable address", udpSend(1, QStringLiteral("mic"), 5, port, {QStringLiteral("nowhere"), 7})},
        {"no port", udpSend(1, QStringLiteral("mic"), 5, 0, loopback)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(host.audio->sending().fastSend(c.arguments)) << c.name;
    }
    // One host serves all the cases. The attach callback adds an entry even for an empty list, so
    // an empty map shows that no refused request reached the capture.
    EXPECT_TRUE(host.attached.empty());
    EXPECT_TRUE(host.log.empty());
    // A private address is a road, though nobody may listen there.
    EXPECT_TRUE(host.audio->sending().fastSend(udpSend(1, QStringLiteral("mic"), 5, port, {QStringLiteral("10.1.2.3")})));
}

TEST(FastSendingTest, AStoppedCapturesSendersEndWithIt) {
    Sending host;
    // No batch is sent in this test, so nothing needs to listen on the port.
    ASSERT_TRUE(host.audio->sending().fastSend(udpSend(300, QStringLiteral("mic"), 7, 4000, {QStringLiteral("127.0.0.1")})));
    ASSERT_TRUE(host.audio->sending().fastSend(udpSend(301, QStringLiteral("system"), 8, 4000, {QStringLiteral("127.0.0.1")})));

    // The source stops counting as running before captureStopped() is told, so both agree that the
    // capture is over.
    host.running.erase(QStringLiteral("mic"));
    host.audio->sending().captureStopped(QStringLiteral("mic"));
    EXPECT_TRUE(host.audio->sending().sinks(QStringLiteral("mic")).empty());
    // Started again, the microphone streams to nobody until a device asks again.
    host.running.insert(QStringLiteral("mic"));
    // Cleared so that the old list cannot be mistaken for one handed over after the restart; the
    // check below accepts an empty list or none.
    host.attached.clear();
    host.audio->sending().captureStarted(QStringLiteral("mic"));
    EXPECT_TRUE(host.attached[QStringLiteral("mic")].empty());
    // The other source keeps its sender.
    EXPECT_EQ(host.audio->sending().sinks(QStringLiteral("system")).size(), 1u);
}

} // namespace
