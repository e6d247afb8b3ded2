#include "app/presentation/live/device_preset.h"
#include "app/presentation/live/velk_device_frame_layout.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace device_preset_test {

DeviceLook screen(int width, int height) {
    DeviceLook look;
    look.screenW = width;
    look.screenH = height;
    return look;
}

TEST(DevicePresetTest, APresetIsPickedFromTheMakerAndModel) {
    const struct {
        const char* model;
        const char* maker;
        const char* preset;
        double aspect;
        DeviceCutKind cut;
    } cases[] = {
        {"Apple iPhone 13", "", "iPhone", 195.0 / 422, DeviceCutKind::notch},
        {"iPhone 14 Pro", "", "iPhone", 131.0 / 284, DeviceCutKind::island},
        {"iPhone 16", "", "iPhone", 131.0 / 284, DeviceCutKind::island},
        {"iPhone 8", "", "iPhone 11", 207.0 / 448, DeviceCutKind::notch},
        {"iPhone 11 Pro", "", "iPhone 11", 207.0 / 448, DeviceCutKind::notch},
        {"iPhone", "", "iPhone", 131.0 / 284, DeviceCutKind::island},
        {"Google Pixel 9 Pro", "", "Pixel Pro", 160.0 / 357, DeviceCutKind::hole},
        {"Pixel 7 Pro", "", "Pixel", 45.0 / 101, DeviceCutKind::hole},
        {"Pixel Fold", "", "Pixel", 45.0 / 101, DeviceCutKind::hole},
        {"SM-S928B", "samsung", "Galaxy Ultra", 6.0 / 13, DeviceCutKind::hole},
        {"SM-A546B", "samsung", "Galaxy", 6.0 / 13, DeviceCutKind::hole},
        {"FP5", "Fairphone", "Phone", 0.45, DeviceCutKind::hole},
    };
    for (const auto& c : cases) {
        const DevicePreset preset = DevicePreset::of(QString::fromUtf8(c.model), QString::fromUtf8(c.maker));
        EXPECT_EQ(preset.name, QString::fromUtf8(c.preset)) << c.model;
        EXPECT_DOUBLE_EQ(preset.aspect, c.aspect) << c.model;
        ASSERT_EQ(preset.cuts.size(), 1) << c.model;
        EXPECT_EQ(preset.cuts[0].kind, c.cut) << c.model;
    }
    // The ring-and-silent switch stands on the left of the iPhones only.
    EXPECT_TRUE(DevicePreset::of("iPhone 13").leftKeys[0].name.isEmpty());
    EXPECT_TRUE(DevicePreset::of("Pixel 7").leftKeys.isEmpty());
    EXPECT_EQ(DevicePreset::of("Galaxy Ultra").finish, DeviceFinish::titanium);
}

TEST(DevicePresetTest, TheReportedScreenShapesThePreset) {
    // Turned once, a 2400 x 1080 screen is a 1080 x 2400 phone.
    DeviceLook turned = screen(2400, 1080);
    turned.rotation = 1;
    turned.model = QStringLiteral("Pixel 7");
    const DevicePreset pixel = DevicePreset::from(turned, QStringLiteral("Ana's phone"));
    EXPECT_EQ(pixel.name, "Pixel");
    EXPECT_DOUBLE_EQ(pixel.aspect, 0.45);
    // No radius reported: the preset's stays; one reported is a fraction of the natural width.
    EXPECT_DOUBLE_EQ(pixel.radius, 13.0 / 108);
    DeviceLook round = screen(1080, 2400);
    round.radius = 108;
    EXPECT_DOUBLE_EQ(DevicePreset::from(round, QStringLiteral("Phone")).radius, 0.1);
    // A tablet stays the tablet whatever screen it reports; without a look the model decides.
    DeviceLook tablet = screen(2000, 1200);
    tablet.kind = QStringLiteral("tablet");
    EXPECT_EQ(DevicePreset::from(tablet, {}).name, "Tablet");
    EXPECT_DOUBLE_EQ(DevicePreset::from(tablet, {}).aspect, 0.625);
    EXPECT_EQ(DevicePreset::from(std::nullopt, QStringLiteral("iPhone 12")).name, "iPhone");
}

