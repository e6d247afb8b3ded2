/*
 * Turns a picture described by an id into a texture of its own. VelkPaintedId::source writes a
 * colour and numbers into an image URL, and the engine passes what follows the provider name to
 * requestTexture, which has the subclass's picture() paint it and wraps the result in a factory.
 * VelkPaintedId::parse reads such an id back, so the two must keep the same order and format.
 */
#include "app/presentation/kit/velk_painted_texture.h"

#include <QQuickWindow>
#include <QSGTexture>
#include <QStringList>

namespace parvolan {

VelkPaintedTexture::VelkPaintedTexture(QImage image)
    : m_image(std::move(image)) {}

VelkPaintedTexture* VelkPaintedTexture::of(QImage image) {
    return image.isNull() ? nullptr : new VelkPaintedTexture(std::move(image));
}

QSGTexture* VelkPaintedTexture::createTexture(QQuickWindow* window) const {
    // No TextureCanUseAtlas: the picture keeps a texture of its own (see the class).
    return window->createTextureFromImage(m_image);
}

QSize VelkPaintedTexture::textureSize() const {
    return m_image.size();
}

int VelkPaintedTexture::textureByteCount() const {
    return static_cast<int>(m_image.sizeInBytes());
}

QImage VelkPaintedTexture::image() const {
    return m_image;
}

VelkPaintedImages::VelkPaintedImages()
    : QQuickImageProvider(QQuickImageProvider::Texture) {}

QQuickTextureFactory* VelkPaintedImages::requestTexture(const QString& id, QSize* size, const QSize& requested) {
    QImage made = picture(id, requested);
    // Read before the move below, which may leave `made` empty.
    if (size)
        *size = made.size();
    return VelkPaintedTexture::of(std::move(made));
}

QString VelkPaintedId::source(const QString& name, const QColor& color, const QList<double>& numbers) {
    // The colour is written alpha first: opaque red with 24 and 2.5 ends in ffff0000/24/2.5.
    QString made = QStringLiteral("image://%1/%2").arg(name, QString::number(color.rgba(), 16));
    // QString::number keeps six significant digits, so 1234.567 is written as 1234.57.
    for (const double number : numbers)
        made += QLatin1Char('/') + QString::number(number);
    return made;
}

std::optional<VelkPaintedId> VelkPaintedId::parse(const QString& id, qsizetype count, double limit) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != count + 1 || parts.at(0).isEmpty() || parts.at(0).size() > 8)
        return std::nullopt;
    bool ok = false;
    const uint rgba = parts.at(0).toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    VelkPaintedId parsed{QColor::fromRgba(rgba), {}};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const double number = parts.at(i).toDouble(&ok);
        if (!ok || !(number > 0) || number > limit)
            return std::nullopt;
        parsed.numbers.append(number);
    }
    return parsed;
}

} // namespace parvolan
