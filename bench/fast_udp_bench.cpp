// Fast audio datagrams between two virtual hosts whose link drops 5 % of what h1 sends (netem):
// our sealed, batched datagrams against the same packets sent once each over a plain UDP socket.
// Two phases, each ours then plain: as fast as the sender goes (frames per second arriving), and
// paced like a live 48 kHz stream (the share of packets that never arrived).
//   fast_udp_bench receiver NOTES PACKETS SECONDS     on h2: counts, prints the bench lines
//   fast_udp_bench sender NOTES PACKETS SECONDS       on h1: sends to 10.77.0.2

#include "host/transport/fast_udp.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using parvolan::FastDatagrams;
using Clock = std::chrono::steady_clock;

namespace {

// Measures how many numbered packets get through each of two ways, over two processes that meet
// only through files in the NOTES folder. The receiver opens both ports and publishes them with a
// fresh key in `ports`; the sender waits for that file, runs its four phases one after another and
// creates `done`, which lets the receiver stop and print. Each packet names its own phase and way,
// so arrivals are sorted by content, not by time. Both processes must get the same PACKETS and
// SECONDS, because the counts are not handed over.
constexpr std::uint32_t kTag = 0xbe4c;
constexpr int kFramesPerPacket = 120; // 2.5 ms at 48 kHz
constexpr int kPacketBytes = 160;
constexpr int kRate = 48'000;
const char* const kReceiverIp = "10.77.0.2";

// The values of both enums travel in the packet and index Tallies::byPhase, so they must stay 0
// and 1.
enum Phase : std::uint8_t { burst = 0, paced = 1 };
enum Way : std::uint8_t { ours = 0, plain = 1 };

// byte 0: phase, byte 1: way, bytes 2-3: frames (as audio packets carry them), 4-11: sequence.
QByteArray packet(Phase phase, Way way, std::uint64_t sequence) {
    // The filler brings each packet to the same size both ways; only the first 12 bytes carry
    // meaning.
    QByteArray bytes(kPacketBytes, '\x5a');
    bytes[0] = char(phase);
    bytes[1] = char(way);
    // High byte first: 120 frames become 0 and 120.
    bytes[2] = char(kFramesPerPacket >> 8);
    bytes[3] = char(kFramesPerPacket & 0xff);
    // Also high byte first, which Tally::take reverses: sequence 258 ends in the bytes 1 and 2.
    for (int i = 0; i < 8; ++i)
        bytes[4 + i] = char(sequence >> (56 - 8 * i));
    return bytes;
}

// What arrived of one phase and way: each sequence once, and when the first and last came.
struct Tally {
    std::vector<char> seen;
    std::uint64_t unique = 0;
    Clock::time_point first{};
    Clock::time_point last{};

    // Needs the full 12-byte header; anything shorter is dropped before the sequence is read.
    void take(QByteArrayView bytes, std::size_t packets) {
        if (bytes.size() < 12)
            return;
        std::uint64_t sequence = 0;
        for (int i = 0; i < 8; ++i)
            sequence = (sequence << 8) | std::uint8_t(bytes[4 + i]);
        // Sized at the first arrival, so `packets` must be set before any datagram comes in.
        if (seen.empty())
            seen.assign(packets, 0);
        // Duplicates and numbers past the end change neither the count nor the times, so a packet
        // delivered twice cannot raise the rate or hide a loss.
        if (sequence >= packets || seen[sequence])
            return;
        seen[sequence] = 1;
        const Clock::time_point now = Clock::now();
        if (unique++ == 0)
            first = now;
        last = now;
    }
};

// Shared by the plain reader thread and the FastDatagrams callback, so the lock covers every count
// and time in it.
struct Tallies {
    std::mutex lock;
    std::array<std::array<Tally, 2>, 2> byPhase; // [phase][way]
    std::size_t packets = 0;

