// A connected device's folder page while the device goes away and comes back, with two hubs on
// loopback: the curtain says the link is reconnecting, and once the device answers again the
// page reads its folder afresh by itself, with what changed on the device meanwhile.

#include "app/presentation/context/app_context.h"
#include "app/presentation/devices/velk_peer_curtain.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/services/remote_files/remote_devices.h"
#include "tests/app/presentation/remote/remote_two_hubs_fixture.h"
#include "tests/support/hub_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

QStringList shownPaths(const QVariantList& items) {
    QStringList out;
    for (const QVariant& item : items)
        out.append(item.toMap().value(QStringLiteral("path")).toString());
    return out;
}

void writePlan(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plan");
}

class VelkRemoteReconnectTest : public test::RemoteTwoHubsTest {
protected:
    void SetUp() override {
        RemoteTwoHubsTest::SetUp();
        if (HasFatalFailure())
            return;
        m_devices = std::make_unique<RemoteDevices>(devicesOfA());
        AppContext context;
        context.settings = a->settings.get();
        context.links = a->links.get();
        context.remoteDevices = m_devices.get();
        m_scope = std::make_unique<AppContextScope>(context);
    }
    void TearDown() override {
        m_scope.reset();
        m_devices.reset();
        RemoteTwoHubsTest::TearDown();
    }

    std::unique_ptr<RemoteDevices> m_devices;
    std::unique_ptr<AppContextScope> m_scope;
};

TEST_F(VelkRemoteReconnectTest, TheCurtainCoversTheGoneDeviceAndThePageComesBackWithIt) {
    const QString trip = b->folder + "/files/Trip";
    ASSERT_TRUE(QDir().mkpath(trip));
    writePlan(trip + "/plan.txt");
    const QString fingerprint = b->server().fingerprint();
    const quint16 port = quint16(b->server().boundPort());

    // The page as the window builds it: the curtain over the folder, which reloads when the
    // curtain says the link is back.
    VelkPeerCurtainState curtain;
    curtain.setFingerprint(fingerprint);
    VelkRemoteFolder folder;
    int restored = 0;
    QObject::connect(&curtain, &VelkPeerCurtainState::restored, &folder, [&] {
        ++restored;
        folder.refresh();
    });
    folder.setFingerprint(fingerprint);
    folder.setPath("/Trip");
    ASSERT_TRUE(test::runUntil([&] { return shownPaths(folder.items()) == QStringList{"/Trip/plan.txt"}; }));
    EXPECT_EQ(curtain.trouble(), "none");

    // B stops answering mid-browse: the curtain covers the page as reconnecting.
    b.reset();
    ASSERT_TRUE(test::runUntil([&] { return curtain.trouble() == "reconnecting"; }, 15'000));
    EXPECT_EQ(curtain.name(), "B");
    EXPECT_EQ(restored, 0);

    // Meanwhile a file is added on B; B starts again where it was and A finds it by itself.
    writePlan(trip + "/later.txt");
    b = makeB(port);
    test::await(b->hub->startNearby());
    ASSERT_TRUE(test::runUntil([&] { return restored > 0; }, 20'000)) << curtain.trouble().toStdString();
    ASSERT_TRUE(test::runUntil([&] {
        return folder.connected() && !folder.loading() &&
               shownPaths(folder.items()) == QStringList({"/Trip/later.txt", "/Trip/plan.txt"});
    }, 10'000)) << shownPaths(folder.items()).join(", ").toStdString() << " / " << folder.error().toStdString();
    EXPECT_EQ(folder.error(), "");
    EXPECT_NE(curtain.trouble(), "reconnecting");
}

} // namespace
