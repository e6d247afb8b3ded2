// The studio over a camera engine of its own: a choice of the current tab becomes the device's
// look (which the engine keeps and hands to the host's view), a choice the pipeline does not draw
// or of another tab changes nothing, the tabs mark their changes, and clearing keeps the
// orientation.
#include "app/presentation/camera/studio_catalogue.h"
#include "app/presentation/camera/studio_slider_pace.h"
#include "app/presentation/camera/velk_camera_studio.h"
#include "app/presentation/camera/velk_studio_camera.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/presentation/camera/lone_camera_engine.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// The studio is set to this key and the tests read the look back under it. With two different keys
// they would look at a device the studio never touched.
const QString kDevice = QStringLiteral("key-of-phone");

// Tests drive the studio but check the result through the engine's lookOf, so an expectation holds
// only when a choice has left the studio and reached the stored look. Looks are also put straight
// into the engine, which shows that the studio reads its state from there.
class CameraStudioTest : public ::testing::Test {
protected:
    CameraStudioTest() {
        studio = std::make_unique<VelkCameraStudio>(engine.get(), nullptr);
        studio->setDevice(kDevice);
    }

    // An unknown tab gives an empty map, whose values read as false. Only an expectation of true
    // therefore proves that the tab is there.
    QVariantMap tabNamed(const QString& tab) const {
        for (const QVariant& each : studio->tabs())
            if (each.toMap().value(QStringLiteral("tab")) == tab)
                return each.toMap();
        return {};
    }
    // Returns a list and not the first match, so comparing it with one name also proves that
    // nothing else is selected at the same time.
    QStringList selected() const {
        QStringList names;
        for (const QVariant& each : studio->choices())
            if (each.toMap().value(QStringLiteral("selected")).toBool())
                names << each.toMap().value(QStringLiteral("name")).toString();
        return names;
    }

    test::LoneCameraEngine lone;
    // Bound to a member of lone, so lone has to be declared first.
    std::unique_ptr<VelkCamera>& engine = lone.engine;
    // Declared last and so destroyed first, while the engine it was given as a raw pointer still
    // exists.
    std::unique_ptr<VelkCameraStudio> studio;
};

TEST_F(CameraStudioTest, AChoiceIsTheDevicesLookAndOnlyWhatThePipelineDrawsIsOffered) {
    // An orientation is stored before any choice is made, so that clearAll at the end has
    // something it must keep.
    engine->setLook(kDevice, QJsonObject{{QStringLiteral("turns"), 1}});
    EXPECT_EQ(studio->tab(), QStringLiteral("filters"));
    EXPECT_EQ(selected(), QStringList{QStringLiteral("none")});
    EXPECT_FALSE(tabNamed(QStringLiteral("filters")).value(QStringLiteral("changed")).toBool());

    studio->choose(QStringLiteral("mono"));
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("filter")).toString(), QStringLiteral("mono"));
    EXPECT_EQ(selected(), QStringList{QStringLiteral("mono")});
    EXPECT_TRUE(tabNamed(QStringLiteral("filters")).value(QStringLiteral("changed")).toBool());
    EXPECT_TRUE(studio->hasEffects());

    // Not drawn here, or another tab's: nothing changes.
    studio->choose(QStringLiteral("sepia"));
    // A background kind chosen while the filters tab is open. It must neither replace the filter
    // nor reach the background, and the two checks below cover one each.
    studio->choose(QStringLiteral("blur"));
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("filter")).toString(), QStringLiteral("mono"));
    EXPECT_FALSE(engine->lookOf(kDevice).contains(QLatin1String("background")));

    studio->setTab(QStringLiteral("background"));
    studio->choose(QStringLiteral("blur"));
    studio->setTab(QStringLiteral("frame"));
    studio->choose(QStringLiteral("cinema"));
    studio->setTab(QStringLiteral("lenses"));
    EXPECT_EQ(studio->tab(), QStringLiteral("frame")) << "no such tab";
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("background")).toObject().value(QLatin1String("kind")).toString(),
              QStringLiteral("blur"));
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("border")).toString(), QStringLiteral("cinema"));

    // Every filter of the strip is offered, in the strip's order.
    studio->setTab(QStringLiteral("filters"));
    QStringList filters;
    for (const QVariant& each : studio->choices())
        filters << each.toMap().value(QStringLiteral("name")).toString();
    // Stops the test here on a wrong count, because at(17) and last() need a filled list.
    // Positions count from zero, so 17 is the eighteenth filter.
    ASSERT_EQ(filters.size(), 26);
    EXPECT_EQ(filters.at(17), QStringLiteral("posterize"));
    EXPECT_EQ(filters.last(), QStringLiteral("kaleido"));

    studio->clearAll();
    // The whole object is compared, so a background or border key left behind would fail it. The
    // turns value is still the 1 stored at the start.
    EXPECT_EQ(CameraLook(engine->lookOf(kDevice)).toJson(),
              (QJsonObject{{QStringLiteral("flip"), false}, {QStringLiteral("turns"), 1}, {QStringLiteral("filter"), QStringLiteral("none")}}));
    EXPECT_FALSE(studio->hasEffects());
}

