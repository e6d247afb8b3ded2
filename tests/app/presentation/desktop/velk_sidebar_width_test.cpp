/*
 * Checks that the sidebar's width stays within 184 to 380, falls back to 228 when the value is
 * unusable, and survives a restart. A restart is played by a new store and width over the same
 * file, so each write is flushed before the next store loads it.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace parvolan;

namespace {

struct SidebarWidthTest : ::testing::Test {
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("settings.json")); }

    // A fresh start of the program over the same settings file.
    double loadedWidth() {
        SettingsStore store(file());
        VelkSidebarWidth width(store);
        test::await(width.load());
        return width.value();
    }
};

} // namespace

TEST_F(SidebarWidthTest, TheChosenWidthComesBackAfterARestart) {
    {
        SettingsStore store(file());
        VelkSidebarWidth width(store);
        width.set(300);
        EXPECT_EQ(width.value(), 300);
        // The save started by set is not awaited here, so events run first to let it reach the
        // store, and the flush then writes the file.
        test::drainEvents();
        test::await(store.flush());
    }
    EXPECT_EQ(loadedWidth(), 300);
}

TEST_F(SidebarWidthTest, StoredWidthsAreClampedAndUnusableOnesKeepTheDefault) {
    struct Case {
        const char* name;
        std::function<Task<bool>(SettingsStore&)> write;
        double expected;
    };
    const Case cases[] = {
        {"too wide", [](SettingsStore& s) { return s.setDouble(VelkSidebarWidth::kKey, 500); }, 380},
        {"too narrow", [](SettingsStore& s) { return s.setDouble(VelkSidebarWidth::kKey, 20); }, 184},
        {"text", [](SettingsStore& s) { return s.setString(VelkSidebarWidth::kKey, QStringLiteral("wide")); }, 228},
        {"nothing", [](SettingsStore& s) { return s.remove(VelkSidebarWidth::kKey); }, 228},
    };
    // The cases share one file, so the last one removes the text that the case before it stored.
    for (const Case& c : cases) {
        {
            SettingsStore store(file());
            test::await(c.write(store));
            test::await(store.flush());
        }
        EXPECT_EQ(loadedWidth(), c.expected) << c.name;
    }
}

TEST_F(SidebarWidthTest, SettingClampsAndTheEdgeGivesWayPastTheLimits) {
    SettingsStore store(file());
    VelkSidebarWidth width(store);
    width.set(376 + 16);
    EXPECT_EQ(width.value(), 380);
    // NaN compares false with both limits, so clamping alone would not catch it.
    width.set(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(width.value(), 228);

    // The edge gives 14 * (1 - 1 / (1 + past / 40)) beyond a limit. At 480, 100 past 380, that is
    // about 10; at 144, 40 below 184, it is 7, hence 177. The give approaches 14 without reaching
    // it, so even 1e9 stays under 394.
    EXPECT_NEAR(width.give(480), 380 + (1 - 1 / 3.5) * 14, 1e-9); // 100 past the widest
    EXPECT_NEAR(width.give(420), 387, 1e-9);                     // 40 past gives half of 14
    EXPECT_NEAR(width.give(144), 177, 1e-9);
    EXPECT_LT(width.give(1e9), 394);
    EXPECT_EQ(width.give(250), 250);
    test::await(store.flush()); // the saves end before the folder goes
}
