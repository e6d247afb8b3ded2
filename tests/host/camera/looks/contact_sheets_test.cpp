// Every look drawn on the test face and laid out as one contact sheet per group (filters,
// adjustments, stickers, backgrounds, overlays, scenes, drawn pieces), compared cell by cell with
// the reference sheets kept beside this file. A changed formula moves a cell past the tolerance
// below and the test names the look. After a deliberate change, regenerate the references with
// PARVOLAN_WRITE_SHEETS=1 and look at them before committing them.
#include "host/camera/effects_face.h"
#include "host/camera/look_stages.h"
#include "host/camera/look_thumbnails.h"
#include "host/camera/looks/adjustments.h"
#include "host/camera/looks/backgrounds.h"
#include "host/camera/looks/camera_art.h"
#include "host/camera/looks/face_stickers.h"
#include "host/camera/looks/face_warps.h"
#include "host/camera/looks/overlays.h"
#include "host/camera/person_mask.h"

#include "tests/support/test_env.h"

#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using namespace parvolan::camera;

namespace contact_sheets {

// The public-domain astronaut photo scikit-image ships, as the camera tests use it.
const QString kPhoto = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
constexpr int kSide = 320;          // looks are drawn at this size
constexpr int kCell = 128;          // and kept at this size in the sheets
// A cell matches when its mean difference stays within 2 levels of 255 and no more than 1 % of
// its pixels differ by more than 48 levels (anti-aliasing and font hinting move single pixels).
constexpr double kMeanTolerance = 2.0;
// In a cell of 128×128, 1 % is 163 pixels; in an overlay cell of 240×135 it is 324.
constexpr double kOutlierShare = 0.01;
constexpr int kOutlierLevel = 48;

// The path starts from this source file's own location, so the references are read from and
// written to the source tree, which has to be there when the test runs.
QString sheetPath(const QString& group) {
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("sheets/%1.png").arg(group));
}

cv::Mat matOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The matrix built here only borrows the pixels of rgb, which is gone when the function
    // returns; clone() gives the result memory of its own. Passing bytesPerLine keeps the rows
    // right whatever padding QImage adds.
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine()).clone();
}

// The face's square: the photo's upper 400 pixels around the face, drawn at 320.
const cv::Mat& faceSquare() {
    // Loaded once and shared by all tests. Copies of a cv::Mat share their pixels, so whoever
    // draws on the square must clone it first. Without the photo the matrix is empty, and SetUp
    // skips the test.
    static const cv::Mat square = [] {
        const QImage photo(kPhoto);
        if (photo.isNull())
            return cv::Mat();
        cv::Mat scaled;
        cv::resize(matOf(photo)(cv::Rect(24, 0, 400, 400)), scaled, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
        return scaled;
    }();
    return square;
}

// The face as dlib finds it in the photo (the face analysis tests hold dlib to these points):
// eyes at (202, 101) and (247, 102), the nose at (224, 124), the mouth at (222, 145), moved into
// the square.
EffectsFace testFace() {
    // The factor is 0.8, and the 24 taken off x is the left edge of the crop in faceSquare; the
    // two must change together. The first eye at (202, 101) lands at (142.4, 80.8), and the box
    // runs from (120.8, 48) to (198.4, 140).
    const double k = double(kSide) / 400;
    const auto at = [k](double x, double y) { return QPointF((x - 24) * k, y * k); };
    EffectsFace face;
    face.eyeA = at(202, 101);
    face.eyeB = at(247, 102);
    face.nose = at(224, 124);
    face.mouth = at(222, 145);
    face.box = QRectF(at(175, 60), at(272, 175));
    return face;
}

cv::Mat personMask(cv::Size size) {
    cv::Mat mask = headAndShoulders({testFace()}, size);
    // The softening grows with the picture but never falls below 1.2: at a width of 320 the
    // quotient is only 0.36, and it takes over above 1080. The empty size in the next call lets
    // OpenCV derive the kernel from sigma.
    const double sigma = std::max(size.width / 900.0, 1.2);
    cv::GaussianBlur(mask, mask, cv::Size(), sigma, sigma);
    return mask;
}

// A 16:9 picture of the face for the overlays, which depend on the picture's shape.
cv::Mat wideFace() {
    cv::Mat wide(360, 640, CV_8UC4, cv::Scalar(90, 80, 70, 255));
    cv::Mat large;
    cv::resize(faceSquare(), large, cv::Size(360, 360), 0, 0, cv::INTER_LINEAR);
    // The face takes columns 140 to 499, which leaves 140 columns of plain colour on either side.
    // The region has the size and type of the source, so copyTo writes into the wide picture
    // itself.
    large.copyTo(wide(cv::Rect(140, 0, 360, 360)));
    return wide;
}

// Draws a premultiplied picture on mid grey, fitted into a square.
cv::Mat onGrey(const QImage& item, int side) {
    // Transparent pieces need a fixed backdrop, since the sheets compare plain colours. A null
    // picture leaves the cell bare grey, which then differs from a reference that shows the piece.
    QImage cell(side, side, QImage::Format_RGB32);
    cell.fill(QColor(96, 100, 108));
    if (!item.isNull()) {
        QPainter painter(&cell);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Four pixels stay free on each side at least. In a cell of 96 a 320×180 frame becomes
        // 88×49.5 and is placed at (4, 23.25).
        const QSizeF fitted = QSizeF(item.size()).scaled(QSizeF(side - 8, side - 8), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted), item);
    }
    return matOf(cell);
}

