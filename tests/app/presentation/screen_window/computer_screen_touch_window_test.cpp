// Another computer's page in a window, live over a watched device (two engines on a loopback web
// socket) that lets this one work it: fingers on its picture reach the gestures, in touch mode and
// in trackpad mode, and are not taken for a mouse, while a mouse click still clicks where it lands.
// What counts is what the other device is sent.

#include "app/presentation/screen/screen_context.h"
#include "app/presentation/screen/velk_computer_screen.h"
#include "tests/app/services/picture_sharing/camera_devices.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"

#include <QJsonObject>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace parvolan {
namespace computer_screen_touch_window_test {

using test::runUntil;

const QByteArray kPage = R"(
import QtQuick
import Parvolan.Screen
VelkComputerScreenPage { width: 1100; height: 600; device: "key-of-phone"; name: "Studio" }
)";

class ComputerScreenTouchTest : public ::testing::Test, protected test::WatchedPhone {
protected:
    void SetUp() override {
        qml.start();
        // The watched device says it is a computer that may be worked from here.
        link({{QStringLiteral("screenW"), 1920}, {QStringLiteral("screenH"), 1080}, {QStringLiteral("kind"), QStringLiteral("computer")},
              {QStringLiteral("controls"), true}, {QStringLiteral("lenses"), QVariantList{QStringLiteral("back")}}});
        ASSERT_FALSE(HasFatalFailure());
        screenScope = std::make_unique<ScreenContextScope>(ScreenContext{.engine = computer->engine.get()});
        window.resize(1100, 600);
        QQmlComponent component(&engine);
        component.setData(kPage, QUrl(QStringLiteral("qrc:/computer_screen_touch_window_test.qml")));
        page.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(page) << component.errorString().toStdString();
        page->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        screen = qvariant_cast<VelkComputerScreen*>(page->property("screen"));
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(runUntil([&] { return screen->live() && screen->controls(); }));
        ASSERT_TRUE(runUntil([&] { return (picture = test::visibleItem(page.get(), QStringLiteral("screenPicture"))) != nullptr; }));
        ASSERT_TRUE(runUntil([&] { return picture->width() > 0 && picture->height() > 0; }));
        drainEvents();
        phone->inputs.clear();
    }
    void TearDown() override {
        page.reset();
        screenScope.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }
    static void drainEvents() { test::drainEvents(); }

    // The window's point over `fraction` of the picture, and where that lands on the screen.
    QPoint at(QPointF fraction) const {
        return picture->mapToScene(QPointF(fraction.x() * picture->width(), fraction.y() * picture->height())).toPoint();
    }
    QPointF onScreen(QPoint point) const {
        const QPointF local = picture->mapFromScene(QPointF(point));
        return {local.x() / picture->width(), local.y() / picture->height()};
    }
    // The kinds ("t") of what the other device was sent, once one of kind `last` came.
    QStringList kindsUntil(const QString& last) {
        const auto found = [&] {
            QStringList kinds;
            for (const QJsonObject& map : phone->inputs)
                kinds.append(map.value(QLatin1String("t")).toString());
            return kinds;
        };
        runUntil([&] { return found().contains(last); });
        drainEvents();
        return found();
    }
    static void expectAt(const QJsonObject& map, QPointF where) {
        EXPECT_NEAR(map.value(QLatin1String("x")).toDouble(), where.x(), 1e-9) << map.value(QLatin1String("t")).toString().toStdString();
        EXPECT_NEAR(map.value(QLatin1String("y")).toDouble(), where.y(), 1e-9) << map.value(QLatin1String("t")).toString().toStdString();
    }

    QtWarningCapture qml;
    std::unique_ptr<ScreenContextScope> screenScope;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> page;
    VelkComputerScreen* screen = nullptr;
    QQuickItem* picture = nullptr;
    QPointingDevice* const finger = QTest::createTouchDevice();
};

