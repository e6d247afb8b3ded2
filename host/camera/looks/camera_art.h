#pragma once

#include <opencv2/core.hpp>

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSizeF>
#include <QString>

#include <functional>
#include <mutex>

namespace parvolan::camera {

// The looks' drawn pictures: painted background scenes, face-sticker pieces and emoji, text
// pills, name tags and full-picture frames. Each is painted once with QPainter and kept for reuse
// under its name and size; one object is shared by every camera view (the composition root or the
// first view makes it) and may be called from any number of render threads at once.
// Pictures are premultiplied ARGB; an empty QImage means "nothing to place".
class CameraArt {
public:
    // Drawing procedures get a painter whose origin is the canvas's bottom left with y running up.
    using Draw = std::function<void(QPainter&, double width, double height)>;

    // The canvas of (width, height) rounded, transparent, painted by `draw` in unrounded units.
    static QImage canvas(double width, double height, const Draw& draw);

    // The scene of that name (the aurora for a name not known) at that size.
    QImage scene(const QString& name, QSizeF size);
    // A sticker piece by name; "emoji:" followed by text gives that emoji on a 320-pixel square.
    // A name that is not drawn gives the empty picture (kept, so it is not asked for again).
    QImage sticker(const QString& name);
    // A rounded dark label with white text, `height` high, with a red dot before the text.
    QImage pill(const QString& text, double height, bool dot);
    // The name tag: "glass" (any unknown style), "bold" or "neon".
    QImage tag(const QString& name, const QString& title, const QString& style, double height);
    QImage neonFrame(QSizeF size);
    // The background photo at `path` already scaled to cover `size`, made by `make` on first use
    // (camera layout, blue, green, red, unused). A photo that could not be made (empty) is not
    // kept, so it is tried again next time.
    cv::Mat coveredPhoto(const QString& path, cv::Size size, const std::function<cv::Mat()>& make);
    QImage corners(QSizeF size);

    // How many pictures each store keeps (for tests).
    int scenesKept() const;
    int textsKept() const;
    int photosKept() const;

    static constexpr int kSceneLimit = 25;
    static constexpr int kTextLimit = 41;
    static constexpr int kPhotoLimit = 7;

private:
    QImage kept(QHash<QString, QImage>& store, int limit, const QString& key, const std::function<QImage()>& make);

    mutable std::mutex m_lock;
    QHash<QString, QImage> m_stickers; // (m_lock) never emptied
    QHash<QString, QImage> m_scenes;   // (m_lock)
    QHash<QString, QImage> m_texts;    // (m_lock)
    QHash<QString, cv::Mat> m_photos;  // (m_lock)
};

// The scene painter itself, without keeping (for tests and the bench).
QImage paintScene(const QString& name, QSizeF size);
// The count of stars a star field of `density` paints on (width, height).
int starCount(double density, double width, double height);

} // namespace parvolan::camera