TEST_F(CameraStudioTest, EachTabIsMarkedByWhatItsOwnChoicesDraw) {
    // A look as JSON, and the tabs it should mark, joined by commas; an empty string means none.
    struct Case {
        const char* look;
        const char* marked;
    };
    // The first two rows mark nothing: orientation is not an effect, and a title without a name
    // does not count, while a name alone marks the frame tab. Touch-up has its own key outside
    // "adjust" but still marks the adjust tab.
    const QList<Case> cases{
        {R"({"mirror": true, "turns": 2, "flip": true})", ""},
        {R"({"title": "Host"})", ""},
        {R"({"filter": "vhs"})", "filters"},
        {R"({"background": {"kind": "scene"}})", "background"},
        {R"({"sticker": "crown"})", "stickers"},
        {R"({"adjust": {"warmth": 0.3}})", "adjust"},
        {R"({"touchUp": 0.2})", "adjust"},
        {R"({"name": "Ann"})", "frame"},
        {R"({"clock": true})", "frame"},
        {R"({"autoFrame": true})", "frame"},
    };
    for (const Case& c : cases) {
        // The new look has to replace the old one whole. If the "vhs" filter stayed on into the
        // next row, that row would give "filters,background" and fail.
        engine->setLook(kDevice, QJsonDocument::fromJson(c.look).object());
        QStringList marked;
        for (const QVariant& each : studio->tabs())
            if (each.toMap().value(QStringLiteral("changed")).toBool())
                marked << each.toMap().value(QStringLiteral("tab")).toString();
        EXPECT_EQ(marked.join(QLatin1Char(',')), QLatin1String(c.marked)) << c.look;
        // The QByteArray makes this a comparison of text; comparing the bare char pointer with ""
        // would compare addresses. hasEffects must be true exactly when some tab is marked.
        EXPECT_EQ(studio->hasEffects(), QByteArray(c.marked) != "") << c.look;
    }
    // The rows above mark five different tabs, so one of the six is never marked by them.
    EXPECT_EQ(studio->tabs().size(), 6);
}

