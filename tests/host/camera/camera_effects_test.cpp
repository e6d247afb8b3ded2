// The effects pipeline: the fast path hands the camera's own picture through, turning and
// mirroring land where the sender and the look say, points of the shown picture map back to the
// camera's, filters and the border change the picture, and the load governor steps the working
// size down only under lasting load.
#include "host/camera/camera_effects.h"
#include "host/camera/load_governor.h"
#include "host/camera/look_stages.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace parvolan::camera;

namespace {

// A picture whose four corners have four colours, so where each ended up shows the geometry.
QImage corners(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    QPainter painter(&picture);
    const int w = width / 4;
    const int h = height / 4;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(width - w, 0, w, h, Qt::green);
    painter.fillRect(0, height - h, w, h, Qt::blue);
    painter.fillRect(width - w, height - h, w, h, Qt::yellow);
    return picture;
}

QColor topLeft(const QImage& picture) { return picture.pixelColor(2, 2); }

CameraEffects::Parts fixedClock(double* now) {
    CameraEffects::Parts parts;
    parts.now = [now] { return *now; };
    return parts;
}

EffectsLook lookOf(const QVariantMap& map) { return EffectsLook::fromMap(map); }

TEST(CameraEffects, ALookWithNothingToDrawHandsTheCamerasOwnPictureThrough) {
    double now = 1;
    CameraEffects effects(fixedClock(&now));
    const QImage picture = corners(64, 48);
    const std::optional<QImage> shown = effects.render(picture, 0, false);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->constBits(), picture.constBits());
    EXPECT_EQ(effects.toCamera(0.25, 0.75), std::optional<QPointF>(QPointF(0.25, 0.75)));
}

TEST(CameraEffects, NoPointMapsBeforeTheFirstPicture) {
    double now = 1;
    CameraEffects effects(fixedClock(&now));
    EXPECT_FALSE(effects.toCamera(0.5, 0.5));
}

TEST(CameraEffects, TurnsAndMirroringFollowTheSenderAndTheLook) {
    const struct {
        int turns;
        bool facing;
        QVariantMap look;
        QSize size;
        QColor topLeft;
    } cases[] = {
        {1, false, {{"turns", 3}}, {64, 48}, Qt::red},          // four quarter turns: as it came
        {1, false, {}, {48, 64}, Qt::blue},                     // the top moves to the right
        {-1, false, {}, {48, 64}, Qt::green},                   // three quarter turns
        {2, false, {}, {64, 48}, Qt::yellow},
        {0, true, {}, {64, 48}, Qt::green},                     // a front camera mirrors by itself
        {0, true, {{"mirror", false}}, {64, 48}, Qt::red},      // unless the look says no
        {0, false, {{"flip", true}}, {64, 48}, Qt::blue},
        {0, false, {{"mirror", true}, {"flip", true}}, {64, 48}, Qt::yellow},
    };
    for (const auto& c : cases) {
        double now = 1;
        CameraEffects effects(fixedClock(&now));
        effects.setLook(lookOf(c.look));
        const std::optional<QImage> shown = effects.render(corners(64, 48), c.turns, c.facing);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->size(), c.size) << c.turns;
        EXPECT_EQ(topLeft(*shown), c.topLeft) << c.turns << " " << c.facing;
    }
}

TEST(CameraEffects, APointOfTheShownPictureMapsBackToTheCameras) {
    double now = 1;
    CameraEffects effects(fixedClock(&now));
    // A quarter turn: the shown top right corner was the camera's top left.
    effects.render(corners(64, 48), 1, false);
    const std::optional<QPointF> point = effects.toCamera(1.0, 0.0);
    ASSERT_TRUE(point);
    EXPECT_NEAR(point->x(), 0.0, 1e-9);
    EXPECT_NEAR(point->y(), 0.0, 1e-9);
    // Mirrored, the shown left edge is the camera's right edge.
    effects.render(corners(64, 48), 0, true);
    EXPECT_NEAR(effects.toCamera(0.0, 0.5)->x(), 1.0, 1e-9);
}

TEST(CameraEffects, AFilterStylesThePictureAndAnAmountBelowOneMixesIt) {
    double now = 1;
    CameraEffects effects(fixedClock(&now));
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(QColor(200, 40, 40));
    effects.setLook(lookOf({{"filter", "mono"}}));
    const QColor mono = effects.render(red, 0, false)->pixelColor(10, 10);
    EXPECT_EQ(mono.red(), mono.green());
    EXPECT_EQ(mono.green(), mono.blue());
    effects.setLook(lookOf({{"filter", "mono"}, {"amount", 0.5}}));
    const QColor half = effects.render(red, 0, false)->pixelColor(10, 10);
    EXPECT_GT(half.red(), mono.red());
    EXPECT_LT(half.red(), 200);
    // A name nobody knows draws nothing, yet is an effect: the picture is copied, not changed.
    effects.setLook(lookOf({{"filter", "sepia-ish"}}));
    const std::optional<QImage> unknown = effects.render(red, 0, false);
    EXPECT_NE(unknown->constBits(), red.constBits());
    EXPECT_EQ(unknown->pixelColor(10, 10), QColor(200, 40, 40));
}

