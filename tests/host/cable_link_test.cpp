// The cable link service between the library and a phone on a cable: the hellos it sends, the
// events the library hears, and a whole phone through a stand-in multiplexer daemon, from its
// arrival in the nearby list over a file sent through the cable to its unplugging.

#include "host/cable_link.h"
#include "host/transport/cable_socket_pipes.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "tests/host/transport/cable_peer.h"
#include "tests/host/transport/fake_usbmuxd.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace parvolan;
using namespace std::chrono_literals;
using cable::CableMux;
using cable::CableWire;
using cable::FrameKind;
using cable::socketReadPipe;
using cable::socketWritePipe;
using cable::testing::FakeUsbmuxd;
using cable::testing::Frame;
using cable::testing::attachedMessage;
using cable::testing::detachedMessage;
using cable::testing::released;
// The host's service; the library's side of the same cable is parvolan::CablePeers.
using HostCableLink = cable::CableLink;
using PhoneEnd = cable::testing::CablePeer;

namespace {

QJsonObject helloOf(const std::optional<Frame>& frame) {
    EXPECT_TRUE(frame && frame->type() == FrameKind::Hello);
    return frame ? QJsonDocument::fromJson(frame->payload).object() : QJsonObject();
}

QString json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// What the library hears on "parvolan/cable/events".
struct Heard {
    explicit Heard(toolkit::BinaryMessenger& library)
        : subscription(toolkit::EventChannel(library, QStringLiteral("parvolan/cable/events")).listen()) {
        QObject::connect(subscription.get(), &toolkit::EventSubscription::event,
                         [this](const QVariant& event) { events.append(event.toMap()); });
    }
    bool waitFor(qsizetype count) {
        return test::runUntil([&] { return events.size() >= count; });
    }
    std::unique_ptr<toolkit::EventSubscription> subscription;
    QList<QVariantMap> events;
};

HostCableLink::Options quietOptions(QStringList* log = nullptr) {
    HostCableLink::Options options;
    options.usbmuxdSocket.clear();
    options.log = [log](const QString& line) {
        if (log)
            log->append(line);
    };
    return options;
}

class CableLinkTest : public ::testing::Test {
protected:
    QVariant serve(const QVariantMap& arguments) {
        return test::await(toolkit::MethodChannel(messenger.libraryEnd(), QStringLiteral("parvolan/cable"))
                               .call(QStringLiteral("serve"), arguments));
    }
    // What the library says after the phone on `port` answered with the key pinned for `id`.
    QVariant confirm(int port, const QString& fp, const QString& id) {
        return test::await(toolkit::MethodChannel(messenger.libraryEnd(), QStringLiteral("parvolan/cable"))
                               .call(QStringLiteral("confirm"), QVariantMap{{"port", port}, {"fp", fp}, {"id", id}}));
    }
    // Plugs the phone in under `key` and answers the port its link shows.
    void plug(const QString& key, std::uint16_t port, bool remembers = false) {
        std::weak_ptr<CableMux> weak = phone.mux;
        link->attach({phone.mux, port, [weak] {
                          if (auto mux = weak.lock())
                              mux->close(QStringLiteral("closed"));
                      }},
                     key, remembers);
    }

    // The fast audio packets handed on, with the peer each was handed on as.
    std::vector<std::pair<QByteArray, QString>> heardAudio() {
        std::lock_guard guard(m_audioLock);
        return m_audio;
    }

