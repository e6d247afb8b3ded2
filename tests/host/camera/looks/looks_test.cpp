// The looks' numbers that a picture hides: the cinema cube's corners, the grain's steps, the
// camcorder badge, the cinema bars, the star counts, the drawn pictures' stores and their limits,
// the background photo's cover crop and orientation; and the pipeline drawing each stage group
// (touch-up, warps, tunes, stickers, overlays) into the shown picture in its order.
#include "host/camera/background_photos.h"
#include "host/camera/camera_effects.h"
#include "host/camera/face_finder.h"
#include "host/camera/looks/adjustments.h"
#include "host/camera/looks/backgrounds.h"
#include "host/camera/looks/camera_art.h"
#include "host/camera/looks/colour_filters.h"
#include "host/camera/looks/face_stickers.h"
#include "host/camera/looks/face_warps.h"
#include "host/camera/looks/overlays.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <limits>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan::camera;

namespace looks_test {

TEST(CinemaCube, BlackWhiteAndMidGreyLandWhereTheGradeSends) {
    const auto& cube = cinemaCube();
    const auto entry = [&](int i, int j, int l) { return &cube[4 * (i + 24 * j + 576 * l)]; };
    const struct {
        int index;
        float red, green, blue;
    } cases[] = {{0, 0, 0, 0.0296f}, {23, 1, 1, 0.948f}};
    for (const auto& c : cases) {
        const float* e = entry(c.index, c.index, c.index);
        EXPECT_NEAR(e[0], c.red, 1e-3) << c.index;
        EXPECT_NEAR(e[1], c.green, 1e-3) << c.index;
        EXPECT_NEAR(e[2], c.blue, 1e-3) << c.index;
        EXPECT_EQ(e[3], 1.0f);
    }
    // Mid grey sits between entries 11 and 12: through the cube it comes out (0.5224, 0.5224, 0.4888).
    cv::Mat grey(1, 1, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    const cv::Vec4b graded = throughCube(grey, cube.data(), 24).at<cv::Vec4b>(0, 0);
    EXPECT_NEAR(graded[2], 0.5224 * 255, 1.5);
    EXPECT_NEAR(graded[1], 0.5224 * 255, 1.5);
    EXPECT_NEAR(graded[0], 0.4888 * 255, 1.5);
}

TEST(Grain, StepsTwentyFourTimesASecondAndRepeatsAfterNinetySevenSteps) {
    EXPECT_EQ(grainOffset(0), cv::Point2d(0, 0));
    EXPECT_EQ(grainOffset(97 / 24.0 + 1e-9), cv::Point2d(0, 0));
    EXPECT_NEAR(grainOffset(0.05).x, 13, 1e-9);
    EXPECT_NEAR(grainOffset(0.05).y, 9.1, 1e-9);
    // The same moment gives the same grain; another step another one.
    const cv::Mat grey(64, 64, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    EXPECT_EQ(cv::norm(grain(grey, 0.5, 0.01), grain(grey, 0.5, 0.02)), 0);
    EXPECT_GT(cv::norm(grain(grey, 0.5, 0.01), grain(grey, 0.5, 0.05)), 0);
    // No opacity, no grain.
    EXPECT_EQ(cv::norm(grain(grey, 0, 0.5), grey), 0);
}

// The torn band is measured from the bottom edge: at 0.75 s (tenth step 9) it lies near the top,
// at 0.8 s (step 0) on the bottom edge. Green is never split, so on a green-only picture only the
// band differs from a moment without one (0.3 s).
TEST(Glitch, TheTornBandSitsItsStepsAboveTheBottomEdge) {
    cv::Mat green(720, 1280, CV_8UC4);
    for (int x = 0; x < green.cols; ++x)
        green.col(x).setTo(cv::Scalar(0, (x * 7) % 256, 0, 255));
    const cv::Mat calm = glitched(green, 0.3);
    const struct {
        double now;
        int first, last;
    } cases[] = {{0.75, 720 - 648 - 43, 720 - 648 - 1}, {0.8, 720 - 43, 719}};
    for (const auto& c : cases) {
        const cv::Mat torn = glitched(green, c.now);
        int first = -1, last = -1;
        for (int y = 0; y < torn.rows; ++y)
            if (cv::norm(torn.row(y), calm.row(y), cv::NORM_INF) > 0) {
                first = first < 0 ? y : first;
                last = y;
            }
        EXPECT_EQ(first, c.first) << c.now;
        EXPECT_EQ(last, c.last) << c.now;
    }
}

TEST(Adjustments, OnlyTheTunesThatAreSetChangeThePicture) {
    cv::Mat picture(8, 8, CV_8UC4, cv::Scalar(60, 120, 180, 255));
    EffectsLook look;
    EXPECT_EQ(adjusted(picture, look, 0).data, picture.data);
    look.adjust.insert(QStringLiteral("saturation"), -1);
    const cv::Vec4b grey = adjusted(picture, look, 0).at<cv::Vec4b>(0, 0);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    look.adjust[QStringLiteral("saturation")] = -2;
    EXPECT_EQ(adjusted(picture, look, 0).at<cv::Vec4b>(0, 0), grey);
    // Warmth moves red up and blue down and leaves green.
    EffectsLook warm;
    warm.adjust.insert(QStringLiteral("warmth"), 1);
    const cv::Vec4b w = adjusted(picture, warm, 0).at<cv::Vec4b>(0, 0);
    EXPECT_NEAR(w[2], 180 * 1.14, 1);
    EXPECT_NEAR(w[0], 60 * 0.84, 1);
    EXPECT_EQ(w[1], 120);
    // Negative sharpness, vignette and grain are not applied.
    EffectsLook negative;
    for (const char* key : {"sharpness", "vignette", "grain"})
        negative.adjust.insert(QLatin1String(key), -1);
    EXPECT_EQ(cv::norm(adjusted(picture, negative, 0), picture), 0);
}

TEST(Overlays, TheCamcorderBadgeCountsFromThePipelinesStart) {
    const struct {
        double elapsed;
        const char* text;
        bool dot;
    } cases[] = {{0, "REC  00:00:00", true},
                 {3725.4, "REC  01:02:05", true},
                 {3725.6, "REC  01:02:05", false},
                 {100 * 3600.0, "REC  100:00:00", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(recordingBadge(c.elapsed), QLatin1String(c.text)) << c.elapsed;
        EXPECT_EQ(recordingDot(c.elapsed), c.dot) << c.elapsed;
    }
}

TEST(Overlays, CinemaBarsFollowThePicturesShape) {
    EXPECT_NEAR(cinemaBar(1280, 720), 92.2, 0.05);
    EXPECT_NEAR(cinemaBar(720, 1280), 204.8, 0.05);
    EXPECT_EQ(cinemaBar(2600, 1000), 0);
}

TEST(CameraArt, StarFieldsAndStoresKeepToTheirCountsAndLimits) {
    EXPECT_EQ(starCount(1.0, 1280, 720), 384);
    EXPECT_EQ(starCount(0.5, 1280, 720), 192);
    CameraArt art;
    // An unknown scene paints the aurora, kept under its own name.
    const QImage aurora = art.scene(QStringLiteral("aurora"), QSizeF(64, 36));
    const QImage other = art.scene(QStringLiteral("no such scene"), QSizeF(64, 36));
    EXPECT_EQ(aurora, other);
    EXPECT_EQ(art.scenesKept(), 2);
    for (int i = 2; i < CameraArt::kSceneLimit; ++i)
        art.scene(QStringLiteral("aurora"), QSizeF(10 + i, 10));
    EXPECT_EQ(art.scenesKept(), CameraArt::kSceneLimit);
    art.scene(QStringLiteral("mint"), QSizeF(8, 8));
    EXPECT_EQ(art.scenesKept(), 1);
    // A size of 1279.5 paints a canvas 1280 wide.
    EXPECT_EQ(art.scene(QStringLiteral("mint"), QSizeF(1279.5, 4)).width(), 1280);
    // Text items: 41 are kept, the 42nd starts again.
    for (int i = 0; i < CameraArt::kTextLimit; ++i)
        art.pill(QString::number(i), 20, false);
    EXPECT_EQ(art.textsKept(), CameraArt::kTextLimit);
    art.pill(QStringLiteral("again"), 20, false);
    EXPECT_EQ(art.textsKept(), 1);
    // Photos: a failed read is not kept and is tried again; seven are kept, the eighth starts again.
    int reads = 0;
    const auto unreadable = [&] {
        ++reads;
        return cv::Mat();
    };
    art.coveredPhoto(QStringLiteral("/missing.jpg"), {8, 8}, unreadable);
    art.coveredPhoto(QStringLiteral("/missing.jpg"), {8, 8}, unreadable);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(art.photosKept(), 0);
    const auto readable = [&] {
        ++reads;
        return cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(9));
    };
    for (int i = 0; i < CameraArt::kPhotoLimit; ++i)
        art.coveredPhoto(QStringLiteral("/photo.jpg"), {8 + i, 8}, readable);
    art.coveredPhoto(QStringLiteral("/photo.jpg"), {8, 8}, readable);
    EXPECT_EQ(reads, 2 + CameraArt::kPhotoLimit);
    EXPECT_EQ(art.photosKept(), CameraArt::kPhotoLimit);
    art.coveredPhoto(QStringLiteral("/photo.jpg"), {99, 8}, readable);
    EXPECT_EQ(art.photosKept(), 1);
}

TEST(CameraArt, StickerPiecesHaveTheirCanvasesAndUnknownNamesNone) {
    CameraArt art;
    const struct {
        const char* name;
        QSize size;
    } cases[] = {{"thug", {480, 120}},     {"catEars", {600, 260}},   {"beam", {1200, 120}},
                 {"emoji:🐶", {320, 320}}, {"emoji:", {320, 320}},     {"crown", {0, 0}}};
    for (const auto& c : cases)
        EXPECT_EQ(art.sticker(QString::fromUtf8(c.name)).size(), c.size) << c.name;
    // The emoji is drawn in colour, not as a missing-glyph box.
    const QImage dog = art.sticker(QStringLiteral("emoji:🐶"));
    const QColor middle = dog.pixelColor(160, 170);
    EXPECT_GT(middle.alpha(), 200);
    EXPECT_GT(std::abs(middle.red() - middle.blue()) + std::abs(middle.green() - middle.blue()), 30);
}

TEST(CameraArt, APillWithItsDotIsWiderAndTheNeonTagHasAGlowMargin) {
    CameraArt art;
    const QImage plain = art.pill(QStringLiteral("09:05"), 46.8, false);
    const QImage dotted = art.pill(QStringLiteral("09:05"), 46.8, true);
    EXPECT_EQ(plain.height(), 47);
    EXPECT_NEAR(dotted.width() - plain.width(), 24.804, 1);
    const QImage glass = art.tag(QStringLiteral("Ana"), {}, QStringLiteral("glass"), 82.8);
    const QImage neon = art.tag(QStringLiteral("Ana"), {}, QStringLiteral("neon"), 82.8);
    EXPECT_NEAR(neon.width() - glass.width(), 49.68, 1);
    EXPECT_NEAR(neon.height() - glass.height(), 49.68, 1);
    EXPECT_EQ(art.tag(QStringLiteral("Ana"), {}, QStringLiteral("anything"), 82.8), glass);
    // A name of a hundred thousand letters from another device makes a tag no wider than a short one could be.
    const QImage endless = art.tag(QString(100000, QLatin1Char('W')), QString(100000, QLatin1Char('W')), QStringLiteral("glass"), 82.8);
    EXPECT_LT(endless.width(), 20 * 82.8);
    EXPECT_GT(endless.width(), 10 * 82.8);
}

TEST(Backgrounds, APhotoCoversThePictureAroundItsMiddle) {
    // 4000×3000 for 1280×720: scaled by 0.32 to 1280×960, rows 120 to 840 kept.
    cv::Mat photo(3000, 4000, CV_8UC4, cv::Scalar(0, 255, 0, 255));
    photo(cv::Rect(0, 0, 4000, 370)).setTo(cv::Scalar(0, 0, 255, 255));
    photo(cv::Rect(0, 2630, 4000, 370)).setTo(cv::Scalar(255, 0, 0, 255));
    const cv::Mat covered = coverCropped(photo, {1280, 720});
    ASSERT_EQ(covered.size(), cv::Size(1280, 720));
    EXPECT_EQ(covered.at<cv::Vec4b>(2, 640), cv::Vec4b(0, 255, 0, 255));
    EXPECT_EQ(covered.at<cv::Vec4b>(717, 640), cv::Vec4b(0, 255, 0, 255));
}

TEST(Backgrounds, APhotosOrientationTagTurnsItUprightBeforeItCovers) {
    QTemporaryDir folder(parvolan::test::sandboxRoot() + QStringLiteral("/backgrounds-XXXXXX"));
    // Stored 80×40, left half red; the tag says to turn it a quarter clockwise to show it.
    QImage stored(80, 40, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            stored.setPixelColor(x, y, Qt::red);
    const QString path = folder.filePath(QStringLiteral("turned.jpg"));
    QImageWriter writer(path);
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(stored));
    double now = 0;
    BackgroundPhotos photos(folder.path(), [&] { return now; });
    const cv::Mat upright = photos.photo(path);
    ASSERT_EQ(upright.size(), cv::Size(40, 80));
    // Turned clockwise, the stored left half is the shown top half.
    const cv::Vec4b top = upright.at<cv::Vec4b>(10, 20);
    EXPECT_GT(top[2], 200);
    EXPECT_LT(top[0], 60);
    // Outside the backgrounds folder nothing is read.
    const QString outside = parvolan::test::sandboxRoot() + QStringLiteral("/outside.jpg");
    ASSERT_TRUE(stored.save(outside));
    EXPECT_TRUE(photos.photo(outside).empty());
    QFile::remove(outside);
}

TEST(FaceWarps, WarpsAndTouchUpChangeOnlyAroundTheFace) {
    cv::Mat picture(200, 200, CV_8UC4);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    EffectsFace face;
    face.eyeA = {80, 90};
    face.eyeB = {120, 90};
    face.nose = {100, 110};
    face.mouth = {100, 130};
    face.box = {60, 60, 80, 90};
    EXPECT_EQ(warped(picture, {face}, QStringLiteral("shades")).data, picture.data);
    EXPECT_EQ(warped(picture, {}, QStringLiteral("bubble")).data, picture.data);
    for (const char* name : {"bigEyes", "bubble", "tiny"}) {
        const cv::Mat out = warped(picture, {face}, QLatin1String(name));
        // The corners lie outside every warp's circle.
        EXPECT_EQ(out.at<cv::Vec4b>(2, 2), picture.at<cv::Vec4b>(2, 2)) << name;
        EXPECT_GT(cv::norm(out, picture), 0) << name;
    }
    // A bump magnifies: the eye's own pixel is kept, its neighbour comes from nearer the eye.
    const cv::Mat bigger = bumped(picture, {100, 100}, 30, 0.55);
    EXPECT_EQ(bigger.at<cv::Vec4b>(100, 100), picture.at<cv::Vec4b>(100, 100));
    const cv::Mat touched = touchedUp(picture, {face}, 1.0);
    EXPECT_EQ(touched.at<cv::Vec4b>(2, 2), picture.at<cv::Vec4b>(2, 2));
    // The eyes stay sharp; the cheek below them is smoothed.
    EXPECT_EQ(touched.at<cv::Vec4b>(90, 80), picture.at<cv::Vec4b>(90, 80));
    EXPECT_NE(touched.at<cv::Vec4b>(112, 100), picture.at<cv::Vec4b>(112, 100));
}

TEST(FaceStickers, APieceTooSmallToSeeIsLeftOutOnItsOwn) {
    CameraArt art;
    cv::Mat picture(120, 120, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    EffectsFace face;
    // Eyes less than a pixel apart count as one: the dog's ears (3.6 px) are drawn, the
    // mustache (1.7 px) is not.
    face.eyeA = {60, 60};
    face.eyeB = {60.5, 60};
    face.nose = {60, 61};
    face.mouth = {60, 62};
    cv::Mat mustache = picture.clone();
    drawStickers(mustache, {face}, QStringLiteral("mustache"), 0, art);
    EXPECT_EQ(cv::norm(mustache, picture), 0);
    cv::Mat dog = picture.clone();
    drawStickers(dog, {face}, QStringLiteral("dog"), 0, art);
    EXPECT_GT(cv::norm(dog, picture), 0);
}

// One face where the test picture has it, found "with landmarks" by a finder of the test's own.
class FixedFaceFinder : public FaceFinder {
public:
    std::vector<FoundFace> find(const QImage&, bool) override {
        FoundFace face;
        face.box = QRectF(200, 180, 112, 130);
        face.leftEye = QPointF(232, 230);
        face.rightEye = QPointF(280, 230);
        face.nose = QPointF(256, 258);
        face.mouth = QPointF(256, 285);
        return {face};
    }
};

TEST(CameraEffects, EachStageGroupReachesTheShownPicture) {
    QImage picture(512, 512, QImage::Format_RGB32);
    picture.fill(QColor(110, 120, 130));
    double now = 5;
    CameraEffects::Parts parts;
    parts.faces = std::make_shared<FixedFaceFinder>();
    parts.now = [&] { return now; };
    parts.timeOfDay = [] { return QTime(9, 5); };
    CameraEffects effects(std::move(parts));
    const auto shownOn = [&](const QImage& camera, const QVariantMap& look) {
        // Each picture a fifth of a second after the last, its analysis done before the next.
        effects.setLook(EffectsLook::fromMap(look));
        now += 0.2;
        effects.render(camera, 0, false);
        effects.waitForAnalysis(5000);
        now += 0.2;
        const QImage out = *effects.render(camera, 0, false);
        effects.waitForAnalysis(5000);
        return out;
    };
    const auto shown = [&](const QVariantMap& look) { return shownOn(picture, look); };
    // A clown nose lands on the nose.
    const QColor nose = shown({{"sticker", "clown"}}).pixelColor(256, 258);
    EXPECT_GT(nose.red(), 150);
    EXPECT_LT(nose.green(), 80);
    // The tunes: brighter everywhere.
    EXPECT_GT(shown({{"adjust", QVariantMap{{"brightness", 1.0}}}}).pixelColor(20, 20).red(), 140);
    // The clock in the top right, the tag in the bottom left.
    const QImage overlays = shown({{"clock", true}, {"name", "Ana"}});
    const auto darker = [&](int x, int y) { return overlays.pixelColor(x, y).lightness() < QColor(110, 120, 130).lightness() - 20; };
    EXPECT_TRUE(darker(512 - 30, 35));
    EXPECT_TRUE(darker(35, 512 - 40));
    EXPECT_FALSE(darker(256, 256));
    // A sticker that bends the face, and a background behind the person.
    QImage stripes(512, 512, QImage::Format_RGB32);
    for (int x = 0; x < 512; ++x)
        for (int y = 0; y < 512; ++y)
            stripes.setPixelColor(x, y, (x / 8) % 2 ? Qt::black : Qt::white);
    const QImage bent = shownOn(stripes, {{"sticker", "bubble"}});
    int moved = 0;
    for (int x = 200; x < 312; ++x)
        moved += bent.pixelColor(x, 250) != stripes.pixelColor(x, 250);
    EXPECT_GT(moved, 20);
    EXPECT_EQ(bent.pixelColor(5, 5), stripes.pixelColor(5, 5));
    const QImage colour = shown({{"background", QVariantMap{{"kind", "color"}, {"color", 0xFF0000FF}}}});
    EXPECT_EQ(colour.pixelColor(5, 5), QColor(0, 0, 255));
    EXPECT_EQ(colour.pixelColor(256, 250), QColor(110, 120, 130));
}

TEST(CameraEffects, StrengthsFarOutOfRangeStillDrawAPicture) {
    QImage picture(512, 512, QImage::Format_RGB32);
    picture.fill(QColor(110, 120, 130));
    double now = 5;
    CameraEffects::Parts parts;
    parts.faces = std::make_shared<FixedFaceFinder>();
    parts.now = [&] { return now; };
    CameraEffects effects(std::move(parts));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVariantMap looks[] = {
        {{"background", QVariantMap{{"kind", "blur"}, {"amount", 1e12}}}},
        {{"background", QVariantMap{{"kind", "portrait"}, {"amount", nan}}}},
        {{"touchUp", 1e12}},
        {{"touchUp", std::numeric_limits<double>::infinity()}},
        {{"adjust", QVariantMap{{"sharpness", 1e9}, {"vignette", nan}, {"grain", 1e9}, {"shadows", -1e9}}}},
    };
    for (const QVariantMap& look : looks) {
        effects.setLook(EffectsLook::fromMap(look));
        for (int i = 0; i < 2; ++i) {
            now += 0.2;
            ASSERT_TRUE(effects.render(picture, 0, false));
            effects.waitForAnalysis(5000);
        }
    }
}

TEST(CameraEffects, ABackgroundPhotoShowsOnlyFromTheBackgroundsFolder) {
    QTemporaryDir folder(parvolan::test::sandboxRoot() + QStringLiteral("/backgrounds-XXXXXX"));
    QTemporaryDir elsewhere(parvolan::test::sandboxRoot() + QStringLiteral("/elsewhere-XXXXXX"));
    QImage magenta(64, 48, QImage::Format_RGB32);
    magenta.fill(Qt::magenta);
    const QString inside = folder.filePath(QStringLiteral("room.png"));
    const QString outside = elsewhere.filePath(QStringLiteral("private.png"));
    ASSERT_TRUE(magenta.save(inside));
    ASSERT_TRUE(magenta.save(outside));
    QImage picture(512, 512, QImage::Format_RGB32);
    picture.fill(QColor(110, 120, 130));
    double now = 5;
    CameraEffects::Parts parts;
    parts.faces = std::make_shared<FixedFaceFinder>();
    parts.now = [&] { return now; };
    parts.backgrounds = folder.path();
    CameraEffects effects(std::move(parts));
    const auto corner = [&](const QString& photo) {
        effects.setLook(EffectsLook::fromMap(QVariantMap{{"background", QVariantMap{{"kind", "photo"}, {"photo", photo}}}}));
        now += 0.2;
        effects.render(picture, 0, false);
        effects.waitForAnalysis(5000);
        now += 0.2;
        return effects.render(picture, 0, false)->pixelColor(5, 5);
    };
    EXPECT_EQ(corner(inside), QColor(Qt::magenta));
    // Outside the folder the photo is not read: the room is softly blurred instead.
    EXPECT_EQ(corner(outside), QColor(110, 120, 130));
}

} // namespace looks_test
