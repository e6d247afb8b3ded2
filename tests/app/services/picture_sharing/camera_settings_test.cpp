/*
 * Checks how camera settings and a device's camera information survive the trip through JSON. The
 * tests feed text through the two helpers into the readers, or build a value and inspect what it
 * writes. Input of the wrong type, out of range or unknown ends as a default, a limit or an absent
 * value, and neutral values left out in writing must still read back as equal.
 */
#include "app/services/picture_sharing/camera_settings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// A JSON text as another device would send it: "60" and "60.0" stay apart.
QJsonValue json(const char* text) {
    // The text is wrapped in an object so that a bare value such as 3 can be read too. Text that
    // does not parse gives an undefined value, not an error.
    return QJsonDocument::fromJson(QByteArray("{\"v\":") + text + "}").object().value(QLatin1String("v"));
}

CameraSettings settingsOf(const char* text) { return CameraSettings::fromJson(json(text)); }

TEST(CameraSettingsTest, ReadsLenientlyFieldByField) {
    // A rate is not rounded to the nearest one: 59 falls back to 30, and so does 60 written as a
    // string.
    EXPECT_EQ(settingsOf(R"({"fps": 59})").fps, 30);
    EXPECT_EQ(settingsOf(R"({"fps": "60"})").fps, 30);
    EXPECT_EQ(settingsOf(R"({"fps": 60})").fps, 60);
    EXPECT_EQ(settingsOf(R"({"fps": 60.0})").fps, 60);
    // Zoom out of range is moved to the nearer limit, 30 or 0.5, while a value of the wrong type
    // leaves the default of 1.
    EXPECT_EQ(settingsOf(R"({"zoom": 100})").zoom, 30.0);
    EXPECT_EQ(settingsOf(R"({"zoom": 0.1})").zoom, 0.5);
    EXPECT_EQ(settingsOf(R"({"zoom": "2"})").zoom, 1.0);
    EXPECT_EQ(settingsOf(R"({"white": "Daylight"})").white, CameraWhite::automatic);
    EXPECT_EQ(settingsOf(R"({"white": "daylight"})").white, CameraWhite::daylight);
    EXPECT_EQ(settingsOf(R"({"quality": "fullHd", "lens": "front"})").quality, CameraQuality::fullHd);
    EXPECT_EQ(settingsOf(R"({"focus": 3})").focus, 1.0);
    EXPECT_EQ(settingsOf(R"([1, 2])"), CameraSettings());
}

// Each white balance reads as a person calls it, and the label is never the name on the wire.
TEST(CameraSettingsTest, WhiteBalancesHaveTheirLabelsInOrder) {
    QStringList labels;
    for (const CameraWhite white : kCameraWhites)
        labels << whiteLabel(white);
    EXPECT_EQ(labels, (QStringList{"Auto", "Daylight", "Cloudy", "Indoor", "Office"}));
    EXPECT_EQ(settingsOf(R"({"white": "Indoor"})").white, CameraWhite::automatic);
}

TEST(CameraSettingsTest, WritesNeutralValuesOnlyWhereTheyMustBeWritten) {
    CameraSettings settings;
    EXPECT_FALSE(settings.toJson().contains(QLatin1String("exposure")));
    EXPECT_FALSE(settings.toJson().contains(QLatin1String("white")));
    EXPECT_FALSE(settings.toJson().contains(QLatin1String("focus")));
    settings.exposure = -0.5;
    settings.focus = 0.25;
    settings.quality = CameraQuality::fullHd;
    const QJsonObject written = settings.toJson();
    EXPECT_EQ(written.value(QLatin1String("exposure")).toDouble(), -0.5);
    EXPECT_EQ(written.value(QLatin1String("quality")).toString(), QStringLiteral("fullHd"));
    // Fields left out, such as the white balance, read back as their defaults, so the round trip
    // is still equal.
    EXPECT_EQ(CameraSettings::fromJson(written), settings);
    EXPECT_EQ(qualitySize(CameraQuality::fullHd).bitrate, 10'000'000);
}

TEST(CameraInfoTest, ReadsLensesLooksAndControls) {
    const CameraInfo info = CameraInfo::fromJson(json(R"({"lenses": ["front", "tele"], "controls": true,
        "screenW": 1170, "screenH": 2532, "radius": 5000, "rotation": 6,
        "cutouts": [[10, 10, 10, 50], [0, 0, 100, 40], [1, 1, 2, 2], [3, 3, 4, 4], [5, 5, 6, 6], [7, 7, 8, 8]],
        "model": "  )" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" R"(", "kind": "watch"})"));
    EXPECT_EQ(info.lenses, QList<CameraLens>{CameraLens::front});
    EXPECT_TRUE(info.controls);
    ASSERT_TRUE(info.device);
    // The radius is limited to half the shorter side: 1170 / 2 = 585.
    EXPECT_EQ(info.device->radius, 585.0);
    // Quarter turns wrap around: 6 modulo 4 is 2.
    EXPECT_EQ(info.device->rotation, 2);
    // Only the first four entries are looked at; the one of zero width is dropped.
    EXPECT_EQ(info.device->cutouts.size(), 3);
    // 58 fits a cut to 60 characters made before the two leading spaces are trimmed; trimming
    // first would leave 60.
    EXPECT_EQ(info.device->model->size(), 58);
    EXPECT_EQ(info.device->kind, QStringLiteral("phone"));
    // An unknown kind has become the default "phone", which is not written.
    EXPECT_FALSE(info.toJson().contains(QLatin1String("kind")));
    EXPECT_EQ(CameraInfo::fromJson(info.toJson()), info);

    // Lenses of the wrong type give an empty list, unlike the last case below, where the whole
    // value is no object and the default back lens stands.
    EXPECT_TRUE(CameraInfo::fromJson(json(R"({"lenses": "back"})")).lenses.isEmpty());
    EXPECT_FALSE(CameraInfo::fromJson(json(R"({"screenW": 99, "screenH": 500})")).device);
    EXPECT_FALSE(CameraInfo::fromJson(json(R"({"screenW": 16385, "screenH": 500})")).device);
    EXPECT_EQ(DeviceLook::fromJson(json(R"({"screenW": 500, "screenH": 500, "rotation": 1.5})").toObject())->rotation, 0);
    EXPECT_FALSE(DeviceLook::fromJson(json(R"({"screenW": 500, "screenH": 500, "model": "   "})").toObject())->model);
    EXPECT_EQ(CameraInfo::fromJson(json("3")).lenses, QList<CameraLens>{CameraLens::back});
    EXPECT_FALSE(CameraInfo().toJson().contains(QLatin1String("controls")));
}

} // namespace
} // namespace parvolan
