// The low-storage alert from the library's watch to the desktop and back: the host's space
// channel shows it on a notification service of the test's own, and a click on it reaches the
// opener the space page installed.

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/core/notify/notification_taps.h"
#include "app/core/store/settings_store.h"
#include "app/platform/notification_taps_channel.h"
#include "app/services/space/space_tools_channel.h"
#include "app/services/space/space_watch.h"
#include "host/space_tools.h"
#include "tests/host/fake_notifications.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

class SpaceAlertTest : public test::PrivateDesktopTest {
protected:
    void SetUp() override {
        PrivateDesktopTest::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it is checked
        // here before `client` is dereferenced.
        if (HasFatalFailure())
            return;
        tools = std::make_unique<SpaceTools>(messenger.hostEnd(), dir.filePath(QStringLiteral("Trash")), *client);
        PlatformChannels::install(&messenger.libraryEnd());
        // Receives only `taps` and no messenger, so the library's end is installed first.
        tapsChannel = std::make_unique<NotificationTapsChannel>(taps);
    }
    // Undoes SetUp in reverse, and clears the installed pointer before the fixture's messenger is
    // destroyed.
    void TearDown() override {
        tapsChannel.reset();
        PlatformChannels::install(nullptr);
        tools.reset();
    }

    std::unique_ptr<SpaceTools> tools;
    NotificationTaps taps;
    std::unique_ptr<NotificationTapsChannel> tapsChannel;
};

TEST_F(SpaceAlertTest, TheAlertShowsOnTheDesktopAndItsClickOpensTheSpacePage) {
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    // 256 GB in total with 20 GB free. The text expected below counts in decimal units:
    // 20,000,000,000 / 10^9 is 20.0, where binary units would give 18.6.
    SpaceWatch watch([]() -> Task<std::optional<SpaceStorage>> { co_return SpaceStorage{256'000'000'000, 20'000'000'000}; },
                     settings);
    int opened = 0;
    watch.setOpener([&opened] { ++opened; });
    const auto channel = std::make_shared<SpaceToolsChannel>();
    watch.startDesktop(taps, [channel](const QString& title, const QString& body) {
        // The coroutine takes its values as parameters, not captures: parameters are copied into
        // its frame, while the closure is a temporary that is gone once this statement ends,
        // perhaps before showAlert has finished.
        startDetached([](std::shared_ptr<SpaceToolsChannel> space, QString heading, QString text) -> Task<void> {
            co_await space->showAlert(heading, text, SpaceWatch::kPayload);
        }(channel, title, body), QStringLiteral("test"));
    });
    ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() == 1; }));
    EXPECT_EQ(desktop.notified[0].title, QStringLiteral("Storage almost full"));
    EXPECT_EQ(desktop.notified[0].text, QStringLiteral("Only 20.0 GB left. Tap to see what can go."));

    // `default` is the click on the notification itself; it has to travel back through the host
    // and the tap channel before the opener runs, hence the wait.
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("default"));
    EXPECT_TRUE(test::runUntil([&] { return opened == 1; }));
}

} // namespace
