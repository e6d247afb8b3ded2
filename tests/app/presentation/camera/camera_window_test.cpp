// How big a device's camera opens in its own window.

#include "app/presentation/camera/velk_camera_requests.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkCameraWindow, TheCameraWindowIsASixteenByNinePictureOverItsStrip) {
    EXPECT_EQ(VelkCameraRequests::windowSizeFor({1512, 982}), QSize(847, 512));
    EXPECT_EQ(VelkCameraRequests::windowSizeFor({2560, 1440}), QSize(1120, 666));
    EXPECT_EQ(VelkCameraRequests::windowKeyFor(QStringLiteral("d1")), QStringLiteral("camera:d1"));
}

} // namespace
} // namespace parvolan
