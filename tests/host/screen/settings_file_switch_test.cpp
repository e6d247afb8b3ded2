// The owner's "Allow remote control" as the application's settings file holds it: followed as
// the file is replaced, off when it is missing or says anything but true.
#include "app/core/store/settings_store.h"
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

// The file as the application's store holds a choice.
QByteArray holding(const QByteArray& value) {
    return R"({"version": 1, "values": {"other": {"int": 1}, "parvolan.screen.control": )" + value + "}}";
}

TEST(SettingsFileSwitch, FollowsTheFileAsItIsReplacedAndIsOffForAnythingButTrue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("parvolan/settings.json"));
    write(path, holding(R"({"bool": true})"));
    SettingsFileSwitch choice(path, SettingsFileSwitch::kRemoteControlKey);
    ASSERT_TRUE(runUntil([&] { return choice.on(); }));
    write(path, holding(R"({"bool": false})"));
    ASSERT_TRUE(runUntil([&] { return !choice.on(); }));
    write(path, holding(R"({"bool": true})"));
    ASSERT_TRUE(runUntil([&] { return choice.on(); }));
    for (const QByteArray& notOn : {holding(R"({"string": "true"})"), holding("true"),
                                    QByteArray(R"({"parvolan.screen.control": true})")}) {
        write(path, notOn);
        ASSERT_TRUE(runUntil([&] { return !choice.on(); })) << notOn.constData();
        write(path, holding(R"({"bool": true})"));
        ASSERT_TRUE(runUntil([&] { return choice.on(); }));
    }
    QFile::remove(path);
    EXPECT_TRUE(runUntil([&] { return !choice.on(); }));
}

// The one writer that matters: the application's own settings store turning the choice on and off.
TEST(SettingsFileSwitch, FollowsTheApplicationsOwnStore) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("parvolan/settings.json"));
    parvolan::SettingsStore store(path);
    SettingsFileSwitch choice(path, SettingsFileSwitch::kRemoteControlKey);
    for (const bool on : {true, false, true}) {
        ASSERT_TRUE(parvolan::test::await(store.setBool(SettingsFileSwitch::kRemoteControlKey, on)));
        EXPECT_TRUE(runUntil([&] { return choice.on() == on; })) << on;
    }
}

TEST(SettingsFileSwitch, AFolderMadeLaterIsFound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later/parvolan/settings.json"));
    SettingsFileSwitch choice(path, SettingsFileSwitch::kRemoteControlKey);
    // The first read, of no file, is over before the file comes.
    runUntil([] { return false; }, 200);
    EXPECT_FALSE(choice.on());
    write(path, holding(R"({"bool": true})"));
    EXPECT_TRUE(runUntil([&] { return choice.on(); }, SettingsFileSwitch::kFolderRetryMs * 4));
}

} // namespace
