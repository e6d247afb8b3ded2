/*
 * Runs the cast channel and its heartbeat over real TLS connections on the local machine against a
 * small receiver that records what it gets and can answer pings. The time is a fake clock that the
 * tests move by hand, so silence is measured without waiting. Bytes pass from the receiver's
 * socket through the frame reader into the channel, which hands whole messages to the heartbeat
 * and the test. The network is asynchronous, so tests wait with runUntil before they look at what
 * arrived.
 */
#include "app/services/cast/cast_channel.h"
#include "app/services/cast/cast_heartbeat.h"

#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::runUntil;

// Made once and kept for the run, so the server's certificate and the fingerprint the tests expect
// come from the same identity.
const SelfSignedIdentity& receiverIdentity() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("receiver"), 2048, 3650, "9"});
    return identity;
}

// A receiver speaking the frames: it records what it is sent, answers pings unless told to be
// quiet, and lets the test send frames of its own.
class TestReceiver {
public:
    TestReceiver()
        : m_server(test::serverTlsOf(receiverIdentity()), [this](QSslSocket* socket) { accept(socket); }) {}

    quint16 port() const { return m_server.port(); }
    bool answersPings = true;
    std::vector<CastMessage> received;
    // Set when a connection is accepted and null before that; it also turns null by itself when
    // the socket is deleted. Tests that use it directly wait for it first.
    QPointer<QSslSocket> socket;

    void sendRaw(const QByteArray& bytes) { socket->write(bytes); }
    void send(const QString& ns, const char* json, const QString& destination = CastChannel::kSender) {
        sendRaw(CastFrames::encode({CastChannel::kReceiver, destination, ns, QString::fromUtf8(json)}));
    }
    // Counts by namespace and type together, since the type alone does not say which protocol a
    // message belongs to.
    int count(const QString& ns, const char* type) const {
        return int(std::count_if(received.begin(), received.end(), [&](const CastMessage& m) {
            return m.ns == ns && m.json().value("type").toString() == QLatin1String(type);
        }));
    }

private:
    // The accepted socket is also the context of the connection, so the handler ends with it. One
    // read may bring part of a frame or several; the reader keeps the rest for the next call.
    void accept(QSslSocket* accepted) {
        socket = accepted;
        QObject::connect(accepted, &QIODevice::readyRead, accepted, [this, accepted] {
            std::vector<CastMessage> out;
            m_reader.feed(accepted->readAll(), out);
            for (const CastMessage& message : out) {
                received.push_back(message);
                // The pong goes to the sender of the ping, taken from the message, and not to a
                // fixed name.
                if (answersPings && message.ns == CastHeartbeat::kHeartbeatNs &&
                    message.json().value("type").toString() == "PING")
                    send(CastHeartbeat::kHeartbeatNs, R"({"type":"PONG"})", message.source);
            }
        });
    }

    test::RawTlsServer m_server;
    CastFrameReader m_reader;
};

// The clock it hands out reads now through this object, so it must outlive the channel and the
// heartbeat. The tests declare it before both.
struct FakeClock {
    qint64 now = 1'700'000'000'000;
    WallClock clock() {
        return [this] { return now; };
    }
};

std::unique_ptr<CastChannel> connectTo(quint16 port, FakeClock& time, std::optional<QString> pin = {}) {
    return await(CastChannel::connect(QStringLiteral("127.0.0.1"), port, {.clock = time.clock(), .pinnedFingerprint = pin}));
}

// Follows one healthy connection: the opening message, a ping from either side, and a pong that
// restarts the count of silence.
TEST(CastChannelTest, ConnectsPingsAndAnswersPings) {
    TestReceiver receiver;
    FakeClock time;
    auto channel = connectTo(receiver.port(), time);
    EXPECT_EQ(channel->certificateFingerprint(), test::fingerprintOf(receiverIdentity()));
    CastHeartbeat heartbeat(*channel, QStringLiteral("Living room"), {.clock = time.clock()});
    QSignalSpy lost(&heartbeat, &CastHeartbeat::lost);
    QSignalSpy messages(channel.get(), &CastChannel::messageReceived);
    // Sends the CONNECT message but no ping. The count of one ping further down belongs to the
    // beat called by hand.
    heartbeat.start();

    ASSERT_TRUE(runUntil([&] { return receiver.count(CastHeartbeat::kConnectionNs, "CONNECT") == 1; }));
    EXPECT_EQ(receiver.received[0].source, "sender-0");
    EXPECT_EQ(receiver.received[0].destination, "receiver-0");

    // The receiver's own ping is answered to whoever sent it.
    receiver.send(CastHeartbeat::kHeartbeatNs, R"({"type":"PING"})");
    ASSERT_TRUE(runUntil([&] { return receiver.count(CastHeartbeat::kHeartbeatNs, "PONG") == 1; }));
    EXPECT_EQ(receiver.received.back().destination, "receiver-0");

    // Our beat pings while the receiver keeps talking; its pong moves lastHeard on.
    time.now += 19'000;
    heartbeat.beat();
    // The first message is the receiver's ping and the second its pong to our beat. Waiting for
    // both makes sure that lastHeard has moved on before it is read.
    ASSERT_TRUE(runUntil([&] { return messages.size() >= 2; }));
    EXPECT_EQ(receiver.count(CastHeartbeat::kHeartbeatNs, "PING"), 1);
    EXPECT_EQ(channel->lastHeard(), time.now);
    // By now 38,000 ms have passed since the connection was made, but only 19,000 since the pong.
    // That is under the 20,000 allowed, so this beat must not report a loss.
    time.now += 19'000;
    heartbeat.beat();
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_FALSE(channel->isClosed());
}

