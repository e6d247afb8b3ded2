// The sidebar's free-space figure follows the disk: asked at once, and again at each new
// revision of the workspace.

#include "app/core/host/platform_channels.h"
#include "app/presentation/desktop/velk_free_space.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkFreeSpace, AsksTheHostAgainAtEachNewRevision) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan_background_service"));
    qint64 freeBytes = 2'000'000'000;
    int asked = 0;
    host.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method != u"getStorageInfo") {
            result.notImplemented();
            return;
        }
        ++asked;
        result.success(QVariantMap{{QStringLiteral("totalBytes"), qint64(500'000'000'000)},
                                   {QStringLiteral("freeBytes"), freeBytes}});
    });
    PlatformChannels::install(&messenger.libraryEnd());
    // The host goes with this test: later tests must not reach it.
    struct Uninstall {
        ~Uninstall() { PlatformChannels::install(nullptr); }
    } uninstall;

    VelkFreeSpace space;
    ASSERT_TRUE(test::runUntil([&] { return !space.text().isEmpty(); }));
    const QString first = space.text();
    EXPECT_EQ(first, VelkFreeSpace::textFor(2'000'000'000));

    freeBytes = 7'000'000'000;
    space.setRevision(1);
    ASSERT_TRUE(test::runUntil([&] { return space.text() != first; }));
    EXPECT_EQ(space.text(), VelkFreeSpace::textFor(7'000'000'000));

    // The same revision again is no news.
    const int asks = asked;
    space.setRevision(1);
    test::drainEvents();
    EXPECT_EQ(asked, asks);
}

} // namespace
} // namespace parvolan