// Collects the cells of one group, then lays them out and compares them in one go. A cell is found
// by its place alone, so the order of the add calls must match the reference; a look put in the
// middle moves all those after it. At least one cell must be added before check, which divides by
// the number of columns.
class Sheet {
public:
    Sheet(QString group, QSize cell) : m_group(std::move(group)), m_cell(cell) {}

    void add(const QString& name, const cv::Mat& picture) {
        cv::Mat cell;
        // The resized cell has its own pixels, so the caller may go on drawing in its picture
        // afterwards.
        cv::resize(picture, cell, cv::Size(m_cell.width(), m_cell.height()), 0, 0, cv::INTER_AREA);
        m_names << name;
        m_cells.push_back(cell);
    }

    // Compares with the kept sheet (or writes it when asked to); every mismatching cell is named.
    void check() const {
        const int columns = std::min<int>(6, int(m_cells.size()));
        // Rounds up: 26 filters in six columns need five rows, the last holding two cells. The
        // places left over stay white.
        const int rows = (int(m_cells.size()) + columns - 1) / columns;
        cv::Mat sheet(rows * m_cell.height(), columns * m_cell.width(), CV_8UC4, cv::Scalar(255, 255, 255, 255));
        for (std::size_t i = 0; i < m_cells.size(); ++i)
            m_cells[i].copyTo(sheet(cellRect(int(i), columns)));
        // The image borrows the sheet's memory, so the sheet has to live as long as the image is
        // used.
        const QImage drawn(sheet.data, sheet.cols, sheet.rows, int(sheet.step), QImage::Format_RGB32);
        // Being set is enough, whatever the value. Nothing is compared in such a run, so its
        // passing says nothing about the looks.
        if (qEnvironmentVariableIsSet("PARVOLAN_WRITE_SHEETS")) {
            QDir().mkpath(QFileInfo(sheetPath(m_group)).path());
            // PNG keeps the levels exactly, so a sheet written and read back brings no difference
            // of its own. The fourth byte of each pixel is dropped, and the comparison below
            // leaves it out as well.
            ASSERT_TRUE(drawn.convertToFormat(QImage::Format_RGB888).save(sheetPath(m_group), "PNG", 0));
            return;
        }
        const QImage kept(sheetPath(m_group));
        ASSERT_FALSE(kept.isNull()) << "no reference sheet " << sheetPath(m_group).toStdString();
        const cv::Mat reference = matOf(kept);
        // Comparing region by region needs equal sizes. A 27th filter would still fit into five
        // rows and pass this check; it would then fail as a cell compared with blank white.
        ASSERT_EQ(reference.size(), sheet.size()) << m_group.toStdString() << ": the sheet's cells changed";
        bool same = true;
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            const cv::Rect r = cellRect(int(i), columns);
            cv::Mat difference;
            cv::absdiff(sheet(r), reference(r), difference);
            const cv::Scalar mean = cv::mean(difference);
            const double meanLevel = (mean[0] + mean[1] + mean[2]) / 3;
            cv::Mat grey;
            // Averages blue, green and red into one channel and gives the fourth a weight of 0. A
            // pixel that is 150 levels off in a single colour counts as 50 and is an outlier; one
            // that is 120 off counts as 40 and is not.
            cv::transform(difference, grey, cv::Matx14f(1, 1, 1, 0) * (1.0f / 3));
            const double outliers = double(cv::countNonZero(grey > kOutlierLevel)) / double(r.area());
            // Each limit catches what the other misses. A whole cell shifted by 3 levels has no
            // outliers but fails on the mean; 2 % of the pixels being 60 levels off gives a mean
            // of only 1.2 but fails on the share.
            const bool match = meanLevel <= kMeanTolerance && outliers <= kOutlierShare;
            same = same && match;
            EXPECT_TRUE(match) << m_group.toStdString() << " / " << m_names[int(i)].toStdString() << ": mean " << meanLevel
                               << ", outliers " << outliers;
        }
        if (!same) {
            // Saved in the sandbox and not over the reference, so the two can be laid side by
            // side.
            const QString out = parvolan::test::sandboxRoot() + QStringLiteral("/%1-drawn.png").arg(m_group);
            drawn.save(out);
            ADD_FAILURE() << "this run's sheet: " << out.toStdString();
        }
    }

