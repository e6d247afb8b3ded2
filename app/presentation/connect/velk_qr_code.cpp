/*
 * Encodes a text as a grid of dark and light modules and paints it as a QR code. Setting the text
 * encodes it once and stores the grid, so a repaint only draws squares. An empty grid, from an
 * empty text or a failed encoding, leaves just the light background.
 */
#include "app/presentation/connect/velk_qr_code.h"

#include <QPainter>
#include <QQuickWindow>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace parvolan {

namespace {

constexpr int kQuietZone = 4; // modules of light border every reader expects

} // namespace

QrModules QrModules::encode(const QString& text) {
    QrModules out;
    if (text.isEmpty())
        return out;
    const QByteArray bytes = text.toUtf8();
    // Medium correction: survives a glare spot on a phone screen, still small for an address.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // The encoder returns null when it fails, for instance on a text too long for a QR code.
    if (!code)
        return out;
    out.size = code->width;
    out.dark.resize(static_cast<size_t>(code->width) * code->width);
    // The lowest bit of each byte holds the module's colour; the other bits are encoder
    // bookkeeping and must be masked off.
    for (size_t i = 0; i < out.dark.size(); ++i)
        out.dark[i] = (code->data[i] & 1) != 0;
    return out;
}

VelkQrCode::VelkQrCode(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    // The colours are MEMBER properties without setters, so their change signal is the place to
    // ask for a repaint.
    connect(this, &VelkQrCode::colorsChanged, this, [this] { update(); });
}

void VelkQrCode::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_modules = QrModules::encode(text);
    update();
    emit textChanged();
}

void VelkQrCode::paint(QPainter* painter) {
    const QRectF area = boundingRect();
    painter->fillRect(area, m_lightColor);
    if (m_modules.size == 0)
        return;
    const qreal side = std::min(area.width(), area.height());
    const int modules = m_modules.size + 2 * kQuietZone;
    // Whole device pixels per module: fractional ones blur into grey seams a camera misreads.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // With a side of 200, a ratio of 1.5 and 33 modules, 300 / 33 is floored to 9 device pixels,
    // or 6 logical units. The minimum of one device pixel means a very small item can be overrun
    // by its code.
    const qreal unit = std::max(1.0, std::floor(side * ratio / modules)) / ratio;
    // Centres the code with its border, then steps over the border: in that example (200 - 198) /
    // 2 + 6 * 4 = 25.
    const qreal offsetX = area.x() + (area.width() - unit * modules) / 2 + unit * kQuietZone;
    const qreal offsetY = area.y() + (area.height() - unit * modules) / 2 + unit * kQuietZone;
    for (int y = 0; y < m_modules.size; ++y) {
        for (int x = 0; x < m_modules.size; ++x) {
            if (m_modules.at(x, y))
                painter->fillRect(QRectF(offsetX + x * unit, offsetY + y * unit, unit, unit), m_darkColor);
        }
    }
}

} // namespace parvolan
