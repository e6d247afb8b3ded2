// The tile a watched picture shows on a device's tray, for the screen and the camera, in each
// state of its watch: its words, and whether it reads on, starting or failed.

#include "app/services/picture_sharing/picture_live.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parvolan;

namespace {

struct TileCase {
    const char* what;
    bool camera;
    // None: not watched.
    std::optional<CameraState> state;
    int width;
    std::optional<QString> status;
    const char* detail;
    bool on;
    bool busy;
    bool failed;
};

CameraWatch watchOf(const TileCase& c) {
    CameraWatch watch;
    watch.state = *c.state;
    watch.width = c.width;
    watch.height = c.width * 9 / 16;
    watch.status = c.status;
    watch.latency = 40;
    watch.displayDelay = 8.4;
    watch.framesPerSecond = 29.6;
    return watch;
}

} // namespace

TEST(PictureLive, EachStateOfAWatchHasItsTile) {
    const TileCase cases[] = {
        {"screen not watched", false, std::nullopt, 0, std::nullopt, "See and work it", false, false, false},
        {"camera not watched", true, std::nullopt, 0, std::nullopt, "See what it sees", false, false, false},
        {"starting", false, CameraState::starting, 0, std::nullopt, "Starting", false, true, false},
        {"starting with progress", true, CameraState::starting, 0, QStringLiteral("Waiting for Pixel 8"),
         "Waiting for Pixel 8", false, true, false},
        // Live but no picture yet: still starting.
        {"live without a picture", false, CameraState::live, 0, std::nullopt, "Starting", false, true, false},
        {"screen live", false, CameraState::live, 1280, std::nullopt, "Live  \u00b7  48 ms  \u00b7  30 fps", true, false, false},
        {"camera live", true, CameraState::live, 1280, std::nullopt, "Live  \u00b7  48 ms  \u00b7  30 fps  \u00b7  720p",
         true, false, false},
        {"failed with a reason", true, CameraState::failed, 0, QStringLiteral("Laptop did not allow it"),
         "Laptop did not allow it", false, false, true},
        {"failed", false, CameraState::failed, 0, std::nullopt, "Stopped", false, false, true},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CameraWatch> watch = c.state ? std::optional(watchOf(c)) : std::nullopt;
        const LiveAbility tile = PictureLive::tileOf(c.camera, watch ? &*watch : nullptr, QStringLiteral("phone"));
        EXPECT_EQ(tile.ability, c.camera ? DeviceAbility::Camera : DeviceAbility::Screen);
        EXPECT_EQ(tile.label, c.camera ? QStringLiteral("Camera") : QStringLiteral("Screen"));
        EXPECT_EQ(tile.tone, SoundTone::Camera);
        EXPECT_EQ(tile.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(tile.on, c.on);
        EXPECT_EQ(tile.busy, c.busy);
        EXPECT_EQ(tile.failed, c.failed);
    }
    // A computer's screen is drawn as a computer, a phone's as a phone.
    EXPECT_EQ(PictureLive::tileOf(false, nullptr, QStringLiteral("computer")).icon, QStringLiteral("computer"));
    EXPECT_EQ(PictureLive::tileOf(false, nullptr, QStringLiteral("phone")).icon, QStringLiteral("mobile"));
    // The screen's shape the device reports goes with its tile, even before a picture came.
    CameraWatch starting;
    EXPECT_TRUE(PictureLive::tileOf(false, &starting, QStringLiteral("phone")).deviceLook.isEmpty());
    DeviceLook look;
    look.screenW = 1080;
    look.screenH = 2400;
    starting.info.device = look;
    EXPECT_EQ(PictureLive::tileOf(false, &starting, QStringLiteral("phone")).deviceLook, look.toJson());
}