private:
    cv::Rect cellRect(int i, int columns) const {
        // Fills row by row: with six columns of 128 pixels, cell 8 is in column 2 of row 1, at
        // (256, 128).
        return {(i % columns) * m_cell.width(), (i / columns) * m_cell.height(), m_cell.width(), m_cell.height()};
    }

    QString m_group;
    QSize m_cell;
    QStringList m_names;
    std::vector<cv::Mat> m_cells;
};

class ContactSheets : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can count on a photo
        // being there.
        if (faceSquare().empty())
            GTEST_SKIP() << "no test photo";
    }
    CameraArt art;
};

TEST_F(ContactSheets, Filters) {
    Sheet sheet(QStringLiteral("filters"), {kCell, kCell});
    const FilterCatalogue filters = FilterCatalogue::standard();
    const QStringList names = LookThumbnails::filterNames();
    // The number is fixed on purpose: a filter added or removed stops the test here with a clear
    // message, before the sheet is compared.
    ASSERT_EQ(names.size(), 26);
    for (const QString& name : names) {
        // An unknown name draws nothing and raises no error, so a misspelt filter would look like
        // the plain face. "none" is let through without asking the catalogue.
        ASSERT_TRUE(name == QLatin1String("none") || filters.knows(name)) << name.toStdString();
        sheet.add(name, filters.apply(name, faceSquare(), 1.0));
    }
    sheet.check();
}

TEST_F(ContactSheets, Adjustments) {
    Sheet sheet(QStringLiteral("adjustments"), {kCell, kCell});
    const struct {
        const char* key;
        double value;
    } tunes[] = {{"brightness", 0.6},  {"brightness", -0.6}, {"contrast", 1},  {"contrast", -1}, {"saturation", 1},
                 {"saturation", -1},   {"warmth", 1},        {"warmth", -1},   {"tint", 1},      {"tint", -1},
                 {"shadows", 1},       {"shadows", -1},      {"sharpness", 1}, {"vignette", 1},  {"grain", 1}};
    for (const auto& tune : tunes) {
        EffectsLook look;
        // Set directly and not through fromMap, so nothing holds the values to their ranges here;
        // the table itself has to stay within them.
        look.adjust.insert(QLatin1String(tune.key), tune.value);
        sheet.add(QStringLiteral("%1 %2").arg(tune.key).arg(tune.value), adjusted(faceSquare(), look, 2.0));
    }
    sheet.add(QStringLiteral("touch-up"), touchedUp(faceSquare(), {testFace()}, 1.0));
    sheet.add(QStringLiteral("scanlines"), scanlines(faceSquare(), 0.5, 4));
    sheet.add(QStringLiteral("grain 0.5"), grain(faceSquare(), 0.5, 0));
    sheet.check();
}

TEST_F(ContactSheets, Stickers) {
    Sheet sheet(QStringLiteral("stickers"), {kCell, kCell});
    for (const QString& name : stickerNames()) {
        // The warp comes first because it moves the face's own pixels; the sticker is then drawn
        // over the result. The clone keeps that drawing out of the shared face square, whichever
        // matrix warped returns.
        cv::Mat picture = warped(faceSquare(), {testFace()}, name).clone();
        drawStickers(picture, {testFace()}, name, 0.7, art);
        sheet.add(name, picture);
    }
    sheet.check();
}

