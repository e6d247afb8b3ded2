// The served sound's hand-off to its own thread, over a real web socket on loopback: the sending
// end is a bonded channel whose road works on the sender's thread, the hearing end a server on a
// thread of its own that notes, on the steady clock, when each frame arrived. Last, the pulled
// stream's side: the server's socket handed back to a bonded channel here whose road works on a
// thread of its own too, its packets taken there.

#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "app/services/peer/features/sound/bonded/bonded_frames.h"
#include "app/services/sound_media/plain_sender.h"
#include "app/services/sound_media/pull_inbox.h"
#include "app/services/sound_sharing/audio_packet.h"
#include "toolkit/capture_tap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace parvolan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Qt's warnings from every thread: a socket or timer touched from the wrong thread says so.
struct Warnings {
    static inline std::mutex lock;
    static inline QStringList seen;
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        const std::lock_guard hold(lock);
        seen.append(message);
    }
};

struct Arrival {
    Clock::time_point at;
    quint64 sequence = 0;
    bool bytes = false;
    QString text;
    int stream = -1;
};

// The hearing end, a server on its own thread: it keeps working while the test's thread is blocked.
class Hearer {
public:
    // `handOver`: the accepted socket is not listened to here but handed to the test's thread.
    explicit Hearer(bool handOver = false) : m_handOver(handOver) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, &m_context);
                m_server->listen(QHostAddress::LocalHost);
                m_port = m_server->serverPort();
                QObject::connect(m_server, &QWebSocketServer::newConnection, m_server, [this] { take(); });
            },
            Qt::BlockingQueuedConnection);
    }
    ~Hearer() {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }
    QWebSocket* handedOver() const {
        const std::lock_guard hold(m_lock);
        return m_handed;
    }
    std::vector<Arrival> arrivals() const {
        const std::lock_guard hold(m_lock);
        return m_arrivals;
    }

private:
    void take() {
        QWebSocket* const socket = m_server->nextPendingConnection();
        if (m_handOver) {
            socket->setParent(nullptr);
            // An accepted web socket does not take its transport as a child (the program's
            // server makes it one): without it the transport would stay on this thread.
            for (QTcpSocket* transport : m_server->findChildren<QTcpSocket*>())
                if (transport->peerPort() == socket->peerPort())
                    transport->setParent(socket);
            socket->moveToThread(QCoreApplication::instance()->thread());
            const std::lock_guard hold(m_lock);
            m_handed = socket;
            return;
        }
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this](const QByteArray& frame) {
            const auto read = bonded_frames::readBytes(frame);
            const auto packet = read ? AudioPacket::decode(read->message) : std::nullopt;
            note({Clock::now(), read ? read->sequence : 0, true, {}, packet ? packet->stream : -1});
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& frame) {
            const auto read = bonded_frames::readText(frame);
            note({Clock::now(), read ? read->sequence : 0, false, read ? read->message : QString(), -1});
        });
    }
    void note(Arrival arrival) {
        const std::lock_guard hold(m_lock);
        m_arrivals.push_back(std::move(arrival));
    }

    const bool m_handOver;
    QWebSocket* m_handed = nullptr;
    QThread m_thread;
    QObject m_context;
    QWebSocketServer* m_server = nullptr;
    quint16 m_port = 0;
    mutable std::mutex m_lock;
    std::vector<Arrival> m_arrivals;
};

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer watch;
    watch.start();
    while (!done()) {
        if (watch.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// 10 ms of stereo sound, as the capture thread hands it over.
QByteArray batch() { return QByteArray(kPacketFrames * 2 * 2, '\x01'); }

// A capture thread: a batch every 10 ms until stopped, to `give`.
class Feeder {
public:
    explicit Feeder(std::function<void()> give)
        : m_thread([this, give = std::move(give)] {
              while (!m_stop) {
                  give();
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Feeder() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

class PlainSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            const std::lock_guard hold(Warnings::lock);
            Warnings::seen.clear();
        }
        m_previous = qInstallMessageHandler(&Warnings::collect);
        m_hearer = std::make_unique<Hearer>(handsOver());
        auto* dialing = new QWebSocket();
        dialing->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_hearer->port())));
        ASSERT_TRUE(spinUntil([&] { return dialing->isValid(); }));
        auto road = std::make_shared<WebSocketChannel>(dialing);
        m_channel = std::make_shared<BondedChannel>();
        m_channel->addRoad(road);
    }
    void TearDown() override {
        m_sender.reset();
        m_channel.reset();
        m_hearer.reset();
        spinUntil([] { return false; }, 50ms);
        qInstallMessageHandler(m_previous);
        const std::lock_guard hold(Warnings::lock);
        EXPECT_TRUE(Warnings::seen.isEmpty()) << Warnings::seen.join(QLatin1Char('\n')).toStdString();
    }

    void makeSender(toolkit::CaptureTap* tap = nullptr) {
        PlainSender::Options options;
        options.tap = tap;
        m_sender = std::make_unique<PlainSender>(
            &m_owner, [this](PlainSender::Cut cut) { m_cuts += int(cut.packets.size()); }, [](PlainSender::Raw) {},
            std::move(options));
        m_channel->moveNetworkTo(m_sender->thread());
        m_sender->setSources({{QStringLiteral("system"), PlainSender::Source{2, &m_owner}}});
        m_sender->setServes({PlainSender::Serve{QStringLiteral("system"), m_channel, nullptr, 7}});
    }

    std::vector<Arrival> packets() const {
        std::vector<Arrival> found;
        for (const Arrival& arrival : m_hearer->arrivals())
            if (arrival.bytes)
                found.push_back(arrival);
        return found;
    }

    virtual bool handsOver() const { return false; }

    QtMessageHandler m_previous = nullptr;
    std::unique_ptr<Hearer> m_hearer;
    std::shared_ptr<BondedChannel> m_channel;
    QObject m_owner;
    std::unique_ptr<PlainSender> m_sender;
    int m_cuts = 0;
};

