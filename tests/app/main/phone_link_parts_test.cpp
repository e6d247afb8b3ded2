// The notice sockets as the composition root wires them: a device that joined this one opens
// "/notify" and becomes a link of the notice hub, which lets it see this computer's own
// notifications only while its session here holds edit rights.

#include "app/core/async/detached.h"
#include "app/core/notify/notification_taps.h"
#include "app/main/phone_link_parts.h"
#include "app/services/file_server/notice_socket/web_notice_socket_feature.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/support/paired_hubs.h"
#include "tests/support/settled_temp_dir.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

QVariantMap ownNotice(const QString& key) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("package"), QStringLiteral("org.example.mail")},
            {QStringLiteral("title"), QStringLiteral("Mail")},
            {QStringLiteral("time"), 1'700'000'000'000.0}};
}

class PhoneLinkPartsTest : public ::testing::Test {
protected:
    // B's phone link over a fake of its own notifications; A's notice socket on B, and what A hears.
    void open(PeerPermission permission) {
        ASSERT_TRUE(devices.connect(permission));
        auto io = std::make_unique<FakeLinkIO>();
        own = io.get();
        parts = std::make_unique<PhoneLinkParts>(*devices.b->hub, *devices.b->settings, taps,
                                                 devices.b->features->noticesTaker(), std::move(io));
        ASSERT_TRUE(runUntil([&] { return parts->notices().allowed(); }));
        const std::shared_ptr<SecurePeerClient> client = devices.a->hub->clients().value(0);
        ASSERT_TRUE(client);
        token = client->token();
        socket = await(client->openNotify());
        QObject::connect(socket.get(), &MessageChannel::textReceived, [this](const QString& text) {
            heard.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        ASSERT_TRUE(runUntil([&] { return !heard.isEmpty(); }));
    }
    int postedHeard() const {
        int count = 0;
        for (const QJsonObject& message : heard)
            count += message.value(QStringLiteral("t")) == QLatin1String("posted");
        return count;
    }
    void TearDown() override {
        if (socket)
            socket->close();
        parts.reset();
    }

    test::SettledTempDir dir;
    PairedHubs devices{dir.path()};
    // Held by the parts.
    FakeLinkIO* own = nullptr;
    NotificationTaps taps;
    std::unique_ptr<PhoneLinkParts> parts;
    QString token;
    std::shared_ptr<MessageChannel> socket;
    QList<QJsonObject> heard;
};

TEST_F(PhoneLinkPartsTest, ADeviceWithEditRightsSeesThisComputersNoticesUntilItLosesThem) {
    open(PeerPermission::edit);
    ASSERT_EQ(parts->notices().links().size(), 1);
    const NoticeLinkInfo link = parts->notices().links().first();
    EXPECT_EQ(link.name, QStringLiteral("A"));
    EXPECT_EQ(link.kind, QStringLiteral("computer"));
    // One device, one key: the link is under the key the device list shows it by, and that
    // id, which reaches the pages and the desktop, never carries the session's bearer token.
    const QList<ConnectedDevice> rows = devices.b->hub->devices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(link.id, rows.first().key);
    EXPECT_FALSE(link.id.contains(token));
    EXPECT_FALSE(PhoneLinkParts::sessionLinkId(token).contains(token));
    EXPECT_EQ(heard.first().value(QStringLiteral("sends")), true);

    own->post(ownNotice(QStringLiteral("m1")));
    ASSERT_TRUE(runUntil([&] { return postedHeard() == 1; }));

    // Rights taken back on a live session count from the next notice on.
    ASSERT_TRUE(devices.b->hub->server()->setPermission(token, PeerPermission::read));
    own->post(ownNotice(QStringLiteral("m2")));
    own->post(ownNotice(QStringLiteral("m3")));
    runUntil([] { return false; }, 300);
    EXPECT_EQ(postedHeard(), 1);
    // Still linked: it hears no notices of this computer's, but its own still come here.
    EXPECT_TRUE(parts->notices().linked(link.id));
}

TEST_F(PhoneLinkPartsTest, ADeviceThatMayOnlyReadSeesNoneOfThem) {
    open(PeerPermission::read);
    EXPECT_EQ(heard.first().value(QStringLiteral("sends")), false);
    own->post(ownNotice(QStringLiteral("m1")));
    runUntil([] { return false; }, 300);
    EXPECT_EQ(postedHeard(), 0);
}

// Both devices run their phone links from before their servers start, as the program does: A
// reaches B with a client of its own and dials B's notice socket; B hears A only through A's
// session, which B's owner granted.
class NoticeDialTest : public ::testing::Test {
protected:
    void SetUp() override {
        portA = freeUdpPort();
        portB = freeUdpPort();
        deviceA = std::make_unique<Device>(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), portA, portB, nullptr);
        deviceB = std::make_unique<Device>(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), portB, portA, nullptr);
        a = partsOf(*deviceA);
        b = partsOf(*deviceB, &bOwn);
        await(deviceA->hub->startNearby());
        await(deviceB->hub->startNearby());
        deviceB->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{PeerPermission::edit};
        };
    }
    // The device's phone link over a fake of its own notifications, handed back in `own`.
    std::unique_ptr<PhoneLinkParts> partsOf(Device& device, FakeLinkIO** own = nullptr) {
        auto io = std::make_unique<FakeLinkIO>();
        if (own)
            *own = io.get();
        auto parts = std::make_unique<PhoneLinkParts>(*device.hub, *device.settings, taps,
                                                      device.features->noticesTaker(), std::move(io));
        EXPECT_TRUE(runUntil([&] { return parts->notices().allowed(); }));
        return parts;
    }
    void TearDown() override {
        a.reset();
        b.reset();
        deviceA.reset();
        deviceB.reset();
        drainEvents();
    }

    test::SettledTempDir dir;
    NotificationTaps taps;
    std::unique_ptr<Device> deviceA;
    std::unique_ptr<Device> deviceB;
    std::unique_ptr<PhoneLinkParts> a;
    std::unique_ptr<PhoneLinkParts> b;
    // Held by `b`.
    FakeLinkIO* bOwn = nullptr;
    quint16 portA = 0;
    quint16 portB = 0;
};