// In touch mode a tap is one press and lift where the finger rested, sent as it lifts; two fingers
// sliding down together scroll and press nothing. A finger taken for a mouse would send "down" as
// it touched and would drag instead of scrolling.
TEST_F(ComputerScreenTouchTest, InTouchModeATapClicksWhereItIsAndTwoFingersScroll) {
    const QPoint tap = at({0.25, 0.5});
    QTest::touchEvent(&window, finger).press(0, tap, &window);
    drainEvents();
    EXPECT_TRUE(phone->inputs.isEmpty()) << "a touch sends nothing until it is known to be a tap";
    QTest::touchEvent(&window, finger).release(0, tap, &window);
    ASSERT_EQ(kindsUntil(QStringLiteral("up")), (QStringList{"down", "up"}));
    expectAt(phone->inputs[0], onScreen(tap));
    expectAt(phone->inputs[1], onScreen(tap));

    phone->inputs.clear();
    QPoint left = at({0.3, 0.3});
    QPoint right = at({0.6, 0.3});
    QTest::touchEvent(&window, finger).press(0, left, &window).press(1, right, &window);
    for (int step = 0; step < 4; ++step) {
        left += QPoint(0, 10);
        right += QPoint(0, 10);
        QTest::touchEvent(&window, finger).move(0, left, &window).move(1, right, &window);
    }
    QTest::touchEvent(&window, finger).release(0, left, &window).release(1, right, &window);
    // A tap after it marks the end of what the scroll sent: the link keeps their order.
    QTest::touchEvent(&window, finger).press(0, tap, &window);
    QTest::touchEvent(&window, finger).release(0, tap, &window);
    ASSERT_EQ(kindsUntil(QStringLiteral("up")).mid(phone->inputs.size() - 2), (QStringList{"down", "up"}));
    ASSERT_GT(phone->inputs.size(), 2);
    double down = 0;
    for (const QJsonObject& map : phone->inputs.mid(0, phone->inputs.size() - 2)) {
        // A loaded machine may still deliver the pointer's arrival over the window as a hover
        // move; what the fingers send is scrolls only.
        if (map.value(QLatin1String("t")).toString() == QLatin1String("move"))
            continue;
        ASSERT_EQ(map.value(QLatin1String("t")).toString().toStdString(), "scroll");
        EXPECT_EQ(map.value(QLatin1String("dx")).toDouble(), 0.0);
        down += map.value(QLatin1String("dy")).toDouble();
    }
    // 40 pixels together, less what went by before the gesture was known to be a scroll.
    EXPECT_GT(down, 30.0 / picture->height());
    EXPECT_LE(down, 40.0 / picture->height() + 1e-9);
}

// In trackpad mode a finger shows where it rests and a one-finger tap is a left click where the
// remote pointer is, once no second tap followed.
TEST_F(ComputerScreenTouchTest, InTrackpadModeAFingerGlowsAndATapIsALeftClick) {
    screen->setMode(true);
    const QPoint tap = at({0.5, 0.5});
    QTest::touchEvent(&window, finger).press(0, tap, &window);
    drainEvents();
    ASSERT_EQ(screen->glows().size(), 1);
    QTest::touchEvent(&window, finger).release(0, tap, &window);
    EXPECT_TRUE(screen->glows().isEmpty());
    ASSERT_EQ(kindsUntil(QStringLiteral("click")), QStringList{"click"});
    EXPECT_EQ(phone->inputs[0], (QJsonObject{{"t", "click"}, {"button", "left"}}));
}

// The mouse still drives the pointer under the fingers' area: hovering moves it without a press,
// a left click is a press and a release where it lands, a right click one secondary there.
TEST_F(ComputerScreenTouchTest, AMouseClickStillClicksWhereItLands) {
    const QPoint over = at({0.4, 0.6});
    // The first move only brings the mouse into the window.
    QTest::mouseMove(&window, over - QPoint(20, 20));
    QTest::mouseMove(&window, over);
    const QPointF hovered = onScreen(over);
    ASSERT_TRUE(runUntil([&] {
        return !phone->inputs.isEmpty() && std::abs(phone->inputs.last().value(QLatin1String("x")).toDouble() - hovered.x()) < 1e-9;
    }));
    for (const QJsonObject& map : phone->inputs)
        EXPECT_EQ(map.value(QLatin1String("t")).toString().toStdString(), "move");
    expectAt(phone->inputs.last(), hovered);
    phone->inputs.clear();

    const QPoint where = at({0.75, 0.25});
    QTest::mouseClick(&window, Qt::LeftButton, {}, where);
    QTest::mouseClick(&window, Qt::RightButton, {}, where);
    QStringList found = kindsUntil(QStringLiteral("secondary"));
    // Reaching the place may be told as a hover first; the remote pointer only follows it.
    found.removeAll(QStringLiteral("move"));
    EXPECT_EQ(found, (QStringList{"down", "up", "secondary"}));
    for (const QJsonObject& map : phone->inputs)
        expectAt(map, onScreen(where));
}

} // namespace computer_screen_touch_window_test
} // namespace parvolan