TEST(CameraEffects, TheWarmAndCoolMatricesMoveRedAndBlueTheirWay) {
    cv::Mat grey(4, 4, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    const FilterCatalogue filters = FilterCatalogue::standard();
    const cv::Vec4b warm = filters.apply("warm", grey, 0).at<cv::Vec4b>(0, 0);
    const cv::Vec4b cool = filters.apply("cool", grey, 0).at<cv::Vec4b>(0, 0);
    // Blue, green, red: warm is 1.08·r + 0.04, 0.86·b − 0.024; cool 0.9·r − 0.016, 1.12·b + 0.047.
    EXPECT_NEAR(warm[2], 128 * 1.08 + 0.04 * 255, 1);
    EXPECT_NEAR(warm[0], 128 * 0.86 - 0.024 * 255, 1);
    EXPECT_NEAR(cool[2], 128 * 0.9 - 0.016 * 255, 1);
    EXPECT_NEAR(cool[0], 128 * 1.12 + 0.047 * 255, 1);
    EXPECT_EQ(warm[3], 255);
}

TEST(CameraEffects, TheCinemaBorderLetterboxesALandscapePicture) {
    double now = 1;
    CameraEffects effects(fixedClock(&now));
    QImage white(1280, 720, QImage::Format_RGB32);
    white.fill(Qt::white);
    effects.setLook(lookOf({{"border", "cinema"}}));
    const QImage shown = *effects.render(white, 0, false);
    // Visible band 1280 / 2.39 = 535.6: bars of 92 pixels.
    EXPECT_EQ(shown.pixelColor(600, 91), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(600, 93), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(600, 720 - 92), QColor(Qt::black));
    EXPECT_EQ(white.pixelColor(600, 10), QColor(Qt::white)) << "the camera's picture was drawn on";
}

TEST(CameraEffects, OutputPicturesAreRecycledOnceNobodyHoldsThem) {
    double now = 1;
    CameraEffects effects(fixedClock(&now));
    effects.setLook(lookOf({{"filter", "mono"}}));
    const QImage picture = corners(64, 48);
    const uchar* first = effects.render(picture, 0, false)->constBits();
    // The first output was let go at once, so the next one is drawn into the same memory.
    EXPECT_EQ(effects.render(picture, 0, false)->constBits(), first);
    std::vector<QImage> held;
    for (int i = 0; i < 10; ++i)
        if (std::optional<QImage> shown = effects.render(picture, 0, false))
            held.push_back(*shown);
    // Every pooled picture is held: the pipeline gives nothing rather than growing.
    EXPECT_EQ(int(held.size()), 6);
}

TEST(LoadGovernor, StepsDownOnlyAfterFifteenSlowRendersAndUpAfterAHundredAndEightyQuickOnes) {
    LoadGovernor governor;
    for (int i = 0; i < 14; ++i)
        EXPECT_FALSE(governor.record(30));
    EXPECT_EQ(governor.record(30), std::optional<double>(0.8));
    // A step starts the smoothing and the counts afresh.
    for (int i = 0; i < 179; ++i)
        ASSERT_FALSE(governor.record(5)) << i;
    EXPECT_EQ(governor.record(5), std::optional<double>(1.0));
    EXPECT_FALSE(governor.record(5));
}

TEST(LoadGovernor, RendersBetweenTheLimitsStepNothing) {
    LoadGovernor governor;
    for (int i = 0; i < 400; ++i)
        ASSERT_FALSE(governor.record(12));
}

TEST(LoadGovernor, NeverGoesBelowHalfSize) {
    LoadGovernor governor;
    for (int i = 0; i < 200; ++i)
        governor.record(40);
    EXPECT_EQ(governor.scale(), 0.5);
}

TEST(CameraEffects, UnderLastingLoadALookIsWorkedSmallerButShownAtFullSize) {
    double now = 1;
    CameraEffects::Parts parts;
    // Every clock reading moves 30 ms on: each render takes 30 ms.
    parts.now = [&now] { return now += 0.03; };
    CameraEffects effects(std::move(parts));
    effects.setLook(lookOf({{"filter", "mono"}}));
    const QImage picture = corners(640, 480);
    for (int i = 0; i < 15; ++i)
        effects.render(picture, 0, false);
    EXPECT_EQ(effects.workScale(), 0.8);
    EXPECT_EQ(effects.render(picture, 0, false)->size(), QSize(640, 480));
    // A look without effects never moves it.
    effects.setLook(lookOf({{"mirror", true}}));
    for (int i = 0; i < 40; ++i)
        effects.render(picture, 0, false);
    EXPECT_EQ(effects.workScale(), 0.8);
}

} // namespace
