#pragma once

#include <QImage>
#include <QQuickTextureFactory>

namespace parvolan {

// A small picture painted in C++ (a folder, a spinner's arc), handed to the scene graph as a
// texture of its own. Through a plain image source it would go into the window's shared atlas,
// and the first small picture a window shows makes that atlas: a texture about the size of the
// window, cleared and uploaded whole before the first frame, for pictures of a few hundred
// pixels each.
class VelkPaintedTexture : public QQuickTextureFactory {
public:
    explicit VelkPaintedTexture(QImage image);

    // Null when there is no picture: the item then shows nothing, as for an image that failed.
    static VelkPaintedTexture* of(QImage image);

    QSGTexture* createTexture(QQuickWindow* window) const override;
    QSize textureSize() const override;
    int textureByteCount() const override;
    QImage image() const override;

private:
    QImage m_image;
};

} // namespace parvolan
