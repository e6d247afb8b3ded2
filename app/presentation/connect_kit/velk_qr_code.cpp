/*
 * Encodes text as a QR code held in an image of one pixel per module, and enlarges that image by
 * whole factors only. Setting the text encodes once and keeps the result, so repaints just scale
 * the kept image, while `render` encodes afresh for callers without an item.
 */
#include "app/presentation/connect_kit/velk_qr_code.h"

#include <QPainter>
#include <QQuickWindow>

#include <qrencode.h>

#include <memory>

namespace parvolan {

namespace {

QImage modulesOf(const QString& text) {
    if (text.isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest code that fits; the result is null when none
    // does, and the deleter frees it on every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    const int width = code->width;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int y = 0; y < width; ++y) {
        uchar* line = image.scanLine(y);
        // Only the lowest bit of a module's byte says dark or light; the other bits are flags.
        for (int x = 0; x < width; ++x)
            line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
    }
    return image;
}

} // namespace

VelkQrCode::VelkQrCode(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

QImage VelkQrCode::render(const QString& text, int size) {
    const QImage code = modulesOf(text);
    if (code.isNull())
        return {};
    // Whole division keeps modules equal: size 100 with 29 modules gives scale 3, an image 87
    // wide.
    const int scale = std::max(1, size / code.width());
    return code.scaled(code.width() * scale, code.width() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void VelkQrCode::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_code = modulesOf(text);
    emit textChanged();
    update();
}

void VelkQrCode::paint(QPainter* painter) {
    painter->fillRect(boundingRect(), Qt::white);
    if (m_code.isNull())
        return;
    // Whole device pixels per module, centred: a fractional module would blur its edges.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const qreal side = std::min(width(), height()) * ratio;
    // Counted in device pixels, then turned back: 200 units at ratio 2 with 33 modules give 12
    // pixels each, 396 in all, drawn 198 units wide.
    const int perModule = std::max(1, int(side) / m_code.width());
    const qreal drawn = perModule * m_code.width() / ratio;
    const QRectF target((width() - drawn) / 2, (height() - drawn) / 2, drawn, drawn);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, m_code);
}

} // namespace parvolan
