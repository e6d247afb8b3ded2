// A connected device's folder page while the device goes away and comes back, with two hubs on
// loopback: the curtain says the link is reconnecting, and once the device answers again the
// page reads its folder afresh by itself, with what changed on the device meanwhile; a page
// follows the device to a new link, and the curtain's "Reconnect" pairs again and opens it.

#include "app/presentation/devices/devices_context.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/desktop/velk_device_rows.h"
#include "app/presentation/devices/velk_peer_curtain.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/presentation/live/live_context.h"
#include "app/services/live/live_things.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_live_thing.h"
#include "tests/app/presentation/remote/remote_two_hubs_fixture.h"
#include "tests/support/hub_test_support.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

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
        RemoteContext context;
        context.settings = a->settings.get();
        context.links = a->links.get();
        context.remoteDevices = m_devices.get();
        m_scope = std::make_unique<RemoteContextScope>(context);
        m_devicesScope = std::make_unique<DevicesContextScope>(DevicesContext{.links = a->links.get()});
    }
    void TearDown() override {
        m_devicesScope.reset();
        m_scope.reset();
        m_devices.reset();
        RemoteTwoHubsTest::TearDown();
    }

    std::unique_ptr<RemoteDevices> m_devices;
    std::unique_ptr<RemoteContextScope> m_scope;
    std::unique_ptr<DevicesContextScope> m_devicesScope;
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