TEST_F(CameraStudioTest, EveryTabsControlsReachTheLookTheHostDraws) {
    // Asks the engine again on every call, so each expectation sees the state left by the step
    // just before it.
    const auto look = [this] { return CameraLook(engine->lookOf(kDevice)); };
    studio->setTab(QStringLiteral("filters"));
    studio->choose(QStringLiteral("noir"));
    studio->setAmount(0.35);
    EXPECT_DOUBLE_EQ(look().amount(), 0.35);
    studio->choose(QStringLiteral("vivid"));
    EXPECT_DOUBLE_EQ(studio->amount(), 1.0) << "a new filter starts at full strength";

    studio->setTab(QStringLiteral("background"));
    studio->choose(QStringLiteral("blur"));
    EXPECT_EQ(studio->backgroundSlider(), QStringLiteral("Blur"));
    studio->setBackgroundAmount(0.25);
    studio->choose(QStringLiteral("scene"));
    EXPECT_EQ(studio->backgroundSlider(), QString());
    studio->chooseScene(QStringLiteral("forest"));
    // Not a scene on offer, so the forest chosen before it must stay.
    studio->chooseScene(QStringLiteral("moon"));
    EXPECT_EQ(look().scene(), QStringLiteral("forest"));
    EXPECT_DOUBLE_EQ(look().backgroundAmount(), 0.25) << "other background fields stay";
    studio->choose(QStringLiteral("color"));
    // The value is 4278208443, beyond a signed 32-bit integer, but a double holds it exactly.
    studio->chooseColour(double(0xFF0047BBu));
    studio->chooseColour(double(0xFF123456u));
    EXPECT_EQ(look().color(), 0xFF0047BBu) << "only the offered colours";
    EXPECT_EQ(studio->colours().at(1).toMap().value(QStringLiteral("name")), QStringLiteral("Blue screen"));
    EXPECT_EQ(studio->colours().at(2).toMap().value(QStringLiteral("name")), QStringLiteral("Color"));

    studio->setTab(QStringLiteral("stickers"));
    ASSERT_EQ(studio->choices().size(), 20);
    studio->choose(QStringLiteral("bigEyes"));
    EXPECT_EQ(look().sticker(), QStringLiteral("bigEyes"));

    studio->setTab(QStringLiteral("adjust"));
    studio->setTune(QStringLiteral("contrast"), -0.25);
    studio->setTune(QStringLiteral("vignette"), 0.25);
    // 0.004 is 0.4 on the hundred scale and rounds to 0, so it shows as "0" and leaves no key in
    // the look. The next name is no tune at all and must leave no key either.
    studio->setTune(QStringLiteral("brightness"), 0.004);
    studio->setTune(QStringLiteral("loudness"), 0.5);
    QHash<QString, QString> texts;
    for (const QVariant& each : studio->tunes())
        texts.insert(each.toMap().value(QStringLiteral("name")).toString(), each.toMap().value(QStringLiteral("text")).toString());
    EXPECT_EQ(texts.value(QStringLiteral("contrast")), QStringLiteral("-25"));
    // Positive but without a plus sign, the form tuneText gives when its second argument is false.
    EXPECT_EQ(texts.value(QStringLiteral("vignette")), QStringLiteral("25"));
    EXPECT_EQ(texts.value(QStringLiteral("brightness")), QStringLiteral("0"));
    // QJsonObject returns its keys sorted, so the expected order is alphabetical and not the order
    // of the calls.
    EXPECT_EQ(look().toJson().value(QLatin1String("adjust")).toObject().keys(), (QStringList{"contrast", "vignette"}));
    studio->setTouchUp(0.5);
    EXPECT_EQ(studio->touchUpText(), QStringLiteral("50%"));
    // Clears the touch-up together with the tunes, although the look stores it separately.
    studio->resetAdjust();
    EXPECT_FALSE(studio->adjusted());
    EXPECT_EQ(studio->touchUpText(), QStringLiteral("Off"));

    studio->setTab(QStringLiteral("frame"));
    // The stray spaces at the end of one name and the start of the other must be trimmed before
    // they are stored.
    studio->setNames(QStringLiteral("Ann "), QStringLiteral(" Host"));
    studio->chooseTag(QStringLiteral("neon"));
    studio->setClock(true);
    studio->setAutoFrame(true);
    EXPECT_EQ(look().name(), QStringLiteral("Ann"));
    EXPECT_EQ(look().title(), QStringLiteral("Host"));
    EXPECT_EQ(look().tag(), QStringLiteral("neon"));
    EXPECT_TRUE(look().clock());
    EXPECT_TRUE(look().autoFrame());

    // Adds the mirror to the look built up so far, so that clearAll has effects from several tabs
    // to remove and one orientation field to keep.
    engine->setLook(kDevice, look().withMirror(true).toJson());
    studio->clearAll();
    // flip and turns are written even at their defaults. mirror appears because it was set; the
    // first test, which never sets it, expects no such key.
    EXPECT_EQ(CameraLook(engine->lookOf(kDevice)).toJson(),
              (QJsonObject{{QStringLiteral("mirror"), true}, {QStringLiteral("flip"), false}, {QStringLiteral("turns"), 0},
                           {QStringLiteral("filter"), QStringLiteral("none")}}));
}

TEST_F(CameraStudioTest, TheCameraTabTurnsThePictureAndAsksNothingOfACameraNotWatched) {
    VelkStudioCamera camera(engine.get(), nullptr);
    camera.setDevice(kDevice);
    EXPECT_FALSE(camera.mirrored());
    camera.toggleMirror();
    EXPECT_TRUE(camera.mirrored());
    camera.toggleUpsideDown();
    // The count wraps instead of growing: 1, 2, 3, 0, 1.
    for (int i = 0; i < 5; ++i)
        camera.turn();
    const CameraLook look(engine->lookOf(kDevice));
    // mirror is optional, so a toggle has to store an explicit true and not leave the field unset.
    EXPECT_EQ(look.mirror(), std::optional<bool>(true));
    EXPECT_TRUE(look.flip());
    EXPECT_EQ(look.turns(), 1);
    // No watch: no settings to change, and no manual focus or exposure is offered.
    camera.setExposure(1);
    camera.chooseWhite(QStringLiteral("cloudy"));
    EXPECT_FALSE(camera.exposureOffered());
    EXPECT_FALSE(camera.manualFocusOffered());
    EXPECT_EQ(camera.focusLine(), QStringLiteral("By itself"));
}

