// Opening another device's screen over a watched device (two engines on a loopback web socket, the
// other device spoken by its scripted host): the watch starts before any page is asked for, an
// opening that no page came to lets its watch go again, and a device that tells only through its
// watch that it is a computer moves from the phone page to the computer page in a new window,
// asked once, its watch running on across the change.
#include "app/platform/velk_windows.h"
#include "app/presentation/screen/screen_context.h"
#include "app/presentation/screen/screen_window_size.h"
#include "app/presentation/screen/velk_screen_requests.h"
#include "tests/app/services/picture_sharing/camera_devices.h"
#include "tests/support/quick_items.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace parvolan {
namespace screen_opening_window_test {

using test::runUntil;
using test::visibleItem;

const QByteArray kOpener = R"(
import QtQuick
import Parvolan.Screen
VelkScreenRequests {}
)";

// Where no floating window can be opened, the page goes over the main window's layer.
const QByteArray kLayer = R"(
import QtQuick
import Parvolan.Screen
Window {
    width: 1100
    height: 720
    visible: true
    VelkScreenLayer {}
}
)";

class ScreenOpeningTest : public ::testing::Test, protected test::WatchedPhone {
protected:
    // `info` is what the other device's host says of itself; the hub lists it as a phone.
    void linkAs(QVariantMap info, bool floating) {
        // The kit's test device lends a camera-kind picture; it tells so by its lenses.
        info.insert(QStringLiteral("lenses"), QVariantList{QStringLiteral("back")});
        link(info);
        if (HasFatalFailure())
            return;
        phone->engine->setAsker([count = &asked](CameraAsk) -> Task<AudioAnswer> {
            ++*count;
            co_return AudioAnswer::once;
        });
        screenScope = std::make_unique<ScreenContextScope>(ScreenContext{
            .engine = computer->engine.get(), .requests = &pageRequests, .windows = floating ? &windows : nullptr});
        QQmlComponent component(&qml);
        component.setData(kOpener, QUrl(QStringLiteral("qrc:/screen_opening_window_test.qml")));
        opener.reset(component.create());
        ASSERT_TRUE(opener) << component.errorString().toStdString();
    }
    void TearDown() override {
        windows.close(VelkScreenWindow::keyFor(kPhone));
        runUntil([&] { return windows.open().isEmpty(); });
        opener.reset();
    }
    VelkScreenRequests* requests() const { return qobject_cast<VelkScreenRequests*>(opener.get()); }
    const CameraWatch* watch() const { return computer->engine->watching(kPhone); }

    int asked = 0;
    ScreenPageRequests pageRequests;
    VelkWindows windows;
    std::unique_ptr<ScreenContextScope> screenScope;
    QQmlEngine qml;
    std::unique_ptr<QObject> opener;
};

TEST_F(ScreenOpeningTest, TheWatchStartsBeforeAnyPageIsAskedForAndStopsWhenNoPageCame) {
    linkAs({{QStringLiteral("screenW"), 1080}, {QStringLiteral("screenH"), 2400}}, false);
    ASSERT_FALSE(HasFatalFailure());
    // No floating windows here: the page is wanted in the main window, where nobody answers.
    bool watchingWhenWanted = false;
    QObject::connect(requests(), &VelkScreenRequests::pushWanted, requests(),
                     [&] { watchingWhenWanted = watch() != nullptr; });
    requests()->openWindow(kPhone, QStringLiteral("Pixel"), 1512, 982);
    ASSERT_TRUE(runUntil([&] { return watchingWhenWanted; }));
    // Nothing took the watch over, so the opening's hold was the last and the watch is gone.
    EXPECT_TRUE(runUntil([&] { return watch() == nullptr; }));
}

TEST_F(ScreenOpeningTest, AComputerKnownOnlyFromItsWatchMovesToTheComputerPageWithTheSameWatch) {
    linkAs({{QStringLiteral("screenW"), 1920}, {QStringLiteral("screenH"), 1080}, {QStringLiteral("kind"), QStringLiteral("computer")},
            {QStringLiteral("controls"), true}},
           true);
    ASSERT_FALSE(HasFatalFailure());
    const QString key = VelkScreenWindow::keyFor(kPhone);
    requests()->openWindow(kPhone, QStringLiteral("Pixel"), 1512, 982);
    // The hub called it a phone, so its frame came first; the watch then said otherwise.
    ASSERT_TRUE(runUntil([&] { return windows.isOpen(key); }));
    ASSERT_TRUE(runUntil([&] {
        const std::optional<VelkFloat> open = windows.of(key);
        return open && open->window && visibleItem(open->window->contentItem(), QStringLiteral("computerScreenPage"));
    }));
    const std::optional<VelkFloat> open = windows.of(key);
    EXPECT_EQ(visibleItem(open->window->contentItem(), QStringLiteral("screenViewerPage")), nullptr);
    // The computer's window is wider than tall, where the phone's was taller than wide.
    EXPECT_GT(open->window->width(), open->window->height());
    ASSERT_NE(watch(), nullptr);
    EXPECT_EQ(watch()->state, CameraState::live);
    EXPECT_EQ(asked, 1) << "the other device is asked once";
    EXPECT_EQ(phone->engine->lent().size(), 1);
}

TEST_F(ScreenOpeningTest, OverTheMainWindowTheComputerPageTakesThePhonePagesPlaceWithTheSameWatch) {
    linkAs({{QStringLiteral("screenW"), 1920}, {QStringLiteral("screenH"), 1080}, {QStringLiteral("kind"), QStringLiteral("computer")}},
           false);
    ASSERT_FALSE(HasFatalFailure());
    QQmlComponent component(&qml);
    component.setData(kLayer, QUrl(QStringLiteral("qrc:/screen_opening_window_test_layer.qml")));
    std::unique_ptr<QQuickWindow> main(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(main) << component.errorString().toStdString();
    pageRequests.open(kPhone, QStringLiteral("Pixel"));
    ASSERT_TRUE(runUntil([&] { return visibleItem(main->contentItem(), QStringLiteral("computerScreenPage")) != nullptr; }));
    EXPECT_EQ(visibleItem(main->contentItem(), QStringLiteral("screenViewerPage")), nullptr);
    ASSERT_NE(watch(), nullptr);
    EXPECT_EQ(watch()->state, CameraState::live);
    EXPECT_EQ(asked, 1) << "the other device is asked once";
}

} // namespace screen_opening_window_test
} // namespace parvolan
