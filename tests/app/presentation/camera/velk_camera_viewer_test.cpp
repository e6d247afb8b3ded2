// The camera viewer's words and numbers over plain values: the numbers line, the zoom chips a
// camera's range gives, and the recording pill's time.
#include "app/presentation/camera/velk_camera_viewer.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(CameraViewerWords, TheNumbersLineHasWhatTheWatchKnows) {
    CameraWatch watch;
    EXPECT_EQ(VelkCameraViewer::cameraNumbers(watch), QStringLiteral("Live"));
    watch.framesPerSecond = 29.6;
    watch.width = 1280;
    watch.height = 720;
    EXPECT_EQ(VelkCameraViewer::cameraNumbers(watch), QStringLiteral("Live  ·  30 fps  ·  720p"));
    // Upright pictures name their shorter side too.
    watch.width = 720;
    watch.height = 1280;
    EXPECT_EQ(VelkCameraViewer::cameraNumbers(watch), QStringLiteral("Live  ·  30 fps  ·  720p"));
}

TEST(CameraViewerWords, ZoomStepsFollowTheCamerasRange) {
    struct Case {
        double min, max;
        QList<double> steps;
    };
    const QList<Case> cases{
        {0.5, 10, {0.5, 1, 2, 5}},
        {1, 1.5, {1}},
        {0.54, 2, {0.6, 1, 2}},
        {0.96, 4.9, {1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelkCameraViewer::zoomStepsOf(c.min, c.max), c.steps) << c.min << " to " << c.max;
}

TEST(CameraViewerWords, TheRecordingPillCountsMinutesAndSecondsWithoutWrapping) {
    EXPECT_EQ(VelkCameraViewer::recordTextOf(0), QStringLiteral("REC  00:00"));
    EXPECT_EQ(VelkCameraViewer::recordTextOf(187'400), QStringLiteral("REC  03:07"));
    EXPECT_EQ(VelkCameraViewer::recordTextOf((61 * 60 + 5) * 1000), QStringLiteral("REC  61:05"));
}

} // namespace
} // namespace parvolan
