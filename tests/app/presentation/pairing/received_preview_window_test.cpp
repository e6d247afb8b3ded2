// A file another device sent, shown in the real root view on the offscreen platform: the window
// opens it in the file viewer, the sender hears once it is up, and closing the viewer lets the
// copy go.

#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/transfers/transfers_context.h"
#include "app/main/window_wiring.h"
#include "app/presentation/my_app.h"
#include "app/presentation/pairing/velk_received_previews.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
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

Task<bool> cameUp(toolkit::Completer<void> opened) {
    try {
        co_await opened;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

template <typename Context>
Context withLinks(Context context, DeviceLinks* links) {
    context.links = links;
    return context;
}

class ReceivedPreviewWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestServices services;
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    // This device's links, made as the composition root makes them; nothing here starts a server.
    Device device{dir.path() + QStringLiteral("/me"), QStringLiteral("Me"), freeUdpPort(), freeUdpPort(), nullptr};
    PairingContextScope pairingScope{withLinks(services.pairingContext(), device.links.get())};
    DevicesContextScope devicesScope{withLinks(services.devicesContext(), device.links.get())};
    RemoteContextScope remoteScope{withLinks(services.remoteContext(), device.links.get())};
    ContextScope<DesktopContext> desktopScope{DesktopContext{.links = device.links.get(),
                                                             .deviceUses = &services.deviceUses,
                                                             .workspace = &services.workspace,
                                                             .sidebarWidth = &services.sidebarWidth,
                                                             .spaceRequests = &services.spaceRequests}};
    TransfersContextScope transfersScope{
        TransfersContext{.transfers = &services.transfers, .settings = &services.settings, .links = device.links.get()}};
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

    QQuickItem* layer() const { return findItem(window.contentItem(), QStringLiteral("receivedPreviewLayer")); }
    QQuickItem* shownViewer() const {
        QQuickItem* loader = layer();
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
};

} // namespace

TEST_F(ReceivedPreviewWindowTest, TheWindowShowsTheFileAndClosingTheViewerEndsIt) {
    const QString file = dir.path() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(writeFile(file, "seen on another device\n"));
    // The window installs its viewer once its first frame is up.
    ASSERT_TRUE(runUntil([&] { return layer() != nullptr; }));

    PreviewLaunch launch = device.links->showPreview(file, {});
    ASSERT_TRUE(runUntil([&] { return launch.opened.isCompleted(); }));
    EXPECT_TRUE(await(cameUp(launch.opened)));
    QQuickItem* viewer = shownViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->property("initialPath").toString(), file);
    // Another device's file: no commands that act on this computer's files.
    EXPECT_FALSE(viewer->property("local").toBool());
    EXPECT_FALSE(launch.closed.isCompleted());

    QMetaObject::invokeMethod(viewer, "close");
    ASSERT_TRUE(runUntil([&] { return launch.closed.isCompleted(); }));
    EXPECT_TRUE(runUntil([&] { return shownViewer() == nullptr; }));
}