TEST_F(PlainSenderTest, PacketsLeaveOnTimeWhileTheMainThreadIsBlocked) {
    makeSender();
    ASSERT_TRUE(m_channel->sendsFromAnyThread());
    Feeder feeder([this] { m_sender->heard(QStringLiteral("system"), 2, batch()); });
    ASSERT_TRUE(spinUntil([&] { return packets().size() >= 3; }));

    // The event loop of this thread stands still as a busy window's does, for much longer.
    const Clock::time_point blocked = Clock::now();
    std::this_thread::sleep_for(400ms);
    const Clock::time_point released = Clock::now();
    feeder.stop();

    std::vector<Arrival> during;
    for (const Arrival& arrival : packets())
        if (arrival.at > blocked && arrival.at < released)
            during.push_back(arrival);
    // About 40 batches were captured meanwhile; all but a few must have gone out at once.
    ASSERT_GE(during.size(), 25u);
    Clock::duration longest{};
    for (std::size_t i = 1; i < during.size(); ++i)
        longest = std::max(longest, during[i].at - during[i - 1].at);
    EXPECT_LT(longest, 100ms);
    EXPECT_EQ(during.front().stream, 7);
    // The owner hears the packets too, once its loop runs again.
    EXPECT_TRUE(spinUntil([&] { return m_cuts >= int(packets().size()); }));
}

TEST_F(PlainSenderTest, NoPacketFollowsTheStopOfItsServe) {
    makeSender();
    Feeder feeder([this] { m_sender->heard(QStringLiteral("system"), 2, batch()); });
    ASSERT_TRUE(spinUntil([&] { return packets().size() >= 5; }));
    // As the plane ends a serve: the sender lets it go, then the link says "stop".
    m_sender->setServes({});
    m_channel->sendText(QStringLiteral("stop"));
    spinUntil([] { return false; }, 100ms);
    feeder.stop();

    const std::vector<Arrival> all = m_hearer->arrivals();
    const auto stop = std::find_if(all.begin(), all.end(), [](const Arrival& a) { return a.text == QLatin1String("stop"); });
    ASSERT_NE(stop, all.end());
    for (const Arrival& arrival : all) {
        if (!arrival.bytes)
            continue;
        // Numbered before the stop among the channel's messages, and heard before it.
        EXPECT_LT(arrival.sequence, stop->sequence);
        EXPECT_LE(arrival.at, stop->at);
    }
}

