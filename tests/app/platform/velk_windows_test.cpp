/*
 * Checks floating windows that are opened by key and handed to the host by token. Showing a key
 * creates a Qt window titled with a fresh token and asks the host to style it, while showing an
 * open key just asks for focus. Later requests look the key up and send its token, or send nothing
 * if it is not open. Closing is finished by the event loop, so for a while a key can have both a
 * dying window and a new one.
 */
#include "app/platform/velk_windows.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::drainEvents;
using parvolan::test::runUntil;

namespace {

// Records what the host is asked to do and answers with success. No real window styling takes
// place.
class VelkWindowsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        host.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            sent.append({call.method, call.arguments.toMap()});
            result.success();
        });
    }
    void TearDown() override {
        PlatformChannels::install(nullptr);
    }

    // Leaves the aspect, background, chrome and on-top settings at their defaults, so a test sees
    // what the library sends for them.
    static VelkWindows::Options options(QString beside = {}) {
        VelkWindows::Options o;
        o.minimumSize = {200, 150};
        o.preferredSize = {400, 300};
        o.title = QStringLiteral("Camera");
        o.beside = std::move(beside);
        return o;
    }

    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), QStringLiteral("parvolan/windows")};
    QList<std::pair<QString, QVariantMap>> sent;
};

TEST_F(VelkWindowsLibraryTest, ShowMakesTheWindowUnderItsTokenAndAsksTheHostToStyleIt) {
    VelkWindows windows;
    bool built = false;
    VelkWindows::Options first = options(QStringLiteral("not-open"));
    first.aspectRatio = 16.0 / 9.0;
    first.background = QColor::fromRgba(0xff203040);
    first.chrome = VelkFloatChrome::Window;
    // The builder receives the new window. It may also be empty, as in the later calls.
    EXPECT_TRUE(await(windows.show([&](QQuickWindow&) { built = true; }, QStringLiteral("camera"), first)));

    const auto record = windows.of(QStringLiteral("camera"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->window);
    EXPECT_TRUE(built);
    EXPECT_TRUE(record->token.startsWith(QStringLiteral("parvolan-window-")));
    // The host finds the window by its first title.
    EXPECT_EQ(record->window->title(), record->token);
    // The preferred size is applied to the window directly. The message below carries the minimum
    // size and no preferred one.
    EXPECT_EQ(record->window->size(), QSize(400, 300));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, QStringLiteral("style"));
    // A "beside" key that is not open sends no "beside".
    EXPECT_EQ(sent[0].second, (QVariantMap{{"token", record->token},
                                           {"title", "Camera"},
                                           {"onTop", false},
                                           {"chrome", "window"},
                                           {"minSize", QVariantList{200.0, 150.0}},
                                           {"place", "besideApp"},
                                           {"aspect", QVariantList{16.0 / 9.0, 1.0}},
                                           {"background", qint64(0xff203040)}}));

    EXPECT_TRUE(await(windows.show({}, QStringLiteral("screen"), options(QStringLiteral("camera")))));
    // The caller names the neighbour by key, but the host knows windows by token, so the key is
    // translated before sending.
    EXPECT_EQ(sent.last().second.value("beside"), record->token);
    EXPECT_EQ(sent.last().second.value("chrome"), QStringLiteral("shape"));
}

