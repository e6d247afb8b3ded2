/*
 * Checks the plain values the theme is made of: colour mixing, motion and springs, date texts and
 * text styles. Expected numbers are worked out by hand, with a small tolerance where rounding
 * comes in. Dates depend on the time zone of the process, so the one test that starts from UTC
 * fixes the zone for its own duration.
 */
#include "app/presentation/theme/velk_colors.h"
#include "app/presentation/theme/velk_date.h"
#include "app/presentation/theme/velk_motion.h"
#include "app/presentation/theme/velk_type.h"

#include <QByteArray>
#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace parvolan;

namespace {

// Sets the process's time zone for one test and puts the previous one back.
class ScopedTimeZone {
public:
    // Both members are filled before the body overwrites TZ, so they hold the previous state.
    explicit ScopedTimeZone(const char* zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // The C library keeps its own copy of the zone; tzset() makes it read the changed
        // variable.
        tzset();
    }
    ~ScopedTimeZone() {
        // An unset TZ means the system's zone, while an empty one is a setting in its own right,
        // so an unset variable is removed again and not written back as empty.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(VelkColorsTest, LerpMixesEveryColourAndFlipsTheDarkFlagHalfWay) {
    const VelkColors& dark = VelkColors::dark();
    const VelkColors& light = VelkColors::light();

    // The flag cannot be mixed, so it switches at exactly 0.5: 0.49 keeps the starting set's flag
    // and 0.5 already takes the target's.
    EXPECT_TRUE(dark.lerp(light, 0.49).isDark);
    EXPECT_FALSE(dark.lerp(light, 0.5).isDark);
    EXPECT_FALSE(light.lerp(dark, 0.49).isDark);
    EXPECT_TRUE(light.lerp(dark, 0.5).isDark);

    // The ends are the sets themselves.
    EXPECT_EQ(dark.lerp(light, 0).background.rgba(), dark.background.rgba());
    EXPECT_EQ(dark.lerp(light, 1).text.rgba(), light.text.rgba());

    // Channels, alpha included, are mixed straight (not premultiplied).
    const VelkColors quarter = dark.lerp(light, 0.25);
    // A quarter of the way from black: 244 / 4 = 61, 241 / 4 = 60.25 and 235 / 4 = 58.75. The
    // tolerance of 1 leaves the rounding open.
    const QColor background = quarter.background; // 0xFF000000 → 0xFFF4F1EB
    EXPECT_NEAR(background.red(), 61, 1);
    EXPECT_NEAR(background.green(), 60, 1);
    EXPECT_NEAR(background.blue(), 59, 1);
    EXPECT_EQ(background.alpha(), 255);
    const QColor scrim = quarter.scrim; // 0xB3000000 → 0x80000000
    // From 179 towards 128 by a quarter is 166.25.
    EXPECT_NEAR(scrim.alpha(), 0xB3 - (0xB3 - 0x80) / 4.0, 1);
    const QColor hairline = quarter.hairline; // 0x14FFFFFF → 0x14000000
    EXPECT_EQ(hairline.alpha(), 0x14);
    // White to black by a quarter is 255 · 0.75 = 191.25, while the alpha, equal at both ends,
    // does not move.
    EXPECT_NEAR(hairline.red(), 191, 1);
}

TEST(VelkColorsTest, SignalRunsFromAccentAtTopLeftToAccent2AtBottomRight) {
    for (const VelkColors* set : {&VelkColors::dark(), &VelkColors::light()}) {
        const VelkSignalGradient gradient = set->signal();
        EXPECT_EQ(gradient.start, set->accent);
        EXPECT_EQ(gradient.end, set->accent2);
        // The points are fractions of the painted area, from one corner to the opposite one, so
        // the gradient needs no size.
        EXPECT_EQ(gradient.from, QPointF(0, 0));
        EXPECT_EQ(gradient.to, QPointF(1, 1));
    }
}

TEST(VelkMotionTest, ScaledIsZeroOnlyWhileAnimationsAreDisabled) {
    VelkMotion motion;
    EXPECT_EQ(motion.scaled(320), 320);
    motion.animationsDisabled = true;
    EXPECT_EQ(motion.scaled(320), 0);
    EXPECT_EQ(motion.scaled(0), 0);
}

TEST(VelkMotionTest, SpringFromResponseAndDampingFraction) {
    // The toast's spring: response 0.45 s, damping fraction 0.72.
    const VelkSpring toast = VelkMotion::spring(0.45, 0.72);
    EXPECT_DOUBLE_EQ(toast.mass, 1);
    EXPECT_NEAR(toast.stiffness, 194.955, 1e-3);
    EXPECT_NEAR(toast.damping, 20.1062, 1e-3);
    // Critically damped: damping² = 4 · mass · stiffness.
    const VelkSpring critical = VelkMotion::spring(1.0, 1.0);
    EXPECT_NEAR(critical.damping * critical.damping, 4 * critical.stiffness, 1e-9);
}

TEST(VelkDateTest, ShortTextsOfALocalDate) {
    // The 59 seconds are cut off, not rounded up to 09:06. The day has no leading zero, but the
    // hour does.
    const QDateTime morning(QDate(2025, 1, 5), QTime(9, 5, 59));
    EXPECT_EQ(VelkDate::day(morning), QStringLiteral("5 Jan 2025"));
    EXPECT_EQ(VelkDate::clock(morning), QStringLiteral("09:05"));
    EXPECT_EQ(VelkDate::dayTime(morning), QStringLiteral("5 Jan 2025, 09:05"));

    const QDateTime late(QDate(1999, 12, 31), QTime(23, 59));
    EXPECT_EQ(VelkDate::dayTime(late), QStringLiteral("31 Dec 1999, 23:59"));
}

TEST(VelkDateTest, AMomentGivenInUtcIsShownInLocalTime) {
    ScopedTimeZone zone("Asia/Tokyo"); // UTC+9, no daylight saving
    // 23:30 plus nine hours is 08:30 on the next day, so the date has to be converted along with
    // the clock.
    const QDateTime utc(QDate(2025, 1, 4), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(VelkDate::dayTime(utc), QStringLiteral("5 Jan 2025, 08:30"));
}

TEST(VelkTypeTest, StylesByNameWithTheirFontAndLineHeight) {
    const QColor ink(0x11, 0x22, 0x33);
    for (const char* name :
         {"display", "headline", "title", "titleSmall", "body", "bodySmall", "label", "meta", "eyebrow"}) {
        const auto style = VelkType::named(QString::fromLatin1(name), ink);
        ASSERT_TRUE(style.has_value()) << name;
        EXPECT_EQ(style->color, ink) << name;
    }
    // Names are case-sensitive, and an unknown one gives an empty optional, not a default style.
    EXPECT_FALSE(VelkType::named(QStringLiteral("Body"), ink).has_value());

    EXPECT_DOUBLE_EQ(VelkType::meta(ink).size, 12);
    // The second argument replaces the default size of 12.
    EXPECT_DOUBLE_EQ(VelkType::meta(ink, 11).size, 11);
    EXPECT_TRUE(VelkType::meta(ink).tabular);
    EXPECT_DOUBLE_EQ(VelkType::body(ink).lineHeightPixels(), 15 * 1.45);

    // The design family comes first; the system's sans-serif stands in while it is missing.
    const QFont headline = VelkType::headline(ink).font();
    ASSERT_GE(headline.families().size(), 2);
    EXPECT_EQ(headline.families().front(), QStringLiteral("Geist"));
    EXPECT_EQ(headline.pixelSize(), 28);
    EXPECT_EQ(headline.weight(), QFont::Bold);
    // With AbsoluteSpacing the value is in pixels; as a percentage the same number would mean
    // something else, so both are checked.
    EXPECT_DOUBLE_EQ(headline.letterSpacing(), -1.0);
    EXPECT_EQ(headline.letterSpacingType(), QFont::AbsoluteSpacing);
}
