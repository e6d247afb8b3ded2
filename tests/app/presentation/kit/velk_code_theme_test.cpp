/*
 * Checks the styles given to highlighted code in the dark and light colour sets, and the
 * arithmetic for tabs. tabColumns() gives the width of each tab in columns, and tabScale() turns
 * such a width into a factor for the font size.
 */
#include "app/presentation/kit/velk_code_theme.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(VelkCodeTheme, PaletteCoversTheSameClassesInBothSetsWithOtherHues) {
    const auto dark = VelkCodeTheme::palette(VelkColors::dark());
    const auto light = VelkCodeTheme::palette(VelkColors::light());
    EXPECT_EQ(dark.size(), 56);
    EXPECT_EQ(dark.keys().size(), light.keys().size());
    for (const QString& name : dark.keys()) {
        // With equal sizes, finding every dark name in the light set proves that both hold the
        // same names.
        ASSERT_TRUE(light.contains(name)) << name.toStdString();
        // A style such as "strong" sets no colour, so there is no hue to compare.
        if (dark[name].color.isValid()) {
            EXPECT_NE(dark[name].color, light[name].color) << name.toStdString();
        }
    }
    EXPECT_EQ(dark[QStringLiteral("keyword")].color, VelkColors::dark().accentText);
    EXPECT_EQ(light[QStringLiteral("string")].color, QColor(0xFF2E7D45u));
    EXPECT_TRUE(dark[QStringLiteral("comment")].italic);
    EXPECT_TRUE(dark[QStringLiteral("link")].underline);
    EXPECT_EQ(dark[QStringLiteral("strong")], (CodeStyle{QColor(), false, 600}));
}

TEST(VelkCodeTheme, TabsReachTheNextStopOfFour) {
    EXPECT_EQ(VelkCodeTheme::tabColumns(u"\tx"), QList<int>({4}));
    EXPECT_EQ(VelkCodeTheme::tabColumns(u"ab\tx"), QList<int>({2}));
    EXPECT_EQ(VelkCodeTheme::tabColumns(u"abcd\tx"), QList<int>({4}));
    // The first tab goes from column 1 to 4, three wide, and the second from 4 to 8.
    EXPECT_EQ(VelkCodeTheme::tabColumns(u"a\t\tb"), QList<int>({3, 4}));
    EXPECT_TRUE(VelkCodeTheme::tabColumns(u"no tabs").isEmpty());
}

TEST(VelkCodeTheme, TabScale) {
    // Two columns of 8 are 16, half of the 32 a tab takes at full size.
    EXPECT_DOUBLE_EQ(*VelkCodeTheme::tabScale(2, 8, 32), 0.5);
    EXPECT_EQ(VelkCodeTheme::tabScale(4, 8, 3), std::nullopt); // the font gives tabs no width
    EXPECT_DOUBLE_EQ(VelkCodeTheme::base(VelkColors::light()).lineHeight, 1.55);
}

} // namespace