TEST_F(CameraStudioTest, YourPhotoAsksForAPhotoUntilOneIsKeptAndAPickedFileIsShrunk) {
    studio->setTab(QStringLiteral("background"));
    int asked = 0;
    QObject::connect(studio.get(), &VelkCameraStudio::photoWanted, [&asked] { ++asked; });
    // Gives the refused photo choice a known background to leave in place.
    studio->choose(QStringLiteral("blur"));
    studio->choose(QStringLiteral("photo"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CameraLook(engine->lookOf(kDevice)).background(), QStringLiteral("blur")) << "nothing picked yet";
    // Stores a photo but switches the background off, so the "photo" expected below can only come
    // from the choice itself.
    engine->setLook(kDevice, CameraLook(engine->lookOf(kDevice)).withPhoto(QStringLiteral("kept-1")).withBackground("off").record());
    studio->choose(QStringLiteral("photo"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CameraLook(engine->lookOf(kDevice)).background(), QStringLiteral("photo")) << "the kept photo comes back at once";

    QTemporaryDir dir;
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    // The pixels are never filled in, as only the size matters here.
    QImage(3000, 1000, QImage::Format_RGB32).save(wide);
    const std::optional<QByteArray> jpeg = VelkCameraStudio::shrunkPhoto(wide);
    ASSERT_TRUE(jpeg);
    // The width is brought down to 1920, a factor of 0.64, and the height follows from 1000 to
    // 640, so the shape is kept.
    EXPECT_EQ(QImage::fromData(*jpeg, "JPEG").size(), QSize(1920, 640));
    // Named like a picture on purpose: the content has to decide, not the ending.
    QFile text(dir.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    // Closing writes out the buffered text before shrunkPhoto reads the file.
    text.close();
    EXPECT_FALSE(VelkCameraStudio::shrunkPhoto(text.fileName()));
}

TEST(StudioSliderPaceTest, ADragSendsOneValueEvery80MsAndAlwaysTheLast) {
    // The test's own clock in milliseconds, read by the pace through the lambda, so no real time
    // has to pass.
    std::int64_t now = 1'000;
    StudioSliderPace pace(nullptr, [&now] { return now; });
    QList<double> sent;
    QObject::connect(&pace, &StudioSliderPace::send, [&sent](double v) { sent.append(v); });
    // Moves come at 1000, 1020 and so on up to 1180. The first, 0.0, goes at once; 0.4 follows at
    // 1080 and 0.8 at 1160, each 80 ms after the last send. The values between are dropped.
    for (int i = 0; i < 10; ++i) {
        pace.moved(i / 10.0);
        now += 20;
    }
    // The time is now 1200, only 40 ms after 0.8 went out, yet the final value must not wait or be
    // lost.
    pace.finished(0.95);
    EXPECT_EQ(sent, (QList<double>{0.0, 0.4, 0.8, 0.95}));
    // A reset goes at once, even right after a send.
    pace.finished(0.0);
    EXPECT_EQ(sent.last(), 0.0);
}

TEST(StudioTextsTest, ValueTextsReadAsTheStudioShowsThem) {
    // The second argument asks for a plus sign on positive values; a minus sign shows without it
    // being needed.
    EXPECT_EQ(studio::tuneText(0.25, true), QStringLiteral("+25"));
    EXPECT_EQ(studio::tuneText(-0.25, true), QStringLiteral("-25"));
    EXPECT_EQ(studio::tuneText(0.25, false), QStringLiteral("25"));
    // Rounds to zero, and a zero takes no sign even when one is asked for.
    EXPECT_EQ(studio::tuneText(0.004, true), QStringLiteral("0"));
    // Words stand for the two ends of the range, and a hundred-scale number for the middle.
    EXPECT_EQ(studio::distanceText(0.1), QStringLiteral("Far"));
    EXPECT_EQ(studio::distanceText(0.9), QStringLiteral("Close"));
    EXPECT_EQ(studio::distanceText(0.5), QStringLiteral("50"));
    // Exposure keeps its own scale with one decimal, unlike the tunes, which are multiplied by
    // 100. Zero drops both sign and decimal.
    EXPECT_EQ(studio::exposureText(0.7), QStringLiteral("+0.7"));
    EXPECT_EQ(studio::exposureText(-1.3), QStringLiteral("-1.3"));
    EXPECT_EQ(studio::exposureText(0), QStringLiteral("0"));
}

} // namespace
} // namespace parvolan
