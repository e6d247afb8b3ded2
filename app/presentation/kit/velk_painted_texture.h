#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickTextureFactory>

#include <optional>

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

// An image source of painted pictures (`image://<name>/<id>`): each picture is painted when an
// item first asks for it and shared through the engine's picture cache by every item that shows
// the same one.
class VelkPaintedImages : public QQuickImageProvider {
public:
    VelkPaintedImages();

    QQuickTextureFactory* requestTexture(const QString& id, QSize* size, const QSize& requested) final;

    // Adds a source of `Images` to `engine` as `name`, unless the engine has that source already.
    template <class Images>
    static void addTo(QQmlEngine* engine, const QString& name) {
        if (engine && !engine->imageProvider(name))
            engine->addImageProvider(name, new Images);
    }

protected:
    // The picture `id` names at the size asked for (none asked: the picture's own); a null
    // image for an id that names none.
    virtual QImage picture(const QString& id, const QSize& requested) = 0;
};

// What a painted picture's id holds: a colour, then numbers (a side, a width, a stroke).
struct VelkPaintedId {
    QColor color;
    QList<double> numbers;

    // The id of `color` and `numbers` under the source `name`, as an image source.
    static QString source(const QString& name, const QColor& color, const QList<double>& numbers);
    // The colour (hex RGBA) and exactly `count` numbers, each above zero and at most `limit`,
    // that `id` holds; nothing for an id of any other shape.
    static std::optional<VelkPaintedId> parse(const QString& id, qsizetype count, double limit);
};

} // namespace parvolan
