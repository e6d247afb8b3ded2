#include "app/presentation/viewers/velk_viewer_drags.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(ViewerDragsTest, AVerticalDragGoesToTheViewerOnlyWhenThePageHasNoUseForIt) {
    struct Case {
        double dx, dy, moved;
        bool zoomed, atTop;
        const char* goesTo;
    };
    const Case cases[] = {
        {0, 47, 0, false, true, ""},              // not far enough to tell
        {0, 48, 0, false, true, "viewer"},        // straight down from the top
        {30, 40, 0, false, true, "viewer"},       // 40 > 1.2 x 30 and 50 px travelled
        {40, 40, 0, false, true, "page"},         // diagonal: sideways is the pager's
        {0, 60, 12, false, true, "page"},         // the document scrolled under the pointer
        {0, 60, 0.4, false, true, "viewer"},      // a fraction of a pixel is not a scroll
        {0, 60, 0, true, true, "page"},           // zoomed: the page pans
        {0, 60, 0, false, false, "page"},         // down from the middle scrolls back first
        {0, -60, 0, false, false, "viewer"},      // up where the document cannot move
        {0, -60, 0, true, false, "page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelkViewerDrags::split(c.dx, c.dy, c.moved, c.zoomed, c.atTop), QString::fromLatin1(c.goesTo))
            << c.dx << "," << c.dy << " moved " << c.moved << " zoomed " << c.zoomed << " top " << c.atTop;
    }
}

TEST(ViewerDragsTest, TheInfoSheetFollowsAFlingElseOpensFromAThird) {
    EXPECT_TRUE(VelkViewerDrags::sheetOpens(0.05, -701));   // flung up while barely raised
    EXPECT_FALSE(VelkViewerDrags::sheetOpens(0.95, 701));   // flung down while nearly open
    EXPECT_TRUE(VelkViewerDrags::sheetOpens(1.0 / 3.0, 700));
    EXPECT_FALSE(VelkViewerDrags::sheetOpens(0.33, -700));
}

} // namespace
