#include "app/presentation/live/device_preset.h"
#include "app/presentation/live/velk_live_shapes.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace live_shapes_test {

TEST(TrayGridTest, RowsAreBalancedAndTilesCapped) {
    const struct {
        int count;
        double width;
        bool compact;
        int rows, perRow, tileWidth, gap;
    } cases[] = {
        // 610 / 160 gives 3 columns; 5 tiles make 2 rows of 3 and 2; (600 - 20) / 3 = 193.
        {5, 600, false, 2, 3, 193, 10},
        // Wide enough for more than four columns: the tiles stop at the cap.
        {4, 1400, false, 1, 4, 240, 10},
        // Narrower than one column still shows one, as wide as the tray.
        {2, 120, false, 2, 1, 120, 10},
        // Compact: three columns from 520 on, else two, and a cap of 260.
        {4, 600, true, 2, 2, 260, 8},
        {3, 519, true, 2, 2, 255, 8},
        {3, 520, true, 1, 3, 168, 8},
        {0, 600, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const TrayGrid grid = TrayGrid::of(c.count, c.width, c.compact);
        EXPECT_EQ(grid.rows, c.rows) << c.count << " in " << c.width;
        EXPECT_EQ(grid.perRow, c.perRow) << c.count << " in " << c.width;
        EXPECT_EQ(grid.tileWidth, c.tileWidth) << c.count << " in " << c.width;
        EXPECT_EQ(grid.gap, c.gap) << c.count << " in " << c.width;
    }
}

TEST(LockClockTest, TwelveHourClockWithoutPeriod) {
    EXPECT_EQ(VelkLiveShapes::clockText(QTime(0, 5)), "12:05");
    EXPECT_EQ(VelkLiveShapes::clockText(QTime(13, 7)), "1:07");
    EXPECT_EQ(VelkLiveShapes::clockText(QTime(12, 30)), "12:30");
    EXPECT_EQ(VelkLiveShapes::clockText(QTime(23, 59)), "11:59");
}

TEST(DevicePresetTest, ThePictureIsSizedFromItsFrame) {
    EXPECT_DOUBLE_EQ(VelkLiveShapes::aspectOf("computer", "Ana's laptop"), 1.6170212765957444);
    // A phone's frame adds the same band on every side, so it is a little less tall for its width
    // than its screen.
    const DevicePreset phone = DevicePreset::of("Fairphone 5");
    const double added = 2 * 0.45 * (0.026 + 0.016 + 0.012);
    EXPECT_DOUBLE_EQ(VelkLiveShapes::aspectOf("phone", "Fairphone 5"), (0.45 + added) / (1 + added));
    EXPECT_GT(VelkLiveShapes::aspectOf("phone", "Fairphone 5"), phone.aspect);
}

} // namespace live_shapes_test
} // namespace parvolan
