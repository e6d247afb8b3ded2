// A device's wish to see and work this computer's screen, asked in the real root view on the
// offscreen platform the way the screen engine asks it: the sheet names the device and says what
// it may do; Allow is "once", Allow with the switch on is "always", Don't allow is a no.
// Where a run offers floating windows, another device's screen and camera open in windows of
// their own instead of over the main one.

#include "app/main/camera_engine_wiring.h"
#include "app/main/screen_engine_wiring.h"
#include "app/main/window_wiring.h"
#include "app/platform/velk_windows.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/my_app.h"
#include "app/presentation/screen/screen_context.h"
#include "app/services/peer/common/owner_desk.h"
#include "tests/app/presentation/pairing/task_outcome.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"
#include "tests/support/two_hubs.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// `Floating`: the run offers floating windows, and a device's screen opens in one of its own.
template <bool Floating>
class ScreenWindowFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestServices services;
    WindowParts windowParts;
    Device device{dir.path() + QStringLiteral("/me"), QStringLiteral("Me"), freeUdpPort(), freeUdpPort(), nullptr};
    PairingContextScope pairingScope{[this] {
        PairingContext context = services.pairingContext();
        context.links = device.links.get();
        return context;
    }()};
    ScreenPageRequests requests;
    VelkWindows windows;
    ScreenContextScope screenScope{ScreenContext{.requests = &requests, .windows = Floating ? &windows : nullptr}};
    CameraPageRequests cameraRequests;
    CameraContextScope cameraScope{CameraContext{.requests = &cameraRequests}};
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    QtWarningCapture qml;

    void SetUp() override {
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        drainEvents();
    }
    void TearDown() override {
        app.reset();
        drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    static bool inOpenSheet(const QQuickItem* item) {
        for (const QQuickItem* up = item; up; up = up->parentItem()) {
            const QVariant closing = up->property("closing");
            if (closing.isValid())
                return !closing.toBool();
        }
        return false;
    }
    static QQuickItem* anywhere(QQuickItem* from, const QString& name, bool shown = true) {
        if (from->objectName() == name && (from->isVisible() || !shown))
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = anywhere(child, name, shown))
                return found;
        return nullptr;
    }
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name && from->isVisible() && inOpenSheet(from))
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(window.contentItem(), QString::fromLatin1(name)); }
    static void click(QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(target->window(), Qt::LeftButton, {}, centre.toPoint());
    }

    void press(const char* name, Qt::Key key = Qt::Key_Return) {
        ASSERT_TRUE(runUntil([&] { return item(name) != nullptr; }));
        QQuickItem* target = item(name);
        for (int step = 0; step < 12 && !target->hasActiveFocus(); ++step) {
            QTest::keyClick(&window, Qt::Key_Tab);
            drainEvents();
        }
        ASSERT_TRUE(target->hasActiveFocus()) << name;
        QTest::keyClick(&window, key);
        drainEvents();
    }
    auto ask() {
        return follow(askScreenOwner(device.features->questions(),
                                     CameraAsk{QStringLiteral("dev-1"), QStringLiteral("Studio"), QStringLiteral("screen")}));
    }
    auto askCamera(const QString& id) {
        return follow(askPictureOwner(device.features->questions(), kCameraQuestion,
                                      CameraAsk{id, QStringLiteral("Studio"), QStringLiteral("camera")}));
    }
};

using ScreenQuestionWindowTest = ScreenWindowFixture<false>;
using ScreenFloatWindowTest = ScreenWindowFixture<true>;

} // namespace

TEST_F(ScreenQuestionWindowTest, TheOwnerAnswersNoOnceOrAlwaysOnTheScreenSheet) {
    auto outcome = ask();
    ASSERT_TRUE(runUntil([&] { return item("askTitle") != nullptr; }));
    EXPECT_EQ(item("askTitle")->property("text").toString(), QStringLiteral("Studio wants to see and work your screen"));
    press("askAllow");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::once);

    outcome = ask();
    press("askAlways", Qt::Key_Space);
    press("askAllow");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::always);

    outcome = ask();
    press("askDeny");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::no);
}

// This computer's camera is asked about on its own sheet. "Once" lets the device in this time and
// keeps nothing; "always" keeps the camera with the uses the owner left on, which start as the
// device's standing ones. A device without a verified id cannot be remembered: it is offered once.
TEST_F(ScreenQuestionWindowTest, TheOwnerAnswersOnceOrAlwaysOnTheCameraSheetAndOnlyAlwaysIsKept) {
    const QString id = QStringLiteral("dev-1");
    startDetached(services.deviceUses.grant(id, {DeviceUses::kFiles}), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return services.deviceUses.of(id).contains(DeviceUses::kFiles); }));

    auto outcome = askCamera(id);
    ASSERT_TRUE(runUntil([&] { return item("askTitle") != nullptr; }));
    EXPECT_EQ(item("askTitle")->property("text").toString(), QStringLiteral("Studio wants to see your camera"));
    EXPECT_EQ(item("askMessage")->property("text").toString(),
              QStringLiteral("It sees what this computer's camera sees, live, and can switch lens, zoom and the light. "
                             "You can stop it any time."));
    ASSERT_NE(item("askUse:files"), nullptr);
    EXPECT_TRUE(item("askUse:files")->property("value").toBool());
    EXPECT_FALSE(item("askUse:sound")->property("value").toBool());
    EXPECT_FALSE(item("askUsesAlways")->property("value").toBool());
    press("askAllow");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::once);
    drainEvents();
    EXPECT_EQ(services.deviceUses.of(id), QSet<QString>{DeviceUses::kFiles});

    outcome = askCamera(id);
    press("askUsesAlways", Qt::Key_Space);
    press("askAllow");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::always);
    EXPECT_TRUE(runUntil([&] { return services.deviceUses.of(id) == QSet<QString>{DeviceUses::kFiles, DeviceUses::kCamera}; }));

    outcome = askCamera(QString());
    ASSERT_TRUE(runUntil([&] { return item("askTitle") != nullptr; }));
    EXPECT_EQ(item("askUsesAlways"), nullptr);
    EXPECT_EQ(item("askAlways"), nullptr);
    press("askDeny");
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, AudioAnswer::no);
}

