// A file sent over an OpenSSL channel by the thread that encrypts it: every byte from its place
// in the file, in order, and every early end told for what it is.
#include "app/core/http/channel_sending.h"
#include "app/core/http/self_signed.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/openssl_channels.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;
using Sent = ChannelSendingEnd::How;

namespace {

// Reads what arrives until `wanted` bytes are in, or the connection ends, or it gives up.
QByteArray receive(TlsChannel& channel, qint64 wanted) {
    QByteArray got;
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    while (got.size() < wanted) {
        const TlsIo io = channel.read(piece.data(), piece.size());
        if (io.step == TlsStep::done)
            got += piece.left(io.bytes);
        else if (io.step == TlsStep::closed || io.step == TlsStep::failed || !test::readyFor(channel.descriptor(), io.step))
            break;
    }
    return got;
}

} // namespace

TEST(ChannelSending, FileGoesWholeFromItsOffsetOrEndsForWhatItIs) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    const QByteArray contents = test::distinctBytes(5 * 1024 * 1024 + 77);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(contents), contents.size());
    }
    struct Case {
        const char* name;
        qint64 offset;
        qint64 length;
        qint64 receiverTakes; // then it goes (or, with `stalls`, stops reading)
        bool stalls;
        bool stop;
        Sent how;
    };
    const qint64 tail = contents.size() - 1234;
    const Case cases[] = {
        {"whole, from an offset", 1234, tail, tail, false, false, Sent::done},
        {"file shorter than asked", 1234, tail + 10, tail, false, false, Sent::fileEnded},
        {"receiver goes", 0, contents.size(), 1024 * 1024, false, false, Sent::closed},
        {"receiver stops reading", 0, contents.size(), 512 * 1024, true, false, Sent::quiet},
        {"caller stops", 0, contents.size(), 512 * 1024, true, true, Sent::stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
        ChannelGate gate;
        QByteArray received;
        std::promise<void> senderDone;
        std::thread receiver([&, channel = std::move(ends.client)]() mutable {
            received = receive(*channel, c.receiverTakes);
            if (c.stop)
                gate.stop();
            if (c.stalls) // holds the connection open, reading nothing, until the sender is done
                senderDone.get_future().wait_for(std::chrono::seconds(5));
        });
        qint64 told = 0;
        const ChannelSendingEnd end = sendFileThroughChannel(*ends.server, fd, c.offset, c.length, gate,
                                                             c.stalls && !c.stop ? 300 : 3000,
                                                             [&](qint64 bytes) { told += bytes; });
        senderDone.set_value();
        receiver.join();
        ::close(fd);
        EXPECT_EQ(end.how, c.how);
        EXPECT_EQ(told, end.sent);
        EXPECT_TRUE(received == contents.mid(c.offset, received.size()));
        if (c.how == Sent::done || c.how == Sent::fileEnded) {
            EXPECT_EQ(received.size(), tail);
        }
        EXPECT_GE(end.sent, received.size());
    }
}

TEST(ChannelSending, UnreadableFileIsAReadFailure) {
    test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
    ChannelGate gate;
    const int notForReading = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const ChannelSendingEnd end = sendFileThroughChannel(*ends.server, notForReading, 0, 100, gate, 1000, {});
    ::close(notForReading);
    EXPECT_EQ(end.how, Sent::readFailed);
    EXPECT_EQ(end.error, EBADF);
    EXPECT_EQ(end.sent, 0);
}
