// Two programs' hubs on two hosts of one network segment, with the real ports and clocks: each
// side is one of these tests, run in its own host by tests/lan/hub_hosts.sh. They are disabled
// in ordinary runs, where there is no second host.

#include "app/core/store/settings_store.h"
#include "app/core/store/web_host.h"
#include "app/services/connect/velk_connect_code.h"
#include "app/services/connect/velk_connect_dispatcher.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/lan_hub.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// One program's services as the composition root makes them, with the product's ports, kept
// in a folder of the notes so a second run on the same host is the same device.
struct LanDevice : LanHub {
    explicit LanDevice(const QString& name, HubOptions options = {})
        : LanHub(lanNotes(), name, std::move(options), Transfers::none) {}
};

bool hasSessionFrom(DeviceHub& hub, const QString& id) {
    for (const ConnectedDevice& row : hub.devices())
        if (row.session && row.session->deviceId == id)
            return true;
    return false;
}

// B, the first time: shows its code link and lets A in, always.
TEST(HubLanRole, DISABLED_Owner) {
    ASSERT_FALSE(lanNotes().isEmpty());
    LanDevice b(QStringLiteral("B"));
    int asked = 0;
    b.hub->hooks().askNearby = [&asked](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        ++asked;
        PeerGrant grant;
        grant.always = true;
        grant.permission = PeerPermission::edit;
        co_return grant;
    };
    await(b.hub->startNearby());
    const QString link = await(b.pairing->myCodeLink());
    EXPECT_TRUE(link.contains(QStringLiteral("h=10.77.0.1:45678&"))) << link.toStdString();
    leaveNote(QStringLiteral("b-link"), link);
    ASSERT_TRUE(runUntil([&] { return readNote(QStringLiteral("a-id")).has_value(); }, 30'000));
    const QString aId = *readNote(QStringLiteral("a-id"));
    ASSERT_TRUE(runUntil([&] { return hasSessionFrom(*b.hub, aId); }, 30'000));
    EXPECT_EQ(asked, 1);
    // The owner's "always" is kept once A's beacon is heard and its certificate proven.
    ASSERT_TRUE(runUntil([&] { return b.known.byId(aId) && b.known.byId(aId)->allow; }, 30'000));
    EXPECT_EQ(b.known.byId(aId)->allow, QStringLiteral("edit"));
    EXPECT_TRUE(b.known.byId(aId)->fp.has_value());
    ASSERT_TRUE(await(b.settings.flush()));
    leaveNote(QStringLiteral("b-trusts-a"));
}

// B started again: A finds it by itself and is let in without a question.
TEST(HubLanRole, DISABLED_OwnerAgain) {
    LanDevice b(QStringLiteral("B"));
    int asked = 0;
    b.hub->hooks().askNearby = [&asked](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        ++asked;
        co_return std::nullopt;
    };
    await(b.hub->startNearby());
    const QString aId = *readNote(QStringLiteral("a-id"));
    ASSERT_TRUE(runUntil([&] { return hasSessionFrom(*b.hub, aId); }, 60'000));
    EXPECT_EQ(asked, 0);
    for (const ConnectedDevice& row : b.hub->devices()) {
        if (row.session && row.session->deviceId == aId) {
            EXPECT_EQ(row.session->permission, PeerPermission::edit);
        }
    }
    ASSERT_TRUE(runUntil([&] { return readNote(QStringLiteral("a-back")).has_value(); }, 60'000));
}

// A: connects from B's code link, watches B go and come back.
TEST(HubLanRole, DISABLED_Visitor) {
    HubOptions options;
    // The real clock and periods; only the wait before a silent device counts as lost is short.
    options.lostAfter = std::chrono::seconds(15);
    LanDevice a(QStringLiteral("A"), options);
    await(a.hub->startNearby());
    await(a.known.load());
    leaveNote(QStringLiteral("a-id"), *a.known.selfId());
    ASSERT_TRUE(runUntil([] { return readNote(QStringLiteral("b-link")).has_value(); }, 30'000));
    // The link as the owner pastes it: read, then acted on through the hub.
    const VelkConnectCode code = VelkConnectCode::parse(*readNote(QStringLiteral("b-link")), parvolanWebHost(a.settings));
    VelkConnectHooks hooks;
    hooks.connect = [&a](QString link) -> Task<QString> {
        const auto result = a.pairing->connect(link);
        const std::shared_ptr<SecurePeerClient> connected = co_await result;
        co_return connected->peerId().value_or(QString());
    };
    hooks.nameOf = [&a](QString) { return a.hub->nameOf(a.hub->clients().value(0).get()); };
    VelkConnectDispatcher dispatcher(hooks);
    const VelkConnectOutcome outcome = await(dispatcher.handle(nullptr, code, VelkConnectSource::paste));
    EXPECT_EQ(outcome.kind, VelkConnectOutcome::Kind::done) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Connected to"))) << outcome.message.toStdString();
    ASSERT_EQ(a.hub->clients().size(), 1);
    const std::shared_ptr<SecurePeerClient> client = a.hub->clients().first();
    ASSERT_EQ(a.hub->devices().size(), 1);
    // The invitation the dispatcher hands on carries no name: B is named by the storage facts it
    // tells right after pairing, or by its address where it does not answer them in time.
    const QString shown = a.hub->devices().first().name;
    EXPECT_TRUE(shown == QStringLiteral("B") || shown == QStringLiteral("Device at 10.77.0.1")) << shown.toStdString();

    // B goes away: reconnecting after two unanswered polls, then lost.
    ASSERT_TRUE(runUntil([&] { return a.hub->healthOf(client.get()) == PeerHealth::reconnecting; }, 60'000));
    leaveNote(QStringLiteral("a-saw-reconnecting"));
    ASSERT_TRUE(runUntil([&] { return !a.hub->lost().isEmpty(); }, 60'000));
    EXPECT_EQ(a.hub->lost().first().host, QStringLiteral("10.77.0.1"));
    leaveNote(QStringLiteral("a-saw-lost"));

    // B comes back: A connects to it by itself.
    ASSERT_TRUE(runUntil([&] { return a.hub->clients().size() == 1 && a.hub->devices().size() == 1; }, 90'000));
    EXPECT_EQ(a.hub->devices().first().health, PeerHealth::online);
    leaveNote(QStringLiteral("a-back"));
}

} // namespace
