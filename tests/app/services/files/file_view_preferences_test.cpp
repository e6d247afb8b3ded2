/*
 * Checks that view choices survive a restart through the settings file, and that a refused save is
 * rolled back. Both cases put FileViewPreferences over a real SettingsStore in a temporary folder
 * and await the setters' bool to learn whether the write landed.
 */
#include "app/core/store/settings_store.h"
#include "app/services/files/file_view_preferences.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

struct FileViewPreferencesTest : ::testing::Test {
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("settings.json")); }
};

} // namespace

TEST_F(FileViewPreferencesTest, ChoicesComeBackAfterARestartAndOddValuesReadAsTrue) {
    {
        // This scope ends the first pair of objects, so the pair below can learn the choices only
        // from the file.
        SettingsStore store(file());
        FileViewPreferences views(store);
        EXPECT_TRUE(test::await(views.setGrid(false)));
        EXPECT_TRUE(test::await(views.setNewest(false)));
        // A value of the wrong type, as an older or edited file may hold.
        test::await(store.setString(QString::fromLatin1(FileViewPreferences::kMediaGridKey), QStringLiteral("no")));
        test::await(store.flush());
    }
    SettingsStore store(file());
    FileViewPreferences views(store);
    // The saved grid is false, so true here can only be the default.
    EXPECT_TRUE(views.grid()) << "the defaults show until the load";
    test::await(views.load());
    EXPECT_FALSE(views.grid());
    EXPECT_FALSE(views.newest());
    // The stored text "no" is not a bool, so it reads as the default true, not as false.
    EXPECT_TRUE(views.mediaGrid());
}

TEST_F(FileViewPreferencesTest, ARefusedWriteShowsTheSavedValueAgain) {
    // The store's folder is a file, so no write can land.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store(dir.filePath(QStringLiteral("blocked/settings.json")));
    FileViewPreferences views(store);
    int changes = 0;
    QObject::connect(&views, &FileViewPreferences::gridChanged, [&] { ++changes; });

    // Held rather than awaited, so the shown value can be checked before the refusal is handled.
    auto refused = views.setGrid(false);
    EXPECT_FALSE(views.grid()) << "the choice shows at once";
    EXPECT_FALSE(test::await(std::move(refused)));
    EXPECT_TRUE(views.grid());
    // One change to false at the call, one back to true on refusal.
    EXPECT_EQ(changes, 2);

    // A newer choice on its way is not undone by the older one failing.
    auto first = views.setGrid(false);
    auto second = views.setGrid(true);
    EXPECT_FALSE(test::await(std::move(first)));
    EXPECT_TRUE(views.grid());
    EXPECT_FALSE(test::await(std::move(second)));
    EXPECT_TRUE(views.grid());
}
