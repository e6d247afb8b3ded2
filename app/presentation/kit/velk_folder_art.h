#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

// The painted folder the pages and the sidebar show, as a picture: made once per tint and pixel
// size and shared by every item that shows it (`image://velkfolder/…`, added to the engine that
// makes this). A picture costs the window's thread nothing to draw again, where a script-painted
// canvas per folder would paint each one before the window's first frame.
class VelkFolderPictures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static inline const QString kProvider = QStringLiteral("velkfolder");

    // Adds the pictures' image source to `engine` (when it has none yet). No default constructor:
    // the engine makes this through create(), never without an engine to add the source to.
    explicit VelkFolderPictures(QQmlEngine* engine);

    static VelkFolderPictures* create(QQmlEngine* engine, QJSEngine* script);

    // The image source of a folder `width` logical pixels wide in `tint`. A member, not static:
    // asking it makes the engine create this, which adds the image source to the engine.
    Q_INVOKABLE QString source(const QColor& tint, qreal width) const;
    // The tint and logical width an image source names; false for one not made by source().
    static bool parseId(const QString& id, QColor* tint, qreal* width);
    // A folder `size` pixels wide and 0.8 × that high in `tint`, for a screen of `pixelRatio`
    // pixels per logical pixel (its light edge stays one logical pixel wide).
    static QImage paint(QSize size, const QColor& tint, qreal pixelRatio);
};

} // namespace parvolan
