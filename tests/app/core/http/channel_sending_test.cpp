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
    // Holds whatever arrived when the loop ends, so a short result means the connection ended,
    // failed or went quiet. It can also exceed `wanted` by less than one piece, because the size
    // is checked only between reads.
    QByteArray got;
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    while (got.size() < wanted) {
        const TlsIo io = channel.read(piece.data(), piece.size());
        // Any step other than done, closed or failed is waited for with readyFor and the read
        // tried again.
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
        // The inner scope closes the file, which flushes QFile's buffer, before any case opens the
        // path by descriptor.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(contents), contents.size());
    }
    enum class Sender { server, uploadingClient };
    struct Case {
        const char* name;
        qint64 offset;
        qint64 length;
        qint64 receiverTakes; // then it goes (or, with `stalls`, stops reading)
        bool stalls;
        bool stop;
        QByteArray answer;    // written by the receiver once it took its part
        Sender sender;
        Sent how;
    };
    // From offset 1234 this reaches exactly the file's end: 5242957 - 1234 = 5241723 bytes. Asking
    // for tail + 10 therefore runs out ten bytes early and must end as fileEnded, with the whole
    // tail sent.
    const qint64 tail = contents.size() - 1234;
    const Case cases[] = {
        {"whole, from an offset", 1234, tail, tail, false, false, {}, Sender::server, Sent::done},
        {"file shorter than asked", 1234, tail + 10, tail, false, false, {}, Sender::server, Sent::fileEnded},
        {"receiver goes", 0, contents.size(), 1024 * 1024, false, false, {}, Sender::server, Sent::closed},
        {"receiver stops reading", 0, contents.size(), 512 * 1024, true, false, {}, Sender::server, Sent::quiet},
        {"caller stops", 0, contents.size(), 512 * 1024, true, true, {}, Sender::server, Sent::stopped},
        // The client hears the server's session tickets after the handshake: no answer, that.
        {"upload, no answer", 1234, tail, tail, false, false, {}, Sender::uploadingClient, Sent::done},
        {"upload answered early", 0, contents.size(), 512 * 1024, true, false, "413 too large", Sender::uploadingClient,
         Sent::answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
        const bool uploads = c.sender == Sender::uploadingClient;
        // Each end has one owner: this thread keeps the sending one, and the receiver's lambda
        // takes the other. When that lambda is destroyed with its thread, its channel goes too,
        // which is how "receiver goes" ends the connection.
        std::unique_ptr<TlsChannel> sending = std::move(uploads ? ends.client : ends.server);
        std::unique_ptr<TlsChannel> receiving = std::move(uploads ? ends.server : ends.client);
        ChannelGate gate;
        // Written by the receiver thread without a lock, so it may be read only after the join.
        QByteArray received;
        std::promise<void> senderDone;
        std::thread receiver([&, channel = std::move(receiving)]() mutable {
            received = receive(*channel, c.receiverTakes);
            if (!c.answer.isEmpty())
                test::writeFully(*channel, c.answer);
            // Comes from the receiver's thread, since this one is busy inside
            // sendFileThroughChannel.
            if (c.stop)
                gate.stop();
            if (c.stalls) // holds the connection open, reading nothing, until the sender is done
                senderDone.get_future().wait_for(std::chrono::seconds(5));
        });
        qint64 told = 0;
        ChannelSendingOptions options;
        // Only "receiver stops reading" gets the short limit, as there the quiet itself must end
        // the sending. The stop and answer cases stall too, but need 3000 ms so that their own
        // reason comes first. Both limits stay under the receiver's five-second hold.
        options.quietMs = c.stalls && !c.stop && c.answer.isEmpty() ? 300 : 3000;
        options.endOnArrival = uploads;
        const ChannelSendingEnd end = sendFileThroughChannel(*sending, fd, c.offset, c.length, gate, options,
                                                             [&](qint64 bytes) { told += bytes; });
        // Must precede the join, or a stalling receiver would sit out its full five seconds.
        senderDone.set_value();
        receiver.join();
        ::close(fd);
        EXPECT_EQ(end.how, c.how);
        EXPECT_EQ(end.arrived, c.answer);
        EXPECT_EQ(told, end.sent);
        EXPECT_TRUE(received == contents.mid(c.offset, received.size()));
        if (c.how == Sent::done || c.how == Sent::fileEnded) {
            EXPECT_EQ(received.size(), tail);
        }
        // Not equality: bytes counted as sent may still be in the connection's buffers when the
        // receiver stops reading or goes.
        EXPECT_GE(end.sent, received.size());
    }
}

TEST(ChannelSending, UnreadableFileIsAReadFailure) {
    test::ChannelEnds ends = test::handshakenChannels(test::channelTestIdentity());
    ChannelGate gate;
    // A valid descriptor open only for writing, so reading from it fails with EBADF before any
    // byte is sent.
    const int notForReading = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const ChannelSendingEnd end = sendFileThroughChannel(*ends.server, notForReading, 0, 100, gate, {}, {});
    ::close(notForReading);
    EXPECT_EQ(end.how, Sent::readFailed);
    EXPECT_EQ(end.error, EBADF);
    EXPECT_EQ(end.sent, 0);
}
