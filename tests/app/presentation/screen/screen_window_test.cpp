// How big a device's screen opens in its own window, and when a new picture shape fits the
// window anew.

#include "app/presentation/screen/screen_window_size.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkScreenWindow, APhonesWindowIsAsTallAsTheDisplayAllowsAndAWideDeviceIsCutToTheDisplaysWidth) {
    struct Case {
        double frameAspect;
        QSizeF display;
        QSizeF size;
    };
    const Case cases[] = {
        {0.5, {1512, 982}, {506, 825}},    // 0.84 of the height, the device's width beside the rail
        {0.5, {2560, 1440}, {544, 900}},   // never taller than 900
        {1.6, {1512, 982}, {1210, 733}},   // a turned tablet: 0.8 of the width, the height from it
        {0.5, {0, 0}, {506, 825}},         // an unreadable display counts as 1512 x 982
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelkScreenWindow::sizeFor(c.frameAspect, c.display), c.size)
            << c.frameAspect << " on " << c.display.width() << " x " << c.display.height();
    EXPECT_EQ(VelkScreenWindow::minSizeFor(0.5), QSizeF(304, 420));
    EXPECT_EQ(VelkScreenWindow::computerSizeFor({1512, 982}), QSizeF(1397, 786));
    EXPECT_EQ(VelkScreenWindow::computerSizeFor({2560, 1440}), QSizeF(1452, 820));
    EXPECT_EQ(VelkScreenWindow::keyFor(QStringLiteral("d1")), QStringLiteral("screen:d1"));
}

TEST(VelkScreenWindow, OnlyAShapeTwoPercentAwayFromTheFittedOneRefitsTheWindow) {
    // 1080 x 2400 against a window fitted to 0.46: 2.2 % away.
    EXPECT_TRUE(VelkScreenWindow::refits(1080.0 / 2400, 0.46));
    EXPECT_FALSE(VelkScreenWindow::refits(0.455, 0.46));
    EXPECT_FALSE(VelkScreenWindow::refits(0, 0.46)) << "no picture yet";
}

} // namespace
} // namespace parvolan