TEST_F(NoticeDialTest, ADeviceThatMirrorsNoticesIsDialledAndSeesThisComputersOnlyWithFullAccessHere) {
    const auto joined = deviceA->pairing->connect(deviceB->codeLink());
    ASSERT_NE(await(joined.future()), nullptr);
    const QList<ConnectedDevice> rows = deviceA->hub->devices();
    ASSERT_EQ(rows.size(), 1);
    const QString bKey = rows.first().key;
    ASSERT_TRUE(runUntil([&] { return a->notices().linked(bKey) && b->notices().links().size() == 1; }, 15'000));
    EXPECT_EQ(a->notices().links().first().name, QStringLiteral("B"));
    EXPECT_EQ(a->notices().links().first().kind, QStringLiteral("computer"));
    // B granted A edit rights, so B sends A its own notices; A holds no session of B's, so the
    // link A dialled carries none of A's to B.
    ASSERT_TRUE(runUntil([&] { return !a->notices().helloOf(bKey).isEmpty(); }));
    EXPECT_EQ(a->notices().helloOf(bKey).value(QStringLiteral("sends")), true);
    const QString aKey = b->notices().links().first().id;
    ASSERT_TRUE(runUntil([&] { return !b->notices().helloOf(aKey).isEmpty(); }));
    EXPECT_EQ(b->notices().helloOf(aKey).value(QStringLiteral("sends")), false);
    // The phone pages reach a linked device through its client.
    EXPECT_EQ(a->phoneClientOf(bKey), deviceA->hub->clients().value(0));
    EXPECT_EQ(a->phoneClientOf(QStringLiteral("fp:unknown")), nullptr);
}

// A browser's notice socket, as the web file server hands it over, is a link of its own whose
// rights the server's test decides each time.
TEST_F(PhoneLinkPartsTest, ABrowsersNoticeSocketIsALinkUnderItsGrantWithTheServersRights) {
    open(PeerPermission::edit);
    const std::shared_ptr<const BrowserNoticeTaker> browsers = parts->browserNotices();
    ASSERT_TRUE(browsers->handler());
    auto channel = std::make_shared<FakeNoticeChannel>();
    bool edit = true;
    browsers->handler()({.id = QStringLiteral("0123456789abcdef"), .browser = QStringLiteral("Firefox"),
                         .system = QStringLiteral("Linux"), .channel = channel, .fullAccess = [&edit] { return edit; }});
    const QString id = QStringLiteral("browser:0123456789abcdef");
    ASSERT_TRUE(parts->notices().linked(id));
    const QList<NoticeLinkInfo> links = parts->notices().links();
    const auto browser = std::find_if(links.cbegin(), links.cend(), [&](const NoticeLinkInfo& link) { return link.id == id; });
    ASSERT_NE(browser, links.cend());
    EXPECT_EQ(browser->name, QStringLiteral("Firefox on Linux"));
    EXPECT_EQ(browser->kind, QStringLiteral("browser"));
    ASSERT_FALSE(channel->of(QStringLiteral("hello")).isEmpty());
    EXPECT_EQ(channel->of(QStringLiteral("hello")).first().value(QStringLiteral("sends")), true);

    own->post(ownNotice(QStringLiteral("m1")));
    ASSERT_TRUE(runUntil([&] { return channel->of(QStringLiteral("posted")).size() == 1; }));
    // The server took the browser's edit rights back: the next notice stays here.
    edit = false;
    own->post(ownNotice(QStringLiteral("m2")));
    runUntil([] { return false; }, 200);
    EXPECT_EQ(channel->of(QStringLiteral("posted")).size(), 1);
    channel->close();
}

Task<void> openBack(std::shared_ptr<SecurePeerClient> client, std::shared_ptr<std::shared_ptr<MessageChannel>> socket) {
    *socket = co_await client->openNotify();
}

// B's phone link cannot dial A (B holds only A's session), so it asks A, through A's next poll,
// to open its notice socket back; A here is a device that takes notice sockets and answers the
// request as the phone link does, without ever dialling by itself.
TEST(NoticeDialBack, ADeviceKnownOnlyByItsSessionIsAskedToDialBack) {
    test::SettledTempDir dir;
    NotificationTaps taps;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    auto deviceA = std::make_unique<Device>(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
    auto deviceB = std::make_unique<Device>(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
    // Before A's servers are made, so that A announces "notify".
    deviceA->features->noticesTaker()->install([](QString, PeerSession, std::shared_ptr<MessageChannel> channel) {
        channel->close();
    });
    int asked = 0;
    const auto socket = std::make_shared<std::shared_ptr<MessageChannel>>();
    deviceA->hub->takeEvents(QStringLiteral("notify"), [&asked, socket](const PolledEvent& polled) {
        if (++asked == 1 && polled.client)
            startDetached(openBack(polled.client, socket), QStringLiteral("test"));
    });
    auto b = std::make_unique<PhoneLinkParts>(*deviceB->hub, *deviceB->settings, taps, deviceB->features->noticesTaker(),
                                              std::make_unique<FakeLinkIO>(), deviceB->features->noticeDialBacks());
    await(deviceA->hub->startNearby());
    await(deviceB->hub->startNearby());
    deviceB->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{PeerPermission::edit};
    };
    const auto joined = deviceA->pairing->connect(deviceB->codeLink());
    ASSERT_NE(await(joined.future()), nullptr);

    ASSERT_TRUE(runUntil([&] { return b->notices().links().size() == 1; }, 15'000));
    const QList<ConnectedDevice> rows = deviceB->hub->devices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows.first().client) << "B must hold A only by its session for this to show the dial-back";
    EXPECT_EQ(b->notices().links().first().id, rows.first().key);
    EXPECT_EQ(b->notices().links().first().name, QStringLiteral("A"));
    // Linked, B asks no more.
    const int askedOnce = asked;
    runUntil([] { return false; }, 500);
    EXPECT_EQ(asked, askedOnce);
    if (*socket)
        (*socket)->close();
    b.reset();
    deviceA.reset();
    deviceB.reset();
    drainEvents();
}

// A computer started again over the same folders while the device that mirrors its notices
// here stayed up: it finds the device by itself, dials its notice socket again, and the
// device's notices come back with the list it sends each new link.
TEST_F(NoticeDialTest, AfterARestartTheLinkIsDialledAgainAndTheNoticesComeBack) {
    const auto joined = deviceA->pairing->connect(deviceB->codeLink());
    ASSERT_NE(await(joined.future()), nullptr);
    const QString bKey = deviceA->hub->devices().value(0).key;
    ASSERT_TRUE(runUntil([&] { return a->notices().linked(bKey); }, 15'000));
    // B's own notification, which B lets A see (A holds edit rights on B).
    bOwn->post(ownNotice(QStringLiteral("m1")));
    ASSERT_TRUE(runUntil([&] { return a->notices().of(bKey).size() == 1; }, 10'000));
    ASSERT_TRUE(await(deviceA->settings->flush()));

    a.reset();
    const QString folder = deviceA->folder;
    deviceA.reset();
    drainEvents();
    deviceA = std::make_unique<Device>(folder, QStringLiteral("A"), portA, portB, nullptr);
    a = partsOf(*deviceA);
    await(deviceA->hub->startNearby());
    ASSERT_TRUE(runUntil([&] { return a->notices().linked(bKey); }, 40'000)) << "A never dialled B again";
    ASSERT_TRUE(runUntil([&] { return a->notices().of(bKey).size() == 1; }, 10'000));
    EXPECT_EQ(a->notices().of(bKey).first().key, QStringLiteral("m1"));
}

TEST(PhoneLinkKinds, DesktopSystemsAreComputersAndEverythingElseAPhone) {
    EXPECT_EQ(PhoneLinkParts::kindOf(QStringLiteral("linux")), QStringLiteral("computer"));
    EXPECT_EQ(PhoneLinkParts::kindOf(QStringLiteral("macos")), QStringLiteral("computer"));
    EXPECT_EQ(PhoneLinkParts::kindOf(QStringLiteral("ios")), QStringLiteral("phone"));
    EXPECT_EQ(PhoneLinkParts::kindOf(std::nullopt), QStringLiteral("phone"));
}

} // namespace
