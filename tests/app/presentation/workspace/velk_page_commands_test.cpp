// The page commands that act beside the files: what starring reports, and the Received place's
// folder made before its menu acts on it.
#include "app/platform/velk_platform.h"
#include "app/presentation/workspace/velk_page_commands.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkPageCommands, AddingOnlyFoldersToFavoritesIsNoSuccess) {
    test::TestServices services;
    // As when the window's toast layer is there to show them.
    services.toasts.setHasLayer(true);
    const QString home = VelkPlatform::host().home();
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Starred folder")));
    ASSERT_TRUE(test::writeFile(home + QStringLiteral("/starred.txt"), "x"));

    test::await(VelkPageCommands::addFilesToFavorites({home + QStringLiteral("/Starred folder")}));
    EXPECT_EQ(services.toasts.message(), "0 added to favorites");
    EXPECT_EQ(services.toasts.tone(), VelkToasts::Tone::Neutral);

    test::await(VelkPageCommands::addFilesToFavorites({home + QStringLiteral("/starred.txt")}));
    EXPECT_EQ(services.toasts.message(), "Added to favorites");
    EXPECT_EQ(services.toasts.tone(), VelkToasts::Tone::Success);
}

TEST(VelkPageCommands, TheReceivedFolderIsMadeBeforeItsPlaceActsAndNoOtherIs) {
    const QString received = VelkPlatform::host().receivedDir();
    const QString other = VelkPlatform::host().home() + QStringLiteral("/Not made");
    QDir(received).removeRecursively();
    QDir(other).removeRecursively();
    QJSEngine engine;
    // What the menu hands over: a function that counts its calls.
    QJSValue record = engine.evaluate(QStringLiteral("var calls = 0; (function () { calls += 1 })"));
    ASSERT_TRUE(record.isCallable());

    test::await(VelkPageCommands::makeReceived(other, record));
    EXPECT_FALSE(QFileInfo::exists(other)) << "only the received folder is made";
    test::await(VelkPageCommands::makeReceived(received, record));
    EXPECT_TRUE(QFileInfo(received).isDir());
    EXPECT_EQ(engine.globalObject().property(QStringLiteral("calls")).toInt(), 2) << "the command runs after either";
}
