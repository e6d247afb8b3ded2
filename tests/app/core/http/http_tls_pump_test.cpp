// A file sent through the TLS pump comes back to its home thread only once the system took every
// byte: whatever was still queued would be encrypted there, on the event loop.
#include "app/core/http/http_tls_pump.h"
#include "app/core/http/self_signed.h"
#include "app/core/http/socket_threads.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

QSslConfiguration pumpServerTls() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("pump"), 2048, 30, "9"});
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(identity.certPem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Rsa, QSsl::Pem));
    return tls;
}

TEST(TlsPumpTest, ASlowReaderGetsTheWholeFileAndTheSocketComesBackEmpty) {
    QByteArray bytes(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 5);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.flush());

    QSslServer server;
    server.setSslConfiguration(pumpServerTls());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QSslSocket* sending = nullptr;
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server,
                     [&] { sending = static_cast<QSslSocket*>(server.nextPendingConnection()); });

    QSslSocket reader;
    reader.setPeerVerifyMode(QSslSocket::VerifyNone);
    // A reader slower than the sender, so the system's buffers stay full to the end.
    reader.setReadBufferSize(64 * 1024);
    reader.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
    ASSERT_TRUE(runUntil([&] { return sending && sending->isEncrypted() && reader.isEncrypted(); }, 20'000));
    // Small system buffers on both ends: the sender is held back by the reader to the last byte.
    sending->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    reader.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    QByteArray got;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, &reader, [&] { got += reader.read(128 * 1024); });
    pace.start(2);

    qint64 told = 0;
    const qint64 sent = await(http::sendFileThroughTls(sending, file.handle(), 0, bytes.size(), http::Milliseconds(20'000),
                                                       [&](qint64 n) { told += n; }));
    EXPECT_EQ(sent, bytes.size());
    EXPECT_EQ(told, bytes.size());
    EXPECT_EQ(sending->thread(), QThread::currentThread());
    EXPECT_EQ(sending->bytesToWrite() + sending->encryptedBytesToWrite(), 0);
    ASSERT_TRUE(runUntil([&] { return got.size() >= bytes.size(); }, 20'000));
    EXPECT_EQ(got, bytes);
}

// Bodies under way at the same time (the lanes of one transfer) go to the threads with the fewest
// bodies, so each has a thread of its own while there are threads enough; a thread whose body
// ended is the next one taken.
TEST(SocketThreadsTest, BodiesAtTheSameTimeSpreadOverTheThreadsAndAFreedOneIsTakenNext) {
    std::vector<http::SocketThreadTurn> turns;
    std::map<QThread*, int> bodies;
    for (int i = 0; i < 12; ++i) {
        turns.push_back(http::nextSocketThread());
        ++bodies[turns.back().thread];
    }
    // Two to four threads: twelve bodies share them evenly.
    ASSERT_GE(bodies.size(), 2U);
    for (const auto& [thread, count] : bodies)
        EXPECT_EQ(count, 12 / int(bodies.size()));
    QThread* freed = turns[5].thread;
    turns[5].held.reset();
    EXPECT_EQ(http::nextSocketThread().thread, freed);
}

// A sending that ended just before the program quits tells its end with the socket in a posted
// call nobody runs any longer. The application object deletes such calls as it goes, with its
// thread's queue locked: the socket inside must not queue anything then, or the program never
// ends. The child process ends its application object itself, under an alarm, as a quit would.
TEST(HandedSocketTest, OneStillQueuedWhenTheApplicationEndsLetsTheProgramEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto quitWithTheEndQueued = [] {
        ::alarm(10);
        QObject caller;
        auto socket = std::make_shared<http::HandedSocket>(new QSslSocket);
        QMetaObject::invokeMethod(&caller, [socket] {}, Qt::QueuedConnection);
        socket.reset();
        QCoreApplication::instance()->~QCoreApplication();
        // This process's own sandbox, which its end skips.
        QDir(qEnvironmentVariable("PARVOLAN_TEST_SANDBOX")).removeRecursively();
        std::_Exit(0);
    };
    EXPECT_EXIT(quitWithTheEndQueued(), ::testing::ExitedWithCode(0), "");
}

} // namespace