    toolkit::Messenger messenger;
    // The test answers no pings: a silent cable must not end a case that runs long under load.
    PhoneEnd phone{false, {}, CableMux::Options{{}, {}, false}};
    QStringList log;

private:
    HostCableLink::Options hearingAudio() {
        HostCableLink::Options options = quietOptions(&log);
        options.audio = [this](const QByteArray& packet, const QString& peer) {
            std::lock_guard guard(m_audioLock);
            m_audio.emplace_back(packet, peer);
        };
        return options;
    }
    std::mutex m_audioLock; // the multiplexer's reading thread adds to the list
    std::vector<std::pair<QByteArray, QString>> m_audio;

protected:
    std::unique_ptr<HostCableLink> link = std::make_unique<HostCableLink>(messenger.hostEnd(), hearingAudio());
};

TEST_F(CableLinkTest, GreetsWithWhatServeGaveAndGreetsAgainWhenItChanges) {
    plug(QStringLiteral("k"), 4242);
    const QJsonObject first = helloOf(phone.nextOf(FrameKind::Hello));
    EXPECT_EQ(first.value("v").toInt(), 1);
    EXPECT_EQ(first.value("role").toString(), QStringLiteral("mac"));
    EXPECT_EQ(first.value("session").toString(), phone.mux->session());
    EXPECT_FALSE(first.contains("fp")) << "nothing of this device before it served";
    EXPECT_EQ(log, QStringList{QStringLiteral("VelkCable: cable open, port 4242")});

    serve({{"port", 5555}, {"fp", "F1"}, {"id", "I1"}, {"name", "Desk"}});
    const QJsonObject second = helloOf(phone.nextOf(FrameKind::Hello));
    EXPECT_EQ(second.value("fp").toString(), QStringLiteral("F1"));
    EXPECT_EQ(second.value("id").toString(), QStringLiteral("I1"));
    EXPECT_EQ(second.value("name").toString(), QStringLiteral("Desk"));
    EXPECT_EQ(link->servePort(), 5555);

    // Missing or mistyped values: no port (every stream refused) and empty strings.
    serve({{"port", "5555"}, {"fp", 7}});
    const QJsonObject third = helloOf(phone.nextOf(FrameKind::Hello));
    EXPECT_EQ(third.value("fp").toString(), QString());
    EXPECT_EQ(third.value("id").toString(), QString());
    EXPECT_EQ(link->servePort(), 0);
}

TEST_F(CableLinkTest, PhoneHelloGoesUpForLateListenersAndDownWhenTheCableEnds) {
    plug(QStringLiteral("k"), 4242);
    Heard heard(messenger.libraryEnd());
    phone.send(FrameKind::Hello, 0, json({{"fp", "PF"}, {"id", "PID"}, {"name", "Pixel"}, {"session", "s1"}}).toUtf8());
    ASSERT_TRUE(heard.waitFor(1));
    const QVariantMap up{{"type", "up"}, {"fp", "PF"}, {"id", "PID"}, {"name", "Pixel"}, {"port", 4242}};
    EXPECT_EQ(heard.events.at(0), up);
    EXPECT_EQ(confirm(4242, "pf", "PID"), QVariant(true));
    EXPECT_EQ(link->muxForId(QStringLiteral("PID")), phone.mux);

    // A listener that comes later hears every phone that is up.
    Heard late(messenger.libraryEnd());
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_EQ(late.events.at(0), up);

    phone.mux->close(QStringLiteral("gone"));
    ASSERT_TRUE(late.waitFor(2));
    EXPECT_EQ(late.events.at(1), (QVariantMap{{"type", "down"}, {"fp", "PF"}}));
    EXPECT_EQ(link->muxForId(QStringLiteral("PID")), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("VelkCable: cable down: gone")));
}

TEST_F(CableLinkTest, ALinkWhoseCableWentBeforeItCameHereEndsAtOnce) {
    phone.mux->close(QStringLiteral("unplugged"));
    bool closed = false;
    link->attach({phone.mux, 4242, [&closed] { closed = true; }}, QStringLiteral("k"));
    EXPECT_TRUE(closed) << "its port and socket would stay open until the phone came back";
}

TEST_F(CableLinkTest, HelloWithoutFingerprintNeverGoesUpAndItsDownCarriesNone) {
    plug(QStringLiteral("k"), 4242);
    Heard heard(messenger.libraryEnd());
    phone.send(FrameKind::Hello, 0, json({{"id", "PID"}, {"session", "s1"}}).toUtf8());
    test::drainEvents();
    phone.send(FrameKind::Hello, 0, QByteArrayLiteral("not json"));
    test::drainEvents();
    phone.mux->close(QStringLiteral("gone"));
    ASSERT_TRUE(heard.waitFor(1));
    test::drainEvents();
    const QList<QVariantMap> onlyDown{QVariantMap{{"type", "down"}}};
    EXPECT_EQ(heard.events, onlyDown);
}

