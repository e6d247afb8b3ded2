// Faces on a clip made by FFmpeg from the public-domain astronaut photo scikit-image ships
// (python3-skimage): the photo moves across a grey 1280×720 picture, is encoded with libx264 and
// decoded again, so the face is where the clip put it. dlib finds it there with its landmarks,
// the automatic framing comes to rest around it, and the person mask keeps the face while the
// background changes.
#include "host/camera/camera_effects.h"
#include "host/camera/dlib_face_finder.h"
#include "host/camera/effects_face.h"
#include "host/camera/face_analysis.h"
#include "host/camera/face_framing.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

using namespace parvolan::camera;

namespace {

const QString kPhoto = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 12;
// Where the face sits in the photo, 768×768 in the clip (the photo's 512 pixels scaled by 1.5),
// and where the clip puts the photo's corner.
const QPointF kFaceInPhoto(336, 192);
QPointF faceAt(int frame) { return kFaceInPhoto + QPointF(200 + 20 * frame, 40); }

// The clip's pictures after an H.264 round trip; empty when FFmpeg or the photo is missing.
std::vector<QImage> faceClip() {
    if (!QFile::exists(kPhoto))
        return {};
    QTemporaryDir folder(parvolan::test::sandboxRoot() + QStringLiteral("/face-clip-XXXXXX"));
    const QString movie = folder.path() + QStringLiteral("/face.mp4");
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-f", "lavfi", "-i", QStringLiteral("color=c=gray:s=%1x%2:r=30").arg(kWidth).arg(kHeight),
                "-i", kPhoto, "-filter_complex", "[1]scale=768:768[face];[0][face]overlay=x='200+600*t':y=40", "-frames:v", QString::number(kFrames),
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", movie});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return {};
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    if (!decode.waitForFinished(60000) || decode.exitCode() != 0)
        return {};
    const QByteArray bytes = decode.readAllStandardOutput();
    const qsizetype frame = qsizetype(kWidth) * kHeight * 4;
    std::vector<QImage> pictures;
    for (qsizetype at = 0; at + frame <= bytes.size(); at += frame)
        pictures.push_back(QImage(reinterpret_cast<const uchar*>(bytes.constData() + at), kWidth, kHeight, kWidth * 4,
                                  QImage::Format_RGB32)
                               .copy());
    return pictures;
}

const std::vector<QImage>& clip() {
    static const std::vector<QImage> pictures = faceClip();
    return pictures;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

TEST(FaceAnalysis, TheAnalysisCopyIs512WideWithAnEvenHeight) {
    EXPECT_EQ(FaceAnalysis::analysisSize({1280, 720}), QSize(512, 288));
    EXPECT_EQ(FaceAnalysis::analysisSize({720, 1280}), QSize(512, 910));
}

TEST(FaceAnalysis, DlibFindsTheClipsFaceWithItsEyesNoseAndMouth) {
    if (clip().size() != kFrames)
        GTEST_SKIP() << "no FFmpeg or no photo";
    double now = 10;
    FaceAnalysis analysis(std::make_shared<DlibFaceFinder>(), [&] { return now; }, {});
    const QImage& first = clip().front();
    const cv::Mat picture(first.height(), first.width(), CV_8UC4, const_cast<uchar*>(first.constBits()), first.bytesPerLine());
    analysis.analyse(picture, EffectsLook::fromMap(QVariantMap{{"sticker", "glasses"}}), now, false);
    ASSERT_TRUE(analysis.waitIdle(20000));
    const std::vector<EffectsFace> faces = analysis.found();
    ASSERT_EQ(faces.size(), 1u);
    const EffectsFace& face = faces.front();
    EXPECT_TRUE(face.box.contains(faceAt(0))) << face.box.x() << "," << face.box.y();
    EXPECT_LT(distance(face.box.center(), faceAt(0)), 35);
    // In the photo the eyes are at (202, 101) and (247, 102), the mouth at (222, 145): times 1.5
    // from the face's middle.
    EXPECT_LT(distance(face.eyeA, faceAt(0) + QPointF(-33, -40)), 12);
    EXPECT_LT(distance(face.eyeB, faceAt(0) + QPointF(34, -39)), 12);
    EXPECT_LT(distance(face.mouth, faceAt(0) + QPointF(-3, 25)), 12);
    EXPECT_LT(face.eyeA.x(), face.eyeB.x());
    EXPECT_GT(face.nose.y(), face.eyeA.y());
    EXPECT_GT(face.mouth.y(), face.nose.y());
    EXPECT_EQ(face.seenAt, 10);
    // Upright: up points to the top of the picture.
    EXPECT_LT(face.up().y(), -0.9);
}

TEST(FaceAnalysis, WithOnlyFramingTheFaceComesFromItsBoxAlone) {
    if (clip().size() != kFrames)
        GTEST_SKIP() << "no FFmpeg or no photo";
    double now = 10;
    FaceAnalysis analysis(std::make_shared<DlibFaceFinder>(), [&] { return now; }, {});
    const QImage& first = clip().front();
    const cv::Mat picture(first.height(), first.width(), CV_8UC4, const_cast<uchar*>(first.constBits()), first.bytesPerLine());
    analysis.analyse(picture, EffectsLook::fromMap(QVariantMap{{"autoFrame", true}}), now, false);
    ASSERT_TRUE(analysis.waitIdle(20000));
    ASSERT_EQ(analysis.found().size(), 1u);
    const EffectsFace face = analysis.found().front();
    const EffectsFace proportional = EffectsFace::fromBox(face.box, face.seenAt);
    EXPECT_EQ(face.eyeA, proportional.eyeA);
    EXPECT_EQ(face.mouth, proportional.mouth);
}

TEST(FaceAnalysis, AutoFramingComesToRestAroundTheMovingFace) {
    if (clip().size() != kFrames)
        GTEST_SKIP() << "no FFmpeg or no photo";
    double now = 10;
    CameraEffects::Parts parts;
    parts.faces = std::make_shared<DlibFaceFinder>();
    parts.now = [&] { return now; };
    CameraEffects effects(std::move(parts));
    effects.setLook(EffectsLook::fromMap(QVariantMap{{"autoFrame", true}}));
    // The clip, then its last picture held, one picture each 1/30 s with every analysis done
    // before the next picture.
    for (int i = 0; i < 80; ++i) {
        const QImage& picture = clip()[std::min(i, kFrames - 1)];
        ASSERT_TRUE(effects.render(picture, 0, false));
        ASSERT_TRUE(effects.waitForAnalysis(20000));
        now += 1.0 / 30;
    }
    // The face sits at 40 % of the frame from its top, in the middle across; the frame is at
    // least 42 % of the picture high.
    const QPointF aim = *effects.toCamera(0.5, 0.4);
    const QPointF face(faceAt(kFrames - 1).x() / kWidth, faceAt(kFrames - 1).y() / kHeight);
    EXPECT_LT(std::abs(aim.x() - face.x()), 0.04) << aim.x() << " " << face.x();
    EXPECT_LT(std::abs(aim.y() - face.y()), 0.06) << aim.y() << " " << face.y();
    const QPointF top = *effects.toCamera(0.5, 0.0);
    const QPointF bottom = *effects.toCamera(0.5, 1.0);
    EXPECT_GT(bottom.y() - top.y(), 0.42 - 0.01);
    EXPECT_LT(bottom.y() - top.y(), 0.95) << "the framing did not zoom in";
}

TEST(FaceAnalysis, ThePersonMaskKeepsTheFaceWhileTheBackgroundBecomesTheLooksColour) {
    if (clip().size() != kFrames)
        GTEST_SKIP() << "no FFmpeg or no photo";
    double now = 10;
    CameraEffects::Parts parts;
    parts.faces = std::make_shared<DlibFaceFinder>();
    parts.now = [&] { return now; };
    CameraEffects effects(std::move(parts));
    effects.setLook(EffectsLook::fromMap(QVariantMap{{"background", QVariantMap{{"kind", "color"}}}}));
    const QImage& first = clip().front();
    // No mask yet: the first picture passes unchanged.
    EXPECT_EQ(effects.render(first, 0, false)->pixelColor(20, 20), first.pixelColor(20, 20));
    ASSERT_TRUE(effects.waitForAnalysis(20000));
    now += 0.1;
    const QImage shown = *effects.render(first, 0, false);
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(0, 177, 64));
    EXPECT_EQ(shown.pixelColor(1260, 20), QColor(0, 177, 64));
    const QPoint face = faceAt(0).toPoint();
    EXPECT_EQ(shown.pixelColor(face), first.pixelColor(face));
    // The shoulders below the face stay too.
    EXPECT_EQ(shown.pixelColor(face + QPoint(0, 200)), first.pixelColor(face + QPoint(0, 200)));
}

TEST(FaceSmoother, NearFacesAreEasedFarOnesJumpAndMissedOnesStayAQuarterSecond) {
    FaceSmoother smoother;
    const EffectsFace start = EffectsFace::fromBox(QRectF(100, 100, 100, 100), 1.0);
    smoother.update({start}, 1.0);
    const EffectsFace near = EffectsFace::fromBox(QRectF(120, 100, 100, 100), 1.05);
    const std::vector<EffectsFace> eased = smoother.update({near}, 1.05);
    ASSERT_EQ(eased.size(), 1u);
    EXPECT_NEAR(eased.front().box.x(), 100 + 0.55 * 20, 1e-9);
    const EffectsFace far = EffectsFace::fromBox(QRectF(600, 100, 100, 100), 1.1);
    const std::vector<EffectsFace> jumped = smoother.update({far}, 1.1);
    // The far face shows at once; the old one, missed, is kept beside it for now.
    ASSERT_EQ(jumped.size(), 2u);
    EXPECT_EQ(jumped.front().box.x(), 600);
    // The eased face was last seen at 1.05: kept until 1.3.
    EXPECT_EQ(smoother.update({far}, 1.28).size(), 2u);
    EXPECT_EQ(smoother.update({far}, 1.31).size(), 1u);
}

TEST(AutoFraming, ALoneSmallFaceIsFramedAtNoLessThan42PercentAndNoFaceEasesBackAfterASecondAndAHalf) {
    AutoFraming framing;
    const QSizeF size(1280, 720);
    const std::vector<EffectsFace> small{EffectsFace::fromBox(QRectF(600, 300, 40, 40), 0)};
    QRectF frame;
    for (int i = 0; i < 300; ++i)
        frame = framing.next(small, size, i / 30.0);
    // Eased towards 42 % of the height until inside the dead zone (8 % of the width).
    EXPECT_GE(frame.height(), 0.42 * 720 - 1);
    EXPECT_LT(frame.height(), 0.42 * 720 * 1.09);
    EXPECT_NEAR(frame.width() / frame.height(), 1280.0 / 720, 1e-9);
    // Faces gone: the frame holds for 1.5 s, then eases back to the whole picture.
    const double lost = 300 / 30.0;
    EXPECT_EQ(framing.next({}, size, lost + 1.4), frame);
    for (int i = 0; i < 300; ++i)
        frame = framing.next({}, size, lost + 1.6 + i / 30.0);
    EXPECT_NEAR(frame.width(), 1280, 1);
}

TEST(AutoFraming, SmallMovesInsideTheDeadZoneDoNotMoveTheFrame) {
    AutoFraming framing;
    const QSizeF size(1280, 720);
    QRectF frame;
    for (int i = 0; i < 300; ++i)
        frame = framing.next({EffectsFace::fromBox(QRectF(600, 300, 80, 80), 0)}, size, i / 30.0);
    // A move of 3 % of the frame's width is inside the 6 % dead zone.
    const double shift = 0.03 * frame.width();
    const QRectF still = framing.next({EffectsFace::fromBox(QRectF(600 + shift, 300, 80, 80), 0)}, size, 10.1);
    EXPECT_NEAR(still.x(), frame.x(), 0.5);
    const QRectF moved = framing.next({EffectsFace::fromBox(QRectF(600 + 0.2 * frame.width(), 300, 80, 80), 0)}, size, 10.2);
    EXPECT_GT(moved.x(), frame.x() + 1);
}

} // namespace
