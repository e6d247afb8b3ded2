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

// The spinner's arc as a picture (`image://velkspinner/…`, added to the engine that makes
// this): three quarters of a ring with round ends, painted once per colour, size and stroke and
// shared by every spinner that shows it; the spinner turns the picture. A script-painted canvas
// would make a script context and paint on the window's thread for each spinner.
class VelkSpinnerArcs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static inline const QString kProvider = QStringLiteral("velkspinner");

    // Adds the arcs' image source to `engine` (when it has none yet).
    explicit VelkSpinnerArcs(QQmlEngine* engine);

    static VelkSpinnerArcs* create(QQmlEngine* engine, QJSEngine* script);

    // The image source of an arc `side` logical pixels square with a line `stroke` wide.
    Q_INVOKABLE QString source(const QColor& color, qreal side, qreal stroke) const;
    // What an image source names; false for one not made by source().
    static bool parseId(const QString& id, QColor* color, qreal* side, qreal* stroke);
    // The arc in a square of `size` pixels, for a screen of `pixelRatio` pixels per logical
    // pixel: from the right, clockwise through the bottom and the left to the top.
    static QImage paint(QSize size, const QColor& color, qreal stroke, qreal pixelRatio);
};

} // namespace parvolan
