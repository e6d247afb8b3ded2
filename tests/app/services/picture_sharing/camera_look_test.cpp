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

} // namespace
} // namespace parvolan
