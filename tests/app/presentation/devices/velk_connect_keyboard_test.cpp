/*
 * Checks that the pairing code view and the nearby devices panel can be used without a pointer.
 * The fixture first puts fixed data behind both models, then builds a small QML scene with the two
 * views and an overlay host, and shows it in an active window. The tests move the focus with Tab,
 * read accessible names through a helper function in the scene, and follow sheets by the overlay
 * host's count of open ones. QML warnings raised between loading and teardown fail the test.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/devices/velk_nearby_model.h"
#include "app/presentation/pairing/velk_my_code_model.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

// The two-argument arg() fills both places in one pass, each with a pair of letters repeated 32
// times, 64 characters in all. The QR code's text is compared with this whole string.
const QString kShownLink =
    QStringLiteral("https://parvolan.invalid/connect/p#v=1&h=192.168.1.20:45678&fp=%1&c=%2&n=Desk")
        .arg(QStringLiteral("ab").repeated(32), QStringLiteral("cd").repeated(32));

// My code and the nearby panel in a window, used with the keyboard alone: every control is
// reached by Tab, says what it is, and acts on Return or Delete.
class ConnectKeyboardTest : public ::testing::Test {
protected:
    // The scene's root is declared after the window and the engine, so it would be destroyed
    // before them even if TearDown did not release it.
    test::TestServices services;
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> root;
    test::QtWarningCapture qml;

    void SetUp() override {
        // One moment serves both the code's expiry, 300 seconds ahead, and the laptop's last
        // sighting, 3600 seconds back.
        const QDateTime now = QDateTime::currentDateTime();
        VelkMyCodeSource code;
        // Ignores its argument, so whatever is asked for, the link shown is the known one.
        code.link = [](std::optional<QString>) -> Task<QString> { co_return kShownLink; };
        code.expiry = [now] { return std::optional(now.addSecs(300)); };
        code.now = [] { return QDateTime::currentDateTime(); };
        VelkMyCodeModel::setDefaultSourceForTesting(code);
        HeardDevice phone;
        // The id ends up in the row's object name: p1 is found as "nearby-p1" and k9 as
        // "nearby-k9".
        phone.id = QStringLiteral("p1");
        phone.name = QStringLiteral("Phone");
        phone.fingerprint = QStringLiteral("aa").repeated(32);
        phone.address = QStringLiteral("192.168.1.30");
        phone.port = 45678;
        RememberedDevice laptop;
        laptop.id = QStringLiteral("k9");
        laptop.name = QStringLiteral("Laptop");
        laptop.fp = QStringLiteral("bb").repeated(32);
        laptop.last = now.addSecs(-3600);
        // The phone is only in the heard list and the laptop only in the remembered one, which
        // gives the panel one device that is nearby and one that is not. The list of linked
        // devices stays empty.
        VelkNearbyModel::setDefaultSourceForTesting(VelkNearbySource{
            [phone] { return QList<HeardDevice>{phone}; }, [laptop] { return QList<RememberedDevice>{laptop}; },
            [] { return QList<LinkedDevice>(); }, [] { return false; }, [] { return QDateTime::currentDateTime(); }});

        qml.start();
        QQmlComponent component(&engine);
        // The scene names no data source, so the defaults above must be set before it is created.
        // Its nameOf function is there because Accessible is an attached property, simple to read
        // in QML but awkward from C++. The overlay host comes last so that it lies above the
        // views.
        component.setData(R"(
            import QtQuick
            import Parvolan.Kit
            import Parvolan.Pairing
            import Parvolan.Devices
            Item {
                width: 900
                height: 900
                function nameOf(item) { return item.Accessible.name }
                Column {
                    x: 20
                    spacing: 20
                    VelkMyCode { objectName: "myCode"; width: 360; webAddress: "http://192.168.1.20:9999/" }
                    VelkNearbyPanel { objectName: "nearby"; width: 600 }
                }
                VelkOverlayHost { objectName: "overlays" }
            }
        )", QUrl(QStringLiteral("qrc:/connect_keyboard_test.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // The visual parent puts the scene into the window but does not own it; the unique_ptr
        // still does.
        root->setParentItem(window.contentItem());
        window.resize(900, 900);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Tab moves the focus and activeFocusItem reports it only while the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::drainEvents();
    }
    void TearDown() override {
        // Released before the capture stops, so that warnings from taking the scene down are
        // counted.
        root.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
        // The default sources outlive the fixture, so they are cleared to keep this data out of
        // later tests in the same process.
        VelkMyCodeModel::setDefaultSourceForTesting(std::nullopt);
        VelkNearbyModel::setDefaultSourceForTesting(std::nullopt);
    }

    QString nameOf(QQuickItem* item) {
        QVariant name;
        // If the call fails, the name stays empty and the comparison in the test fails with it.
        QMetaObject::invokeMethod(root.get(), "nameOf", Q_RETURN_ARG(QVariant, name),
                                  Q_ARG(QVariant, QVariant::fromValue(item)));
        return name.toString();
    }
    // Tabs until the item named `objectName` has the focus; false when a full round misses it.
    bool tabTo(const QString& objectName) {
        // The focus is checked before each press, so an item that already has it is accepted
        // without moving. The 30 turns bound the search when the item is missing or cannot take
        // the focus.
        for (int i = 0; i < 30; ++i) {
            QQuickItem* focused = window.activeFocusItem();
            if (focused && focused->objectName() == objectName)
                return true;
            QTest::keyClick(&window, Qt::Key_Tab);
        }
        return false;
    }
    // Follows QObject ownership, not visual parents, and answers null when nothing matches, which
    // lets a test wait for an item that is yet to be made.
    QQuickItem* find(const QString& objectName) { return root->findChild<QQuickItem*>(objectName); }
};

TEST_F(ConnectKeyboardTest, EveryControlIsReachedByTabAndNamed) {
    QQuickItem* qr = find(QStringLiteral("qrCode"));
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->property("text").toString(), kShownLink);
    // The code is a picture and not a stop for Tab in this test: it only has to carry some name,
    // whatever the wording.
    EXPECT_FALSE(nameOf(qr).isEmpty());

    // The laptop's "1 hour ago" comes from the 3600 seconds set in SetUp.
    const QList<std::pair<QString, QString>> controls{
        {QStringLiteral("copyLink"), QStringLiteral("Copy link")},
        {QStringLiteral("copyAddress"), QStringLiteral("Copy browser address")},
        {QStringLiteral("nearby-p1"), QStringLiteral("Phone, nearby, tap to connect")},
        {QStringLiteral("nearby-k9"), QStringLiteral("Laptop, not nearby, last seen 1 hour ago")},
        {QStringLiteral("nearbyHidden"), QStringLiteral(
                                              "Hidden from nearby devices, Devices on this Wi-Fi can't find this "
                                              "computer. You can still find them.")},
    };
    // Each search starts from the control found before it, so the focus is not reset between them.
    for (const auto& [objectName, name] : controls) {
        ASSERT_TRUE(tabTo(objectName)) << objectName.toStdString();
        EXPECT_EQ(nameOf(window.activeFocusItem()), name);
    }
}

TEST_F(ConnectKeyboardTest, ReturnPairsWithANearbyDeviceAndDeleteAsksToForget) {
    QQuickItem* overlays = find(QStringLiteral("overlays"));
    ASSERT_TRUE(overlays);
    ASSERT_TRUE(tabTo(QStringLiteral("nearby-p1")));
    QTest::keyClick(&window, Qt::Key_Return);
    // The count starts at 0, so 1 means that Return on the row opened the sheet.
    ASSERT_TRUE(test::runUntil([&] { return overlays->property("openCount").toInt() == 1; }));
    // The sheet takes the keyboard; Escape closes it and the pairing with it.
    ASSERT_TRUE(test::runUntil([&] { return find(QStringLiteral("pairingStatus")) != nullptr; }));
    // Sent only once the sheet's content exists, so that the sheet and not the panel below
    // receives it.
    QTest::keyClick(&window, Qt::Key_Escape);
    // Has to be back at 0 before going on, or the last wait below would be met by this first
    // sheet.
    ASSERT_TRUE(test::runUntil([&] { return overlays->property("openCount").toInt() == 0; }));

    ASSERT_TRUE(tabTo(QStringLiteral("nearby-k9")));
    QTest::keyClick(&window, Qt::Key_Delete);
    // The test stops at the question and leaves it open, so nothing is forgotten; TearDown removes
    // it with the scene.
    ASSERT_TRUE(test::runUntil([&] { return overlays->property("openCount").toInt() == 1; }));
}

} // namespace
