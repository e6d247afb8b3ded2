// The connection list, the access sheet's state and the connection settings over two real
// hubs in one process on loopback: what the owner changes reaches the other device.

#include "app/core/store/settings_store.h"
#include "app/presentation/devices/devices_context.h"
#include "app/presentation/devices/velk_connection_list.h"
#include "app/presentation/devices/velk_connection_settings.h"
#include "app/presentation/devices/velk_device_access.h"
#include "app/presentation/devices/velk_peer_health.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_alerts/device_alerts.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Each test calls connect() first: until then both devices and the client are null pointers. The
// roles are fixed from there on: A holds the client that sends actions, and B is the device whose
// owner changes what A may do.
class VelkDeviceAccessTest : public ::testing::Test {
protected:
    // Both devices go before the fixture's members do, and the events their destruction leaves
    // behind are handled here, while the temporary folder still exists.
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    // A connects to B from B's code; B's owner lets A edit.
    void connect() {
        // Both ports are picked before either device is built because each constructor takes its
        // own port and the other's: A gets (pa, pb) and B gets (pb, pa).
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        const auto quickConnect = [](HubOptions& options) { options.client.connectLimit = 1'000ms; };
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, quickConnect);
        m_b = std::make_unique<Device>(m_dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, quickConnect);
        await(m_a->hub->startNearby());
        await(m_b->hub->startNearby());
        // The hook answers in place of B's owner, so it has to be set before A connects below. The
        // lambda captures nothing, so its coroutine depends on no closure object. Returning a
        // grant lets A in, with the edit permission that the tests later take away.
        m_b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            PeerGrant grant;
            grant.permission = PeerPermission::edit;
            co_return grant;
        };
        m_client = await(m_a->pairing->connect(m_b->codeLink()).future());
        ASSERT_TRUE(m_client);
        // A holding its client does not tell whether B has entered the session yet. Tests read B's
        // links straight after connect(), so this waits until B's hub counts one device.
        ASSERT_TRUE(runUntil([&] { return m_b->hub->devices().size() == 1; }));
    }
    // Runs the task to its end and turns a thrown std::exception into its text. An empty string
    // means the action went through, so comparing with a sentence checks both that it was refused
    // and why.
    QString failureOf(Task<void>&& task) {
        try {
            await(std::move(task));
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    // Declared first and so destroyed last: the folders of A and B lie inside it.
    QTemporaryDir m_dir;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    // A's end of the connection. Tests send actions to B through it, and it stays the same client
    // across a change of permission.
    std::shared_ptr<SecurePeerClient> m_client;
};

TEST_F(VelkDeviceAccessTest, SwitchingADeviceToViewOnlyRefusesItsNextWrite) {
    connect();
    VelkConnectionCards list;
    // The list gets a plain pointer to B's links. It is a local of the test, so it is gone before
    // TearDown() destroys B.
    list.setLinks(m_b->links.get());
    // This is a copy of the cards at this moment. After the permission changes, the test calls
    // cards() again instead of looking at this list.
    const QVariantList cards = list.cards();
    ASSERT_EQ(cards.size(), 1);
    const QVariantMap card = cards.first().toMap();
    EXPECT_EQ(card.value("name").toString(), QStringLiteral("A"));
    EXPECT_TRUE(card.value("hasSession").toBool());
    EXPECT_FALSE(card.value("canOpen").toBool()); // B holds no client of A: A connected to B.
    EXPECT_EQ(card.value("dot").toString(), QStringLiteral("success"));
    EXPECT_TRUE(card.value("subtitle").toString().endsWith(QStringLiteral("They can edit")));

    // With edit permission the folder is made; a refusal would throw out of await() and fail the
    // test. This shows that the later refusal comes from the changed permission and not from the
    // path or the action.
    await(remoteAction(m_client, QStringLiteral("mkdir"), {{"path", "/"}, {"name", "Before"}}));

    VelkDeviceAccess access;
    access.setServices(m_b->links.get(), m_b->uses.get());
    // The card's deviceKey is what joins the two views: the list hands it out, and the access
    // object finds the same device by it.
    access.setDeviceKey(card.value("deviceKey").toString());
    ASSERT_TRUE(access.present());
    EXPECT_EQ(access.permission(), QStringLiteral("edit"));
    access.setPermission(QStringLiteral("read"));
    // setPermission() returns before the change is done. Waiting for the new value and for busy()
    // to clear means the write below is tried after the work has ended.
    ASSERT_TRUE(runUntil([&] { return access.permission() == QStringLiteral("read") && !access.busy(); }));
    // "They can view" is 13 characters long, so right(13) compares the end of the subtitle and
    // leaves open what stands before it.
    EXPECT_EQ(list.cards().first().toMap().value("subtitle").toString().right(13), QStringLiteral("They can view"));

    // The same client is used without connecting again, so the new permission has to hold for the
    // session that is already open.
    EXPECT_EQ(failureOf(remoteAction(m_client, QStringLiteral("mkdir"), {{"path", "/"}, {"name", "After"}})),
              QStringLiteral("Read-only access"));
    // B's disk is checked as well as the answer: a refusal that came after the folder was made
    // would pass the check above but fail here.
    EXPECT_TRUE(QDir(m_b->folder + QStringLiteral("/files/Before")).exists());
    EXPECT_FALSE(QDir(m_b->folder + QStringLiteral("/files/After")).exists());
}

TEST_F(VelkDeviceAccessTest, DisconnectingFromTheListClosesTheSheet) {
    connect();
    VelkConnectionCards list;
    list.setLinks(m_b->links.get());
    VelkDeviceAccess access;
    access.setServices(m_b->links.get(), m_b->uses.get());
    access.setDeviceKey(list.cards().first().toMap().value("deviceKey").toString());
    bool closed = false;
    QObject::connect(&access, &VelkDeviceAccess::closed, [&] { closed = true; });
    list.disconnect(access.deviceKey());
    // Nothing is waited for after disconnect(): the signal, present() and the list must all have
    // changed by the time that call returns.
    EXPECT_TRUE(closed);
    EXPECT_FALSE(access.present());
    EXPECT_TRUE(list.cards().isEmpty());
}

TEST_F(VelkDeviceAccessTest, ADeviceThatStopsAnsweringRaisesOneAlertThatDismissingAndCoveringHide) {
    connect();
    VelkPeerHealthModel health;
    // This test watches from A's side, because A is the one that holds a client and loses the
    // device it connected to.
    health.setLinks(m_a->links.get());
    // Only B's hub is destroyed; the rest of the Device object stays. A is told nothing by the
    // test and has to notice the loss itself, hence the longer limit on the wait below.
    m_b->hub.reset();
    ASSERT_TRUE(runUntil([&] { return health.rowCount() == 1; }, 10'000));
    const QModelIndex card = health.index(0);
    EXPECT_EQ(health.data(card, VelkPeerHealthModel::KindRole).toString(), QStringLiteral("reconnecting"));
    EXPECT_EQ(health.data(card, VelkPeerHealthModel::TitleRole).toString(), QStringLiteral("Reconnecting to B"));
    EXPECT_FALSE(health.data(card, VelkPeerHealthModel::SwipeableRole).toBool());

    // The device's own page covers it: no card while covered, the card again once uncovered.
    const int owner = 0;
    // The address of owner says who is covering, and its value plays no part. The second call
    // passes the same address with no fingerprint, which lifts that cover and brings the alert
    // back.
    m_a->alerts->cover(&owner, m_client->fingerprint());
    EXPECT_TRUE(m_a->alerts->alerts().isEmpty());
    m_a->alerts->cover(&owner, std::nullopt);
    ASSERT_EQ(m_a->alerts->alerts().size(), 1);

    // dismiss() takes the entry number read from EntryRole, not the row index.
    health.dismiss(health.data(health.index(0), VelkPeerHealthModel::EntryRole).toInt());
    EXPECT_TRUE(m_a->alerts->alerts().isEmpty());
    // The service drops the alert at once, but the model still has the row and marks it as
    // leaving. Code that reads the model must therefore expect rows whose alert is already gone.
    EXPECT_TRUE(health.data(health.index(0), VelkPeerHealthModel::LeavingRole).toBool());
}

// The list and the access sheet as a keyboard user meets them: every stop of the Tab chain
// has a name, the access button opens the sheet, and the permission changed there by arrow
// keys reaches the other device.
TEST_F(VelkDeviceAccessTest, TheListAndTheAccessSheetWorkByKeyboardAndSayWhatEachStopIs) {
    connect();
    // The interface reads B's own links and uses.
    TestServices services;
    // The context from the test services is copied, and two of its pointers are then turned to B's
    // objects. The scope is set up before the QML is created, and it outlives the window and
    // engine below.
    DevicesContext devices = services.devicesContext();
    devices.links = m_b->links.get();
    devices.deviceUses = m_b->uses.get();
    const DevicesContextScope devicesScope(devices);
    test::QtWarningCapture qml;
    // Capturing starts before the engine exists and stops after the inner block has destroyed it,
    // so warnings raised while the items are created or torn down count too.
    qml.start();
    {
        QQuickWindow window;
        window.resize(900, 700);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // nameOf() is written in QML because Accessible is an attached property, which is easy to
        // read there. The overlay host is declared after the list, so whatever it shows is drawn
        // on top.
        component.setData(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Devices
            Item {
                width: 900; height: 700
                function nameOf(item) { return item.Accessible.name }
                VelkConnectionList { objectName: "list"; x: 20; y: 20; width: 600 }
                VelkOverlayHost { anchors.fill: parent }
            })",
                          QUrl());
        std::unique_ptr<QObject> made(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        auto* root = qobject_cast<QQuickItem*>(made.get());
        // This sets the visual parent only. Ownership stays with the unique_ptr, which is declared
        // after the window and engine and so deletes the items first.
        root->setParentItem(window.contentItem());
        window.show();
        window.requestActivate();
        // Key events move the focus only in an active window, so the test stops here if it does
        // not become active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const auto nameOf = [&](QQuickItem* item) {
            QVariant name;
            QMetaObject::invokeMethod(root, "nameOf", Q_RETURN_ARG(QVariant, name),
                                      Q_ARG(QVariant, QVariant::fromValue(item)));
            return name.toString();
        };
        // Tabs to the item named `objectName`, checking that each stop on the way has a name.
        const auto tabTo = [&](const QString& objectName) -> QQuickItem* {
            // The limit of 30 presses ends the search when the item is not in the chain; the null
            // result then fails the caller's assertion. The name check uses EXPECT because a fatal
            // gtest assertion cannot be used in a function that returns a value.
            for (int i = 0; i < 30; ++i) {
                QTest::keyClick(&window, Qt::Key_Tab);
                QQuickItem* focused = window.activeFocusItem();
                if (!focused)
                    continue;
                EXPECT_FALSE(nameOf(focused).isEmpty()) << focused->metaObject()->className();
                if (focused->objectName() == objectName)
                    return focused;
            }
            return nullptr;
        };

        QQuickItem* access = tabTo(QStringLiteral("accessButton"));
        ASSERT_TRUE(access);
        EXPECT_EQ(nameOf(access), QStringLiteral("Access for A"));
        QTest::keyClick(&window, Qt::Key_Return);

        // The second search goes on from wherever the focus is after Return, so it reaches the
        // choice only if the sheet has opened and can be entered with Tab.
        QQuickItem* choice = tabTo(QStringLiteral("permissionChoice"));
        ASSERT_TRUE(choice);
        QTest::keyClick(&window, Qt::Key_Left);
        ASSERT_TRUE(runUntil([&] {
            // The size is tested before first(), which must not be called on an empty list. The
            // permission is read from B's hub session, so the key press has to have passed through
            // the interface and taken effect there.
            const QList<ConnectedDevice> devices = m_b->hub->devices();
            return devices.size() == 1 && devices.first().session->permission == PeerPermission::read;
        }));
        EXPECT_EQ(failureOf(remoteAction(m_client, QStringLiteral("mkdir"), {{"path", "/"}, {"name", "After"}})),
                  QStringLiteral("Read-only access"));
        // The key press and the events that follow it are handled while the window and the capture
        // are both alive.
        QTest::keyClick(&window, Qt::Key_Escape);
        test::drainEvents();
    }
    qml.stop();
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
}

// The owner removes an always-allowed device: it loses its permission and every standing use,
// so it can no longer send files, stream or be let in without asking.
TEST(VelkConnectionSettingsTest, RemovingAnAlwaysAllowedDeviceWithdrawsItsUsesToo) {
    QTemporaryDir dir;
    // One store backs both the known devices and their uses, which are separate records. Both are
    // loaded before anything is written to them.
    SettingsStore settings(dir.path() + QStringLiteral("/settings.json"));
    KnownDevices known(settings);
    DeviceUses uses(settings);
    await(known.load());
    await(uses.load());
    const QString id = KnownDevices::newId();
    KnownDevice device;
    device.id = id;
    device.name = QStringLiteral("Pixel");
    device.last = QDateTime::currentDateTime();
    device.fp = QString(64, QLatin1Char('b'));
    await(known.remember(device));
    // A device without a known certificate is never listed, whatever it was allowed.
    KnownDevice unproven;
    unproven.id = KnownDevices::newId();
    unproven.name = QStringLiteral("No certificate");
    unproven.last = QDateTime::currentDateTime();
    await(known.remember(unproven));
    // The permission goes into one record and the file use into the other. remove() has to clear
    // both, which is why the test sets both up.
    await(known.allowAlways(id, QStringLiteral("edit")));
    await(uses.grant(id, {DeviceUses::kFiles}));

    HubOptions options;
    options.identityDir = dir.path() + QStringLiteral("/secure-peer");
    // Each object takes references or pointers to ones declared above it. Locals are destroyed in
    // reverse order, so a user goes before what it uses; keep that order when adding one.
    DeviceHub hub(settings, known, uses, nullptr, options);
    PairingFlows pairing(hub);
    PeerSends peerSends;
    DeviceSends sends(hub, PeerSendOptions{.sends = &peerSends});
    DeviceAlerts alerts(hub);
    DeviceLinks links(hub, alerts, pairing, sends, known, nullptr, peerSends, nullptr);
    VelkConnectionSettingsState block;
    block.setServices(&links, &uses, {});
    const QVariantList allowed = block.allowed();
    ASSERT_EQ(allowed.size(), 1);
    EXPECT_EQ(allowed.first().toMap().value("subtitle").toString(), QStringLiteral("Can edit"));

    await(block.remove(id));
    EXPECT_TRUE(block.allowed().isEmpty());
    // The device is still found by its id after the removal: it stays remembered and loses only
    // what it was allowed.
    EXPECT_FALSE(known.byId(id)->allow);
    EXPECT_FALSE(uses.takesFiles(id));
    EXPECT_TRUE(uses.of(id).isEmpty());
}

TEST(VelkConnectionSettingsTest, StayingConnectedThatTheSystemRefusesGoesBackOffWithTheReason) {
    VelkConnectionSettingsState block;
    // Being optional, it tells "never asked" apart from "asked for false".
    std::optional<bool> asked;
    // The first function reports the current state; the second takes the wanted state and answers
    // with what came of it. Here it always answers false: after asking for true that is a refusal,
    // so stay() is false and an error is set, while after asking for false it is the wanted result
    // and the old error is cleared.
    block.setServices(nullptr, nullptr,
                      {[]() -> Task<bool> { co_return false; },
                       [&asked](bool value) -> Task<bool> {
                           asked = value;
                           co_return false;
                       }});
    await(block.changeStay(true));
    EXPECT_EQ(asked, true);
    EXPECT_FALSE(block.stay());
    EXPECT_FALSE(block.error().isEmpty());
    // Turning it off never blames the system, whatever it answers.
    await(block.changeStay(false));
    EXPECT_TRUE(block.error().isEmpty());
}

TEST(VelkBrowserLabelTest, NamesABrowserByWhatIsKnownOfIt) {
    struct Case {
        const char* browser;
        const char* os;
        const char* fallback;
        const char* label;
    };
    // An unknown browser name gives way to the fallback, and to "Browser" if that is empty; in the
    // second row the known "Linux" does not help. An unknown or empty system is left out, so "
    // Firefox " with no system becomes "Firefox", trimmed.
    const Case cases[] = {
        {"Unknown browser", "Unknown", "192.168.1.20", "192.168.1.20"},
        {"Unknown", "Linux", "", "Browser"},
        {"Safari", "iOS", "192.168.1.20", "Safari on iOS"},
        {" Firefox ", "", "192.168.1.20", "Firefox"},
        {"Chrome", "Unknown", "192.168.1.20", "Chrome"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velkBrowserLabel(QString::fromUtf8(c.browser), QString::fromUtf8(c.os), QString::fromUtf8(c.fallback)),
                  QString::fromUtf8(c.label))
            << c.browser << " / " << c.os;
}

TEST(VelkAccessSummaryTest, TellsBothSidesInOneLine) {
    const auto edit = PeerPermission::edit;
    const auto read = PeerPermission::read;
    // The first argument is what you may do on their device, the second what they may do on yours,
    // the third how many items they see. Equal permissions without a count merge into "Both can
    // view". A count replaces the second half: edit, edit and 3 give "They see 3 items", not "They
    // can edit".
    EXPECT_EQ(velkAccessSummary(std::nullopt, std::nullopt, std::nullopt), QStringLiteral("Not shared either way"));
    EXPECT_EQ(velkAccessSummary(read, read, std::nullopt), QStringLiteral("Both can view"));
    EXPECT_EQ(velkAccessSummary(edit, edit, 3), QStringLiteral("You can edit · They see 3 items"));
    EXPECT_EQ(velkAccessSummary(std::nullopt, read, std::nullopt), QStringLiteral("You can't open theirs · They can view"));
    EXPECT_EQ(velkAccessSummary(edit, std::nullopt, std::nullopt), QStringLiteral("You can edit · They can't open yours"));
}

TEST(VelkConnectionCardsTest, ABrowserCardTellsWhoWhatItMayDoAndFromWhere) {
    BrowserInfo browser;
    browser.id = QStringLiteral("b7");
    browser.ip = QStringLiteral("192.168.1.44");
    browser.browserName = QStringLiteral("Firefox");
    browser.os = QStringLiteral("Linux");
    browser.location = QStringLiteral(" Kitchen ");
    // The time is given as local time, so the expected "09:05" does not depend on the time zone of
    // the machine.
    browser.connectedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5), Qt::LocalTime);
    browser.permission = WebPermission::edit;
    QVariantMap card = VelkConnectionCards::cardOf(browser);
    EXPECT_EQ(card.value("key"), "browser:b7");
    EXPECT_EQ(card.value("browserId"), "b7");
    EXPECT_EQ(card.value("name"), "Firefox on Linux");
    EXPECT_EQ(card.value("subtitle"), "Can edit \u00B7 192.168.1.44");
    EXPECT_EQ(card.value("since"), "09:05");
    EXPECT_EQ(card.value("where"), "Kitchen");

    // A browser that told nothing about itself goes by its address, and may only view.
    browser.browserName = QStringLiteral("Unknown browser");
    browser.location = QStringLiteral("Unknown");
    browser.permission = WebPermission::view;
    card = VelkConnectionCards::cardOf(browser);
    // The system is still "Linux" from the first card, yet it adds nothing without a browser name.
    // The address then appears twice, as the name and in the subtitle.
    EXPECT_EQ(card.value("name"), "192.168.1.44");
    EXPECT_EQ(card.value("subtitle"), "Can view \u00B7 192.168.1.44");
    EXPECT_EQ(card.value("canEdit"), false);
    EXPECT_EQ(card.value("where"), "");
}

} // namespace
