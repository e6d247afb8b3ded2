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

// Pixels of the box that are neither transparent nor the card's own fill.
int drawn(const QImage& image, const QRect& box) {
    const QColor card = image.pixelColor(2 + image.width() / 2, 2);
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.alpha() > 200 && (std::abs(c.red() - card.red()) + std::abs(c.green() - card.green()) +
                                         std::abs(c.blue() - card.blue())) > 60;
        }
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

TEST(DragPictureTest, ShowsTheItemItsNameAndHowManyGo) {
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("sunset.png"));
    QImage red(300, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(photo));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    const QString other = dir.filePath(QStringLiteral("budget.txt"));
    for (const QString& path : {notes, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("words");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Trip")));

    const QRect look(10, 10, 40, 40);
    const QRect words(60, 0, DragPicture::kWidth - 70, DragPicture::kHeight);
    // A picture carries a small copy of itself.
    const QImage ofPhoto = DragPicture::of({photo});
    EXPECT_EQ(ofPhoto.size(), QSize(DragPicture::kWidth, DragPicture::kHeight));
    EXPECT_GT(reddish(ofPhoto, look), 400);
    // Every item draws a look of its own, never a blank card.
    for (const QString& path : {notes, dir.filePath(QStringLiteral("Trip"))})
        EXPECT_GT(drawn(DragPicture::of({path}), look), 200) << path.toStdString();
    // The name is what tells two files of one type apart.
    EXPECT_NE(DragPicture::of({notes}).copy(words), DragPicture::of({other}).copy(words));
    EXPECT_EQ(DragPicture::of({notes}).copy(look), DragPicture::of({other}).copy(look));

    // Several: cards stacked behind the first, and a count that differs with the number.
    const QImage two = DragPicture::of({notes, other});
    const QImage three = DragPicture::of({notes, other, photo});
    EXPECT_GT(two.width(), DragPicture::kWidth);
    EXPECT_NE(two.copy(words), DragPicture::of({notes}).copy(words));
    EXPECT_NE(two.copy(words), three.copy(words));
}

} // namespace