TEST_F(CableLinkTest, APhonesClaimedIdLendsItsMultiplexerOnlyOnceItProvedThatDevicesKey) {
    plug(QStringLiteral("k"), 4242);
    Heard heard(messenger.libraryEnd());
    const auto greet = [&](const char* fp, const char* id, const char* session) {
        const qsizetype before = heard.events.size();
        phone.send(FrameKind::Hello, 0, json({{"fp", fp}, {"id", id}, {"session", session}}).toUtf8());
        ASSERT_TRUE(heard.waitFor(before + 1));
    };
    // Fast audio from a phone that proved nothing is played for nobody (the hello after it is
    // read after it, so it has been dropped by the time the hello is heard).
    phone.send(FrameKind::FastAudio, 0, "unproven");
    greet("PF", "PID", "s1");
    // Claimed, not proven: fast audio for that device must not go to whoever plugged in.
    EXPECT_EQ(link->muxForId(QStringLiteral("PID")), nullptr);
    struct Case {
        int port;
        const char* fp;
        const char* id;
    };
    // The key answered on another port, the port answered with another key, or the key that
    // answered belongs to another device: none proves this phone is PID.
    for (const Case& c : {Case{4343, "PF", "PID"}, Case{4242, "OTHER", "PID"}, Case{4242, "PF", "QID"}}) {
        EXPECT_EQ(confirm(c.port, c.fp, c.id), QVariant(false)) << c.port << c.fp << c.id;
        EXPECT_EQ(link->muxForId(QStringLiteral("PID")), nullptr) << c.port << c.fp << c.id;
        EXPECT_EQ(link->muxForId(QStringLiteral("QID")), nullptr) << c.port << c.fp << c.id;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("VelkCable: the phone on port 4242 claims a device it did not prove")));

    EXPECT_EQ(confirm(4242, "pf", "PID"), QVariant(true));
    EXPECT_EQ(link->muxForId(QStringLiteral("PID")), phone.mux);
    // Proven: its packets go to the players as that device's (frames are read in order, so the
    // earlier one was dropped, not late).
    phone.send(FrameKind::FastAudio, 0, "proven");
    ASSERT_TRUE(test::runUntil([&] { return !heardAudio().empty(); }));
    EXPECT_EQ(heardAudio(), (std::vector<std::pair<QByteArray, QString>>{{"proven", QStringLiteral("PID")}}));
    // A later hello that claims another device is not trusted with either id.
    greet("PF", "QID", "s1");
    EXPECT_EQ(link->muxForId(QStringLiteral("PID")), nullptr);
    EXPECT_EQ(link->muxForId(QStringLiteral("QID")), nullptr);
    // Back to the device it proved: trusted again.
    greet("PF", "PID", "s1");
    EXPECT_EQ(link->muxForId(QStringLiteral("PID")), phone.mux);
}

