// The owner's "Allow remote control" as the application's settings file holds it: followed as
// the file is replaced, off when it is missing or says anything but true.
#include "host/screen/settings_file_switch.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan::screen;
using parvolan::test::runUntil;

namespace {

void write(const QString& path, const QByteArray& json) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Replaced whole, by a rename, as the application writes it.
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    ASSERT_TRUE(file.commit());
}

TEST(SettingsFileSwitch, FollowsTheFileAsItIsReplacedAndIsOffForAnythingButTrue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("parvolan/settings.json"));
    write(path, R"({"parvolan.screen.control": true, "other": 1})");
    SettingsFileSwitch choice(path, SettingsFileSwitch::kRemoteControlKey);
    ASSERT_TRUE(runUntil([&] { return choice.on(); }));
    write(path, R"({"parvolan.screen.control": false})");
    ASSERT_TRUE(runUntil([&] { return !choice.on(); }));
    write(path, R"({"parvolan.screen.control": true})");
    ASSERT_TRUE(runUntil([&] { return choice.on(); }));
    write(path, R"({"parvolan.screen.control": "true"})");
    ASSERT_TRUE(runUntil([&] { return !choice.on(); }));
    write(path, R"({"parvolan.screen.control": true})");
    ASSERT_TRUE(runUntil([&] { return choice.on(); }));
    QFile::remove(path);
    EXPECT_TRUE(runUntil([&] { return !choice.on(); }));
}

TEST(SettingsFileSwitch, AFolderMadeLaterIsFound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later/parvolan/settings.json"));
    SettingsFileSwitch choice(path, SettingsFileSwitch::kRemoteControlKey);
    // The first read, of no file, is over before the file comes.
    runUntil([] { return false; }, 200);
    EXPECT_FALSE(choice.on());
    write(path, R"({"parvolan.screen.control": true})");
    EXPECT_TRUE(runUntil([&] { return choice.on(); }, SettingsFileSwitch::kFolderRetryMs * 4));
}

} // namespace