    void take(QByteArrayView bytes) {
        // Both bytes are used as array indexes below, so they are checked first.
        if (bytes.size() < 2 || std::uint8_t(bytes[0]) > 1 || std::uint8_t(bytes[1]) > 1)
            return;
        const std::lock_guard<std::mutex> guard(lock);
        byPhase[std::uint8_t(bytes[0])][std::uint8_t(bytes[1])].take(bytes, packets);
    }
};

// Opens a UDP socket on all local addresses; port 0 lets the system choose a free one. Exits the
// program when binding fails.
int udpSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int buffer = 262'144;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // recv gives up after 100 ms, so the receiver's reader thread gets to look at its stop flag
    // even when nothing arrives.
    timeval wait{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

// Asks the system which port it chose, since the sockets here are bound to port 0.
std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool exists(const QString& path) {
    return QFile::exists(path);
}

// Runs until the sender's `done` file appears. NOTES must hold no `ports` or `done` from an
// earlier run: QFile::rename does not replace an existing file, and an old `done` would end the
// wait at once.
int receiver(const QString& notes, std::size_t burstPackets, std::size_t pacedPackets) {
    Tallies tallies;
    // One limit serves both phases, so it has to fit the larger one.
    tallies.packets = std::max(burstPackets, pacedPackets);
    FastDatagrams::Options options;
    options.receive = [&tallies](QByteArrayView bytes, const QString&) { tallies.take(bytes); };
    FastDatagrams fast(options);
    QByteArray key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1)
        return 1;
    const std::uint16_t fastPort = fast.port();
    fast.listen(kTag, key, QStringLiteral("bench"));
    const int plainFd = udpSocket(0);
    std::atomic<bool> stop{false};
    std::thread plainReader([&] {
        // Large enough for any UDP datagram, so none is cut short.
        std::vector<char> buffer(65'536);
        while (!stop) {
            const ssize_t got = ::recv(plainFd, buffer.data(), buffer.size(), 0);
            if (got > 0)
                tallies.take(QByteArrayView(buffer.data(), got));
        }
    });
    // Written under another name and then renamed, so the polling sender never reads a
    // half-written line.
    QFile out(notes + QStringLiteral("/ports.tmp"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QByteArray::number(fastPort) + ' ' + QByteArray::number(portOf(plainFd)) + ' ' + key.toHex() + '\n');
    out.close();
    QFile::rename(out.fileName(), notes + QStringLiteral("/ports"));

    while (!exists(notes + QStringLiteral("/done")))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The last datagrams may still be on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The reader is joined before the tallies are read and before it loses the locals it refers
    // to.
    stop = true;
    plainReader.join();
    fast.forget(kTag);

    const std::lock_guard<std::mutex> guard(tallies.lock);
    // Thousands of frames per second between the first and last arrival: 1,000,000 packets in 2 s
    // give 60,000. With fewer than two arrivals there is no time span and the answer is 0.
    const auto rate = [](const Tally& t) {
        const double seconds = std::chrono::duration<double>(t.last - t.first).count();
        return seconds > 0 ? double(t.unique) * kFramesPerPacket / seconds / 1000.0 : 0.0;
    };
    // The share of pacedPackets that is missing: 3,800 of 4,000 gives 5 %. The minimum keeps the
    // unsigned subtraction from wrapping if closing packets beyond the count were tallied too.
    const auto loss = [pacedPackets](const Tally& t) {
        return 100.0 * double(pacedPackets - std::min<std::uint64_t>(t.unique, pacedPackets)) / double(pacedPackets);
    };
    const Tally& burstOurs = tallies.byPhase[burst][ours];
    const Tally& burstPlain = tallies.byPhase[burst][plain];
    const Tally& pacedOurs = tallies.byPhase[paced][ours];
    const Tally& pacedPlain = tallies.byPhase[paced][plain];
    std::printf("burst: ours %llu of %zu packets, plain %llu\n", (unsigned long long)burstOurs.unique, burstPackets,
                (unsigned long long)burstPlain.unique);
    std::printf("paced: ours %llu of %zu packets, plain %llu\n", (unsigned long long)pacedOurs.unique, pacedPackets,
                (unsigned long long)pacedPlain.unique);
    std::printf("bench: fast datagrams rate under 5 %% loss: ours %.1f kframes/s, plain UDP %.1f kframes/s, ratio %.2f\n",
                rate(burstOurs), rate(burstPlain), rate(burstPlain) > 0 ? rate(burstOurs) / rate(burstPlain) : 0.0);
    std::printf("bench: fast datagrams loss at 48 kHz under 5 %% loss (lower is better): ours %.2f %%, plain UDP %.2f %%, "
                "ratio %.2f\n",
                loss(pacedOurs), loss(pacedPlain), loss(pacedPlain) > 0 ? loss(pacedOurs) / loss(pacedPlain) : 0.0);
    return 0;
}

// Sends `packets` of one phase one way; paced ones leave at the stream's own rate.
void sendPhase(Phase phase, Way way, std::size_t packets, const std::shared_ptr<FastDatagrams::Sender>& sender, int plainFd,
               const sockaddr_in& plainTo) {
    // 120 frames at 48,000 per second make 2,500,000 ns, or 400 packets a second.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kFramesPerPacket / kRate);
    const Clock::time_point start = Clock::now();
    // One more than counted: a batch leaves when the next packet closes it.
    for (std::size_t sequence = 0; sequence <= packets; ++sequence) {
        // Each packet has its own due time counted from the start, so a late wake-up does not push
        // back the ones after it.
        if (phase == paced)
            std::this_thread::sleep_until(start + period * sequence);
        const QByteArray bytes = packet(phase, way, sequence);
        if (way == ours)
            sender->send(bytes);
        else
            ::sendto(plainFd, bytes.constData(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&plainTo),
                     sizeof plainTo);
    }
    // Four more packets push out what our sender may still hold. The plain way needs none, as each
    // sendto is a datagram of its own.
    for (int flush = 0; flush < 4 && way == ours; ++flush)
        sender->send(packet(phase, way, packets + 1 + flush));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sent %s %s: %zu packets in %.2f s\n", phase == burst ? "burst" : "paced", way == ours ? "ours" : "plain",
                packets, seconds);
    // Lets the last datagrams of this phase land before the next phase loads the link; the time
    // printed above leaves this pause out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Waits up to 10 s (200 times 50 ms) for the receiver's `ports` file and returns 1 if it cannot be
// opened after that.
int sender(const QString& notes, std::size_t burstPackets, std::size_t pacedPackets) {
    QFile ports(notes + QStringLiteral("/ports"));
    for (int i = 0; i < 200 && !ports.exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ports.open(QIODevice::ReadOnly))
        return 1;
    const QList<QByteArray> fields = ports.readAll().trimmed().split(' ');
    // Fast port, plain port and key in hex, in the order the receiver writes them.
    if (fields.size() != 3)
        return 1;
    const int fastPort = fields[0].toInt();
    const int plainPort = fields[1].toInt();
    const QByteArray key = QByteArray::fromHex(fields[2]);
    FastDatagrams fast(FastDatagrams::Options{});
    // Tag and key must match what the receiver gave to listen.
    const std::shared_ptr<FastDatagrams::Sender> out = fast.sender(kTag, key, fastPort, {QString::fromLatin1(kReceiverIp)});
    if (!out)
        return 1;
    const int plainFd = udpSocket(0);
    sockaddr_in plainTo{};
    plainTo.sin_family = AF_INET;
    plainTo.sin_port = htons(std::uint16_t(plainPort));
    ::inet_pton(AF_INET, kReceiverIp, &plainTo.sin_addr);
    sendPhase(burst, ours, burstPackets, out, plainFd, plainTo);
    sendPhase(burst, plain, burstPackets, out, plainFd, plainTo);
    sendPhase(paced, ours, pacedPackets, out, plainFd, plainTo);
    sendPhase(paced, plain, pacedPackets, out, plainFd, plainTo);
    // Comes after the last phase and its pause, because the receiver stops counting soon after
    // this empty file appears.
    QFile done(notes + QStringLiteral("/done"));
    return done.open(QIODevice::WriteOnly) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fast_udp_bench receiver|sender NOTES PACKETS SECONDS\n");
        return 2;
    }
    const QString role = QString::fromLocal8Bit(argv[1]);
    const QString notes = QString::fromLocal8Bit(argv[2]);
    const std::size_t burstPackets = std::strtoull(argv[3], nullptr, 10);
    // Seconds become packets, multiplied before dividing so nothing is rounded early: 10 s times
    // 48,000 over 120 is 4,000.
    const std::size_t pacedPackets = std::size_t(std::strtoull(argv[4], nullptr, 10)) * kRate / kFramesPerPacket;
    if (role == QLatin1String("receiver"))
        return receiver(notes, burstPackets, pacedPackets);
    if (role == QLatin1String("sender"))
        return sender(notes, burstPackets, pacedPackets);
    std::fprintf(stderr, "fast_udp_bench: unknown role\n");
    return 2;
}
