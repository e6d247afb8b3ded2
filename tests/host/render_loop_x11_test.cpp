// Two windows drawing at once on a real X server, as the main window and a device's screen in a
// window of its own do, while the second one closes and opens again round after round. Where
// OpenGL draws in software (this X server's), Mesa's rasteriser corrupted the heap when two
// windows' own render threads drew at once, and the program died now and then, mostly as a
// screen window opened or closed. The program's choice of how windows draw is made first, as
// main() makes it. Runs with the heap filling what it frees (the DesktopE2E.TwoWindowsX11 test
// gives it Xvfb and MALLOC_PERTURB_): memory read after it was freed then ends the run at once
// instead of now and then.
#include "host/render_loop_policy.h"
#include "tests/support/test_env.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace parvolan {
namespace {

using test::runUntil;

// Always moving, with enough on it that each frame takes the rasteriser a while.
const QByteArray kMoving = R"(
import QtQuick
Window {
    width: 900; height: 600; visible: true
    Rectangle {
        anchors.fill: parent
        color: "#203040"
        layer.enabled: true
        Repeater {
            model: 40
            Rectangle {
                width: 200; height: 120; radius: 20
                x: (index * 37) % 700; y: (index * 53) % 480
                color: Qt.hsla(index / 40, 0.6, 0.5, 0.8)
                RotationAnimation on rotation { from: 0; to: 360; duration: 900 + index * 20; loops: Animation.Infinite }
            }
        }
    }
}
)";

struct Drawn {
    std::unique_ptr<QQuickWindow> window;
    // Told on the window's render thread where it has one.
    std::shared_ptr<std::atomic_int> frames = std::make_shared<std::atomic_int>(0);
};

Drawn open(QQmlEngine& qml, QString* why) {
    QQmlComponent component(&qml);
    component.setData(kMoving, QUrl(QStringLiteral("qrc:/render_loop_x11_test.qml")));
    Drawn drawn;
    drawn.window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!drawn.window) {
        *why = component.errorString();
        return drawn;
    }
    QObject::connect(drawn.window.get(), &QQuickWindow::frameSwapped, drawn.window.get(),
                     [frames = drawn.frames] { ++*frames; }, Qt::DirectConnection);
    return drawn;
}

TEST(RenderLoopX11, TwoWindowsDrawAtOnceWhileOneClosesAndOpens) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";
    chooseRenderLoop();
    QQmlEngine qml;
    QString why;
    Drawn main = open(qml, &why);
    ASSERT_TRUE(main.window) << why.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window.get()));
    for (int round = 0; round < 10; ++round) {
        Drawn page = open(qml, &why);
        ASSERT_TRUE(page.window) << why.toStdString();
        page.window->setPosition(300, 200);
        const int mainBefore = *main.frames;
        EXPECT_TRUE(runUntil([&] { return *page.frames > 20 && *main.frames > mainBefore + 20; }, 30000))
            << "round " << round << ": page " << *page.frames << ", main " << *main.frames - mainBefore;
        // Gone at once, as a closed floating window is, while the main window goes on moving.
        page.window.reset();
        QTest::qWait(50);
    }
}

} // namespace
} // namespace parvolan