TEST_F(VelkWindowsLibraryTest, ASecondShowFocusesAndClosingByKeyEndsTheWindow) {
    VelkWindows windows;
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("camera"), options())));
    // Copied, because the record will be gone by the time the tokens are compared.
    const QString token = windows.of(QStringLiteral("camera"))->token;
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("camera"), options())));
    EXPECT_EQ(windows.open().size(), 1);
    EXPECT_EQ(sent.last(), (std::pair<QString, QVariantMap>{"focus", {{"token", token}}}));

    // A `QPointer` turns null when the window is deleted, which lets the wait below see the real
    // end of it and not just the request to close.
    QPointer<QQuickWindow> window = windows.of(QStringLiteral("camera"))->window;
    windows.close(QStringLiteral("camera"));
    windows.close(QStringLiteral("camera")); // already closing: nothing more
    // A closing window is no longer the key's window, though it stays listed until it is gone.
    EXPECT_FALSE(windows.of(QStringLiteral("camera")));
    EXPECT_EQ(windows.open().size(), 1);
    ASSERT_TRUE(runUntil([&] { return !window; }));
    EXPECT_FALSE(windows.isOpen(QStringLiteral("camera")));

    // Requests for a key that is not open send nothing.
    sent.clear();
    // These must finish quietly, as a caller may still hold the key of a window that has just
    // gone.
    await(windows.resize(QStringLiteral("camera"), {100, 100}, 1.0));
    await(windows.drag(QStringLiteral("camera")));
    await(windows.setOnTop(QStringLiteral("camera"), true));
    EXPECT_TRUE(sent.isEmpty());

    // Opened again, it is a new window with a new token.
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("camera"), options())));
    // With a new token, a request meant for the old window cannot match this one.
    EXPECT_NE(windows.of(QStringLiteral("camera"))->token, token);
}

TEST_F(VelkWindowsLibraryTest, ShowingAKeyWhoseWindowIsClosingOpensANewWindowThatOutlivesTheOld) {
    VelkWindows windows;
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("screen"), options())));
    QPointer<QQuickWindow> old = windows.of(QStringLiteral("screen"))->window;
    windows.close(QStringLiteral("screen"));
    // Drops the first window's messages, so the last one checked comes from the second show.
    sent.clear();
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("screen"), options())));
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().first, "style"); // a new window, not the dying one brought forward
    QPointer<QQuickWindow> fresh = windows.of(QStringLiteral("screen"))->window;
    EXPECT_NE(fresh, old);

    // When the old window finally goes, its clean-up must remove its own entry and not whatever
    // the key now points to. The checks after this fail if it goes by key alone.
    ASSERT_TRUE(runUntil([&] { return !old; }));
    ASSERT_TRUE(windows.of(QStringLiteral("screen")));
    EXPECT_EQ(windows.of(QStringLiteral("screen"))->window, fresh);
    EXPECT_EQ(windows.open().size(), 1);
}

TEST_F(VelkWindowsLibraryTest, AWindowClosedByTheUserLeavesTheListAndRequestsCarryItsToken) {
    VelkWindows windows;
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("phone"), options())));
    // A copy, so the token and the window pointer can still be used after the library changes or
    // drops its own record.
    const VelkFloat record = *windows.of(QStringLiteral("phone"));

    await(windows.resize(QStringLiteral("phone"), {320.0, 180.0}, 16.0 / 9.0));
    await(windows.setOnTop(QStringLiteral("phone"), true));
    await(windows.drag(QStringLiteral("phone")));
    // Skips the first message, the "style" request sent by showing the window.
    EXPECT_EQ(sent.mid(1), (QList<std::pair<QString, QVariantMap>>{
                               {"resize",
                                {{"token", record.token},
                                 {"size", QVariantList{320.0, 180.0}},
                                 {"aspect", QVariantList{16.0 / 9.0, 1.0}}}},
                               {"onTop", {{"token", record.token}, {"on", true}}},
                               {"drag", {{"token", record.token}}},
                           }));
    // Read from the library again, since the copy above was taken before the change.
    EXPECT_TRUE(windows.of(QStringLiteral("phone"))->onTop);

    // Deleting the window directly bypasses `close`. No events are handled before the next check,
    // so the entry must leave the list during the deletion itself.
    delete record.window.data();
    EXPECT_FALSE(windows.isOpen(QStringLiteral("phone")));
}

TEST_F(VelkWindowsLibraryTest, AHostWithoutTheChannelStillOpensTheWindow) {
    // Undoes what `SetUp` installed, so the style request has nowhere to go. Showing must still
    // report success, because the window itself does not depend on the host's answer.
    PlatformChannels::install(nullptr);
    VelkWindows windows;
    EXPECT_TRUE(await(windows.show({}, QStringLiteral("studio"), options())));
    EXPECT_TRUE(windows.isOpen(QStringLiteral("studio")));
}

} // namespace
