#include "app/presentation/thumbs/velk_paper_images.h"

#include "app/presentation/theme/velk_type.h"
#include "app/presentation/thumbs/pool_image_response.h"
#include "app/presentation/thumbs/shared_snippets.h"
#include "app/presentation/thumbs/velk_text_snippet.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// The largest paper any tile asks for, with room for a high-density screen.
constexpr int kMaxSide = 2048;
constexpr qreal kPadding = 6;
// The lines are laid out at twice their size and drawn at half: the text's metrics at 15
// pixels, the paper's lines at 7.5.
constexpr int kLayoutPixels = 15;
constexpr qreal kNatural = 0.5;
constexpr qreal kLineHeight = 1.4;

const QString kMono = QStringLiteral("Geist Mono");

QString colourText(const QColor& colour) { return QString::number(colour.rgba(), 16); }

std::optional<QColor> colourOf(const QString& text) {
    bool ok = false;
    const uint rgba = text.toUInt(&ok, 16);
    if (!ok || text.isEmpty() || text.size() > 8)
        return std::nullopt;
    return QColor::fromRgba(rgba);
}

std::optional<qreal> measureOf(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0) || value > kMaxSide)
        return std::nullopt;
    return value;
}

} // namespace

VelkPaperImages::VelkPaperImages(std::shared_ptr<SharedSnippets> snippets)
    : m_snippets(std::move(snippets)) {
    // Drawing a page is short; two threads keep up with a fast scroll and leave the rest alone.
    m_pool.setMaxThreadCount(2);
}

VelkPaperImages::~VelkPaperImages() {
    m_pool.clear();
    m_pool.waitForDone();
}

QString VelkPaperImages::source(const Request& request) {
    const PaperLook& look = request.look;
    // The path travels as hex: any byte of a file name survives the trip through a URL.
    return QStringLiteral("image://%1/%2/%3/%4/%5/%6/%7/%8/%9/%10")
        .arg(kProvider, colourText(look.surface), colourText(look.ink), QString::number(look.radius),
             QString::number(look.size.width()), QString::number(look.size.height()),
             look.code ? QStringLiteral("m") : QStringLiteral("p"), QString::number(request.modifiedMs),
             QString::number(request.bytes), QString::fromLatin1(request.path.toUtf8().toHex()));
}

std::optional<VelkPaperImages::Request> VelkPaperImages::parseId(const QString& id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 9)
        return std::nullopt;
    const std::optional<QColor> surface = colourOf(parts.at(0));
    const std::optional<QColor> ink = colourOf(parts.at(1));
    const std::optional<qreal> radius = measureOf(parts.at(2));
    const std::optional<qreal> width = measureOf(parts.at(3));
    const std::optional<qreal> height = measureOf(parts.at(4));
    const QString& face = parts.at(5);
    bool msOk = false, bytesOk = false;
    const qint64 ms = parts.at(6).toLongLong(&msOk);
    const qint64 bytes = parts.at(7).toLongLong(&bytesOk);
    const QByteArray hex = parts.at(8).toLatin1();
    const QByteArray path = QByteArray::fromHex(hex);
    if (!surface || !ink || !radius || !width || !height || !(*width > 0) || !(*height > 0) || !msOk || !bytesOk
        || bytes < -1 || (face != QLatin1String("m") && face != QLatin1String("p")) || path.isEmpty()
        || path.toHex() != hex.toLower())
        return std::nullopt;
    Request request;
    request.path = QString::fromUtf8(path);
    request.modifiedMs = ms;
    request.bytes = bytes;
    request.look = PaperLook{*surface, *ink, *radius, QSizeF(*width, *height), face == QLatin1String("m")};
    return request;
}

QQuickImageResponse* VelkPaperImages::requestImageResponse(const QString& id, const QSize& requestedSize) {
    std::optional<Request> request = parseId(id);
    return PoolImageResponse::start(
        m_pool,
        [this, request = std::move(request), requestedSize] {
            QImage page = request ? make(*request, requestedSize) : QImage();
            m_heapTrim.workEnded();
            return page;
        },
        QStringLiteral("No text page for %1").arg(request ? request->path : QString()));
}

QImage VelkPaperImages::make(const Request& request, QSize pixels) const {
    if (!pixels.isValid() || pixels.isEmpty())
        pixels = QSize(qCeil(request.look.size.width()), qCeil(request.look.size.height()));
    pixels = pixels.boundedTo(QSize(kMaxSide, kMaxSide));
    const QString key = thumbrules::snippetKey(request.path, request.modifiedMs, request.bytes);
    std::optional<QString> snippet = m_snippets ? m_snippets->get(key) : std::nullopt;
    if (!snippet) {
        snippet = VelkTextSnippet::read(request.path);
        if (snippet && m_snippets)
            m_snippets->put(key, *snippet);
    }
    if (!snippet || snippet->isEmpty())
        return {};
    return paint(*snippet, pixels, request.look);
}

QImage VelkPaperImages::paint(const QString& snippet, QSize pixels, const PaperLook& look) {
    if (pixels.isEmpty() || look.size.isEmpty())
        return {};
    QFont font;
    font.setFamilies({look.code ? kMono : VelkType::family});
    font.setPixelSize(kLayoutPixels);
    const QFontMetricsF metrics(font);
    const QStringList lines = snippet.split(QLatin1Char('\n')).mid(0, thumbrules::kPaperLines);
    // Each line stands in a box of whole pixels, as the interface's text items do.
    const qreal lineHeight = std::ceil(metrics.height() * kLineHeight);
    qreal widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, std::ceil(metrics.horizontalAdvance(line)));
    // Scaled down, never up, so the widest line and the last one fit inside the padding.
    const qreal room = std::min((look.size.width() - 2 * kPadding) / std::max<qreal>(1, widest * kNatural),
                                (look.size.height() - 2 * kPadding) / std::max<qreal>(1, lines.size() * lineHeight * kNatural));
    const qreal scale = kNatural * std::clamp<qreal>(room, 0, 1);

    // The strip holds the lines and a pixel below them, and at least twice the corner radius: the
    // item's shape below starts a radius higher, hidden under the strip's plain rows. A strip that
    // would reach into the bottom corners is the whole page.
    const qreal yScale = pixels.height() / look.size.height();
    qreal strip = std::max(kPadding + lines.size() * lineHeight * scale + 1, 2 * look.radius + 1);
    if (strip > look.size.height() - look.radius)
        strip = look.size.height();
    const int stripPixels = std::clamp(qCeil(strip * yScale), 1, pixels.height());

    QImage image(QSize(pixels.width(), stripPixels), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.scale(pixels.width() / look.size.width(), yScale);

    QPainterPath page;
    page.addRoundedRect(QRectF(QPointF(0, 0), look.size), look.radius, look.radius);
    painter.fillPath(page, look.surface);
    painter.setClipPath(page);

    painter.translate(kPadding, kPadding);
    painter.scale(scale, scale);
    painter.setFont(font);
    painter.setPen(look.ink);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(0, i * lineHeight + metrics.ascent()), lines.at(i));
    return image;
}

} // namespace parvolan
