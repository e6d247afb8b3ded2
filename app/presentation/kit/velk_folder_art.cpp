/*
 * Paints folder pictures on request and serves them to QML through an image provider. Constructing
 * the singleton adds the provider to the engine; source then writes the tint and logical width
 * into an image id, and the provider parses that id back and calls paint. The pixel ratio is not
 * part of the id: it is worked out from the requested pixel width and the logical width.
 */
#include "app/presentation/kit/velk_folder_art.h"

#include "app/presentation/kit/velk_painted_texture.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QtMath>

#include <algorithm>

namespace parvolan {

namespace {

// The largest folder any page asks for, with room for a high-density screen.
constexpr int kMaxSide = 1024;

class FolderImages : public VelkPaintedImages {
protected:
    QImage picture(const QString& id, const QSize& requested) override {
        QColor tint;
        qreal width = 0;
        // An id that does not parse gives a null image.
        if (!VelkFolderPictures::parseId(id, &tint, &width))
            return {};
        QSize wanted = requested;
        // Without a requested width the picture gets one pixel per logical pixel, rounded up: a
        // width of 33.5 gives 34 by 27. With only a width, the height follows at 0.8 of it.
        if (wanted.width() <= 0)
            wanted = QSize(qCeil(width), qCeil(width * 0.8));
        else if (wanted.height() <= 0)
            wanted.setHeight(qCeil(wanted.width() * 0.8));
        wanted = wanted.boundedTo(QSize(kMaxSide, kMaxSide));
        // The ratio uses the width after the size cap: 200 pixels for a folder 100 wide gives 2.
        return VelkFolderPictures::paint(wanted, tint, wanted.width() / width);
    }
};

} // namespace

VelkFolderPictures::VelkFolderPictures(QQmlEngine* engine) {
    VelkPaintedImages::addTo<FolderImages>(engine, kProvider);
}

VelkFolderPictures* VelkFolderPictures::create(QQmlEngine* engine, QJSEngine*) {
    return new VelkFolderPictures(engine);
}

QString VelkFolderPictures::source(const QColor& tint, qreal width) const {
    return VelkPaintedId::source(kProvider, tint, {width});
}

bool VelkFolderPictures::parseId(const QString& id, QColor* tint, qreal* width) {
    const std::optional<VelkPaintedId> parsed = VelkPaintedId::parse(id, 1, kMaxSide);
    if (!parsed)
        return false;
    *tint = parsed->color;
    *width = parsed->numbers.at(0);
    return true;
}

QImage VelkFolderPictures::paint(QSize size, const QColor& tint, qreal pixelRatio) {
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal w = size.width();
    const qreal h = size.height();

    // The tab and the back, a shade darker, seen above the front.
    QPainterPath back;
    // The outline is in fractions of the size, so it scales with the picture. It ends at 0.9 of
    // the height, behind the front panel, which starts at 0.26 and is painted over it.
    back.moveTo(0.02 * w, 0.14 * h);
    back.quadTo(0.02 * w, 0.02 * h, 0.13 * w, 0.02 * h);
    back.lineTo(0.36 * w, 0.02 * h);
    back.quadTo(0.42 * w, 0.02 * h, 0.46 * w, 0.09 * h);
    back.lineTo(0.5 * w, 0.15 * h);
    back.lineTo(0.87 * w, 0.15 * h);
    back.quadTo(0.98 * w, 0.15 * h, 0.98 * w, 0.28 * h);
    back.lineTo(0.98 * w, 0.9 * h);
    back.lineTo(0.02 * w, 0.9 * h);
    back.closeSubpath();
    painter.setBrush(tint.darker(116));
    painter.drawPath(back);

    const qreal corner = 0.11 * w;
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(0, 0.26 * h, w, 0.74 * h), corner, corner);

    // A faint light edge along the front.
    const qreal line = std::max<qreal>(1.0, pixelRatio);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 89), line));
    // The stroke is centred on its path, so the rectangle is inset by 0.6 of the line width to
    // keep it inside the picture: at ratio 2 the path lies 1.2 pixels in and the stroke reaches 1
    // pixel outwards.
    painter.drawRoundedRect(QRectF(line * 0.6, 0.26 * h + line * 0.6, w - line * 1.2, 0.74 * h - line * 1.2), corner,
                            corner);
    return image;
}

} // namespace parvolan
