// The sound engine as the composition root wires it: the sound sockets a device that joined
// this one opens become links of the engine under the key the device list shows, and only once
// the engine takes them; a device that asks is put to the owner at the owner desk.

#include "app/main/sound_engine_wiring.h"
#include "app/services/cable/cable_peers.h"
#include "toolkit/method_channel.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_sharing/audio_link.h"
#include "app/services/web_sound/web_sound_feature.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"
#include "tests/support/paired_hubs.h"
#include "tests/support/settled_temp_dir.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class SoundEngineWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(devices.connect(PeerPermission::edit));
        auto io = std::make_unique<FakeAudioIO>();
        io->hardware.mic = QStringLiteral("granted");
        parts = startSoundEngine(*devices.b->hub, *devices.b->settings, *devices.b->known,
                                 devices.b->features->questions(), devices.b->features->soundTaker(),
                                 devices.b->features->soundDialBack(), std::move(io));
    }
    void TearDown() override {
        mine.reset();
        parts.reset();
    }

    test::SettledTempDir dir;
    PairedHubs devices{dir.path()};
    std::unique_ptr<SoundEngineParts> parts;
    std::unique_ptr<AudioLink> mine;
};

TEST_F(SoundEngineWiringTest, ASoundSocketBecomesALinkOnlyOnceTheEngineTakesThem) {
    const std::shared_ptr<SecurePeerClient> client = devices.a->hub->clients().value(0);
    ASSERT_TRUE(client);
    EXPECT_THROW(await(client->openAudio()), std::exception);

    parts->takeSockets();
    mine = std::make_unique<AudioLink>(await(client->openAudio()), true);
    mine->start({QStringLiteral("speaker"), QStringLiteral("hush")}, QStringLiteral("a-id"), QStringLiteral("A"));
    const QList<ConnectedDevice> rows = devices.b->hub->devices();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_TRUE(runUntil([&] { return parts->engine().links().live(rows.first().key) != nullptr; }));
    const SoundLinks::LinkPtr link = parts->engine().links().live(rows.first().key);
    EXPECT_EQ(link->name(), QStringLiteral("A"));
    EXPECT_FALSE(link->key()->contains(client->token()));
    // This computer said hello with its words.
    ASSERT_TRUE(runUntil([&] { return mine->has().contains(QStringLiteral("hush")); }));

    // Nobody shows the sound question: the device is not let in, and is never told to tap Allow
    // on a question nobody sees.
    // The hints heard, as "<step> <stream>", in the order the link carries them.
    QStringList steps;
    mine->setOnMessage([&steps](const QJsonObject& message) {
        if (message.value(QLatin1String("type")).toString() == QLatin1String("step"))
            steps.append(message.value(QLatin1String("step")).toString() + QLatin1Char(' ') +
                         QString::number(message.value(QLatin1String("stream")).toInt()));
    });
    EXPECT_FALSE(await(parts->engine().allowed(link, QStringLiteral("mic"), 7)));
    devices.b->features->questions()->answerWith(this, kSoundQuestion, [](OwnerQuestion question) -> Task<std::optional<QVariant>> {
        EXPECT_EQ(question.what.value(QStringLiteral("text")).toString(), QStringLiteral("A wants to use this computer's microphone"));
        co_return QVariant(QStringLiteral("always"));
    });
    EXPECT_TRUE(await(parts->engine().allowed(link, QStringLiteral("mic"), 8)));
    ASSERT_TRUE(runUntil([&] { return !steps.isEmpty(); }));
    EXPECT_EQ(steps.first(), QStringLiteral("ask 8")) << "only the question someone shows is hinted";
    EXPECT_EQ(parts->engine().alwaysFor(rows.first().key), (QSet<QString>{"mic"}));
    devices.b->features->questions()->stopAnswering(this);
}

// B has no client of A, only A's session: it asks A, through the sound row, to dial back, and
// the socket A opens becomes the link B waited for, under the key B's device list shows. Both
// engines take sound sockets before their servers start, as they announce "audio" then.
TEST(SoundEngineWiring, ADeviceThatJoinedIsReachedByAskingItToDialBack) {
    test::SettledTempDir dir;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
    const auto engineOf = [](Device& device) {
        auto parts = startSoundEngine(*device.hub, *device.settings, *device.known, device.features->questions(),
                                      device.features->soundTaker(), device.features->soundDialBack(),
                                      std::make_unique<FakeAudioIO>());
        parts->takeSockets();
        return parts;
    };
    const std::unique_ptr<SoundEngineParts> joined = engineOf(a);
    const std::unique_ptr<SoundEngineParts> joinedTo = engineOf(b);
    await(a.hub->startNearby());
    await(b.hub->startNearby());
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{PeerPermission::edit};
    };
    ASSERT_TRUE(await(a.pairing->connect(b.codeLink()).future()));

    const QList<ConnectedDevice> rows = b.hub->devices();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_FALSE(rows.first().client);
    const SoundLinks::LinkPtr link = await(joinedTo->engine().links().linkTo(rows.first().key));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->key(), rows.first().key);
    EXPECT_EQ(joinedTo->engine().links().live(rows.first().key), link);
    // A holds the other end as its own link of B.
    EXPECT_TRUE(runUntil([&] { return joined->engine().links().all().size() == 1; }));
}

