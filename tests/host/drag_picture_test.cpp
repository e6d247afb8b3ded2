// The picture a drag of files carries shows what is dragged, also where no icon theme is
// installed (the case of a bare desktop, and of these tests).

#include "host/drag_picture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Pixels of the box that something was drawn on.
int drawn(const QImage& image, const QRect& box) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += qAlpha(image.pixel(x, y)) > 200;
    return count;
}

int reddish(const QImage& image, const QRect& box) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return count;
}

TEST(DragPictureTest, EachItemShowsAndTheyStack) {
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("sunset.png"));
    QImage red(300, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(photo));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    const QString sheet = dir.filePath(QStringLiteral("budget.csv"));
    for (const QString& path : {notes, sheet}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("words");
    }
    const QString folder = dir.filePath(QStringLiteral("Trip"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Trip")));

    const QRect one(0, 0, DragPicture::kSide, DragPicture::kSide);
    // A picture carries a small copy of itself.
    const QImage ofPhoto = DragPicture::of({photo});
    EXPECT_EQ(ofPhoto.size(), QSize(DragPicture::kSide, DragPicture::kSide));
    EXPECT_GT(reddish(ofPhoto, one), 1000);
    // Every item draws a look, never an empty square, and a folder, a text and a table differ.
    QList<QImage> looks;
    for (const QString& path : {notes, sheet, folder}) {
        looks.append(DragPicture::of({path}));
        EXPECT_GT(drawn(looks.last(), one), 800) << path.toStdString();
    }
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[0], looks[2]);

    // Several stack a few pixels apart, the first on top; from the fifth on they lie on one another.
    const QImage two = DragPicture::of({notes, photo});
    EXPECT_EQ(two.size(), QSize(DragPicture::kSide + DragPicture::kStep, DragPicture::kSide + DragPicture::kStep));
    EXPECT_EQ(two.copy(one).pixel(DragPicture::kSide / 2, DragPicture::kSide / 2),
              looks[0].pixel(DragPicture::kSide / 2, DragPicture::kSide / 2));
    const QStringList seven(7, notes);
    const int most = DragPicture::kSide + DragPicture::kStep * (DragPicture::kMaxStacked - 1);
    EXPECT_EQ(DragPicture::of(seven).size(), QSize(most, most));
}

} // namespace
