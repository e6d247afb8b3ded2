// The studio's camera tab over a watched phone camera (two engines on a loopback web socket, the
// phone's camera spoken by its scripted host): what the phone's camera can do decides what is
// offered, and each choice reaches the phone's camera as new settings.
#include "app/presentation/camera/velk_studio_camera.h"
#include "app/core/async/detached.h"
#include "tests/app/services/picture_sharing/camera_devices.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace studio_camera_tab_test {

class StudioCameraTabTest : public ::testing::Test, protected test::WatchedPhone {
protected:
    void SetUp() override {
        link(QVariantMap{{QStringLiteral("lenses"), QVariantList{"back", "front"}},
                         {QStringLiteral("manualFocus"), true},
                         {QStringLiteral("tapFocus"), true},
                         {QStringLiteral("fps60"), true},
                         {QStringLiteral("minExposure"), -2.0},
                         {QStringLiteral("maxExposure"), 2.0}});
        if (HasFatalFailure())
            return;
        startDetached(computer->engine->watch(kPhone, QStringLiteral("Pixel")), QStringLiteral("Test"));
        ASSERT_TRUE(test::runUntil([&] {
            const CameraWatch* watch = computer->engine->watching(kPhone);
            return watch && watch->state == CameraState::live;
        }));
    }
    // The settings the phone's camera was last told to take.
    QVariantMap lastChange() const {
        const auto calls = phone->host.callsOf(QStringLiteral("change"));
        return calls.isEmpty() ? QVariantMap() : calls.last().arguments.toMap();
    }

};

TEST_F(StudioCameraTabTest, WhatThePhonesCameraCanDoIsOfferedAndEachChoiceReachesIt) {
    VelkStudioCamera tab(computer->engine.get(), computer->actions.get());
    tab.setDevice(kPhone);
    EXPECT_TRUE(tab.manualFocusOffered());
    EXPECT_TRUE(tab.exposureOffered());
    EXPECT_TRUE(tab.fps60());
    EXPECT_EQ(tab.focusLine(), QStringLiteral("By itself  ·  Tap the picture to focus there"));

    // Exposure is kept to one decimal; the white balance and the rate go as chosen.
    tab.setExposure(0.74);
    tab.chooseWhite(QStringLiteral("tungsten"));
    tab.chooseFps(60);
    tab.chooseQuality(QStringLiteral("fullHd"));
    ASSERT_TRUE(test::runUntil([&] { return lastChange().value(QStringLiteral("quality")) == QStringLiteral("fullHd"); }));
    EXPECT_DOUBLE_EQ(lastChange().value(QStringLiteral("exposure")).toDouble(), 0.7);
    EXPECT_EQ(lastChange().value(QStringLiteral("white")), QStringLiteral("tungsten"));
    EXPECT_EQ(lastChange().value(QStringLiteral("fps")).toInt(), 60);
    EXPECT_EQ(tab.exposureText(), QStringLiteral("+0.7"));

    // Manual focus holds where it is set; automatic takes it back.
    tab.focusManual();
    EXPECT_TRUE(tab.manualFocus());
    EXPECT_EQ(tab.focusLine(), QStringLiteral("Held where you set it  ·  Tap the picture to focus there"));
    tab.setFocus(0.9);
    ASSERT_TRUE(test::runUntil([&] { return lastChange().value(QStringLiteral("focus")).toDouble() == 0.9; }));
    EXPECT_EQ(tab.focusText(), QStringLiteral("Close"));
    tab.focusAuto();
    ASSERT_TRUE(test::runUntil([&] { return !lastChange().contains(QStringLiteral("focus")); }));
    EXPECT_FALSE(tab.manualFocus());

    // Exposure outside the camera's range is held at its end.
    tab.setExposure(9);
    ASSERT_TRUE(test::runUntil([&] { return lastChange().value(QStringLiteral("exposure")).toDouble() == 2.0; }));
}

} // namespace studio_camera_tab_test
} // namespace parvolan