// The engine says hello under the name this device goes by, once the hub has read it.
TEST_F(SoundEngineWiringTest, TheEngineHearsTheCableItRidesAndKnowsItsDevicesByTheirIds) {
    const auto cable = std::make_shared<CablePeers>();
    parts->rideCable(cable);
    const QString phone = QStringLiteral("phone-id");
    EXPECT_FALSE(parts->engine().onCable(phone));
    int revision = parts->engine().revision();
    cable->handle({{QStringLiteral("type"), QStringLiteral("up")},
                   {QStringLiteral("fp"), QStringLiteral("AB12")},
                   {QStringLiteral("id"), phone},
                   {QStringLiteral("port"), 40123}});
    EXPECT_TRUE(parts->engine().onCable(phone));
    EXPECT_FALSE(parts->engine().onCable(QStringLiteral("AB12"))) << "a device goes by its id, not its certificate";
    EXPECT_GT(parts->engine().revision(), revision) << "the engine heard the change";
    revision = parts->engine().revision();
    cable->handle({{QStringLiteral("type"), QStringLiteral("down")}, {QStringLiteral("fp"), QStringLiteral("AB12")}});
    EXPECT_FALSE(parts->engine().onCable(phone));
    EXPECT_GT(parts->engine().revision(), revision);
}

TEST_F(SoundEngineWiringTest, AHostSetToTheNetworkRoadKeepsTheCableOutOnceItCanSaySo) {
    const auto cable = std::make_shared<CablePeers>();
    parts->rideCable(cable);
    cable->handle({{QStringLiteral("type"), QStringLiteral("up")},
                   {QStringLiteral("fp"), QStringLiteral("AB12")},
                   {QStringLiteral("id"), QStringLiteral("phone-id")},
                   {QStringLiteral("port"), 40123}});
    ASSERT_TRUE(parts->engine().onCable(QStringLiteral("phone-id")));

    // The host does not know the question at first, and is asked again.
    toolkit::Messenger messenger;
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan/audio"));
    int asked = 0;
    host.setMethodCallHandler([&asked](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method != QLatin1String("devRoad"))
            return result.notImplemented();
        if (++asked == 1)
            return result.notImplemented();
        result.success(QStringLiteral("wifi"));
    });
    const int revision = parts->engine().revision();
    parts->probeRoad(toolkit::MethodChannel(messenger.libraryEnd(), QStringLiteral("parvolan/audio")));
    ASSERT_TRUE(runUntil([&] { return !parts->engine().onCable(QStringLiteral("phone-id")); }, 4000));
    EXPECT_EQ(asked, 2);
    EXPECT_GT(parts->engine().revision(), revision) << "the streams moved off the cable at once";
    parts.reset();
}

TEST_F(SoundEngineWiringTest, TheEngineSpeaksUnderThisDevicesName) {
    const QString name = await(devices.b->hub->deviceName());
    ASSERT_NE(name, SoundEngineParts::kDefaultName);
    drainEvents();
    parts->takeSockets();
    const std::shared_ptr<SecurePeerClient> client = devices.a->hub->clients().value(0);
    ASSERT_TRUE(client);
    mine = std::make_unique<AudioLink>(await(client->openAudio()), true);
    mine->start({QStringLiteral("speaker")}, QStringLiteral("a-id"), QStringLiteral("A"));
    ASSERT_TRUE(runUntil([&] { return mine->name().has_value(); }));
    EXPECT_EQ(mine->name(), name);
}

} // namespace

namespace {

// A browser page the owner let in: its sound socket becomes the engine's link under the browser,
// listed as a browser by its name; nothing takes such sockets before the engine takes sockets.
TEST_F(SoundEngineWiringTest, ABrowserPagesSocketBecomesALinkUnderTheBrowser) {
    EXPECT_FALSE(parts->browserSockets()->handler());
    parts->takeSockets();
    auto [page, ours] = PairedChannel::pair();
    AllowedBrowser browser;
    browser.id = QStringLiteral("0123456789abcdef");
    browser.name = QStringLiteral("Firefox");
    parts->browserSockets()->handler()(browser, ours);
    AudioLink pageEnd(page, true);
    pageEnd.start({QStringLiteral("speaker")}, QString(), QString());
    ASSERT_TRUE(runUntil([&] { return parts->engine().links().live(QStringLiteral("web:0123456789abcdef")) != nullptr; }));
    const QList<AudioPeer> listed = parts->engine().devices();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].name, QStringLiteral("Firefox"));
    EXPECT_EQ(listed[0].kind, QStringLiteral("browser"));
}

} // namespace
