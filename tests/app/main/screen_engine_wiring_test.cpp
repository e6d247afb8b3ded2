// The screen engine as the composition root wires it: a device known here only through the
// session it opened on this computer (it joined without linking back) is watched by asking it to
// dial its screen back through the screen row.

#include "app/main/screen_engine_wiring.h"
#include "app/core/host/platform_channels.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/support/paired_hubs.h"
#include "tests/support/settled_temp_dir.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Both engines speak to one scripted host, installed as the program's for the test's length.
struct InstalledHost {
    InstalledHost() { PlatformChannels::install(&messenger.libraryEnd()); }
    ~InstalledHost() { PlatformChannels::install(nullptr); }
    toolkit::Messenger messenger;
    FakeScreenHost host{messenger};
    CameraViews views{&messenger.libraryEnd()};
};

TEST(ScreenEngineWiring, ADeviceThatJoinedWithoutLinkingBackHasItsScreenWatched) {
    test::SettledTempDir dir;
    InstalledHost installed;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
    const auto engineOf = [&installed](Device& device) {
        auto parts = std::make_unique<ScreenEngineParts>(*device.hub, *device.settings, *device.known,
                                                         device.features->questions(), device.features->screenTaker(),
                                                         device.features->screenDialBack(), installed.views);
        // Taken before the servers start, so that both announce "screen".
        parts->takeSockets();
        return parts;
    };
    const std::unique_ptr<ScreenEngineParts> joined = engineOf(a);
    const std::unique_ptr<ScreenEngineParts> joinedTo = engineOf(b);
    await(a.hub->startNearby());
    await(b.hub->startNearby());
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{PeerPermission::edit};
    };
    ASSERT_TRUE(await(a.pairing->connect(b.codeLink()).future()));
    int asked = 0;
    a.features->questions()->answerWith(&asked, kScreenQuestion, [&asked](OwnerQuestion) -> Task<std::optional<QVariant>> {
        ++asked;
        co_return QVariant(QStringLiteral("once"));
    });

    const QList<ConnectedDevice> rows = b.hub->devices();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_FALSE(rows.first().client);
    const QString key = rows.first().key;
    ASSERT_TRUE(joinedTo->engine().canWatch(key));
    await(joinedTo->engine().watch(key));
    const CameraWatch* watch = joinedTo->engine().watching(key);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->state, CameraState::live) << watch->status.value_or(QString()).toStdString();
    EXPECT_EQ(asked, 1);
    // A lends its screen to B on the link it dialled back.
    ASSERT_TRUE(runUntil([&] { return joined->engine().lent().size() == 1; }));

    joinedTo->engine().stop(key);
    EXPECT_TRUE(runUntil([&] { return joined->engine().lent().isEmpty(); }));
    a.features->questions()->stopAnswering(&asked);
}

} // namespace
