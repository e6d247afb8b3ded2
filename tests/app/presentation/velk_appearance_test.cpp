/*
 * Follows the theme mode from the settings file to the colours and motion the interface reads. A
 * mode set on VelkAppearance applies in memory at once and is saved through SettingsStore, so
 * tests flush the store before they look at the disk. VelkTheme sits on top of the appearance and
 * the platform objects and announces changes with its own signals, which the tests count. Slots
 * run directly inside the setter calls, so the counts can be checked on the next line.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/theme/velk_theme.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Gives each test its own settings file. Members are built from top to bottom and destroyed in
// reverse, so the directory exists before the store opens its path and is removed only after the
// store is gone.
class VelkAppearanceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("settings.json")); }
    // This initializer calls path(), which reads dir, so dir has to stay declared above it.
    std::unique_ptr<SettingsStore> m_store = std::make_unique<SettingsStore>(path());
    SettingsStore& store() { return *m_store; }

    // Waits for saves still under way, while the store and its directory both exist.
    void TearDown() override { await(store().flush()); }

    // What a fresh start would read from the disk.
    std::optional<QString> savedOnDisk() {
        // The flush comes first, or the file could still hold the previous value. The second store
        // is built from the file alone, so a value that m_store holds only in memory cannot pass
        // as saved.
        await(store().flush());
        return SettingsStore(path()).getString(VelkAppearance::kSettingKey);
    }
};

// Counts signal emissions. The slot captures this and is connected without a context object, so
// the counter must stay at its address for as long as the signal can fire.
struct Counter {
    int count = 0;
    std::function<void()> slot() {
        return [this] { ++count; };
    }
};

TEST_F(VelkAppearanceTest, LoadTakesOnlyTheThreeExactNames) {
    const QString key = VelkAppearance::kSettingKey;
    struct Case {
        const char* what;
        std::function<QCoro::Task<bool>(SettingsStore&)> write; // empty: the key is missing
        ThemeMode expected;
    };
    // Matching is exact: "Dark" with a capital, an empty string, a boolean, a number and a missing
    // key all load as system.
    const std::vector<Case> cases{
        {"dark", [&](SettingsStore& s) { return s.setString(key, QStringLiteral("dark")); }, ThemeMode::dark},
        {"light", [&](SettingsStore& s) { return s.setString(key, QStringLiteral("light")); },
         ThemeMode::light},
        {"system", [&](SettingsStore& s) { return s.setString(key, QStringLiteral("system")); },
         ThemeMode::system},
        {"missing", {}, ThemeMode::system},
        {"capitalised", [&](SettingsStore& s) { return s.setString(key, QStringLiteral("Dark")); },
         ThemeMode::system},
        {"empty", [&](SettingsStore& s) { return s.setString(key, QString()); }, ThemeMode::system},
        {"a boolean", [&](SettingsStore& s) { return s.setBool(key, true); }, ThemeMode::system},
        {"a number", [&](SettingsStore& s) { return s.setInt(key, 2); }, ThemeMode::system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VelkAppearance appearance(nullptr, store());
        // Start from another mode, so that a load that keeps the old one is caught.
        appearance.setMode(c.expected == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
        // setMode() above has started a save of its own. It has to finish first, or it could land
        // after the write below and replace the value under test.
        await(store().flush());
        // An empty std::function tests as false. The key must then be removed, because setMode()
        // has just stored one.
        if (c.write)
            ASSERT_TRUE(await(c.write(store())));
        else
            ASSERT_TRUE(await(store().remove(key)));

        await(appearance.load());
        EXPECT_EQ(appearance.mode(), c.expected);
    }
}

TEST_F(VelkAppearanceTest, SetModeChangesAtOnceAndSavesTheName) {
    VelkAppearance appearance(nullptr, store());
    Counter modeChanges;
    QObject::connect(&appearance, &VelkAppearance::modeChanged, modeChanges.slot());

    appearance.setMode(ThemeMode::light);
    // Before any event runs: the interface sees the new mode without waiting for the disk.
    EXPECT_EQ(appearance.mode(), ThemeMode::light);
    // The name is the same lower-case word that goes to the disk and that load() accepts.
    EXPECT_EQ(appearance.modeName(), QStringLiteral("light"));
    EXPECT_EQ(modeChanges.count, 1);
    EXPECT_EQ(savedOnDisk(), QStringLiteral("light"));

    // From QML, by name; a name that is no mode changes nothing and saves nothing.
    appearance.setModeName(QStringLiteral("dark"));
    EXPECT_EQ(appearance.mode(), ThemeMode::dark);
    EXPECT_EQ(savedOnDisk(), QStringLiteral("dark"));
    appearance.setModeName(QStringLiteral("Sepia"));
    EXPECT_EQ(appearance.mode(), ThemeMode::dark);
    EXPECT_EQ(savedOnDisk(), QStringLiteral("dark"));
    // One for light and one for dark; "Sepia" adds none.
    EXPECT_EQ(modeChanges.count, 2);

    // A fresh start picks the saved choice up.
    SettingsStore fresh(path());
    // This appearance has its own store on the same file, so the dark mode can only reach it
    // through load().
    VelkAppearance restarted(nullptr, fresh);
    await(restarted.load());
    EXPECT_EQ(restarted.mode(), ThemeMode::dark);
}

TEST_F(VelkAppearanceTest, BrightnessFollowsThePlatformOnlyInSystemMode) {
    SystemAppearance platform;
    VelkAppearance appearance(&platform, store());
    VelkTheme theme(&appearance, &platform, nullptr);
    Counter darkChanges;
    Counter colorChanges;
    QObject::connect(&appearance, &VelkAppearance::darkChanged, darkChanges.slot());
    QObject::connect(&theme, &VelkTheme::colorsChanged, colorChanges.slot());

    // Nothing has been loaded or set, so the mode is system and the platform, light at first,
    // decides.
    EXPECT_FALSE(appearance.isDark());
    EXPECT_EQ(theme.colors(), VelkColors::light());

    platform.setDark(true);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(theme.colors(), VelkColors::dark());
    EXPECT_TRUE(theme.scheme().isDark);
    EXPECT_EQ(darkChanges.count, 1);
    EXPECT_EQ(colorChanges.count, 1);

    appearance.setMode(ThemeMode::light);
    EXPECT_FALSE(appearance.isDark());
    // With light chosen, the platform going light and dark again must not reach the interface. The
    // count of 2 is the platform's first turn to dark plus the choice of light.
    platform.setDark(false);
    platform.setDark(true);
    EXPECT_FALSE(appearance.isDark());
    EXPECT_EQ(darkChanges.count, 2);

    // The third change is this step from light to dark. The platform turning light afterwards adds
    // none.
    appearance.setMode(ThemeMode::dark);
    platform.setDark(false);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(darkChanges.count, 3);

    // Back to system while the platform is dark too: nothing changes on screen, but the
    // choice is saved.
    platform.setDark(true);
    appearance.setMode(ThemeMode::system);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(darkChanges.count, 3);
    EXPECT_EQ(colorChanges.count, 3);
    EXPECT_EQ(savedOnDisk(), QStringLiteral("system"));
}

TEST_F(VelkAppearanceTest, ThemeMotionFollowsThePlatformAnimationSwitch) {
    SystemAppearance platform;
    SystemMotion motion(nullptr);
    VelkAppearance appearance(&platform, store());
    VelkTheme theme(&appearance, &platform, &motion);
    Counter motionChanges;
    QObject::connect(&theme, &VelkTheme::motionChanged, motionChanges.slot());

    // scaled() is all or nothing: 250 stays 250 while animations run and becomes 0 when they are
    // off.
    EXPECT_EQ(theme.motion().scaled(250), 250);
    platform.setAnimationsDisabled(true);
    EXPECT_EQ(theme.motion().scaled(250), 0);
    EXPECT_EQ(motionChanges.count, 1);
    platform.setAnimationsDisabled(false);
    EXPECT_EQ(theme.motion().scaled(250), 250);
    EXPECT_EQ(motionChanges.count, 2);

    // The program's own switch stops animations as well.
    motion.setOff(true);
    // The platform switch is back on here, so this 0 comes from the program's own switch alone.
    // Either one is enough to stop motion.
    EXPECT_EQ(theme.motion().scaled(250), 0);
    EXPECT_EQ(motionChanges.count, 3);
}

} // namespace
