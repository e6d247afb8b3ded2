// A body landed from an OpenSSL channel by the thread that decrypts it: the bytes at their place
// in the file, never read past what the caller allowed, the bytes after the body left for the
// next message, and every early end told for what it is.
#include "app/core/http/channel_landing.h"
#include "app/core/http/self_signed.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/openssl_channels.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;
using Landed = ChannelLandingEnd::How;

namespace {

// What the sender does once it wrote its bytes.
enum class Then { goodbye, cut, fallSilent };

// Two ends of one encrypted connection: the sender on a thread of its own, which writes `sent`
// and then says goodbye, just goes, or stays without a word; the receiver here, its handshake done.
class ChannelPair {
public:
    ChannelPair(QByteArray sent, Then then) {
        test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
        receiver = std::move(ends.client);
        m_sender = std::thread([this, channel = std::move(ends.server), sent = std::move(sent), then]() mutable {
            wroteAll = test::writeFully(*channel, sent);
            if (then != Then::cut) {
                if (then == Then::goodbye)
                    test::goodbyeFully(*channel);
                // Open until the receiver is done with what it reads, so the end it sees is this
                // goodbye and not a connection gone under the bytes after the body.
                test::readyFor(channel->descriptor(), TlsStep::wantRead, 5000);
            }
        });
    }
    ~ChannelPair() {
        receiver.reset(); // closes the descriptor, which lets a waiting sender go
        m_sender.join();
    }

    std::shared_ptr<TlsChannel> receiver;
    std::atomic_bool wroteAll{false};

private:
    std::thread m_sender;
};

QByteArray readBack(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the next read of a channel brings, waiting for it.
QByteArray nextRead(TlsChannel& channel) {
    char next[64] = {};
    TlsIo io;
    do {
        io = channel.read(next, sizeof next);
    } while (io.step == TlsStep::wantRead && test::readyFor(channel.descriptor(), io.step));
    return QByteArray(next, io.step == TlsStep::done ? int(io.bytes) : 0);
}

// A part file at `path` opened for writing, `prefix` bytes of 'x' already in it; -1 if it cannot be.
int openPartAfter(const QString& path, qint64 prefix) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::pwrite(fd, QByteArray(prefix, 'x').constData(), size_t(prefix), 0) != prefix) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Task<void> approveBelow(QList<qint64>* approvals, qint64 limit, qint64 upTo) {
    if (limit >= 0 && upTo > limit)
        throw std::runtime_error("no room");
    approvals->append(upTo);
    co_return;
}

} // namespace

TEST(ChannelLanding, BodyLandsAtItsPlaceAndLeavesWhatFollows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const qint64 offset = 1000;
    const int fd = openPartAfter(path, offset);
    ASSERT_GE(fd, 0);
    const QByteArray body = test::distinctBytes(3 * 1024 * 1024 + 333);
    const QByteArray held = body.left(5000); // read with the head, before the landing
    ChannelPair pair(body.mid(held.size()) + "NEXT", Then::goodbye);
    ChannelGate gate;
    // Approved a little at a time, as the caller does while it hears of bytes on disk; never
    // read past the approval.
    const qint64 step = 700 * 1024;
    gate.allow(step);
    qint64 heard = 0;
    bool overran = false;
    const ChannelLandingEnd end = landFromChannel(*pair.receiver, held, body.size(), fd, offset, gate, [&](qint64 bytes) {
        heard += bytes;
        overran = overran || heard > gate.allowed();
        if (heard + step / 2 >= gate.allowed())
            gate.allow(heard + step);
    });
    ::close(fd);
    EXPECT_EQ(end.how, Landed::complete);
    EXPECT_EQ(end.written, body.size());
    EXPECT_EQ(heard, body.size());
    EXPECT_FALSE(overran);
    const QByteArray file = readBack(path);
    EXPECT_TRUE(file.left(offset) == QByteArray(offset, 'x'));
    EXPECT_TRUE(file.mid(offset) == body);
    // What came after the body is the next message's, still in the channel.
    EXPECT_EQ(nextRead(*pair.receiver), "NEXT");
}