TEST_F(PlainSenderTest, GoesWhileTheCaptureThreadStillHandsOverAndTheLinkSpeaksOn) {
    toolkit::CaptureTap tap;
    makeSender(&tap);
    Feeder feeder([&tap] { tap.publish(QStringLiteral("system"), 2, batch()); });
    ASSERT_TRUE(spinUntil([&] { return packets().size() >= 3; }));
    m_sender.reset();
    spinUntil([] { return false; }, 30ms);
    const std::size_t sent = packets().size();
    spinUntil([] { return false; }, 60ms);
    feeder.stop();
    EXPECT_EQ(packets().size(), sent);
    // The socket still works on the wire thread for the link's own messages.
    ASSERT_TRUE(m_channel->sendText(QStringLiteral("still here")));
    EXPECT_TRUE(spinUntil([&] {
        const auto all = m_hearer->arrivals();
        return std::any_of(all.begin(), all.end(), [](const Arrival& a) { return a.text == QLatin1String("still here"); });
    }));
}

// The hearing end is a bonded channel on this thread, whose road works on the wire thread.
class PulledStreamTest : public PlainSenderTest {
protected:
    bool handsOver() const override { return true; }
};

std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

TEST_F(PulledStreamTest, PacketsAreTakenAndStampedAsTheyArriveWhileTheMainThreadIsBlocked) {
    makeSender();
    ASSERT_TRUE(spinUntil([&] { return m_hearer->handedOver() != nullptr; }));
    auto hearing = std::make_shared<BondedChannel>();
    hearing->addRoad(std::make_shared<WebSocketChannel>(m_hearer->handedOver()));
    QStringList texts;
    std::vector<int> others;
    QObject::connect(hearing.get(), &MessageChannel::textReceived, [&](const QString& text) { texts.append(text); });
    QObject::connect(hearing.get(), &MessageChannel::bytesReceived, [&](const QByteArray& bytes) {
        others.push_back(AudioPacket::decode(bytes).value_or(AudioPacket{}).stream);
    });
    hearing->moveNetworkTo(m_sender->thread());
    auto inbox = std::make_shared<PullInbox>(&steadyMicros);
    inbox->setStreams({7});
    hearing->setBytesTap([inbox](const QByteArray& bytes) { return inbox->take(bytes); });

    std::vector<PullInbox::Arrival> taken;
    const auto takeArrived = [&] {
        for (PullInbox::Arrival& arrival : inbox->arrived(7))
            taken.push_back(std::move(arrival));
        return taken.size();
    };
    ASSERT_TRUE(m_channel->sendText(QStringLiteral("before")));
    Feeder feeder([this] { m_sender->heard(QStringLiteral("system"), 2, batch()); });
    ASSERT_TRUE(spinUntil([&] { return takeArrived() >= 3; }));

    // This thread's event loop stands still, as a busy window's does.
    const std::int64_t blocked = steadyMicros();
    std::this_thread::sleep_for(400ms);
    const std::int64_t released = steadyMicros();
    feeder.stop();
    // Another stream's packet and the link's text still come this thread's way, in their order.
    AudioPacket other;
    other.channels = 2;
    other.samples.assign(kPacketFrames * 2, 1);
    other.stream = 9;
    ASSERT_TRUE(m_channel->sendText(QStringLiteral("after")));
    ASSERT_TRUE(m_channel->sendBytes(other.encode()));
    ASSERT_TRUE(spinUntil([&] { return texts.contains(QStringLiteral("after")) && !others.empty(); }));
    takeArrived();

    std::vector<std::int64_t> during;
    for (const PullInbox::Arrival& arrival : taken)
        if (arrival.at > blocked && arrival.at < released)
            during.push_back(arrival.at);
    // About 40 packets came meanwhile, each stamped when it came, not when this thread woke.
    ASSERT_GE(during.size(), 25u);
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < during.size(); ++i)
        longest = std::max(longest, during[i] - during[i - 1]);
    EXPECT_LT(longest, 100'000);
    for (std::size_t i = 1; i < taken.size(); ++i)
        EXPECT_EQ(taken[i].packet.seq, taken[i - 1].packet.seq + 1) << i;
    EXPECT_EQ(texts, QStringList({QStringLiteral("before"), QStringLiteral("after")}));
    EXPECT_EQ(others, std::vector<int>{9});
    // Dropped with nothing stopped first, as a link that ends is.
    hearing.reset();
}

} // namespace
