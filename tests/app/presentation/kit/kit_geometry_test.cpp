#include "app/presentation/kit/kit_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace parvolan::kit;

namespace {

TEST(KitGeometry, DesktopFormsFromSixHundredOrInAFloatingWindow) {
    EXPECT_FALSE(desktopLayout(599, false));
    EXPECT_TRUE(desktopLayout(600, false));
    EXPECT_TRUE(desktopLayout(320, true));
}

TEST(KitGeometry, PulledSheetLeavesPastHalfOrOnAFlingDown) {
    struct Case {
        const char* what;
        double pulled;
        double velocity;
        bool leaves;
    };
    const Case cases[] = {
        {"a short slow pull settles back", 40, 100, false},
        {"exactly half settles back", 150, 0, false},
        {"past half leaves", 151, 0, true},
        {"a short fast flick leaves", 20, 701, true},
        {"700 per second is not yet a flick", 20, 700, false},
        {"a flick back up keeps it", 250, -900, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sheetPullDismisses(c.pulled, 300, c.velocity), c.leaves) << c.what;
    EXPECT_FALSE(sheetPullDismisses(10, 0, 0)) << "a sheet of no height";
}

TEST(KitGeometry, MenuPlacement) {
    struct Case {
        const char* what;
        QSizeF menu;
        QPointF origin;
        double flipLine;
        QPointF expected;
    };
    const QSizeF overlay(1000, 800);
    const QMarginsF safe(0, 20, 0, 10);
    const Case cases[] = {
        {"room below: at the origin", {200, 300}, {100, 208}, 192, {100, 208}},
        {"near the bottom: opens upwards, bottom edge 8 above the anchor", {200, 300}, {100, 708}, 692, {100, 392}},
        {"taller than the room above: clamped to the top bound", {200, 700}, {100, 708}, 300, {100, 32}},
        {"too near the right edge: kept 12 inside", {200, 100}, {950, 100}, 84, {788, 100}},
        {"near the left edge: kept 12 inside", {200, 100}, {2, 100}, 84, {12, 100}},
        {"wider than the window: pinned to the left bound", {1200, 100}, {500, 100}, 84, {12, 100}},
        {"taller than the window: top bound", {200, 2000}, {100, 100}, 84, {100, 32}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeMenu(overlay, safe, c.menu, c.origin, c.flipLine), c.expected) << c.what;
    }
}

TEST(KitGeometry, MenuMorphGrowsFromTheAnchorIntoTheMenu) {
    const QRectF anchor(-20, -40, 80, 32);
    const QSizeF menu(240, 300);
    EXPECT_EQ(menuMorphRect(anchor, menu, 0), anchor);
    EXPECT_EQ(menuMorphRect(anchor, menu, 1), QRectF(0, 0, 240, 300));
    EXPECT_EQ(menuMorphRect(anchor, menu, 0.5), QRectF(QPointF(-10, -20), QPointF(150, 146)));
    EXPECT_DOUBLE_EQ(menuRadius(0), 90);
    EXPECT_DOUBLE_EQ(menuRadius(1), 16);
}

TEST(KitGeometry, CubicEaseMeetsItsEndsAndKnownPoints) {
    EXPECT_DOUBLE_EQ(cubicEase(0.77, 0, 0.175, 1, 0), 0);
    EXPECT_DOUBLE_EQ(cubicEase(0.77, 0, 0.175, 1, 1), 1);
    // A symmetric ease in-out passes through its middle.
    EXPECT_NEAR(cubicEase(0.42, 0, 0.58, 1, 0.5), 0.5, 1e-6);
    // The linear curve is the identity.
    EXPECT_NEAR(cubicEase(1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, 0.3), 0.3, 1e-6);
}

TEST(KitGeometry, UnderlineTravelTime) {
    EXPECT_EQ(underlineTravelMs(20, 70), 270);   // adjacent short tabs: the floor
    EXPECT_EQ(underlineTravelMs(100, 200), 290);
    EXPECT_EQ(underlineTravelMs(900, 20), 390);  // across a long row: the ceiling
}

TEST(KitGeometry, UnderlineStretchesTowardsTravelAndStaysInside) {
    const QRectF first(0, 38, 40, 2);
    const QRectF far(400, 38, 40, 2);
    // At the ends there is no stretch.
    EXPECT_EQ(underlineAt(first, far, 0, 500), first);
    EXPECT_EQ(underlineAt(first, far, 1, 500), far);
    // Half-way the leading (right) edge is pulled out by the full stretch of 18.
    const QRectF half = underlineAt(first, far, 0.5, 500);
    const double base = cubicEase(0.77, 0, 0.175, 1, 0.5) * 400;
    EXPECT_NEAR(half.left(), base, 1e-9);
    EXPECT_NEAR(half.right(), base + 40 + 18, 1e-9);
    // Travelling left pulls the left edge, but never past 0.
    const QRectF back = underlineAt(QRectF(30, 38, 40, 2), QRectF(2, 38, 20, 2), 0.5, 500);
    EXPECT_GE(back.left(), 0);
    const QRectF edge = underlineAt(QRectF(0, 38, 40, 2), QRectF(460, 38, 40, 2), 0.5, 480);
    EXPECT_LE(edge.right(), 480);
}

TEST(KitGeometry, SegmentsFitSideBySideOnlyWithRoom) {
    EXPECT_TRUE(segmentsFit({40, 40, 40}, 200, 4));   // shares of 64 hold 48
    EXPECT_FALSE(segmentsFit({40, 60, 40}, 200, 4));  // 68 does not fit 64
    EXPECT_TRUE(segmentsFit({}, 0, 4));
}

TEST(KitGeometry, SettleVelocity) {
    EXPECT_DOUBLE_EQ(settleVelocity({0, 0}, {500, 500}), 0);
    // Moving towards the rest point (displacement pointing away from it) gives a positive speed.
    EXPECT_DOUBLE_EQ(settleVelocity({100, 0}, {-200, 0}), 2);
    EXPECT_DOUBLE_EQ(settleVelocity({0, 50}, {0, 100}), -2);
}

TEST(KitGeometry, RevealOvalReachesTheFarthestCorner) {
    const QSizeF area(1000, 600);
    EXPECT_EQ(revealOrigin(area, std::nullopt), QPointF(500, 564));
    EXPECT_EQ(revealOrigin(area, QPointF(3, 4)), QPointF(3, 4));
    EXPECT_DOUBLE_EQ(revealRadius(area, QPointF(0, 0)), std::hypot(1000, 600));
    EXPECT_DOUBLE_EQ(revealRadius(area, QPointF(500, 564)), std::hypot(500, 564));
}

TEST(KitGeometry, CaptureRatioIsBounded) {
    EXPECT_DOUBLE_EQ(captureRatio(0.5, {100, 100}), 1);
    EXPECT_DOUBLE_EQ(captureRatio(3, {100, 100}), 2);
    EXPECT_NEAR(captureRatio(2, {4000, 2000}), 0.724, 0.001);
}

TEST(KitGeometry, HeroSnapshotHoldsAtMostFourMegapixels) {
    EXPECT_NEAR(snapshotRatio(2, {4000, 2000}), 0.724, 0.001);
    EXPECT_DOUBLE_EQ(snapshotRatio(2, {200, 100}), 2);   // small pictures keep the screen's ratio
    EXPECT_DOUBLE_EQ(snapshotRatio(1.5, {2048, 2048}), 1); // exactly at the limit
}

// Where a viewer opened from a tile shows the tile's picture whole: the landing of its flight.
TEST(KitGeometry, APictureShowsWholeCentredInItsArea) {
    const QRectF area(14, 72, 1000, 500);
    struct Case {
        const char* name;
        QSizeF picture;
        QRectF shown;
    };
    const Case cases[] = {
        {"wide: as wide as the area", {400, 100}, QRectF(14, 197, 1000, 250)},
        {"tall: as high as the area", {300, 600}, QRectF(389, 72, 250, 500)},
        {"small pictures grow to fit", {20, 10}, QRectF(14, 72, 1000, 500)},
        {"no shape known: the whole area", {0, 0}, area},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containCentre(c.picture, area), c.shown) << c.name;
}

TEST(KitGeometry, HeroFlightPlacement) {
    const QRectF tile(20, 30, 100, 80);
    const QRectF viewer(300, 100, 600, 400);
    struct Case {
        double t;
        QRectF rect;
        double radius;
    };
    // Halfway through the time the curve has gone 0.596 of the way; a quarter in, barely 0.05.
    const Case cases[] = {
        {0, tile, 12},
        {0.5, QRectF(186.872, 71.718, 397.985, 270.711), 4.848},
        {1, viewer, 0},
        {1.5, viewer, 0}, // past the end stays landed
    };
    for (const Case& c : cases) {
        const QRectF at = flightRect(tile, viewer, c.t);
        EXPECT_NEAR(at.x(), c.rect.x(), 1e-3) << c.t;
        EXPECT_NEAR(at.y(), c.rect.y(), 1e-3) << c.t;
        EXPECT_NEAR(at.width(), c.rect.width(), 1e-3) << c.t;
        EXPECT_NEAR(at.height(), c.rect.height(), 1e-3) << c.t;
        EXPECT_NEAR(flightRadius(12, 0, c.t), c.radius, 1e-3) << c.t;
    }
    EXPECT_NEAR(flightRect(tile, viewer, 0.25).x(), 20 + 280 * 0.0529, 0.1);
}

TEST(KitGeometry, HeroPictureCoversTheBoxFromTheTop) {
    struct Case {
        QSizeF content, box;
        QRectF placed;
    };
    const Case cases[] = {
        {{100, 200}, {100, 100}, QRectF(0, 0, 100, 200)},   // tall: cut at the bottom only
        {{200, 100}, {100, 100}, QRectF(-50, 0, 200, 100)}, // wide: cut on both sides
        {{50, 50}, {100, 200}, QRectF(-50, 0, 200, 200)},   // small: grown to cover
        {{0, 0}, {100, 100}, QRectF(0, 0, 100, 100)},       // nothing laid out yet: the box
    };
    for (const Case& c : cases)
        EXPECT_EQ(coverTopCentre(c.content, c.box), c.placed);
}

TEST(KitGeometry, NameSheetSelectsTheStem) {
    EXPECT_EQ(nameSelectionEnd(QStringLiteral("report.pdf")), 6);
    EXPECT_EQ(nameSelectionEnd(QStringLiteral("archive.tar.gz")), 11);
    EXPECT_EQ(nameSelectionEnd(QStringLiteral(".profile")), 8);
    EXPECT_EQ(nameSelectionEnd(QStringLiteral("notes")), 5);
    EXPECT_EQ(nameSelectionEnd(QString()), 0);
}

} // namespace

namespace {

TEST(KitGeometry, EntranceStagger) {
    EXPECT_EQ(entranceDelayMs(0), 0);
    EXPECT_EQ(entranceDelayMs(3), 108);
    EXPECT_EQ(entranceDelayMs(9), 324);
    EXPECT_EQ(entranceDelayMs(14), 504);
    EXPECT_EQ(entranceDelayMs(15), std::nullopt);
}

TEST(KitGeometry, PageParallax) {
    // Half-way through a push over a 1000-wide window the new page is 500 from the left edge.
    EXPECT_DOUBLE_EQ(pageOffset(0.5, 0, 1000), 500);
    // The page below, fully covered, sits 240 to the left under black at alpha 0.42.
    EXPECT_DOUBLE_EQ(pageOffset(1, 1, 1000), -240);
    EXPECT_DOUBLE_EQ(pageScrimAlpha(1), 0.42);
    // Half covered: half the drift and half the darkening.
    EXPECT_DOUBLE_EQ(pageOffset(1, 0.5, 1000), -120);
    EXPECT_DOUBLE_EQ(pageScrimAlpha(0.5), 0.21);
    EXPECT_DOUBLE_EQ(pageScrimAlpha(0.004), 0);
}

} // namespace

namespace {

TEST(KitGeometry, KindCardExtension) {
    EXPECT_EQ(kindCardExtension(QStringLiteral("archive.tar.gz")), QStringLiteral("GZ"));
    EXPECT_EQ(kindCardExtension(QStringLiteral("photo.jpeg")), QStringLiteral("JPEG"));
    EXPECT_EQ(kindCardExtension(QStringLiteral("notes")), QString());
    EXPECT_EQ(kindCardExtension(QStringLiteral(".profile")), QString());
    EXPECT_EQ(kindCardExtension(QStringLiteral("readme.markdown")), QString());
    EXPECT_EQ(kindCardExtension(QStringLiteral("trailing.")), QString());
}

} // namespace
