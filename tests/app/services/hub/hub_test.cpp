#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_alerts/device_alerts.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/hub/device_hub.h"
#include "app/services/pairing_flows/pairing_flows.h"
#include "tests/app/services/hub/hub_test_access.h"
#include "app/services/hub/internal/hub_steps.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/main/peer_features.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/owner_answers.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <QCoroTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

QStringList& traces() {
    static QStringList lines;
    return lines;
}

void keepTraces(QtMsgType, const QMessageLogContext&, const QString& line) {
    if (line.startsWith(QLatin1String("[auto]")) || line.startsWith(QLatin1String("[host]")))
        traces().append(line);
}

// The threads of this process that carry network managers' connections, found by the name Qt
// gives them (their object's name, cut to 15 characters).
int networkThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QNetworkAccessM")
            ++count;
    }
    return count;
}

// One device: its own settings, remembered devices, uses and hub, on loopback with its own
// ports. The hub's beacon greets `greets` (another device's beacon port).
struct Device {
    Device(const QString& folder, quint16 beaconPort, quint16 greets, QDateTime* clock,
           const QString& settingsPath = {})
        : root(folder)
        , settings(std::make_unique<SettingsStore>(settingsPath.isEmpty() ? folder + QStringLiteral("/settings.json")
                                                                          : settingsPath))
        , known(std::make_unique<KnownDevices>(*settings))
        , uses(std::make_unique<DeviceUses>(*settings)) {
        QDir(folder).mkpath(QStringLiteral("files"));
        HubOptions options;
        options.server.address = QHostAddress::LocalHost;
        options.server.port = 0;
        options.server.receivedFolder = folder + QStringLiteral("/received");
        options.identityDir = folder + QStringLiteral("/secure-peer");
        options.discovery.port = beaconPort;
        options.discovery.targetPort = greets;
        options.discovery.greetingPeriod = 100ms;
        options.discovery.publishGap = 0us;
        options.discovery.broadcastTargets = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
        options.discovery.interfaceAddresses = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
        options.client.connectLimit = 2'000ms;
        options.now = [clock] { return *clock; };
        options.pollPeriod = 100ms;
        options.awayPeriod = 100ms;
        options.autoPeriod = 100ms;
        options.retryAfter = 200ms;
        options.proofWait = 5'000ms;
        hub = std::make_unique<DeviceHub>(*settings, *known, *uses, nullptr, options);
        pairing = std::make_unique<PairingFlows>(*hub, PairingOptions{50ms});
        features = std::make_unique<PeerFeatures>(*hub, *uses, *thumbnails);
        hub->setRoot(folder + QStringLiteral("/files"));
    }
    ~Device() {
        features.reset();
        hub.reset();
    }

    void start() { await(hub->startNearby()); }
    SecurePeerService& server() const { return *hub->server(); }
    QString id() const { return known->selfId().value_or(QString()); }
    // A link as this device shows it for scanning: its address, port, fingerprint and code.
    QString codeLink() const {
        server().rotateCode();
        return QStringLiteral("https://parvolan.invalid/connect/p#v=1&h=127.0.0.1:%1&fp=%2&c=%3&n=%4")
            .arg(server().boundPort())
            .arg(server().fingerprint(), server().code(), name);
    }
    // The owner answers every nearby question with this grant (none: refuses).
    void ownerGrants(std::optional<PeerGrant> grant) {
        hub->hooks().askNearby = [this, grant](std::shared_ptr<PeerRequest> request) -> Task<std::optional<PeerGrant>> {
            asked.append(request->name);
            co_return grant;
        };
    }