// Lanes landing into one file share its turns. While another holds the turn, a landing writes
// nothing and keeps reading; once the turn is free every byte of every lane is at its place,
// reported once.
TEST(ChannelLanding, LanesSharingTurnsWriteOnlyInTurnAndLoseNothing) {
    using namespace std::chrono_literals;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray body = test::distinctBytes(3 * 1024 * 1024 + 333);
    constexpr int kLanes = 3;
    const qint64 share = body.size() / kLanes + 1;
    std::mutex turns;
    std::unique_lock<std::mutex> held(turns);
    std::vector<std::unique_ptr<ChannelPair>> pairs;
    std::vector<ChannelGate> gates(kLanes);
    std::vector<std::atomic<qint64>> heard(kLanes);
    std::vector<ChannelLandingEnd> ends(kLanes);
    std::vector<std::thread> lanes;
    for (int k = 0; k < kLanes; ++k) {
        const qint64 from = k * share;
        const QByteArray part = body.mid(from, share);
        pairs.push_back(std::make_unique<ChannelPair>(part, Then::goodbye));
        gates[k].allow(part.size());
        lanes.emplace_back([&, k, from, length = part.size()] {
            ends[k] = landFromChannel(
                *pairs[k]->receiver, {}, length, fd, from, gates[k],
                [&heard, k](qint64 bytes) { heard[k] += bytes; }, &turns);
        });
    }
    // Past the short-buffer flush, which waits for the turn like a full buffer does.
    std::this_thread::sleep_for(80ms);
    for (int k = 0; k < kLanes; ++k)
        EXPECT_EQ(heard[k].load(), 0) << "lane " << k << " wrote out of turn";
    EXPECT_EQ(QFileInfo(path).size(), 0);
    held.unlock();
    for (std::thread& lane : lanes)
        lane.join();
    ::close(fd);
    for (int k = 0; k < kLanes; ++k) {
        SCOPED_TRACE(k);
        const qint64 length = body.mid(k * share, share).size();
        EXPECT_EQ(ends[k].how, Landed::complete);
        EXPECT_EQ(ends[k].written, length);
        EXPECT_EQ(heard[k].load(), length);
    }
    EXPECT_TRUE(readBack(path) == body);
}

