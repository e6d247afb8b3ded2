// A body landed from an OpenSSL channel by the thread that decrypts it: the bytes at their place
// in the file, never read past what the caller allowed, the bytes after the body left for the
// next message, and every early end told for what it is.
#include "app/core/http/channel_landing.h"
#include "app/core/http/self_signed.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/openssl_channels.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;
using Landed = ChannelLandingEnd::How;

namespace {

// Two ends of one encrypted connection: the sender on a thread of its own, which writes `sent`
// and then says goodbye or just goes (`cut`), and the receiver here, its handshake done.
class ChannelPair {
public:
    ChannelPair(QByteArray sent, bool cut) {
        test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
        receiver = std::move(ends.client);
        m_sender = std::thread([this, channel = std::move(ends.server), sent = std::move(sent), cut]() mutable {
            wroteAll = test::writeFully(*channel, sent);
            if (!cut) {
                channel->closeNotify();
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

    std::unique_ptr<TlsChannel> receiver;
    std::atomic_bool wroteAll{false};

private:
    std::thread m_sender;
};

QByteArray readBack(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ChannelLanding, BodyLandsAtItsPlaceAndLeavesWhatFollows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const qint64 offset = 1000;
    ASSERT_EQ(::pwrite(fd, QByteArray(offset, 'x').constData(), size_t(offset), 0), offset);
    const QByteArray body = test::distinctBytes(3 * 1024 * 1024 + 333);
    const QByteArray held = body.left(5000); // read with the head, before the landing
    ChannelPair pair(body.mid(held.size()) + "NEXT", false);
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
    char next[8] = {};
    TlsIo io;
    do {
        io = pair.receiver->read(next, sizeof next);
    } while (io.step == TlsStep::wantRead && test::readyFor(pair.receiver->descriptor(), io.step));
    EXPECT_EQ(QByteArray(next, int(io.bytes)), "NEXT");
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
        ChannelPair pair(body.left(c.sent), c.cut);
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