TEST(DevicePresetTest, ALandscapePictureTurnsAPortraitPhoneOnce) {
    const DevicePreset notch = DevicePreset::of("iPhone 13");
    EXPECT_EQ(DevicePreset::turns(notch, 0.46, std::nullopt), 0);
    EXPECT_EQ(DevicePreset::turns(notch, 2.1, std::nullopt), 1);
    // The look's own rotation says which way, when it agrees with the picture.
    DeviceLook left = screen(1170, 2532);
    left.rotation = 3;
    EXPECT_EQ(DevicePreset::turns(notch, 2.1, left), 3);
    EXPECT_EQ(DevicePreset::turns(notch, 0.46, left), 0);

    // Turned once, the top notch lies along the screen's left edge...
    const QList<DeviceCut> cuts = DevicePreset::cutsFor(notch, std::nullopt, 1, QSizeF(1000, 460));
    ASSERT_EQ(cuts.size(), 1);
    EXPECT_NEAR(cuts[0].rect.left(), 0, 1e-9);
    EXPECT_NEAR(cuts[0].rect.width(), 0.033 * 1000, 1e-9);
    EXPECT_NEAR(cuts[0].rect.top(), 0.29 * 460, 1e-9);
    EXPECT_NEAR(cuts[0].rect.bottom(), 0.71 * 460, 1e-9);
    // ...and the right edge's key on the top edge, measured from the left.
    const QRectF body(10, 10, 1000, 480);
    const QList<PlacedKey> keys = DevicePreset::keysFor(notch, 1, body, 4);
    const auto power = std::find_if(keys.begin(), keys.end(), [](const PlacedKey& key) { return key.name == "power"; });
    ASSERT_NE(power, keys.end());
    EXPECT_EQ(power->side, PlacedKey::Side::top);
    EXPECT_NEAR(power->rect.left(), 10 + 0.245 * 1000, 1e-9);
    EXPECT_NEAR(power->rect.top(), 10 - 1.15 * 4, 1e-9);
    // The left edge's keys go to the bottom, then (turned twice) the right edge mirrored.
    const QList<PlacedKey> twice = DevicePreset::keysFor(notch, 2, body, 4);
    const auto up = std::find_if(twice.begin(), twice.end(), [](const PlacedKey& key) { return key.name == "volumeUp"; });
    ASSERT_NE(up, twice.end());
    EXPECT_EQ(up->side, PlacedKey::Side::right);
    EXPECT_NEAR(up->rect.top(), 10 + (1 - 0.225 - 0.07) * 480, 1e-9);
    // Three turns of a fraction rectangle.
    EXPECT_EQ(DevicePreset::turned(QRectF(QPointF(0.1, 0.2), QPointF(0.3, 0.4)), 3), QRectF(QPointF(0.6, 0.1), QPointF(0.8, 0.3)));
}

TEST(DevicePresetTest, ReportedCutoutsAreClassifiedOrDroppedWhenTheyStandTheOtherWay) {
    DeviceLook look = screen(1080, 2400);
    look.cutouts = {QRectF(QPointF(510, 30), QPointF(570, 90)), QRectF(QPointF(300, 0), QPointF(780, 80))};
    const QList<DeviceCut> cuts = DevicePreset::cutsFor(DevicePreset::of("Phone"), look, 0, QSizeF(540, 1200));
    ASSERT_EQ(cuts.size(), 2);
    // A small one is a round hole, nine tenths of its short side, around its centre.
    EXPECT_EQ(cuts[0].kind, DeviceCutKind::hole);
    EXPECT_NEAR(cuts[0].rect.width(), 0.9 * 30, 1e-9);
    EXPECT_NEAR(cuts[0].rect.center().x(), 270, 1e-9);
    // A wide one is a notch as reported.
    EXPECT_EQ(cuts[1].kind, DeviceCutKind::notch);
    EXPECT_EQ(cuts[1].rect, QRectF(QPointF(150, 0), QPointF(390, 40)));
    // The picture turned to landscape: the reported ones would be misplaced, none is drawn.
    EXPECT_TRUE(DevicePreset::cutsFor(DevicePreset::of("Phone"), look, 1, QSizeF(1200, 540)).isEmpty());
}

TEST(DevicePresetTest, TheFrameFitsItsBoxAndNamesItsKeys) {
    const DevicePreset phone = DevicePreset::of("Phone");
    const double k = 2 * phone.edge();
    // Portrait in a tall box: as high as the box allows.
    const QSizeF fitted = DevicePreset::fit(QSizeF(1000, 800), phone, 0.45);
    EXPECT_NEAR(fitted.height(), 800 / (1 + k * 0.45), 1e-9);
    EXPECT_NEAR(DevicePreset::outer(fitted, phone).height(), 800, 1e-9);
    EXPECT_EQ(DevicePreset::fit(QSizeF(0, 800), phone, 0.45), QSizeF(0, 0));
    EXPECT_DOUBLE_EQ(DevicePreset::frameAspect(phone, 0.45), (0.45 + 0.45 * k) / (1 + 0.45 * k));

    const QVariantMap laid = VelkDeviceFrameLayout::layout(phone, std::nullopt, 0.45, QSizeF(1000, 800));
    const QVariantMap body = laid.value("body").toMap();
    // Centred, with the keys' margin left around the body.
    EXPECT_NEAR(body.value("y").toDouble(), 0.012 * fitted.width(), 1e-9);
    QStringList labels;
    for (const QVariant& key : laid.value("keys").toList())
        labels << key.toMap().value("label").toString();
    EXPECT_EQ(labels, (QStringList{"Volume up", "Volume down", "Power"}));
    EXPECT_EQ(DevicePreset::keyLabel({}), "Ring and silent");
    EXPECT_TRUE(VelkDeviceFrameLayout::layout(phone, std::nullopt, 0.45, QSizeF(0, 0)).isEmpty());
}

} // namespace device_preset_test
} // namespace parvolan