// A request for a device's screen opens its page over the window (a device not known to be a
// computer shows in a phone's frame); without an engine it only waits, says whom it connects to,
// and closes from its own button.
TEST_F(ScreenQuestionWindowTest, AScreenRequestOpensThePageOverTheWindowAndItsCloseButtonEndsIt) {
    // The layer is made after the window's first frame; a request before that finds nobody.
    ASSERT_TRUE(runUntil([&] { return anywhere(window.contentItem(), QStringLiteral("screenLayer"), false) != nullptr; }));
    requests.open(QStringLiteral("dev-1"), QStringLiteral("Studio"));
    ASSERT_TRUE(runUntil([&] { return anywhere(window.contentItem(), QStringLiteral("screenViewerPage")) != nullptr; }));
    QQuickItem* status = nullptr;
    ASSERT_TRUE(runUntil([&] { return (status = anywhere(window.contentItem(), QStringLiteral("screenViewerStatus"))) != nullptr; }));
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Connecting to Studio"));
    QQuickItem* close = anywhere(window.contentItem(), QStringLiteral("screenViewerClose"));
    ASSERT_NE(close, nullptr);
    const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(runUntil([&] { return anywhere(window.contentItem(), QStringLiteral("screenViewerPage")) == nullptr; }));
}

TEST_F(ScreenFloatWindowTest, AScreenOpensInAWindowOfItsOwnWhoseRailMovesWhatDoesNotFitIntoMoreAndCloses) {
    ASSERT_TRUE(runUntil([&] { return anywhere(window.contentItem(), QStringLiteral("screenLayer"), false) != nullptr; }));
    requests.open(QStringLiteral("dev-1"), QStringLiteral("Studio"));
    ASSERT_TRUE(runUntil([&] { return windows.isOpen(QStringLiteral("screen:dev-1")); }));
    QQuickWindow* own = windows.of(QStringLiteral("screen:dev-1"))->window;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(anywhere(window.contentItem(), QStringLiteral("screenViewerPage")), nullptr) << "not over the main window";
    // The phone's shape decides the window: taller than wide, with the rail's 120 beside the device.
    EXPECT_GT(own->height(), own->width());
    QQuickItem* status = nullptr;
    ASSERT_TRUE(runUntil([&] { return (status = anywhere(own->contentItem(), QStringLiteral("screenWindowStatus"))) != nullptr; }));
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Connecting to Studio"));

    // Tall enough, every button shows and nothing is behind "More".
    own->resize(own->width(), 900);
    ASSERT_TRUE(runUntil([&] { return anywhere(own->contentItem(), QStringLiteral("floatRail:key:power")) != nullptr; }));
    EXPECT_EQ(anywhere(own->contentItem(), QStringLiteral("floatRail:more")), nullptr);
    // Short, the least needed go into "More" first, the power key before any other; Close stays.
    own->resize(own->width(), 520);
    ASSERT_TRUE(runUntil([&] { return anywhere(own->contentItem(), QStringLiteral("floatRail:more")) != nullptr; }));
    EXPECT_EQ(anywhere(own->contentItem(), QStringLiteral("floatRail:key:power")), nullptr);
    EXPECT_NE(anywhere(own->contentItem(), QStringLiteral("floatRail:key:back")), nullptr);
    QQuickItem* close = anywhere(own->contentItem(), QStringLiteral("floatRail:close"));
    ASSERT_NE(close, nullptr);

    // A second request brings the same window forward.
    requests.open(QStringLiteral("dev-1"), QStringLiteral("Studio"));
    drainEvents();
    EXPECT_EQ(windows.open().size(), 1);

    click(close);
    EXPECT_TRUE(runUntil([&] { return !windows.isOpen(QStringLiteral("screen:dev-1")); }));
}

TEST_F(ScreenFloatWindowTest, ACameraOpensInAWindowOfItsOwnThatItCanKeepOverOtherProgramsAndCloses) {
    ASSERT_TRUE(runUntil([&] { return anywhere(window.contentItem(), QStringLiteral("cameraLayer"), false) != nullptr; }));
    cameraRequests.open(QStringLiteral("dev-1"), QStringLiteral("Studio"));
    ASSERT_TRUE(runUntil([&] { return windows.isOpen(QStringLiteral("camera:dev-1")); }));
    EXPECT_EQ(windows.of(QStringLiteral("camera:dev-1"))->title, QStringLiteral("Studio camera"));
    QQuickWindow* own = windows.of(QStringLiteral("camera:dev-1"))->window;
    QQuickItem* onTop = nullptr;
    ASSERT_TRUE(runUntil([&] { return (onTop = anywhere(own->contentItem(), QStringLiteral("cameraViewerOnTop"))) != nullptr; }));
    EXPECT_EQ(onTop->property("tooltip").toString(), QStringLiteral("Keep over other apps"));
    click(onTop);
    ASSERT_TRUE(runUntil([&] { return windows.of(QStringLiteral("camera:dev-1"))->onTop; }));
    EXPECT_EQ(onTop->property("tooltip").toString(), QStringLiteral("Stays over other apps. Click to let them cover it"));

    click(anywhere(own->contentItem(), QStringLiteral("cameraViewerClose")));
    EXPECT_TRUE(runUntil([&] { return !windows.isOpen(QStringLiteral("camera:dev-1")); }));
}
