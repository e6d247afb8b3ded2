#include "host/drag_picture.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace parvolan {

namespace {

constexpr int kStep = 5;
constexpr int kMaxBehind = 2;
constexpr int kLook = 40;
// Larger pictures are not decoded for a drag: the drag starts on the event loop.
constexpr qint64 kThumbnailLimit = 30 * 1024 * 1024;

// A small copy of a picture file, or a null image when it is not one or too large.
QImage thumbnailOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kThumbnailLimit)
        return {};
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    reader.setScaledSize(size.scaled(kLook, kLook, Qt::KeepAspectRatio));
    return reader.read();
}

// A page with a folded corner and the type's letters, or a folder.
void drawShape(QPainter& painter, const QRect& box, const QFileInfo& info) {
    painter.setPen(QPen(QColor(0x8a, 0x8f, 0x98), 1.5));
    if (info.isDir()) {
        QPainterPath folder;
        const QRectF r = QRectF(box).adjusted(2, 8, -2, -4);
        folder.moveTo(r.left(), r.top());
        folder.lineTo(r.left() + r.width() * 0.4, r.top());
        folder.lineTo(r.left() + r.width() * 0.5, r.top() + 5);
        folder.lineTo(r.right(), r.top() + 5);
        folder.lineTo(r.right(), r.bottom());
        folder.lineTo(r.left(), r.bottom());
        folder.closeSubpath();
        painter.setBrush(QColor(0x6a, 0xa8, 0xf0));
        painter.drawPath(folder);
        return;
    }
    const QRectF page = QRectF(box).adjusted(6, 1, -6, -1);
    const qreal fold = 9;
    QPainterPath shape;
    shape.moveTo(page.topLeft());
    shape.lineTo(page.right() - fold, page.top());
    shape.lineTo(page.right(), page.top() + fold);
    shape.lineTo(page.bottomRight());
    shape.lineTo(page.bottomLeft());
    shape.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(shape);
    painter.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
    painter.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
    const QString suffix = info.suffix().left(4).toUpper();
    if (suffix.isEmpty())
        return;
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x3b, 0x6f, 0xd6));
    painter.drawText(page.adjusted(0, fold, 0, 0), Qt::AlignCenter, suffix);
}

void drawLook(QPainter& painter, const QRect& box, const QString& path) {
    const QFileInfo info(path);
    if (const QImage thumbnail = thumbnailOf(path); !thumbnail.isNull()) {
        QRect placed(QPoint(), thumbnail.size());
        placed.moveCenter(box.center());
        painter.drawImage(placed, thumbnail);
        return;
    }
    static const QMimeDatabase types;
    const QMimeType type = info.isDir() ? types.mimeTypeForName(QStringLiteral("inode/directory"))
                                        : types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (!icon.isNull() && !icon.pixmap(kLook, kLook).isNull()) {
        icon.paint(&painter, box);
        return;
    }
    drawShape(painter, box, info);
}

void drawCard(QPainter& painter, const QRect& card) {
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(QColor(0xfb, 0xfb, 0xfc));
    painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace

QImage DragPicture::of(const QStringList& paths) {
    const int behind = std::clamp<int>(int(paths.size()) - 1, 0, kMaxBehind);
    QImage image(kWidth + kStep * behind, kHeight + kStep * behind, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (paths.isEmpty())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = behind; i > 0; --i)
        drawCard(painter, QRect(kStep * i, kStep * i, kWidth, kHeight));
    const QRect card(0, 0, kWidth, kHeight);
    drawCard(painter, card);
    const QRect look(10, (kHeight - kLook) / 2, kLook, kLook);
    drawLook(painter, look, paths.first());

    const QString name = QFileInfo(paths.first()).fileName();
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x20, 0x24));
    const int textLeft = look.right() + 10;
    const bool counted = paths.size() > 1;
    const int badge = counted ? 28 : 0;
    const QRect text(textLeft, 0, kWidth - textLeft - 10 - badge, kHeight);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(name, Qt::ElideMiddle, text.width()));
    if (counted) {
        const QRect circle(kWidth - 10 - 24, (kHeight - 24) / 2, 24, 24);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x3b, 0x6f, 0xd6));
        painter.drawEllipse(circle);
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(circle, Qt::AlignCenter, paths.size() > 99 ? QStringLiteral("99+") : QString::number(paths.size()));
    }
    return image;
}

} // namespace parvolan
