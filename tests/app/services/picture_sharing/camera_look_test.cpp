// The look the studio edits and other devices send: the lenient reader, the one written form,
// each choice landing where the host's pipeline reads it, and clearing keeping only the
// picture's orientation.
#include "app/services/picture_sharing/camera_look.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

QJsonObject parsed(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(CameraLookTest, ChoicesLandWhereThePipelineReadsThem) {
    const CameraLook look(parsed(R"({"mirror": true, "sticker": "crown", "background": {"kind": "off", "amount": 0.3}})"));
    EXPECT_EQ(look.filter(), QStringLiteral("none"));
    const CameraLook changed = look.withFilter("mono").withBackground("blur").withBorder("cinema");
    EXPECT_EQ(changed.toJson(), parsed(R"({"mirror": true, "flip": false, "turns": 0, "sticker": "crown", "filter": "mono",
                                           "border": "cinema", "background": {"kind": "blur", "amount": 0.3}})"));
    EXPECT_EQ(changed.background(), QStringLiteral("blur"));
}

// What a device sends or the preferences hold is read leniently: each case is read, then
// written, and compared with the written form expected.
TEST(CameraLookTest, TheReaderFallsBackClampsAndDropsAndTheWriterLeavesOutDefaults) {
    struct Case {
        const char* in;
        const char* out;
    };
    const QString fifty = QStringLiteral("Ann\tLee") + QString(43, QLatin1Char('x'));
    const QString forty = QStringLiteral("Ann Lee") + QString(33, QLatin1Char('x'));
    const QList<Case> cases{
        {R"({})", R"({"flip": false, "turns": 0, "filter": "none"})"},
        {R"([1, 2])", R"({"flip": false, "turns": 0, "filter": "none"})"},
        {R"({"turns": 7, "flip": "yes", "mirror": "yes"})", R"({"flip": false, "turns": 3, "filter": "none"})"},
        {R"({"turns": "1", "mirror": false, "flip": true})", R"({"mirror": false, "flip": true, "turns": 0, "filter": "none"})"},
        {R"({"turns": 1.5, "filter": "Vivid", "amount": 1.5})", R"({"flip": false, "turns": 0, "filter": "none"})"},
        {R"({"filter": "vivid", "amount": "0.5", "touchUp": 3})",
         R"({"flip": false, "turns": 0, "filter": "vivid", "touchUp": 1})"},
        {R"({"adjust": {"brightness": -2, "grain": -0.5, "contrast": 0, "glow": 0.5, "tint": "1"}})",
         R"({"flip": false, "turns": 0, "filter": "none", "adjust": {"brightness": -1, "grain": 0}})"},
        {R"({"adjust": [0.5], "sticker": "moustache", "tag": "neon", "border": "frame", "clock": 1, "autoFrame": true})",
         R"({"flip": false, "turns": 0, "filter": "none", "tag": "neon", "autoFrame": true})"},
        {R"({"name": "  Ann  ", "title": 7, "unknown": {"x": 1}})", R"({"flip": false, "turns": 0, "filter": "none", "name": "Ann"})"},
        {R"({"background": {"kind": "photo"}})", R"({"flip": false, "turns": 0, "filter": "none"})"},
        {R"({"background": {"kind": "color", "color": 255, "scene": "ocean"}})",
         R"({"flip": false, "turns": 0, "filter": "none", "background": {"kind": "color", "amount": 0.6, "color": 4278190335}})"},
        {R"({"background": {"kind": "scene", "amount": -3, "photo": "/p.jpg"}})",
         R"({"flip": false, "turns": 0, "filter": "none", "background": {"kind": "scene", "amount": 0, "scene": "aurora"}})"},
        {R"({"background": {"kind": "sky", "amount": 0.2}})", R"({"flip": false, "turns": 0, "filter": "none"})"},
        {R"({"background": "blur"})", R"({"flip": false, "turns": 0, "filter": "none"})"},
        {R"({"background": {"kind": "photo", "photo": "/b/1.jpg"}})",
         R"({"flip": false, "turns": 0, "filter": "none", "background": {"kind": "photo", "amount": 0.6, "photo": "/b/1.jpg"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraLook(QJsonDocument::fromJson(c.in).isArray() ? QJsonValue(QJsonDocument::fromJson(c.in).array())
                                                                     : QJsonValue(parsed(c.in)))
                      .toJson(),
                  parsed(c.out))
            << c.in;

    // A non-finite number cannot come through JSON text, only through a map built here.
    EXPECT_DOUBLE_EQ(CameraLook(QJsonObject{{"amount", qQNaN()}}).amount(), 1.0);

    // The text rule: control characters as blanks, trimmed, then cut to 40 (not trimmed again).
    const CameraLook named(parsed(QStringLiteral(R"({"name": "%1", "title": "%2"})")
                                      .arg(fifty, QString(39, QLatin1Char('y')) + QStringLiteral("  z"))
                                      .toUtf8()));
    EXPECT_EQ(named.name(), forty);
    EXPECT_EQ(named.title(), QString(39, QLatin1Char('y')) + QLatin1Char(' '));

    // A photo path of 1,024 characters is not one, so the photo kind falls back to off.
    const QString path(1024, QLatin1Char('p'));
    QJsonObject background{{"kind", "photo"}, {"photo", path}};
    EXPECT_EQ(CameraLook(QJsonObject{{"background", background}}).background(), QStringLiteral("off"));
    background.insert(QStringLiteral("photo"), path.left(1023));
    EXPECT_EQ(CameraLook(QJsonObject{{"background", background}}).background(), QStringLiteral("photo"));
}

// Two looks are equal when they are written the same: a value not written does not tell them
// apart, while a kept photo for later stays in the record.
TEST(CameraLookTest, LooksAreEqualByTheirWrittenForm) {
    EXPECT_EQ(CameraLook(parsed(R"({"background": {"kind": "off", "amount": 0.2}})")),
              CameraLook(parsed(R"({"background": {"kind": "off", "amount": 0.9}})")));
    EXPECT_EQ(CameraLook(parsed(R"({"background": {"kind": "blur", "scene": "ocean"}})")),
              CameraLook(parsed(R"({"background": {"kind": "blur", "scene": "mint"}})")));
    EXPECT_EQ(CameraLook(parsed(R"({"amount": 1.0, "flip": false})")), CameraLook());
    EXPECT_NE(CameraLook(parsed(R"({"background": {"kind": "blur", "amount": 0.2}})")),
              CameraLook(parsed(R"({"background": {"kind": "blur", "amount": 0.9}})")));
    EXPECT_NE(CameraLook(parsed(R"({"turns": 1})")), CameraLook());

    const CameraLook aside = CameraLook().withPhoto("/b/1.jpg").withBackground("blur");
    EXPECT_FALSE(aside.toJson().value(QLatin1String("background")).toObject().contains(QLatin1String("photo")));
    EXPECT_TRUE(CameraLook(aside.record()).hasPhoto());
    EXPECT_EQ(CameraLook(aside.record()).withBackground("photo").background(), QStringLiteral("photo"));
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
    EXPECT_EQ(full.plain().toJson(), parsed(R"({"mirror": false, "flip": true, "turns": 1, "filter": "none"})"));
    EXPECT_FALSE(full.plain().hasEffects());
}

TEST(CameraLookTest, EditsClampAndDefaultsLeaveTheMap) {
    const CameraLook none;
    // A tune within 0.005 of 0 is no adjustment; one out of range is held at its end.
    EXPECT_EQ(none.withTune("brightness", 0.004, -1), none);
    EXPECT_DOUBLE_EQ(none.withTune("brightness", -0.006, -1).tune("brightness"), -0.006);
    EXPECT_DOUBLE_EQ(none.withTune("brightness", -2, -1).tune("brightness"), -1);
    EXPECT_EQ(none.withTune("grain", -0.5, 0), none);
    const CameraLook tuned = none.withTune("contrast", 0.25, -1).withTouchUp(0.4);
    EXPECT_TRUE(tuned.hasAdjustments());
    EXPECT_TRUE(tuned.hasEffects());
    EXPECT_EQ(tuned.withoutAdjustments(), none);

    // A new filter starts at full strength, which is not written.
    const CameraLook weak = none.withFilter("noir").withAmount(0.3);
    EXPECT_DOUBLE_EQ(weak.amount(), 0.3);
    EXPECT_EQ(weak.withFilter("mono"), CameraLook(parsed(R"({"filter": "mono"})")));

    // Both lines of the tag at once, trimmed; a second line alone is no effect.
    const CameraLook named = none.withNames(" Ann ", "");
    EXPECT_EQ(named.name(), QStringLiteral("Ann"));
    EXPECT_FALSE(named.toJson().contains(QLatin1String("title")));
    EXPECT_FALSE(none.withNames("", "Host").hasEffects());
    const QString tabbed = QStringLiteral("Ann\tLee") + QString(45, QLatin1Char('x'));
    EXPECT_EQ(none.withNames(tabbed, "").name(), (QStringLiteral("Ann Lee") + QString(33, QLatin1Char('x'))));
    EXPECT_EQ(none.withClock(true).withClock(false), none);
    EXPECT_EQ(none.withSticker("crown").withSticker("none"), none);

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