TEST(ChannelLanding, EarlyEndsAreToldForWhatTheyAre) {
    const QByteArray body = test::distinctBytes(600 * 1024);
    struct Case {
        const char* name;
        qint64 sent;      // of the body, before the sender goes
        bool cut;         // goes without a goodbye
        bool readOnly;    // the file refuses writes
        bool stopAfter;   // the caller stops once the allowed part is on disk
        Landed how;
        qint64 written;
    };
    const Case cases[] = {
        {"sender says goodbye early", 400 * 1024, false, false, false, Landed::closed, 400 * 1024},
        {"connection cut", 300 * 1024, true, false, false, Landed::closed, 300 * 1024},
        {"write refused", body.size(), false, true, false, Landed::writeFailed, 0},
        {"caller stops", body.size(), false, false, true, Landed::stopped, 256 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("part"));
        { QFile made(path); ASSERT_TRUE(made.open(QIODevice::WriteOnly)); }
        const int fd = ::open(QFile::encodeName(path).constData(), (c.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ChannelPair pair(body.left(c.sent), c.cut ? Then::cut : Then::goodbye);
        ChannelGate gate;
        gate.allow(c.stopAfter ? 256 * 1024 : body.size());
        std::thread stopper;
        const ChannelLandingEnd end = landFromChannel(*pair.receiver, {}, body.size(), fd, 0, gate, [&](qint64) {
            // From another thread, as the caller does, while the landing waits for approval.
            if (c.stopAfter && !stopper.joinable())
                stopper = std::thread([&gate] { gate.stop(); });
        });
        if (stopper.joinable())
            stopper.join();
        ::close(fd);
        EXPECT_EQ(end.how, c.how);
        EXPECT_EQ(end.written, c.written);
        if (c.readOnly) {
            EXPECT_EQ(end.error, EBADF);
        }
        EXPECT_TRUE(readBack(path) == body.left(c.written));
    }
}

// A long body's blocks are set aside before it lands, and the file still grows only by what is
// written: a sender that goes part-way leaves a file exactly as long as its bytes on disk, which
// is what a resume goes by.
TEST(ChannelLanding, ALongBodyLandsInBlocksSetAsideWhileTheFileGrowsOnlyByItsBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const qint64 offset = 4096;
    const int fd = openPartAfter(path, offset);
    ASSERT_GE(fd, 0);
    const QByteArray body = test::distinctBytes(6 * 1024 * 1024 + 333);
    const qint64 sent = 2 * 1024 * 1024 + 4321;
    ChannelPair pair(body.left(sent), Then::cut);
    ChannelGate gate;
    gate.allow(body.size());
    qint64 heard = 0;
    const ChannelLandingEnd end = landFromChannel(*pair.receiver, {}, body.size(), fd, offset, gate,
                                                  [&](qint64 bytes) { heard += bytes; });
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    EXPECT_EQ(end.how, Landed::closed);
    EXPECT_EQ(end.written, sent);
    EXPECT_EQ(heard, sent);
    EXPECT_EQ(qint64(info.st_size), offset + sent);
    const QByteArray file = readBack(path);
    EXPECT_TRUE(file.left(offset) == QByteArray(offset, 'x'));
    EXPECT_TRUE(file.mid(offset) == body.left(sent));
    // Where the file system sets blocks aside at all, the whole body's are held.
    const int probe = ::open(QFile::encodeName(dir.filePath(QStringLiteral("probe"))).constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool canReserve = probe >= 0 && ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    if (probe >= 0)
        ::close(probe);
    if (canReserve) {
        EXPECT_GE(qint64(info.st_blocks) * 512, offset + body.size());
    }
}

// A sender that pauses mid-body is heard of at once for every byte on disk, however short of a
// report's step they are: progress and the resume record do not wait for the next bytes.
TEST(ChannelLanding, BytesOnDiskAreToldWhenTheSenderPauses) {
    using namespace std::chrono;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray body = test::distinctBytes(4 * 1024 * 1024);
    // Whole writes, and short of a report's step: only the pause can have them told.
    const qint64 sent = 640 * 1024;
    ChannelPair pair(body.left(sent), Then::fallSilent);
    qint64 landed = 0;
    LandingOptions options;
    options.tick = 20ms;
    // Far longer than the test may take: only the caller's stop below ends this landing in time.
    options.stall = 20s;
    options.landed = [&](qint64 bytes) { landed += bytes; };
    options.stopped = [&] { return landed >= sent; };
    const auto began = steady_clock::now();
    const LandingEnd end =
        test::await(landBodyThroughChannel(pair.receiver, {}, body.size(), fd, 0, options));
    const auto took = steady_clock::now() - began;
    ::close(fd);
    EXPECT_FALSE(end.complete);
    EXPECT_EQ(end.landed, sent);
    EXPECT_EQ(landed, sent);
    // Well before the silent sender gives up (5 s), which would have them told by its going.
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(readBack(path) == body.left(sent));
}

// The calling thread's half: the file grows only as far as approved, every byte on disk is
// reported once, and the channel comes back with what follows the body. The landing thread must
// not be the caller's: the caller's event loop runs the approvals while the body lands.
TEST(ChannelLanding, CallerApprovesAheadAndHearsOfEveryByte) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const qint64 offset = 4096;
    const QByteArray body = test::distinctBytes(5 * 1024 * 1024 + 77);
    const QByteArray held = body.left(3000);
    ChannelPair pair(body.mid(held.size()) + "NEXT", Then::goodbye);
    QList<qint64> approvals;
    qint64 landed = 0;
    bool pastApproval = false;
    LandingOptions options;
    options.ahead = 1024 * 1024;
    options.approve = [&](qint64 upTo) { return approveBelow(&approvals, -1, upTo); };
    options.landed = [&](qint64 bytes) {
        landed += bytes;
        pastApproval = pastApproval || approvals.isEmpty() || offset + landed > approvals.last();
    };
    const LandingEnd end = test::await(landBodyThroughChannel(pair.receiver, held, body.size() - held.size(), fd,
                                                              offset, options));
    ::close(fd);
    EXPECT_TRUE(end.complete);
    EXPECT_EQ(end.writeError, 0);
    EXPECT_EQ(end.landed, body.size());
    EXPECT_EQ(landed, body.size());
    EXPECT_FALSE(pastApproval);
    ASSERT_GE(approvals.size(), 4);
    EXPECT_TRUE(std::is_sorted(approvals.cbegin(), approvals.cend()));
    EXPECT_EQ(approvals.last(), offset + body.size());
    EXPECT_TRUE(readBack(path).mid(offset) == body);
    EXPECT_EQ(nextRead(*pair.receiver), "NEXT");
}

// Every way the caller's side ends a body early, and what it counts then: only bytes on disk.
TEST(ChannelLanding, CallerEndsEarlyForWhatItIsTold) {
    using namespace std::chrono_literals;
    const QByteArray body = test::distinctBytes(4 * 1024 * 1024);
    constexpr qint64 kHalf = 2 * 1024 * 1024;
    struct Case {
        const char* name;
        qint64 sent;
        Then then;
        qint64 refuseFrom; // approvals of a longer file throw
        bool refuseReport; // `landed` throws on its first report
        bool stopOnReport; // `stopped` answers true once bytes landed
        bool throws;
    };
    const Case cases[] = {
        {"approval refused", body.size(), Then::goodbye, kHalf, false, false, true},
        {"report refused", body.size(), Then::goodbye, -1, true, false, true},
        {"told to stop", body.size(), Then::goodbye, -1, false, true, false},
        {"sender falls silent", kHalf, Then::fallSilent, -1, false, false, false},
        {"sender goes", kHalf, Then::cut, -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("part"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ChannelPair pair(body.left(c.sent), c.then);
        QList<qint64> approvals;
        qint64 landed = 0;
        LandingOptions options;
        options.ahead = 512 * 1024;
        options.tick = 20ms;
        options.stall = 300ms;
        options.approve = [&](qint64 upTo) { return approveBelow(&approvals, c.refuseFrom, upTo); };
        options.landed = [&](qint64 bytes) {
            if (c.refuseReport)
                throw std::runtime_error("refused");
            landed += bytes;
        };
        options.stopped = [&] { return c.stopOnReport && landed > 0; };
        std::optional<LandingEnd> end;
        bool threw = false;
        try {
            end = test::await(landBodyThroughChannel(pair.receiver, {}, body.size(), fd, 0, options));
        } catch (const std::runtime_error&) {
            threw = true;
        }
        ::close(fd);
        EXPECT_EQ(threw, c.throws);
        const QByteArray disk = readBack(path);
        EXPECT_LT(disk.size(), body.size());
        EXPECT_TRUE(disk == body.left(disk.size()));
        if (c.refuseFrom >= 0) {
            EXPECT_LE(disk.size(), c.refuseFrom);
        }
        if (end) {
            EXPECT_FALSE(end->complete);
            EXPECT_EQ(end->writeError, 0);
            EXPECT_EQ(end->landed, landed);
            EXPECT_EQ(end->landed, disk.size());
            if (c.sent < body.size()) {
                EXPECT_EQ(end->landed, c.sent);
            }
        }
    }
}
