#include "app/presentation/kit/velk_painted_texture.h"

#include <QQuickWindow>
#include <QSGTexture>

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

} // namespace parvolan