    QString root;
    QString name = QStringLiteral("Desk");
    QStringList asked;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<KnownDevices> known;
    std::unique_ptr<DeviceUses> uses;
    std::unique_ptr<Thumbnails> thumbnails = Thumbnails::overHostChannels();
    std::unique_ptr<DeviceHub> hub;
    std::unique_ptr<PairingFlows> pairing;
    std::unique_ptr<PeerFeatures> features;
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_now = QDateTime::currentDateTime();
        traces().clear();
        m_previousHandler = qInstallMessageHandler(keepTraces);
    }
    void TearDown() override {
        qInstallMessageHandler(m_previousHandler);
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    std::unique_ptr<Device> make(const QString& name, quint16 port, quint16 greets, const QString& settings = {}) {
        const QString folder = m_dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        auto device = std::make_unique<Device>(folder, port, greets, &m_now, settings);
        device->name = name;
        device->hub->hooks().storageInfo = [name]() -> Task<std::optional<QVariantMap>> {
            co_return QVariantMap{{QStringLiteral("deviceName"), name}};
        };
        return device;
    }
    // A connected to B from B's code link, B's owner granting read access.
    std::shared_ptr<SecurePeerClient> connectAtoB() {
        m_b->ownerGrants(PeerGrant{});
        const auto result = m_a->pairing->connect(m_b->codeLink());
        return await(result.future());
    }
    void startBoth() {
        m_pa = freeUdpPort();
        m_pb = freeUdpPort();
        m_a = make(QStringLiteral("A"), m_pa, m_pb);
        m_b = make(QStringLiteral("B"), m_pb, m_pa);
        m_a->start();
        m_b->start();
    }

    QTemporaryDir m_dir;
    QDateTime m_now;
    quint16 m_pa = 0;
    quint16 m_pb = 0;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(HubTest, NothingStartsWithoutAStorageRootAndTwoStartsMakeOneServer) {
    const quint16 port = freeUdpPort();
    m_a = make(QStringLiteral("A"), port, freeUdpPort());
    HubTestAccess::state(*m_a->hub)->root.reset();
    await(m_a->hub->startNearby());
    EXPECT_EQ(m_a->hub->server(), nullptr);
    EXPECT_FALSE(m_a->hub->nearbyOn());

    m_a->hub->setRoot(m_dir.path() + QStringLiteral("/A/files"));
    auto first = m_a->hub->startNearby();
    auto second = m_a->hub->startNearby();
    await(std::move(first));
    SecurePeerService* server = m_a->hub->server();
    await(std::move(second));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(m_a->hub->server(), server);
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(m_a->hub->discovery().hasSocket());
    EXPECT_TRUE(m_a->hub->links()->nearbyVisible());
}

TEST_F(HubTest, HidingSaysGoodbyeAndAFailedSaveKeepsTheDeviceVisible) {
    const quint16 listenerPort = freeUdpPort();
    PeerDiscoveryOptions listening;
    listening.port = listenerPort;
    listening.targetPort = freeUdpPort();
    listening.publishGap = 0us;
    listening.broadcastTargets = [] { return QList<QHostAddress>{}; };
    PeerDiscovery listener(listening);
    listener.start(std::nullopt, QStringLiteral("ffffffffffffffffffffffffffffffff"));

    m_a = make(QStringLiteral("A"), freeUdpPort(), listenerPort);
    m_a->start();
    ASSERT_TRUE(runUntil([&] { return listener.peers().size() == 1; }));
    EXPECT_EQ(listener.peers().first().fingerprint, m_a->server().fingerprint());

    await(m_a->hub->setVisible(false));
    EXPECT_TRUE(runUntil([&] { return listener.peers().isEmpty(); }));
    EXPECT_FALSE(m_a->hub->links()->nearbyVisible());
    EXPECT_EQ(m_a->settings->getBool(DeviceHub::kVisibleKey), std::optional(false));

    // Shown again, then a store that can no longer write: the change is refused and undone.
    await(m_a->hub->setVisible(true));
    ASSERT_TRUE(runUntil([&] { return listener.peers().size() == 1; }));
    QFile::remove(m_a->root + QStringLiteral("/settings.json"));
    QDir().mkpath(m_a->root + QStringLiteral("/settings.json") + QStringLiteral("/blocked"));
    try {
        await(m_a->hub->setVisible(false));
        ADD_FAILURE() << "a change that could not be saved succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), DeviceHub::kSaveFailed);
    }
    EXPECT_TRUE(m_a->hub->visible());
    EXPECT_TRUE(m_a->hub->links()->nearbyVisible());
    drainEvents();
    EXPECT_EQ(listener.peers().size(), 1);
}

TEST_F(HubTest, AHiddenDeviceStartsListeningButAnnouncesNothing) {
    const quint16 listenerPort = freeUdpPort();
    PeerDiscoveryOptions listening;
    listening.port = listenerPort;
    listening.broadcastTargets = [] { return QList<QHostAddress>{}; };
    PeerDiscovery listener(listening);
    listener.start(std::nullopt, QStringLiteral("ffffffffffffffffffffffffffffffff"));
    m_a = make(QStringLiteral("A"), freeUdpPort(), listenerPort);
    ASSERT_TRUE(await(m_a->settings->setBool(DeviceHub::kVisibleKey, false)));
    m_a->start();
    EXPECT_TRUE(m_a->server().running());
    EXPECT_TRUE(m_a->hub->discovery().hasSocket());
    EXPECT_FALSE(m_a->hub->links()->nearbyVisible());
    EXPECT_FALSE(runUntil([&] { return !listener.peers().isEmpty(); }, 500));
}

TEST_F(HubTest, ConnectingFromACodeLinkListsTheDeviceOnBothSides) {
    startBoth();
    const std::shared_ptr<SecurePeerClient> client = connectAtoB();
    ASSERT_TRUE(client);
    EXPECT_EQ(m_b->asked, QStringList{QStringLiteral("A")});

    const QList<ConnectedDevice> rows = m_a->hub->devices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().name, QStringLiteral("B"));
    EXPECT_EQ(rows.first().key, m_b->id());
    EXPECT_EQ(rows.first().client, client);
    EXPECT_EQ(rows.first().health, PeerHealth::online);
    // Remembered with the certificate it showed, so auto-connect may find it again.
    const std::optional<KnownDevice> known = m_a->known->byId(m_b->id());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->fp, m_b->server().fingerprint());

    ASSERT_TRUE(runUntil([&] { return m_b->hub->devices().size() == 1; }));
    const ConnectedDevice joined = m_b->hub->devices().first();
    ASSERT_TRUE(joined.session);
    EXPECT_EQ(joined.key, m_a->id());
    EXPECT_FALSE(joined.client);
    // The device that joined is remembered by id, without a certificate to pin yet.
    ASSERT_TRUE(runUntil([&] { return m_b->known->byId(m_a->id()).has_value(); }));
    EXPECT_FALSE(m_b->known->byId(m_a->id())->fp);

    // Its own code is refused before anything is sent.
    const auto own = m_a->pairing->connect(m_a->codeLink());
    EXPECT_THROW(await(own.future()), OwnDeviceCode);
}

