#include "app/presentation/kit/velk_spinner_arcs.h"

#include "app/presentation/kit/velk_painted_texture.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QStringList>
#include <QtMath>

namespace parvolan {

namespace {

// The largest spinner any page shows, with room for a high-density screen.
constexpr int kMaxArcSide = 512;

class ArcImages : public QQuickImageProvider {
public:
    ArcImages() : QQuickImageProvider(QQuickImageProvider::Texture) {}

    QQuickTextureFactory* requestTexture(const QString& id, QSize* size, const QSize& requested) override {
        QColor color;
        qreal side = 0;
        qreal stroke = 0;
        QImage image;
        if (VelkSpinnerArcs::parseId(id, &color, &side, &stroke)) {
            QSize wanted = requested.width() > 0 ? QSize(requested.width(), requested.width())
                                                 : QSize(qCeil(side), qCeil(side));
            wanted = wanted.boundedTo(QSize(kMaxArcSide, kMaxArcSide));
            image = VelkSpinnerArcs::paint(wanted, color, stroke, wanted.width() / side);
        }
        if (size)
            *size = image.size();
        return VelkPaintedTexture::of(std::move(image));
    }
};

} // namespace

VelkSpinnerArcs::VelkSpinnerArcs(QQmlEngine* engine) {
    if (engine && !engine->imageProvider(kProvider))
        engine->addImageProvider(kProvider, new ArcImages);
}

VelkSpinnerArcs* VelkSpinnerArcs::create(QQmlEngine* engine, QJSEngine*) {
    return new VelkSpinnerArcs(engine);
}

QString VelkSpinnerArcs::source(const QColor& color, qreal side, qreal stroke) const {
    return QStringLiteral("image://%1/%2/%3/%4")
        .arg(kProvider, QString::number(color.rgba(), 16), QString::number(side), QString::number(stroke));
}

bool VelkSpinnerArcs::parseId(const QString& id, QColor* color, qreal* side, qreal* stroke) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts.at(0).isEmpty() || parts.at(0).size() > 8)
        return false;
    bool ok = false;
    const uint rgba = parts.at(0).toUInt(&ok, 16);
    if (!ok)
        return false;
    const double logicalSide = parts.at(1).toDouble(&ok);
    if (!ok || !(logicalSide > 0) || logicalSide > kMaxArcSide)
        return false;
    const double logicalStroke = parts.at(2).toDouble(&ok);
    if (!ok || !(logicalStroke > 0) || logicalStroke > logicalSide / 2)
        return false;
    *color = QColor::fromRgba(rgba);
    *side = logicalSide;
    *stroke = logicalStroke;
    return true;
}

QImage VelkSpinnerArcs::paint(QSize size, const QColor& color, qreal stroke, qreal pixelRatio) {
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = stroke * pixelRatio;
    QPen pen(color, line);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal side = std::min(size.width(), size.height());
    const QRectF ring((size.width() - side + line) / 2, (size.height() - side + line) / 2, side - line, side - line);
    // Angles in sixteenths of a degree, counter-clockwise from the right: a negative span
    // runs clockwise, as the screen's y runs down.
    painter.drawArc(ring, 0, -270 * 16);
    return image;
}

} // namespace parvolan