// The hub holds a new link to a device once it connected again, and the session of the ended
// link stays closed for good: the page's model moves to the new one by itself, whatever the
// curtain over it saw on the way.
TEST_F(VelkRemoteReconnectTest, APageMovesToTheNewLinkWhenTheDeviceIsConnectedAgain) {
    const QString trip = b->folder + "/files/Trip";
    ASSERT_TRUE(QDir().mkpath(trip));
    writePlan(trip + "/plan.txt");
    const QString fingerprint = b->server().fingerprint();

    VelkRemoteFolder folder;
    folder.setFingerprint(fingerprint);
    folder.setPath("/Trip");
    ASSERT_TRUE(test::runUntil([&] { return shownPaths(folder.items()) == QStringList{"/Trip/plan.txt"}; }));

    writePlan(trip + "/later.txt");
    const auto again = a->pairing->connect(b->codeLink());
    const std::shared_ptr<SecurePeerClient> renewed = test::await(again.future());
    ASSERT_TRUE(renewed);
    ASSERT_NE(renewed, m_client);
    ASSERT_TRUE(test::runUntil([&] { return m_client->closed(); })) << "the old link said goodbye";
    ASSERT_TRUE(test::runUntil([&] {
        return folder.connected() && !folder.loading() &&
               shownPaths(folder.items()) == QStringList({"/Trip/later.txt", "/Trip/plan.txt"});
    }, 10'000)) << folder.connected() << " " << shownPaths(folder.items()).join(", ").toStdString();
    ASSERT_TRUE(folder.files());
    EXPECT_EQ(folder.files()->client(), renewed);
}

// "Reconnect" on the curtain of a device whose link ended pairs with the device where it is
// heard now, and once that holds the device's files open on the new link and its lost alert
// goes; the page under the curtain comes back too.
TEST_F(VelkRemoteReconnectTest, ReconnectPairsWithTheLostDeviceAndOpensItsFiles) {
    const QString trip = b->folder + "/files/Trip";
    ASSERT_TRUE(QDir().mkpath(trip));
    writePlan(trip + "/plan.txt");
    const QString fingerprint = b->server().fingerprint();
    std::shared_ptr<SecurePeerClient> opened;
    a->links->setDeviceOpener([&opened](std::shared_ptr<SecurePeerClient> client) { opened = std::move(client); });

    VelkPeerCurtainState curtain;
    curtain.setFingerprint(fingerprint);
    VelkRemoteFolder folder;
    QObject::connect(&curtain, &VelkPeerCurtainState::restored, &folder, &VelkRemoteFolder::refresh);
    folder.setFingerprint(fingerprint);
    folder.setPath("/Trip");
    ASSERT_TRUE(test::runUntil([&] { return shownPaths(folder.items()) == QStringList{"/Trip/plan.txt"}; }));

    // A no longer remembers B, so nothing connects to it again by itself, and B ends A's link.
    for (const KnownDevice& known : QList<KnownDevice>(a->known->devices()))
        test::await(a->known->forget(known.id));
    const QList<ConnectedDevice> onB = b->hub->devices();
    ASSERT_EQ(onB.size(), 1);
    b->hub->disconnect(onB.first());
    ASSERT_TRUE(test::runUntil([&] { return curtain.trouble() == "lost"; }, 15'000)) << curtain.trouble().toStdString();

    // The page is left for a moment, so the device's card shows beside the curtain.
    VelkPeerHealthModel health;
    health.setLinks(a->links.get());
    curtain.setOnScreen(false);
    ASSERT_EQ(health.rowCount(), 1);
    const auto cardBusy = [&] { return health.data(health.index(0), VelkPeerHealthModel::BusyRole).toBool(); };
    EXPECT_FALSE(cardBusy());

    VelkDeviceRows rows(a->links.get(), nullptr);
    QSignalSpy wanted(&rows, &VelkDeviceRows::reconnectWanted);
    curtain.reconnect();
    ASSERT_EQ(wanted.count(), 1);
    // The pairing runs: both buttons spin, and a second press asks for no second pairing.
    EXPECT_TRUE(curtain.reconnectBusy());
    EXPECT_TRUE(cardBusy());
    curtain.reconnect();
    health.reconnect(health.data(health.index(0), VelkPeerHealthModel::EntryRole).toInt());
    EXPECT_EQ(wanted.count(), 1);
    curtain.setOnScreen(true);
    const QVariantMap target = wanted.at(0).at(0).toMap();
    EXPECT_EQ(target.value("fingerprint").toString().toLower(), fingerprint.toLower());
    EXPECT_EQ(target.value("port").toInt(), b->server().boundPort());

    // What the pairing sheet does with the target, and then the window.
    NearbyTarget nearby;
    nearby.name = target.value("name").toString();
    nearby.address = target.value("address").toString();
    nearby.fingerprint = target.value("fingerprint").toString();
    nearby.port = target.value("port").toInt();
    nearby.id = target.value("id").toString();
    const DevicePairing pairing = a->links->pair(nearby);
    const PairingOutcome outcome = test::await(pairing.result.future());
    ASSERT_FALSE(outcome.failure);
    rows.reconnected(target);
    rows.reconnectEnded(target);
    EXPECT_FALSE(curtain.reconnectBusy());

    ASSERT_TRUE(opened) << "the device's files open";
    EXPECT_EQ(opened->fingerprint().toLower(), fingerprint.toLower());
    EXPECT_NE(opened, m_client);
    EXPECT_TRUE(a->links->lost().isEmpty());
    ASSERT_TRUE(test::runUntil([&] {
        return curtain.trouble() == "none" && folder.connected() && !folder.loading() &&
               shownPaths(folder.items()) == QStringList{"/Trip/plan.txt"};
    }, 10'000)) << curtain.trouble().toStdString() << " " << folder.connected();
    a->links->setDeviceOpener(nullptr);
}

// At a linked device's root the page draws the device and, beside its title, the tray of what
// the live features offer it: a click on a tile reaches the feature.
TEST_F(VelkRemoteReconnectTest, TheRootDrawsTheDeviceWithTheTrayOfItsLiveThings) {
    LiveThings things;
    const auto thing = std::make_shared<test::TestLiveThing>(DeviceAbility::Screen, "Screen");
    things.add(thing);
    const LiveContextScope live(LiveContext{.things = &things, .levelOf = {}});

    QQuickWindow window;
    window.resize(1200, 800);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Parvolan.Remote
        VelkRemoteFilesPage { width: 1200; height: 800 }
    )", QUrl());
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto* page = qobject_cast<QQuickItem*>(made.get());
    page->setParentItem(window.contentItem());
    page->setProperty("fingerprint", b->server().fingerprint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QQuickItem* tile = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        tile = test::findItem(page, "abilityTile:screen");
        return tile && tile->isVisible() && tile->width() > 0;
    }, 10'000));
    QQuickItem* face = test::findItem(page, "remoteDeviceFace");
    ASSERT_TRUE(face && face->isVisible());
    // The other hub runs on this computer's system: a computer, drawn as a laptop 150 high.
    EXPECT_EQ(face->height(), 150);
    EXPECT_NEAR(face->width(), 150 * 1.6170212765957444, 0.01);
    // The tray sits under the title and has grown to hold its tiles.
    QQuickItem* title = test::findItem(page, "remoteTitle");
    QQuickItem* tray = test::findItem(page, "remoteDeviceTray");
    ASSERT_TRUE(title && tray);
    ASSERT_TRUE(test::runUntil([&] {
        return tile->mapToScene(QPointF(0, 0)).y() >= title->mapToScene(QPointF(0, title->height())).y() &&
               tray->height() >= tile->height();
    }));
    const QPointF at = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    ASSERT_TRUE(test::runUntil([&] { return thing->on(); })) << at.x() << "," << at.y() << " " << tile->width() << "x" << tile->height() << " title at " << title->mapToScene(QPointF(0, 0)).y();
}

} // namespace