TEST_F(HubTest, AnOwnerWhoRefusesLeavesNothingBehind) {
    startBoth();
    m_b->ownerGrants(std::nullopt);
    const auto result = m_a->pairing->connect(m_b->codeLink());
    EXPECT_ANY_THROW(await(result.future()));
    EXPECT_TRUE(m_a->hub->devices().isEmpty());
    EXPECT_FALSE(m_a->known->byId(m_b->id()));
    // And without any owner to ask, a question is refused, never accepted.
    m_b->hub->hooks().askNearby = {};
    const auto unasked = m_a->pairing->connect(m_b->codeLink());
    EXPECT_ANY_THROW(await(unasked.future()));
    EXPECT_TRUE(m_b->server().sessions().isEmpty());
}

TEST_F(HubTest, ASilentDeviceGoesReconnectingThenLostAndComesBackByItself) {
    startBoth();
    const std::shared_ptr<SecurePeerClient> client = connectAtoB();
    const QString bId = m_b->id();
    const QString bFingerprint = m_b->server().fingerprint();
    const int oldPort = m_b->server().boundPort();

    // B goes away; A's polls go unanswered: the first changes nothing, the second makes it
    // reconnecting.
    m_b.reset();
    ASSERT_TRUE(runUntil([&] { return m_a->hub->healthOf(client.get()) == PeerHealth::reconnecting; }));
    EXPECT_EQ(HubTestAccess::state(*m_a->hub)->find(client.get())->misses, 2);
    EXPECT_TRUE(m_a->hub->lost().isEmpty());

    // Ten minutes on, the next miss gives it up.
    m_now = m_now.addSecs(600);
    ASSERT_TRUE(runUntil([&] { return !m_a->hub->lost().isEmpty(); }));
    const LostDevice lost = m_a->hub->lost().first();
    EXPECT_EQ(lost.name, QStringLiteral("B"));
    EXPECT_EQ(lost.id, bId);
    EXPECT_EQ(lost.fingerprint, bFingerprint);
    EXPECT_EQ(lost.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(lost.port, oldPort);
    EXPECT_TRUE(m_a->hub->clients().isEmpty());

    // B starts again with its identity and settings: A hears its beacon and connects by itself.
    m_b = make(QStringLiteral("B"), m_pb, m_pa);
    m_b->ownerGrants(PeerGrant{});
    m_b->start();
    ASSERT_TRUE(runUntil([&] { return m_a->hub->clients().size() == 1; }, 15'000));
    EXPECT_EQ(m_a->hub->clients().first()->fingerprint(), bFingerprint);
    EXPECT_EQ(m_a->hub->devices().first().health, PeerHealth::online);
    EXPECT_TRUE(runUntil([&] { return m_a->hub->lost().isEmpty(); }));
    EXPECT_TRUE(traces().contains(QStringLiteral("[auto] B (127.0.0.1): asking out loud")));
    EXPECT_TRUE(traces().contains(QStringLiteral("[auto] B (127.0.0.1): connected")));
}

TEST_F(HubTest, AutoConnectLeavesAloneWhatItMustNot) {
    startBoth();
    // B is remembered with another certificate than the one it shows.
    KnownDevice pinned;
    pinned.id = m_b->id();
    pinned.name = QStringLiteral("B");
    pinned.last = m_now;
    pinned.fp = QString(64, QLatin1Char('a'));
    await(m_a->known->remember(pinned));
    ASSERT_TRUE(runUntil([&] {
        return traces().contains(QStringLiteral("[auto] B (127.0.0.1): other certificate than the one pinned"));
    }));
    EXPECT_TRUE(m_a->hub->clients().isEmpty());
    EXPECT_TRUE(m_b->asked.isEmpty());
    // A device heard but not remembered is only noted, once (B may hear A a moment after A
    // heard B).
    const QString notKnown = QStringLiteral("[auto] A (127.0.0.1): not known here");
    ASSERT_TRUE(runUntil([&] { return traces().contains(notKnown); }));
    drainEvents();
    EXPECT_EQ(traces().count(notKnown), 1);
}

TEST_F(HubTest, TheAutoConnectPassRepeatsOnlyWhileAHeardDeviceWaits) {
    startBoth();
    const auto state = HubTestAccess::state(*m_a->hub);
    ASSERT_TRUE(runUntil([&] { return traces().contains(QStringLiteral("[auto] B (127.0.0.1): not known here")); }));
    // Nobody A remembers is around: time alone changes nothing, so nothing wakes for it.
    ASSERT_NE(state->autoTimer, nullptr);
    EXPECT_FALSE(state->autoTimer->isActive());

    // A remembers B, whose owner takes a while to answer: while the try waits, the pass repeats.
    m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_await QCoro::sleepFor(300ms);
        co_return PeerGrant{};
    };
    KnownDevice b;
    b.id = m_b->id();
    b.name = QStringLiteral("B");
    b.last = m_now;
    await(m_a->known->remember(b));
    EXPECT_TRUE(state->autoTimer->isActive());
    ASSERT_TRUE(runUntil([&] { return m_a->hub->clients().size() == 1; }, 15'000));
    // Connected, the pass keeps watching: a link that drops is made again.
    EXPECT_TRUE(state->autoTimer->isActive());
    // Disconnected by hand, B is left alone this run: nothing is left to wait for.
    m_a->hub->disconnect(m_a->hub->devices().first());
    EXPECT_TRUE(runUntil([&] { return !state->autoTimer->isActive(); }));
    EXPECT_TRUE(m_a->hub->clients().isEmpty());
    // The hub alone held a link it made by itself, and let go of it at once: the goodbye still
    // reached B and ended A's session there.
    EXPECT_TRUE(runUntil([&] { return m_b->server().sessions().isEmpty(); }));
}

TEST_F(HubTest, ADisconnectedDeviceStaysAwayUntilAutoConnectIsRetried) {
    startBoth();
    connectAtoB();
    ConnectedDevice row = m_a->hub->devices().first();
    m_a->hub->disconnect(row);
    EXPECT_TRUE(m_a->hub->clients().isEmpty());
    // The goodbye ends B's session too.
    ASSERT_TRUE(runUntil([&] { return m_b->server().sessions().isEmpty(); }));
    EXPECT_TRUE(runUntil([&] {
        return traces().contains(QStringLiteral("[auto] B (127.0.0.1): skipped this run (declined or disconnected)"));
    }));
    EXPECT_TRUE(m_a->hub->clients().isEmpty());

    m_a->hub->retryAuto();
    EXPECT_TRUE(runUntil([&] { return m_a->hub->clients().size() == 1; }, 15'000));
}

// Each device has one alert, the first of lost, reconnecting, away and back that applies; a
// device whose page covers it has none, and a back alert ends by itself. Here, beside the hub's
// state, because only that state takes lost devices without waiting out a link.
TEST_F(HubTest, EachDeviceHasOneAlertInTheirOrderAndACoverHidesIt) {
    m_a = make(QStringLiteral("A"), freeUdpPort(), freeUdpPort());
    const auto state = HubTestAccess::state(*m_a->hub);
    DeviceAlerts alerts(*m_a->hub, 100ms);
    const auto shown = [&] {
        static const QStringList words = {QStringLiteral("reconnecting"), QStringLiteral("lost"), QStringLiteral("away"),
                                          QStringLiteral("back")};
        QStringList out;
        for (const DeviceAlert& alert : alerts.alerts())
            out << words[int(alert.kind)] + QLatin1Char(' ') + alert.name;
        return out;
    };
    state->lost = {LostDevice{QStringLiteral("B"), QStringLiteral("id-b"), QStringLiteral("fpb"), {}, 1},
                   LostDevice{QStringLiteral("C"), QStringLiteral("id-c"), QStringLiteral("fpc"), {}, 2}};
    // As the hub says when devices come back.
    emit m_a->hub->cameBack(QStringLiteral("D"));
    emit m_a->hub->cameBack(QStringLiteral("B"));
    EXPECT_EQ(shown(), (QStringList{"lost B", "lost C", "back D"}));

    int cover = 0;
    alerts.cover(&cover, QStringLiteral("FPC"));
    EXPECT_EQ(shown(), (QStringList{"lost B", "back D"}));
    alerts.cover(&cover, std::nullopt);
    EXPECT_EQ(shown(), (QStringList{"lost B", "lost C", "back D"}));

    // Dismissed, B's loss makes way for its back alert, which ends on its own like D's.
    alerts.dismiss(alerts.alerts().first());
    EXPECT_EQ(shown(), (QStringList{"lost C", "back D", "back B"}));
    EXPECT_TRUE(runUntil([&] { return shown() == QStringList{"lost C"}; }));
}

// A dismissed "reconnecting" stays hidden while the link stays in trouble, however often the hub
// changes meanwhile, and comes back when the link answers again and then stops answering. The
// steps run without the event loop, so no poll of the live link answers in between.
TEST_F(HubTest, ADismissedReconnectingAlertComesBackOnlyOnceTheLinkAnsweredAgain) {
    startBoth();
    const std::shared_ptr<SecurePeerClient> client = connectAtoB();
    ASSERT_TRUE(client);
    DeviceAlerts alerts(*m_a->hub);
    HubClient* entry = HubTestAccess::state(*m_a->hub)->find(client.get());
    ASSERT_TRUE(entry);
    const auto health = [&](PeerHealth now) {
        entry->health = now;
        m_a->hub->touch();
    };
    health(PeerHealth::reconnecting);
    ASSERT_EQ(alerts.alerts().size(), 1);
    EXPECT_EQ(alerts.alerts().first().kind, PeerAlertKind::reconnecting);
    EXPECT_EQ(alerts.alerts().first().key, client->fingerprint().toLower());

    alerts.dismiss(alerts.alerts().first());
    EXPECT_TRUE(alerts.alerts().isEmpty());
    health(PeerHealth::reconnecting);
    EXPECT_TRUE(alerts.alerts().isEmpty());

    health(PeerHealth::online);
    health(PeerHealth::reconnecting);
    EXPECT_EQ(alerts.alerts().size(), 1);
}

// A browser reaching B through A: B's owner is asked once however often the browser calls,
// "always" is kept in B's settings, and after a no the browser is turned away for five minutes.
TEST_F(HubTest, ABrowserRelayedThroughADeviceIsAskedOnceAndTheAnswerIsKept) {
    startBoth();
    const std::shared_ptr<SecurePeerClient> client = connectAtoB();
    QList<PeerRelayAsk> asked;
    QList<toolkit::Completer<PeerRelayAnswer>> answers;
    answerRelaysOn(*m_b->features->questions(), this, [&](PeerRelayAsk ask) -> Task<PeerRelayAnswer> {
        asked.append(ask);
        toolkit::Completer<PeerRelayAnswer> answer;
        answers.append(answer);
        const PeerRelayAnswer given = co_await answer;
        co_return given;
    });
    const auto relayed = [&](const QByteArray& browser) {
        const OutgoingPeerRequest request{"GET", "/what", client->token(), {{"x-velk-for", browser + ";Firefox"}}, {}};
        return askPeer(m_b->server().boundPort(), m_b->server().fingerprint(), request);
    };

    EXPECT_EQ(relayed("b1").error(), QStringLiteral("waiting"));
    EXPECT_EQ(relayed("b1").error(), QStringLiteral("waiting"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].device, m_a->id());
    EXPECT_EQ(asked[0].relay.name, QStringLiteral("Firefox"));
    answers[0].complete(PeerRelayAnswer::always);
    const PeerAnswer through = relayed("b1");
    EXPECT_EQ(through.status, 404) << "past the gate, to the routes";
    EXPECT_EQ(m_b->settings->getStringList(QStringLiteral("parvolan.peer.relay.always")),
              QStringList{m_a->id() + QStringLiteral("|b1")});

    EXPECT_EQ(relayed("b2").error(), QStringLiteral("waiting"));
    ASSERT_EQ(asked.size(), 2);
    answers[1].complete(PeerRelayAnswer::no);
    m_now = m_now.addSecs(299);
    const PeerAnswer refused = relayed("b2");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.error(), QStringLiteral("denied"));
    m_now = m_now.addSecs(1);
    EXPECT_EQ(relayed("b2").error(), QStringLiteral("waiting"));
    EXPECT_EQ(asked.size(), 3);
    answers[2].complete(PeerRelayAnswer::once);
}

TEST_F(HubTest, ALoopbackRequestCannotClaimATrustedDevice) {
    startBoth();
    // B trusts A's id with A's certificate; a request from the loopback address claiming it is
    // asked about out loud, without the id.
    KnownDevice trusted;
    trusted.id = m_a->id();
    trusted.name = QStringLiteral("A");
    trusted.last = m_now;
    trusted.fp = m_a->server().fingerprint();
    trusted.address = QStringLiteral("127.0.0.1");
    trusted.port = m_a->server().boundPort();
    await(m_b->known->remember(trusted));
    await(m_b->known->allowAlways(m_a->id(), QStringLiteral("edit")));
    m_b->ownerGrants(std::nullopt);
    const auto result = m_a->pairing->connect(m_b->codeLink());
    EXPECT_ANY_THROW(await(result.future()));
    EXPECT_EQ(m_b->asked.size(), 1);
    EXPECT_TRUE(traces().contains(QStringLiteral("[host] A (127.0.0.1) out loud: certificate not proven")));
}

TEST_F(HubTest, AProofFailsAgainstTheWrongCertificateAndAClosedPort) {
    startBoth();
    const auto state = HubTestAccess::state(*m_a->hub);
    const int port = m_b->server().boundPort();
    EXPECT_TRUE(await(hub::holdsCertificate(state, QStringLiteral("127.0.0.1"), port, m_b->server().fingerprint())));
    EXPECT_FALSE(await(hub::holdsCertificate(state, QStringLiteral("127.0.0.1"), port, QString(64, QLatin1Char('b')))));
    const int closed = freeUdpPort();
    EXPECT_FALSE(await(hub::holdsCertificate(state, QStringLiteral("127.0.0.1"), closed, m_b->server().fingerprint())));
}

TEST_F(HubTest, AHeardFingerprintIsProvenBeforeItIsPinned) {
    startBoth();
    // A claims to always allow B, but B is heard nowhere yet: the trust waits.
    const auto state = HubTestAccess::state(*m_a->hub);
    PeerGrant grant;
    grant.always = true;
    grant.permission = PeerPermission::edit;
    await(hub::trust(state, QStringLiteral("Stranger"), QStringLiteral("127.0.0.9"),
                     QStringLiteral("0123456789abcdef0123456789abcdef"), grant));
    EXPECT_TRUE(state->pendingTrust.contains(QStringLiteral("0123456789abcdef0123456789abcdef")));

    // B is heard at 127.0.0.1: its certificate is proven, then it is trusted.
    ASSERT_TRUE(runUntil([&] { return !m_a->hub->discovery().onNetwork().isEmpty(); }));
    await(hub::trust(state, QStringLiteral("B"), QStringLiteral("127.0.0.1"), m_b->id(), grant));
    const std::optional<KnownDevice> known = m_a->known->byId(m_b->id());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->fp, m_b->server().fingerprint());
    EXPECT_EQ(known->allow, QStringLiteral("edit"));
}

// Where "Reconnect" pairs with a device whose link was lost: where it is heard now under its
// certificate (whatever id it tells now), else where it was remembered unless that record is of
// another certificate, else where the lost link reached it.
TEST_F(HubTest, ALostDeviceIsReconnectedWhereItIsHeardElseRememberedElseLastReached) {
    startBoth();
    const QString fingerprint = m_b->server().fingerprint();
    ASSERT_TRUE(runUntil([&] {
        const QList<NearbyPeer> heard = m_a->hub->discovery().peers();
        return std::any_of(heard.begin(), heard.end(), [&](const NearbyPeer& peer) { return peer.fingerprint == fingerprint; });
    }));
    const NearbyTarget heard = m_a->pairing->targetFor(
        LostDevice{QStringLiteral("B"), QStringLiteral("old-id"), fingerprint.toUpper(), QStringLiteral("10.9.9.9"), 1});
    EXPECT_EQ(heard.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(heard.port, m_b->server().boundPort());
    EXPECT_EQ(heard.id, m_b->id());
    EXPECT_EQ(heard.fingerprint, fingerprint);

    const QString lostFingerprint(64, QLatin1Char('d'));
    for (const bool sameCertificate : {true, false}) {
        SCOPED_TRACE(sameCertificate ? "remembered with its certificate" : "remembered with another certificate");
        KnownDevice remembered;
        remembered.id = sameCertificate ? QStringLiteral("desk") : QStringLiteral("den");
        remembered.name = QStringLiteral("Desk");
        remembered.fp = sameCertificate ? lostFingerprint : QString(64, QLatin1Char('e'));
        remembered.address = QStringLiteral("10.1.1.1");
        remembered.port = 4000;
        await(m_a->known->remember(remembered));
        const NearbyTarget target = m_a->pairing->targetFor(
            LostDevice{QStringLiteral("Desk"), remembered.id, lostFingerprint, QStringLiteral("10.9.9.9"), 45678});
        EXPECT_EQ(target.address, sameCertificate ? QStringLiteral("10.1.1.1") : QStringLiteral("10.9.9.9"));
        EXPECT_EQ(target.port, sameCertificate ? 4000 : 45678);
        EXPECT_EQ(target.name, QStringLiteral("Desk"));
        EXPECT_EQ(target.id, remembered.id);
        EXPECT_EQ(target.fingerprint, lostFingerprint);
    }
}

TEST_F(HubTest, DroppingTheHubWhileItConnectsIsSafe) {
    startBoth();
    m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_await QCoro::sleepFor(200ms);
        co_return PeerGrant{};
    };
    const auto result = m_a->pairing->connect(m_b->codeLink());
    drainEvents();
    m_a.reset();
    EXPECT_ANY_THROW(await(result.future()));
    drainEvents();
}

TEST_F(HubTest, DroppingTheHubCutsTheCallsItsClientsHaveInFlight) {
    const int before = networkThreads();
    startBoth();
    const SecurePeerClient* const client = connectAtoB().get();
    ASSERT_TRUE(client);
    // A poll of B is on its way; B answers it only once the loop runs again, which it does not.
    ASSERT_TRUE(runUntil([&] {
        const HubClient* entry = HubTestAccess::state(*m_a->hub)->find(client);
        return entry && entry->polling;
    }));
    m_a.reset();
    m_b.reset();
    // Left running, a manager's thread would go on with the poll past the end of the program.
    QElapsedTimer waited;
    waited.start();
    while (networkThreads() > before && waited.elapsed() < 5'000)
        QThread::msleep(1);
    EXPECT_LE(networkThreads(), before);
}

TEST_F(HubTest, DroppingTheHubCutsAPairingStillWaitingForItsAnswer) {
    const int before = networkThreads();
    startBoth();
    // B's owner never answers, so A's pairing call waits on B, held by the pairing alone.
    bool asked = false;
    m_b->hub->hooks().askNearby = [&asked](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        asked = true;
        co_await QCoro::sleepFor(10min);
        co_return PeerGrant{};
    };
    const auto result = m_a->pairing->connect(m_b->codeLink());
    ASSERT_TRUE(runUntil([&] { return asked; }));
    m_a.reset();
    EXPECT_ANY_THROW(await(result.future()));
    QElapsedTimer waited;
    waited.start();
    while (networkThreads() > before && waited.elapsed() < 5'000)
        QThread::msleep(1);
    EXPECT_LE(networkThreads(), before);
}

TEST_F(HubTest, TheCodeLinkNeedsAnAddressAnotherDeviceCanReach) {
    m_a = make(QStringLiteral("A"), freeUdpPort(), freeUdpPort());
    m_a->start();
    // A web address that is not "<IPv4 address>:<port>" is refused before anything else.
    for (const QString& bad : {QStringLiteral("192.168.1.20"), QStringLiteral("desk.local:8080"),
                               QStringLiteral("192.168.1.20:0")})
        EXPECT_THROW(await(m_a->pairing->myCodeLink(bad)), std::invalid_argument) << bad.toStdString();
    // This test's network has only the loopback interface: no address another device reaches.
    try {
        await(m_a->pairing->myCodeLink());
        ADD_FAILURE() << "a code link without a reachable address";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Connect both devices to Wi-Fi or a hotspot"));
    }
}

TEST_F(HubTest, AnUnprovenClaimIsAskedAboutWithoutItsIdAndAQuietOneIsRefused) {
    startBoth();
    const auto state = HubTestAccess::state(*m_b->hub);
    // B always allows A's id with A's certificate.
    KnownDevice trusted;
    trusted.id = m_a->id();
    trusted.name = QStringLiteral("A");
    trusted.last = m_now;
    trusted.fp = m_a->server().fingerprint();
    trusted.address = QStringLiteral("192.0.2.10");
    trusted.port = 45678;
    await(m_b->known->remember(trusted));
    await(m_b->known->allowAlways(m_a->id(), QStringLiteral("read")));
    m_b->ownerGrants(std::nullopt);

    // A request from an address where nothing shows that certificate loses the id it claims.
    auto claim = std::make_shared<PeerRequest>();
    claim->name = QStringLiteral("Impostor");
    claim->address = QStringLiteral("192.0.2.10");
    claim->deviceId = m_a->id();
    const std::shared_ptr<PeerRequest> vouched = await(hub::vouch(state, claim));
    EXPECT_FALSE(vouched->deviceId);
    EXPECT_EQ(vouched->name, QStringLiteral("Impostor"));
    EXPECT_FALSE(await(hub::approveNearby(state, claim)));
    EXPECT_EQ(m_b->asked, QStringList{QStringLiteral("Impostor")});
    EXPECT_TRUE(traces().contains(QStringLiteral("[host] Impostor (192.0.2.10) out loud: certificate not proven")));

    // A quiet request from a device that is not trusted gets neither a grant nor a question.
    auto quiet = std::make_shared<PeerRequest>();
    quiet->name = QStringLiteral("Stranger");
    quiet->address = QStringLiteral("192.0.2.11");
    quiet->deviceId = QStringLiteral("0123456789abcdef0123456789abcdef");
    quiet->quiet = true;
    EXPECT_FALSE(await(hub::approveNearby(state, quiet)));
    EXPECT_EQ(m_b->asked.size(), 1);
    EXPECT_TRUE(traces().contains(QStringLiteral("[host] Stranger (192.0.2.11) quietly: not known")));
}

} // namespace