TEST(CastChannelTest, AQuietReceiverIsLostOnceAfterTheSilenceAllowed) {
    TestReceiver receiver;
    receiver.answersPings = false;
    FakeClock time;
    auto channel = connectTo(receiver.port(), time);
    CastHeartbeat heartbeat(*channel, QStringLiteral("Living room"), {.clock = time.clock()});
    QSignalSpy lost(&heartbeat, &CastHeartbeat::lost);
    heartbeat.start();

    // The edge is tested from both sides: after 20,000 ms of silence the beat still pings, and at
    // 20,001 the receiver is lost. The second beat after that must not signal again.
    time.now += 20'000;
    heartbeat.beat(); // exactly the silence allowed: still a ping
    EXPECT_TRUE(lost.isEmpty());
    time.now += 1;
    heartbeat.beat();
    heartbeat.beat();
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0][0].toString(), QStringLiteral("Living room stopped answering"));
    // The beat at the edge did send its ping; it is checked last because the receiver needs the
    // event loop to read it.
    ASSERT_TRUE(runUntil([&] { return receiver.count(CastHeartbeat::kHeartbeatNs, "PING") == 1; }));
}

TEST(CastChannelTest, FramesInPiecesArriveWholeAndAnOversizedOneCloses) {
    TestReceiver receiver;
    FakeClock time;
    auto channel = connectTo(receiver.port(), time);
    std::vector<CastMessage> got;
    QObject::connect(channel.get(), &CastChannel::messageReceived, [&](const CastMessage& m) { got.push_back(m); });
    QSignalSpy closed(channel.get(), &CastChannel::closed);
    // The client may finish connecting before the receiver's side has run its accept handler, and
    // sendRaw needs the socket.
    ASSERT_TRUE(runUntil([&] { return receiver.socket != nullptr; }));

    const QByteArray frame = CastFrames::encode({"receiver-0", "sender-0", "urn:x-cast:test", R"({"n":1})"});
    // Three bytes are less than the four of the length in front of a frame, so the reader has to
    // wait even before it knows the size. Flushing and draining the events make this piece arrive
    // on its own.
    receiver.sendRaw(frame.left(3));
    receiver.socket->flush();
    test::drainEvents();
    // The rest of the first frame and a whole second one come in a single write, so one read has
    // to yield two messages.
    receiver.sendRaw(frame.mid(3) + frame);
    ASSERT_TRUE(runUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0].json().value("n").toInt(), 1);

    // A length of 0x00100001 is 1,048,577 bytes, one more than 1 MiB. The channel closes on the
    // length alone, with no body sent.
    receiver.sendRaw(QByteArray::fromHex("00100001"));
    ASSERT_TRUE(runUntil([&] { return closed.size() == 1; }));
    EXPECT_TRUE(channel->isClosed());
    channel->send(CastHeartbeat::kHeartbeatNs, {{"type", "PING"}}); // nothing, no failure
    // Closing a closed channel does nothing, and the signal stays at one.
    channel->close();
    EXPECT_EQ(closed.size(), 1);
}

TEST(CastChannelTest, TheReceiverHangingUpClosesTheChannel) {
    TestReceiver receiver;
    FakeClock time;
    auto channel = connectTo(receiver.port(), time);
    QSignalSpy closed(channel.get(), &CastChannel::closed);
    ASSERT_TRUE(runUntil([&] { return receiver.socket != nullptr; }));
    // The other end leaves without an error on our side; the channel must still report closed
    // exactly as it does when it closes itself.
    receiver.socket->disconnectFromHost();
    ASSERT_TRUE(runUntil([&] { return closed.size() == 1; }));
}

TEST(CastChannelTest, ConnectFailures) {
    FakeClock time;
    // Nobody listening.
    QTcpServer gone;
    // Listens for a moment to be given a port by the system, then lets go of it, so the connect
    // below finds nobody there.
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    const quint16 freePort = gone.serverPort();
    gone.close();
    try {
        connectTo(freePort, time);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const CastConnectError& e) {
        EXPECT_EQ(e.reason(), CastConnectError::Reason::socket);
    }

    // A listener that never starts the handshake.
    QTcpServer mute;
    // The system completes the TCP connection for a listening socket, but nothing answers the TLS
    // handshake. Only the timeout, cut to 300 ms here, ends the attempt.
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    try {
        await(CastChannel::connect(QStringLiteral("127.0.0.1"), mute.serverPort(),
                                   {.connectTimeout = Millis(300), .clock = time.clock()}));
        ADD_FAILURE() << "connected to a silent listener";
    } catch (const CastConnectError& e) {
        EXPECT_EQ(e.reason(), CastConnectError::Reason::timedOut);
    }

    // A receiver met before with another certificate.
    TestReceiver receiver;
    // The right fingerprint in capitals is accepted, so the comparison does not depend on the case
    // of the letters.
    EXPECT_NO_THROW(connectTo(receiver.port(), time, test::fingerprintOf(receiverIdentity()).toUpper()));
    try {
        connectTo(receiver.port(), time, QString(64, QLatin1Char('0')));
        ADD_FAILURE() << "a changed certificate was taken";
    } catch (const CastConnectError& e) {
        // A mismatch has its own reason, apart from socket errors and timeouts, so the caller can
        // tell a changed receiver from one that is out of reach.
        EXPECT_EQ(e.reason(), CastConnectError::Reason::certificateChanged);
    }
}

} // namespace
} // namespace parvolan
