#include "app/presentation/workspace/velk_workspace_layout.h"

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkWorkspaceLayout, ColumnsFollowTheWidthWithTheNarrowSizesBelow600) {
    struct Case {
        double width;
        int folders;
        int files;
    } const cases[] = {
        {1440, 7, 5}, // inner 1384: ⌈1384 / 226⌉, ⌈1384 / 318⌉
        {700, 3, 3},  // inner 644
        {600, 3, 2},  // pad 28: inner 544
        {599, 3, 2},  // pad 16 and narrow spacing: inner 567, ⌈567 / 222⌉, ⌈567 / 312⌉
        {320, 2, 1},  // inner 288
        {10, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelkWorkspaceLayout::columnsFor(c.width, true), c.folders) << c.width;
        EXPECT_EQ(VelkWorkspaceLayout::columnsFor(c.width, false), c.files) << c.width;
    }
    EXPECT_EQ(VelkWorkspaceLayout::make(599, true, 0, 0, true).pad, 16);
    EXPECT_EQ(VelkWorkspaceLayout::make(600, true, 0, 0, true).pad, 28);
    // A list has one item per row however wide the page is.
    const VelkWorkspaceLayout list = VelkWorkspaceLayout::make(1440, false, 3, 4, true);
    EXPECT_EQ(list.runs(3, 4), (QList<VelkGridRun>{{3, 1}, {4, 1}}));
}

TEST(VelkWorkspaceLayout, ItemsSitInRowsBelowTheirSectionTitles) {
    // 1440 wide: 7 folders a row, 5 files a row.
    const VelkWorkspaceLayout layout = VelkWorkspaceLayout::make(1440, true, 9, 11, true);
    // Folders: a title, two rows; files: a title, three rows.
    ASSERT_EQ(layout.rows.size(), 7);
    EXPECT_EQ(layout.rowOf(0), 1);
    EXPECT_EQ(layout.rowOf(8), 2);
    EXPECT_EQ(layout.rowOf(9), 4) << "the first file is below the files title";
    EXPECT_EQ(layout.rowOf(19), 6);
    EXPECT_EQ(layout.rowOf(20), -1);
    const QRectF first = layout.itemRect(9);
    const QRectF second = layout.itemRect(10);
    EXPECT_EQ(first.x(), 28);
    EXPECT_EQ(first.y(), layout.rows[4].y);
    EXPECT_DOUBLE_EQ(second.x(), first.right() + 18);
    EXPECT_DOUBLE_EQ(layout.itemRect(13).right(), 1440 - 28) << "the last column ends at the page's padding";
}

TEST(VelkWorkspaceLayout, ABandHitsOnlyItemsItOverlaps) {
    const VelkWorkspaceLayout layout = VelkWorkspaceLayout::make(1440, true, 0, 10, true);
    const QRectF a = layout.itemRect(0);
    const QRectF b = layout.itemRect(1);
    const QRectF below = layout.itemRect(5);
    // From inside the first tile across the gap into the second.
    EXPECT_EQ(layout.hits(QRectF(a.center(), QPointF(b.left() + 1, a.center().y() + 1))), (QList<int>{0, 1}));
    // Drawn backwards (up and to the left) it is the same band.
    EXPECT_EQ(layout.hits(QRectF(QPointF(b.left() + 1, a.center().y() + 1), a.center())), (QList<int>{0, 1}));
    // Touching an edge is not overlapping.
    EXPECT_EQ(layout.hits(QRectF(QPointF(a.right(), a.top()), QPointF(b.left(), a.bottom()))), QList<int>{});
    // Down into the next row.
    EXPECT_EQ(layout.hits(QRectF(QPointF(a.left() + 1, a.bottom() - 1), QPointF(a.left() + 2, below.top() + 1))),
              (QList<int>{0, 5}));
}

TEST(VelkWorkspaceLayout, TheBandScrollsFasterTheFurtherItIsPastAnEdge) {
    struct Case {
        double y;
        double speed;
    } const cases[] = {
        {-20, -17}, {-200, -30}, {0, -12}, {47, -0.25}, {48, 0}, {300, 0}, {552, 0}, {553, 0.25}, {800, 30},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(velkEdgeSpeed(c.y, 600), c.speed) << c.y;
}