TEST_F(CableLinkTest, AnAccessoryWhosePhoneGreetedIsRememberedUnlessItsKeyIsMadeUp) {
    const QString serial = QStringLiteral("ACC-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    plug(serial, 4242, true);
    phone.send(FrameKind::Hello, 0, json({{"session", "s1"}}).toUtf8());
    ASSERT_TRUE(test::runUntil([&] { return link->rememberedSerials().contains(serial); }));

    PhoneEnd nameless{false, {}, CableMux::Options{{}, {}, false}};
    const QString madeUp = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::weak_ptr<CableMux> weak = nameless.mux;
    link->attach({nameless.mux, 4343, [weak] {
                      if (auto mux = weak.lock())
                          mux->close(QStringLiteral("closed"));
                  }},
                 madeUp, true);
    nameless.send(FrameKind::Hello, 0, json({{"fp", "N"}, {"session", "s2"}}).toUtf8());
    Heard heard(messenger.libraryEnd());
    ASSERT_TRUE(test::runUntil([&] {
        return std::any_of(heard.events.begin(), heard.events.end(),
                           [](const QVariantMap& event) { return event.value("fp") == QStringLiteral("N"); });
    }));
    EXPECT_FALSE(link->rememberedSerials().contains(madeUp));
    link.reset(); // before the second phone's end goes
}

TEST(CableBenchRequestsTest, SizesAndPlatformWordsAreReadAsAsked) {
    using Requests = cable::CableBenchRequests;
    EXPECT_EQ(Requests::sizeOf(QStringLiteral("abc")), 500);
    EXPECT_EQ(Requests::sizeOf(QString()), 500);
    EXPECT_EQ(Requests::sizeOf(QStringLiteral("0")), 1);
    EXPECT_EQ(Requests::sizeOf(QStringLiteral("-3")), 1);
    EXPECT_EQ(Requests::sizeOf(QStringLiteral("+20")), 20);
    EXPECT_EQ(Requests::sizeOf(QStringLiteral("99999")), 4096);
    EXPECT_EQ(Requests::sizeOf(QStringLiteral("1.5")), 500);
    EXPECT_EQ(Requests::fileBenchOf(QStringLiteral("20 wifi")), std::make_pair(20, QStringLiteral("wifi")));
    EXPECT_EQ(Requests::fileBenchOf(QString()), std::make_pair(500, QString()));
    EXPECT_EQ(Requests::fileBenchOf(QStringLiteral("  7  cable x")), std::make_pair(7, QStringLiteral(" cable x")));
    EXPECT_EQ(Requests::fileBenchOf(QStringLiteral("many")), std::make_pair(500, QString()));
}

TEST(CableBenchRequestsTest, RequestsOnTheSessionBusBecomeABenchEventOrACableBench) {
    test::PrivateBus bus;
    if (!bus.start())
        GTEST_SKIP() << "no dbus-daemon";
    toolkit::Messenger messenger;
    std::mutex lock;
    QStringList lines;
    HostCableLink::Options options = quietOptions();
    options.log = [&](const QString& line) {
        std::lock_guard guard(lock);
        lines.append(line);
    };
    options.benchBus = bus.connect(QStringLiteral("host"));
    HostCableLink host(messenger.hostEnd(), options);
    Heard heard(messenger.libraryEnd());
    QDBusConnection asker = bus.connect(QStringLiteral("asker"));
    const auto ask = [&](const QString& name, const QString& text) {
        QDBusMessage signal = QDBusMessage::createSignal(cable::CableBenchRequests::kPath,
                                                         cable::CableBenchRequests::kInterface, name);
        signal << text;
        ASSERT_TRUE(asker.send(signal));
    };
    ask(QStringLiteral("FileBench"), QStringLiteral("20 wifi"));
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(heard.events.at(0), (QVariantMap{{"type", "bench"}, {"mb", 20}, {"only", "wifi"}}));
    ask(QStringLiteral("CableBench"), QStringLiteral("5"));
    EXPECT_TRUE(test::runUntil([&] {
        std::lock_guard guard(lock);
        return lines.contains(QStringLiteral("VelkCable bench: no cable"));
    }));
}

// The stand-in phone: a multiplexer on the daemon's tunnel whose streams reach device B's peer
// server, as the companion application connects them to the phone's own server.
class Phone {
public:
    Phone(int tunnel, int serverPort) : m_tunnel(tunnel) {
        mux = CableMux::create(socketReadPipe(tunnel, QStringLiteral("the computer closed it")), socketWritePipe(tunnel),
                               true, [this, serverPort] {
                                   ++streams;
                                   return cable::connectLoopback(serverPort);
                               });
    }
    ~Phone() {
        std::weak_ptr<CableMux> weak = mux;
        mux->close(QStringLiteral("test over"));
        ::shutdown(m_tunnel, SHUT_RDWR);
        mux.reset();
        EXPECT_TRUE(released(weak));
    }
    std::shared_ptr<CableMux> mux;
    std::atomic<int> streams{0};

private:
    int m_tunnel;
};

TEST(CableRoadTest, PhoneOnTheCableIsListedTakesAFileAndLeavesCleanlyWhenUnplugged) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/cable-XXXXXX"));
    toolkit::Messenger messenger;
    FakeUsbmuxd daemon;
    HostCableLink::Options options = quietOptions();
    options.usbmuxdSocket = daemon.path();
    options.phones.reachEvery = 50ms;
    options.phones.missingRetry = 50ms;
    options.phones.dropRetry = 50ms;
    HostCableLink host(messenger.hostEnd(), options);

    const quint16 pa = test::freeUdpPort();
    const quint16 pb = test::freeUdpPort();
    test::Device computer(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb,
                          [&](test::DeviceOptions& tuned) { tuned.cableMessenger = &messenger.libraryEnd(); });
    // The phone's beacon greets nobody: the computer knows it only through the cable.
    const quint16 nobody = test::freeUdpPort();
    test::Device phoneSide(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, nobody, nullptr);
    phoneSide.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    phoneSide.ownerAnswers(InboxDecision::accept);
    test::await(computer.hub->startNearby());
    test::await(phoneSide.hub->startNearby());
    // The computer's hub told the host where its server listens.
    ASSERT_TRUE(test::runUntil([&] { return host.servePort() == computer.server().boundPort(); }));

    daemon.tell(attachedMessage(7, "USB", "SERIAL7"));
    const int tunnel = daemon.nextTunnel();
    ASSERT_GE(tunnel, 0);
    Phone phone(tunnel, phoneSide.server().boundPort());
    const QString phoneId = *phoneSide.known->selfId();
    phone.mux->start(json({{"fp", phoneSide.server().fingerprint()}, {"id", phoneId}, {"name", "  "}, {"session", "p1"}}));

    // Listed nearby under the name a nameless phone gets, at its cable port.
    ASSERT_TRUE(test::runUntil([&] { return computer.hub->discovery().cabled().size() == 1; }));
    const NearbyPeer listed = computer.hub->discovery().cabled().constFirst();
    EXPECT_EQ(listed.name, QStringLiteral("Device on the cable"));
    EXPECT_EQ(listed.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(listed.platform, QStringLiteral("android"));
    EXPECT_EQ(listed.id, phoneId);
    ASSERT_TRUE(test::runUntil([&] {
        for (const HeardDevice& heard : computer.links->heard())
            if (heard.cabled && heard.name == QStringLiteral("Device on the cable"))
                return true;
        return false;
    }));

    // Only claimed so far: the host lends the phone's multiplexer to nobody.
    EXPECT_EQ(host.muxForId(phoneId), nullptr);

    // Connected through the cable, and a file goes over it.
    NearbyPairing pairing = computer.pairing->connectNearby(NearbyTarget::of(listed));
    const std::shared_ptr<SecurePeerClient> client = test::await(pairing.result.future());
    ASSERT_TRUE(client);
    ASSERT_TRUE(test::runUntil([&] { return client->cableRoad().has_value(); }));
    const QString file = computer.folder + QStringLiteral("/files/over-the-cable.bin");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(300'000, 'c'));
    }
    const int streamsBefore = phone.streams.load();
    std::optional<SendTarget> target;
    for (const SendTarget& candidate : computer.sends->sendTargets())
        if (candidate.connected)
            target = candidate;
    ASSERT_TRUE(target);
    test::await(computer.sends->send(*target, {file}));
    EXPECT_EQ(phoneSide.receivedNames(), QStringList{QStringLiteral("over-the-cable.bin")});
    EXPECT_GT(phone.streams.load(), streamsBefore) << "the file went another way";
    // The phone answered the hub over the cable with its pinned key: the host now trusts its id.
    EXPECT_TRUE(test::runUntil([&] { return host.muxForId(phoneId) != nullptr; }));

    // Unplugged: the phone leaves the list and the client's cable road goes.
    daemon.tell(detachedMessage(7));
    ASSERT_TRUE(test::runUntil([&] { return computer.hub->discovery().cabled().isEmpty(); }));
    EXPECT_TRUE(test::runUntil([&] { return !client->cableRoad().has_value(); }));
    EXPECT_TRUE(test::runUntil([&] { return phone.mux->isClosed(); })) << "the tunnel stayed open";
}

} // namespace