TEST_F(ContactSheets, Backgrounds) {
    Sheet sheet(QStringLiteral("backgrounds"), {kCell, kCell});
    const cv::Mat mask = personMask(faceSquare().size());
    // A photo of two colours and a mark, so its cover crop shows.
    cv::Mat photo(300, 600, CV_8UC4, cv::Scalar(200, 120, 40, 255));
    // The colours meet at column 300 and the disc sits on that seam, so a crop to a square taken
    // from the middle shows half of each colour with the disc at its centre. A shifted or squeezed
    // photo shows at once.
    photo(cv::Rect(300, 0, 300, 300)).setTo(cv::Scalar(40, 160, 220, 255));
    cv::circle(photo, {300, 150}, 60, cv::Scalar(255, 255, 255, 255), cv::FILLED);
    for (const QString& kind : backgroundKinds()) {
        EffectsLook look;
        look.background = kind;
        sheet.add(kind, behindPerson(faceSquare(), mask, look, kind == QLatin1String("photo") ? photo : cv::Mat(), art));
    }
    // One look is changed step by step, so earlier values stay: the amount of 0 set for the blur
    // is still there in the cells that follow.
    EffectsLook look;
    look.background = QStringLiteral("blur");
    look.backgroundAmount = 0;
    sheet.add(QStringLiteral("blur 0"), behindPerson(faceSquare(), mask, look, {}, art));
    look.background = QStringLiteral("photo");
    sheet.add(QStringLiteral("photo missing"), behindPerson(faceSquare(), mask, look, {}, art));
    look.background = QStringLiteral("scene");
    look.scene = QStringLiteral("neon");
    sheet.add(QStringLiteral("scene neon"), behindPerson(faceSquare(), mask, look, {}, art));
    look.background = QStringLiteral("color");
    // The top byte, where the look keeps alpha, is 0 here; the reference holds how such a colour
    // comes out.
    look.color = 0x00FF3080;
    sheet.add(QStringLiteral("color no alpha"), behindPerson(faceSquare(), mask, look, {}, art));
    sheet.check();
}

TEST_F(ContactSheets, Overlays) {
    // The cells have the 16:9 shape of the wide face, so shrinking from 640×360 does not distort
    // the overlays.
    Sheet sheet(QStringLiteral("overlays"), {240, 135});
    // A fixed time of day; with the real one the clock cells would differ from run to run.
    const QTime clock(9, 5);
    // Elapsed time is in seconds. 3725.4 and 3725.6 both belong to the second 1:02:05, one before
    // its middle and one after.
    const struct {
        QVariantMap look;
        double elapsed;
    } cases[] = {
        {{{"border", "cinema"}}, 0},
        {{{"border", "neon"}}, 0},
        {{{"border", "neon"}}, 2},
        {{{"border", "rec"}}, 3725.4},
        {{{"border", "rec"}}, 3725.6},
        {{{"border", "soft"}}, 0},
        {{{"clock", true}}, 0},
        {{{"name", "Ana"}}, 0},
        {{{"name", "Ana"}, {"title", "Host"}, {"tag", "bold"}}, 0},
        {{{"name", "Ana"}, {"title", "Host"}, {"tag", "neon"}}, 0},
        {{{"name", "Ana"}, {"border", "cinema"}, {"clock", true}}, 0},
        {{{"name", "Ana"}, {"title", "Only with a name"}, {"border", "none"}}, 0},
    };
    for (const auto& c : cases) {
        // drawOverlays draws into the picture it is given, so each case starts from a new one.
        cv::Mat picture = wideFace();
        drawOverlays(picture, EffectsLook::fromMap(c.look), c.elapsed, clock, art);
        // The label lists the keys in sorted order without their values. The cinema and soft
        // borders are thus both called "border at 0", and their place in the sheet tells them
        // apart.
        sheet.add(QStringLiteral("%1 at %2").arg(c.look.keys().join(QLatin1Char('+'))).arg(c.elapsed), picture);
    }
    sheet.check();
}

TEST_F(ContactSheets, Scenes) {
    Sheet sheet(QStringLiteral("scenes"), {160, 90});
    for (const QString& name : sceneNames())
        sheet.add(name, opaquePicture(art.scene(name, QSizeF(640, 360))));
    sheet.check();
}

TEST_F(ContactSheets, DrawnPieces) {
    Sheet sheet(QStringLiteral("pieces"), {96, 96});
    const QStringList pieces{"thug",  "catEars",  "catNose",   "dogEars",  "dogNose", "dogTongue", "bunnyEars",
                             "horns", "halo",     "mustache",  "clownNose", "partyHat", "beam",     "glow",
                             "emoji:🕶️", "emoji:👑", "emoji:🎩", "emoji:❤️", "emoji:✨", "emoji:🔥", "emoji:🐶"};
    // Drawn at the sheet's own cell size of 96, so add does not scale the piece a second time.
    for (const QString& name : pieces)
        sheet.add(name, onGrey(art.sticker(name), 96));
    sheet.add(QStringLiteral("pill"), onGrey(art.pill(QStringLiteral("09:05"), 46.8, false), 96));
    sheet.add(QStringLiteral("pill with dot"), onGrey(art.pill(QStringLiteral("REC  01:02:05"), 50.4, true), 96));
    sheet.add(QStringLiteral("corners"), onGrey(art.corners(QSizeF(320, 180)), 96));
    sheet.add(QStringLiteral("neon frame"), onGrey(art.neonFrame(QSizeF(320, 180)), 96));
    sheet.check();
}

} // namespace contact_sheets
