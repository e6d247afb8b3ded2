// The look the studio edits: each choice lands where the host's pipeline reads it, keys this
// build does not edit pass through, and clearing keeps only the picture's orientation.
#include "app/services/picture_sharing/camera_look.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

QJsonObject parsed(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(CameraLookTest, ChoicesLandWhereThePipelineReadsThemAndOtherKeysStay) {
    const CameraLook look(parsed(R"({"mirror": true, "sticker": "crown", "background": {"kind": "off", "amount": 0.3}})"));
    EXPECT_EQ(look.filter(), QStringLiteral("none"));
    const CameraLook changed = look.withFilter("mono").withBackground("blur").withBorder("cinema");
    EXPECT_EQ(changed.toJson(), parsed(R"({"mirror": true, "sticker": "crown", "filter": "mono", "border": "cinema",
                                           "background": {"kind": "blur", "amount": 0.3}})"));
    EXPECT_EQ(changed.background(), QStringLiteral("blur"));
}

TEST(CameraLookTest, EffectsAreWhatIsDrawnBeyondTurningAndClearingKeepsOnlyTheOrientation) {
    struct Case {
        const char* json;
        bool effects;
    };
    const QList<Case> cases{
        {R"({})", false},
        {R"({"mirror": true, "flip": true, "turns": 3})", false},
        {R"({"filter": "none", "background": {"kind": "off"}, "border": "none", "adjust": {"contrast": 0}})", false},
        {R"({"filter": "warm"})", true},
        {R"({"background": {"kind": "blur"}})", true},
        {R"({"border": "soft"})", true},
        {R"({"adjust": {"contrast": 0.2}})", true},
        {R"({"sticker": "crown"})", true},
        {R"({"name": "Ann"})", true},
        {R"({"autoFrame": true})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraLook(parsed(c.json)).hasEffects(), c.effects) << c.json;
    const CameraLook full(parsed(R"({"mirror": false, "flip": true, "turns": 1, "filter": "noir", "name": "Ann",
                                     "background": {"kind": "color"}})"));
    EXPECT_EQ(full.plain().toJson(), parsed(R"({"mirror": false, "flip": true, "turns": 1})"));
    EXPECT_FALSE(full.plain().hasEffects());
}

TEST(CameraLookTest, EditsClampAndDefaultsLeaveTheMap) {
    const CameraLook none;
    // A tune within 0.005 of 0 is no adjustment; one out of range is held at its end.
    EXPECT_EQ(none.withTune("brightness", 0.004, -1).toJson(), QJsonObject());
    EXPECT_DOUBLE_EQ(none.withTune("brightness", -0.006, -1).tune("brightness"), -0.006);
    EXPECT_DOUBLE_EQ(none.withTune("brightness", -2, -1).tune("brightness"), -1);
    EXPECT_EQ(none.withTune("grain", -0.5, 0).toJson(), QJsonObject());
    const CameraLook tuned = none.withTune("contrast", 0.25, -1).withTouchUp(0.4);
    EXPECT_TRUE(tuned.hasAdjustments());
    EXPECT_TRUE(tuned.hasEffects());
    EXPECT_EQ(tuned.withoutAdjustments().toJson(), QJsonObject());

    // A new filter starts at full strength, which is not written.
    const CameraLook weak = none.withFilter("noir").withAmount(0.3);
    EXPECT_DOUBLE_EQ(weak.amount(), 0.3);
    EXPECT_EQ(weak.withFilter("mono").toJson(), parsed(R"({"filter": "mono"})"));

    // Both lines of the tag at once, trimmed; a second line alone is no effect.
    const CameraLook named = none.withNames(" Ann ", "");
    EXPECT_EQ(named.name(), QStringLiteral("Ann"));
    EXPECT_FALSE(named.toJson().contains(QLatin1String("title")));
    EXPECT_FALSE(none.withNames("", "Host").hasEffects());
    const QString tabbed = QStringLiteral("Ann\tLee") + QString(45, QLatin1Char('x'));
    EXPECT_EQ(none.withNames(tabbed, "").name(), (QStringLiteral("Ann Lee") + QString(33, QLatin1Char('x'))));
    EXPECT_EQ(none.withClock(true).withClock(false).toJson(), QJsonObject());
    EXPECT_EQ(none.withSticker("crown").withSticker("none").toJson(), QJsonObject());

    // Background values stay inside the background; a colour is always opaque.
    const CameraLook behind = none.withBackground("color").withColor(0x000000FF).withBackgroundAmount(3);
    EXPECT_EQ(behind.color(), 0xFF0000FFu);
    EXPECT_DOUBLE_EQ(behind.backgroundAmount(), 1.0);
    EXPECT_EQ(behind.toJson().value(QLatin1String("background")).toObject().value(QLatin1String("color")).toInteger(),
              qint64(0xFF0000FF));

    // Four quarter turns come back round; mirror is stored either way once chosen.
    CameraLook turned = none;
    for (int i = 0; i < 4; ++i)
        turned = turned.withTurn();
    EXPECT_EQ(turned.turns(), 0);
    EXPECT_EQ(none.withMirror(false).mirror(), std::optional<bool>(false));
    EXPECT_EQ(none.mirror(), std::nullopt);
}

} // namespace
} // namespace parvolan
