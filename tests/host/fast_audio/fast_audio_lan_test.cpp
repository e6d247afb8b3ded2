// Fast audio between two hosts of one virtual segment (tests/lan/fast_audio_hosts.sh runs the two
// roles): the sender on h1 (10.77.0.1) streams a capture's batches to the listener on h2
// (10.77.0.2), which plays what arrives; a datagram sent twice is played once.

#include "host/fast_audio/fast_audio.h"
#include "host/transport/fast_datagram.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace parvolan;
using namespace parvolan::sound;

namespace {

// Both roles are built with this tag and key, so the port is the only value that has to pass
// between them as a note.
constexpr std::uint32_t kLanTag = 0x51F0A5;
const QByteArray kLanKey(32, '\x3c');
// The position that marks the datagram the sender sends twice by hand.
constexpr std::uint32_t kReplayMark = 0xDEADBEEF;

QString note(const QString& name) { return QDir(QString::fromLocal8Bit(qgetenv("PARVOLAN_LAN_DIR"))).filePath(name); }

// Writes under a temporary name and then renames, so a role polling for the note cannot find it
// half written. QFile::rename does not overwrite, so each name can be used once per directory and
// a run needs a directory without old notes.
void writeNote(const QString& name, const QByteArray& text) {
    QFile part(note(name + QStringLiteral(".part")));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(text);
    part.close();
    ASSERT_TRUE(QFile::rename(part.fileName(), note(name)));
}

// Looks for the file before the clock, so a note that is already there counts even when the limit
// has run out.
bool waitForNote(const QString& name, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!QFile::exists(note(name))) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QByteArray readNote(const QString& name) {
    QFile file(note(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the position of each packet from h1 and drops those from other peers or shorter than a
// header. The lock is needed because packets are delivered while the test's own thread waits and
// counts.
class Positions final : public FastPacketReceiver {
public:
    void receive(QByteArrayView packet, const QString& peer) override {
        if (packet.size() < kFastHeaderBytes || peer != QLatin1String("h1"))
            return;
        std::lock_guard guard(m_lock);
        // The position is the big-endian number in bytes 4 to 7, where the sender role writes
        // kReplayMark by hand.
        m_positions.push_back(qFromBigEndian<std::uint32_t>(packet.data() + 4));
        m_changed.notify_all();
    }
    bool waitForAny() {
        std::unique_lock guard(m_lock);
        // The predicate also covers a packet that arrived before the wait began, whose
        // notification is already gone.
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return !m_positions.empty(); });
    }
    std::size_t count(std::uint32_t position) {
        std::lock_guard guard(m_lock);
        return std::size_t(std::count(m_positions.begin(), m_positions.end(), position));
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_positions;
};

// The notes set the order of the two roles: "port" once listening has begun, "heard" after the
// first packet, then the sender's "replayed", and "done" after the count. The DISABLED_ prefix
// keeps an ordinary test run from starting one role without its partner.
TEST(FastAudioLanRole, DISABLED_Listener) {
    FastAudio audio{FastAudio::Options{}};
    const auto heard = std::make_shared<Positions>();
    audio.setReceiver(heard);
    ASSERT_TRUE(audio.listenUdp(kLanTag, kLanKey, QStringLiteral("h1")));
    writeNote(QStringLiteral("port"), QByteArray::number(audio.udp().port()));

    ASSERT_TRUE(heard->waitForAny()) << "nothing arrived from the other host";
    writeNote(QStringLiteral("heard"), "yes");
    ASSERT_TRUE(waitForNote(QStringLiteral("replayed")));
    // The copy left right behind the first; anything still on its way is in by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(heard->count(kReplayMark), 1u) << "a datagram sent twice must be played once";
    writeNote(QStringLiteral("done"), "yes");
}

TEST(FastAudioLanRole, DISABLED_Sender) {
    ASSERT_TRUE(waitForNote(QStringLiteral("port")));
    const int port = readNote(QStringLiteral("port")).toInt();
    // Declared before the FastAudio whose callback refers to it, so it is destroyed after it.
    std::map<QString, FastSending::Sinks> attached;
    FastAudio::Options options;
    options.sending.capturing = [](const QString& source) { return source == QLatin1String("mic"); };
    options.sending.attach = [&attached](const QString& source, FastSending::Sinks sinks) {
        attached[source] = std::move(sinks);
    };
    FastAudio audio(std::move(options));
    const auto send = [&](const QString& ip) {
        return audio.sending().fastSend({{QStringLiteral("stream"), 3},
                                         {QStringLiteral("source"), QStringLiteral("mic")},
                                         {QStringLiteral("peer"), QStringLiteral("h2")},
                                         {QStringLiteral("udp"), QVariantMap{{QStringLiteral("tag"), qint64(kLanTag)},
                                                                             {QStringLiteral("key"), kLanKey},
                                                                             {QStringLiteral("port"), port},
                                                                             {QStringLiteral("ips"), QStringList{ip}}}}});
    };
    // Sound goes to the devices of this network only, never to an address a peer names elsewhere.
    EXPECT_FALSE(send(QStringLiteral("198.51.100.7")));
    ASSERT_TRUE(send(QStringLiteral("10.77.0.2")));

    const QByteArray samples(240 * 2, '\x11');
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A datagram may get lost, so batches are repeated until the listener reports one. Each holds
    // 240 mono frames of two bytes, and the pause between them is 5 ms.
    while (!QFile::exists(note(QStringLiteral("heard"))) && std::chrono::steady_clock::now() < until) {
        attached[QStringLiteral("mic")].front()->send(samples, 240, 100, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop also ends at its deadline, and this check tells the two endings apart.
    ASSERT_TRUE(QFile::exists(note(QStringLiteral("heard"))));

    // One datagram as anyone on the segment could have caught it, sent again after a while.
    QByteArray packet(kFastHeaderBytes + 4, '\0');
    // A packet built by hand: stream 3, one channel and two frames, which makes the four sample
    // bytes after the header. The age stays zero.
    packet[0] = 3;
    packet[1] = 1;
    qToBigEndian(std::uint16_t(2), packet.data() + 2);
    qToBigEndian(kReplayMark, packet.data() + 4);
    // Inside the datagram a packet follows its own length, given as two big-endian bytes.
    QByteArray body(2, '\0');
    qToBigEndian(std::uint16_t(packet.size()), body.data());
    body += packet;
    // Sealed once, ahead of the loop, so both copies are the same bytes; sealing each one
    // separately would not test a replay.
    const auto datagram = fast::seal(kLanKey, fast::DatagramKind::Audio, kLanTag, 1'000'000'000ull, body);
    ASSERT_TRUE(datagram);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(::sendto(fd, datagram->constData(), std::size_t(datagram->size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  datagram->size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    // Written only after both copies have left, because the listener starts its final wait and
    // count on this note.
    writeNote(QStringLiteral("replayed"), "yes");
    // The listener's count uses EXPECT, so "done" is written even when the count is wrong; its
    // absence means that role stopped earlier.
    EXPECT_TRUE(waitForNote(QStringLiteral("done")));
}

} // namespace
