// The look as the host reads it from the library's map: wrong types keep defaults, and only
// what draws something counts as an effect.
#include "host/camera/effects_look.h"

#include <gtest/gtest.h>

#include <limits>

using parvolan::camera::EffectsLook;

namespace {

EffectsLook read(const QVariantMap& map) { return EffectsLook::fromMap(map); }

TEST(EffectsLook, AbsentOrEmptyIsTheDefaultLookWithoutEffects) {
    for (const QVariant& json : {QVariant(), QVariant(QVariantMap()), QVariant(QStringLiteral("look"))}) {
        const EffectsLook look = EffectsLook::fromMap(json);
        EXPECT_FALSE(look.hasEffects());
        EXPECT_EQ(look.filter, QStringLiteral("none"));
        EXPECT_EQ(look.background, QStringLiteral("off"));
        EXPECT_EQ(look.color, 0xFF00B140u);
        EXPECT_FALSE(look.mirror.has_value());
    }
}

TEST(EffectsLook, ValuesOfTheWrongTypeKeepTheirDefaults) {
    EXPECT_EQ(read({{"turns", 7}}).turns, 3);
    EXPECT_EQ(read({{"turns", -1}}).turns, 3);
    EXPECT_EQ(read({{"turns", 1.5}}).turns, 0);
    EXPECT_EQ(read({{"turns", 1.0}}).turns, 0);
    EXPECT_EQ(read({{"background", "blur"}}).background, QStringLiteral("off"));
    EXPECT_FALSE(read({{"mirror", "no"}}).mirror.has_value());
    EXPECT_EQ(read({{"mirror", false}}).mirror, std::optional<bool>(false));
    EXPECT_EQ(read({{"amount", 1}}).amount, 1.0);
    const EffectsLook adjusted = read({{"adjust", QVariantMap{{"brightness", 0.2}, {"x", "a"}}}});
    EXPECT_EQ(adjusted.adjust.keys(), QStringList{"brightness"});
    const EffectsLook coloured =
        read({{"background", QVariantMap{{"kind", "color"}, {"color", qlonglong((1LL << 32) + 255)}, {"photo", "/p.jpg"}}}});
    EXPECT_EQ(coloured.color, 255u);
    EXPECT_EQ(coloured.photo, std::optional<QString>("/p.jpg"));
    EXPECT_EQ(coloured.background, QStringLiteral("color"));
}

// A look the library did not write (another device's, or a damaged one) still draws within the
// ranges the studio offers: a blur of 1e9 or a brightness of 5 would stall or blank the picture.
TEST(EffectsLook, StrengthsAndAdjustmentsAreHeldToTheirRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const EffectsLook look = read({{"amount", 3.5},
                                   {"touchUp", -2},
                                   {"background", QVariantMap{{"kind", "blur"}, {"amount", 1e9}}},
                                   {"adjust", QVariantMap{{"brightness", 5},
                                                          {"contrast", -4},
                                                          {"grain", -0.5},
                                                          {"vignette", 0.25},
                                                          {"shadows", nan},
                                                          {"sharpness", inf},
                                                          {"glow", 0.5}}}});
    EXPECT_EQ(look.amount, 1.0);
    EXPECT_EQ(look.touchUp, 0.0);
    EXPECT_EQ(look.backgroundAmount, 1.0);
    // Centred tunes run from -1, the others from 0; a name no stage knows and a number that is
    // not finite are dropped rather than drawn.
    const QMap<QString, double> held{{"brightness", 1.0}, {"contrast", -1.0}, {"grain", 0.0}, {"vignette", 0.25}};
    EXPECT_EQ(look.adjust, held);
    // Not-finite strengths keep their defaults.
    const EffectsLook odd = read({{"amount", nan}, {"background", QVariantMap{{"kind", "blur"}, {"amount", -inf}}}});
    EXPECT_EQ(odd.amount, 1.0);
    EXPECT_EQ(odd.backgroundAmount, 0.6);
}

TEST(EffectsLook, OnlyWhatDrawsSomethingIsAnEffect) {
    const struct {
        QVariantMap map;
        bool effects;
    } cases[] = {
        {{{"mirror", true}, {"flip", true}, {"turns", 2}, {"amount", 0.5}}, false},
        {{{"title", "Host"}, {"tag", "bold"}}, false},
        {{{"adjust", QVariantMap{{"brightness", 0}}}}, false},
        {{{"adjust", QVariantMap{{"brightness", 0.1}}}}, true},
        // Held to its range a grain below 0 is none, and a tune no stage knows draws nothing.
        {{{"adjust", QVariantMap{{"grain", -0.5}, {"glow", 1}}}}, false},
        {{{"name", "Ana"}}, true},
        {{{"filter", "mono"}}, true},
        {{{"touchUp", 0.3}}, true},
        {{{"background", QVariantMap{{"kind", "blur"}}}}, true},
        {{{"sticker", "cat"}}, true},
        {{{"clock", true}}, true},
        {{{"border", "cinema"}}, true},
        {{{"autoFrame", true}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.map).hasEffects(), c.effects) << QVariant(c.map).toString().toStdString();
}

} // namespace
