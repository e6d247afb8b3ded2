/*
 * Checks the font size and line wrap of an editor against a settings file in a temporary folder.
 * The look keeps its choices in the settings store: what one look changes, a second look made on
 * the same store reads at once, and a new store on the same path reads it after the first store
 * has been flushed.
 */
#include "app/presentation/code/code_editor_look.h"

#include "app/core/store/settings_store.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

class CodeEditorLookTest : public ::testing::Test {
protected:
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("settings.json")); }
    QTemporaryDir m_dir;
};

TEST_F(CodeEditorLookTest, SizeStepsByOnePointWithinItsLimits) {
    SettingsStore settings(settingsPath());
    CodeEditorLook look(&settings);
    EXPECT_EQ(look.fontSize(), 13.5);
    EXPECT_EQ(look.sizeText(), QStringLiteral("13.5 pt"));
    EXPECT_FALSE(look.wrap());

    // From 13.5, eight steps give 21.5 and the ninth is cut to 22; the last three must change
    // nothing.
    for (int i = 0; i < 12; ++i)
        look.grow();
    // 21.5 + 1 stops at the largest size, which reads without decimals.
    EXPECT_EQ(look.fontSize(), 22);
    EXPECT_EQ(look.sizeText(), QStringLiteral("22 pt"));
    EXPECT_FALSE(look.canGrow());
    EXPECT_TRUE(look.canShrink());
    look.shrink();
    EXPECT_EQ(look.sizeText(), QStringLiteral("21 pt"));

    // Down from 21, eleven steps reach 10 and the other four must leave it there.
    for (int i = 0; i < 15; ++i)
        look.shrink();
    EXPECT_EQ(look.fontSize(), 10);
    EXPECT_FALSE(look.canShrink());
    EXPECT_TRUE(look.canGrow());
}

TEST_F(CodeEditorLookTest, ChoicesAreKeptForTheNextEditorAfterARestart) {
    {
        SettingsStore settings(settingsPath());
        CodeEditorLook look(&settings);
        look.grow();
        look.setWrap(true);
        // Another editor open in the same run already sees both.
        CodeEditorLook other(&settings);
        EXPECT_EQ(other.fontSize(), 14.5);
        EXPECT_TRUE(other.wrap());
        ASSERT_TRUE(test::await(settings.flush()));
    }
    SettingsStore settings(settingsPath());
    CodeEditorLook look(&settings);
    EXPECT_EQ(look.fontSize(), 14.5);
    EXPECT_EQ(look.sizeText(), QStringLiteral("14.5 pt"));
    EXPECT_TRUE(look.wrap());
}

TEST_F(CodeEditorLookTest, AStoredSizeOutsideTheLimitsIsBroughtBackIntoThem) {
    // These values go straight into the store, past grow and shrink, so the limits must hold on
    // reading too. Even -1 gives 10, not the default 13.5.
    for (const auto& [stored, shown] : {std::pair{40.0, 22.0}, std::pair{3.0, 10.0}, std::pair{-1.0, 10.0},
                                        std::pair{16.0, 16.0}}) {
        SettingsStore settings(settingsPath());
        ASSERT_TRUE(test::await(settings.setDouble(CodeEditorLook::kFontKey, stored)));
        EXPECT_EQ(CodeEditorLook(&settings).fontSize(), shown) << stored;
    }
}

} // namespace
