/*
 * Composes one transparent image from the looks of the first few paths, painted back to front.
 * Each look tries a theme icon, then a reduced copy of the picture, then a hand-drawn shape, and
 * stops at the first that works; the shape needs nothing from the desktop or the file's content.
 * One painter is passed down through all items and keeps its pen, brush and font between them, so
 * each drawing step sets those it relies on.
 */
#include "host/drag_picture.h"

#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace parvolan {

namespace {

// Larger pictures are not decoded for a drag: the drag starts on the event loop.
constexpr qint64 kThumbnailLimit = 30 * 1024 * 1024;
// Margin around thumbnails and drawn shapes: a 64 pixel look leaves 56 inside. Theme icons get the
// whole box.
constexpr int kInset = 4;

// A small copy of a picture file, or a null image when it is not one or too large.
QImage thumbnailOf(const QString& path, int side) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kThumbnailLimit)
        return {};
    QImageReader reader(path);
    // Asks for the size before any pixels are decoded; a file that is no readable picture gives an
    // invalid one.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // Keeps the proportions: 4000 by 3000 in a side of 56 becomes 56 by 42. Smaller pictures are
    // enlarged the same way.
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    return reader.read();
}

// A page with a folded corner and the type's letters, or a folder.
void drawShape(QPainter& painter, const QRectF& box, const QFileInfo& info) {
    painter.setPen(QPen(QColor(0x8a, 0x8f, 0x98), 1.5));
    if (info.isDir()) {
        const QRectF r = box.adjusted(2, box.height() * 0.18, -2, -box.height() * 0.1);
        QPainterPath folder;
        folder.moveTo(r.left(), r.top());
        folder.lineTo(r.left() + r.width() * 0.4, r.top());
        folder.lineTo(r.left() + r.width() * 0.5, r.top() + 6);
        folder.lineTo(r.right(), r.top() + 6);
        folder.lineTo(r.right(), r.bottom());
        folder.lineTo(r.left(), r.bottom());
        folder.closeSubpath();
        painter.setBrush(QColor(0x6a, 0xa8, 0xf0));
        painter.drawPath(folder);
        return;
    }
    // In a 56 pixel box the page is about 40 wide and 54 high, with a fold of about 11.
    const QRectF page = box.adjusted(box.width() * 0.14, 1, -box.width() * 0.14, -1);
    const qreal fold = page.width() * 0.28;
    QPainterPath shape;
    shape.moveTo(page.topLeft());
    shape.lineTo(page.right() - fold, page.top());
    shape.lineTo(page.right(), page.top() + fold);
    shape.lineTo(page.bottomRight());
    shape.lineTo(page.bottomLeft());
    shape.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(shape);
    // The outline only cuts the corner off; these two lines add the flap.
    painter.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
    painter.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
    // Takes what follows the last dot: "notes.markdown" gives "MARK", "a.tar.gz" gives "GZ".
    // Without a suffix the page stays blank.
    const QString suffix = info.suffix().left(4).toUpper();
    if (suffix.isEmpty())
        return;
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x3b, 0x6f, 0xd6));
    painter.drawText(page.adjusted(0, fold, 0, 0), Qt::AlignCenter, suffix);
}

void drawLook(QPainter& painter, const QRect& box, const QString& path) {
    const QFileInfo info(path);
    static const QMimeDatabase types;
    // Matching by extension alone keeps file contents unread while choosing the icon.
    const QMimeType type = info.isDir() ? types.mimeTypeForName(QStringLiteral("inode/directory"))
                                        : types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    // An icon that is not null may still have nothing to draw, so a rendered pixmap is the real
    // test.
    if (!icon.isNull() && !icon.pixmap(box.size()).isNull()) {
        icon.paint(&painter, box);
        return;
    }
    const QRect inner = box.adjusted(kInset, kInset, -kInset, -kInset);
    if (const QImage thumbnail = thumbnailOf(path, inner.width()); !thumbnail.isNull()) {
        QRect placed(QPoint(), thumbnail.size());
        placed.moveCenter(inner.center());
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawImage(placed, thumbnail);
        // Drawn after the picture so that the white frame lies over its edges.
        painter.drawRect(placed);
        return;
    }
    drawShape(painter, QRectF(inner), info);
}

} // namespace

QImage DragPicture::of(const QStringList& paths) {
    const int shown = std::min<int>(int(paths.size()), kMaxStacked);
    // Three paths give 64 + 2 * 4 = 72 pixels, twelve are cut to five and give 80, and an empty
    // list gives a blank 64.
    const int side = kSide + kStep * std::max(0, shown - 1);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show wherever no look is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The first item on top, the others peeking out below and to the right of it.
    for (int i = shown - 1; i >= 0; --i)
        drawLook(painter, QRect(kStep * i, kStep * i, kSide, kSide), paths[i]);
    return image;
}

} // namespace parvolan
