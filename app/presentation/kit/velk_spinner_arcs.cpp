#include "app/presentation/kit/velk_spinner_arcs.h"

#include "app/presentation/kit/velk_painted_texture.h"

#include <QPainter>
#include <QQmlEngine>
#include <QtMath>

namespace parvolan {

namespace {

// The largest spinner any page shows, with room for a high-density screen.
constexpr int kMaxArcSide = 512;

class ArcImages : public VelkPaintedImages {
protected:
    QImage picture(const QString& id, const QSize& requested) override {
        QColor color;
        qreal side = 0;
        qreal stroke = 0;
        if (!VelkSpinnerArcs::parseId(id, &color, &side, &stroke))
            return {};
        QSize wanted = requested.width() > 0 ? QSize(requested.width(), requested.width())
                                             : QSize(qCeil(side), qCeil(side));
        wanted = wanted.boundedTo(QSize(kMaxArcSide, kMaxArcSide));
        return VelkSpinnerArcs::paint(wanted, color, stroke, wanted.width() / side);
    }
};

} // namespace

VelkSpinnerArcs::VelkSpinnerArcs(QQmlEngine* engine) {
    VelkPaintedImages::addTo<ArcImages>(engine, kProvider);
}

VelkSpinnerArcs* VelkSpinnerArcs::create(QQmlEngine* engine, QJSEngine*) {
    return new VelkSpinnerArcs(engine);
}

QString VelkSpinnerArcs::source(const QColor& color, qreal side, qreal stroke) const {
    return VelkPaintedId::source(kProvider, color, {side, stroke});
}

bool VelkSpinnerArcs::parseId(const QString& id, QColor* color, qreal* side, qreal* stroke) {
    const std::optional<VelkPaintedId> parsed = VelkPaintedId::parse(id, 2, kMaxArcSide);
    // A stroke wider than half the side would leave no ring.
    if (!parsed || parsed->numbers.at(1) > parsed->numbers.at(0) / 2)
        return false;
    *color = parsed->color;
    *side = parsed->numbers.at(0);
    *stroke = parsed->numbers.at(1);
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
