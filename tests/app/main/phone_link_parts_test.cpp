// The notice sockets as the composition root wires them: a device that joined this one opens
// "/notify" and becomes a link of the notice hub, which lets it see this computer's own
// notifications only while its session here holds edit rights.

#include "app/core/notify/notification_taps.h"
#include "app/main/phone_link_parts.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/support/paired_hubs.h"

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

    QTemporaryDir dir;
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
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        deviceA = std::make_unique<Device>(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
        deviceB = std::make_unique<Device>(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
        a = partsOf(*deviceA);
        b = partsOf(*deviceB);
        await(deviceA->hub->startNearby());
        await(deviceB->hub->startNearby());
        deviceB->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{PeerPermission::edit};
        };
    }
    std::unique_ptr<PhoneLinkParts> partsOf(Device& device) {
        auto parts = std::make_unique<PhoneLinkParts>(*device.hub, *device.settings, taps,
                                                      device.features->noticesTaker(), std::make_unique<FakeLinkIO>());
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

    QTemporaryDir dir;
    NotificationTaps taps;
    std::unique_ptr<Device> deviceA;
    std::unique_ptr<Device> deviceB;
    std::unique_ptr<PhoneLinkParts> a;
    std::unique_ptr<PhoneLinkParts> b;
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

TEST(PhoneLinkKinds, DesktopSystemsAreComputersAndEverythingElseAPhone) {
    EXPECT_EQ(PhoneLinkParts::kindOf(QStringLiteral("linux")), QStringLiteral("computer"));
    EXPECT_EQ(PhoneLinkParts::kindOf(QStringLiteral("macos")), QStringLiteral("computer"));
    EXPECT_EQ(PhoneLinkParts::kindOf(QStringLiteral("ios")), QStringLiteral("phone"));
    EXPECT_EQ(PhoneLinkParts::kindOf(std::nullopt), QStringLiteral("phone"));
}

} // namespace
