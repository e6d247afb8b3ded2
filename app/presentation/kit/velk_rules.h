#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The kit's layout and timing rules for QML (`VelkRules.placeMenu(...)` …); each one is a
// function of kit_geometry.h, where the rules themselves live and are tested.
class VelkRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double desktopMinWidth READ desktopMinWidth CONSTANT)
public:
    using QObject::QObject;

    double desktopMinWidth() const;

    Q_INVOKABLE static double ease(double x1, double y1, double x2, double y2, double t);
    Q_INVOKABLE static bool desktopLayout(double width, bool inFloatingWindow);
    Q_INVOKABLE static bool sheetPullDismisses(double pulled, double height, double downwardVelocity);
    // `safe` holds the safe insets as left, top, right, bottom of a rectangle's x, y, width, height.
    Q_INVOKABLE static QPointF placeMenu(QSizeF overlay, QRectF safe, QSizeF menu, QPointF origin,
                                         double flipLine);
    Q_INVOKABLE static QRectF menuMorphRect(QRectF anchorInMenu, QSizeF menu, double t);
    Q_INVOKABLE static double menuRadius(double t);
    Q_INVOKABLE static QRectF underlineAt(QRectF start, QRectF end, double p, double contentWidth);
    Q_INVOKABLE static int underlineTravelMs(double startCentre, double endCentre);
    Q_INVOKABLE static bool segmentsFit(const QVariantList& contentWidths, double width, double trackPadding);
    Q_INVOKABLE static double settleVelocity(QPointF remaining, QPointF velocity);
    // `origin` undefined grows from the bottom centre.
    Q_INVOKABLE static QPointF revealOrigin(QSizeF area, const QVariant& origin);
    Q_INVOKABLE static double revealRadius(QSizeF area, QPointF origin);
    Q_INVOKABLE static int nameSelectionEnd(const QString& name);
    // -1 when the row appears at once.
    Q_INVOKABLE static int entranceDelayMs(int index);
    Q_INVOKABLE static double snapshotRatio(double devicePixelRatio, QSizeF box);
    Q_INVOKABLE static QRectF flightRect(QRectF start, QRectF end, double t);
    Q_INVOKABLE static double flightRadius(double from, double to, double t);
    Q_INVOKABLE static QRectF coverTopCentre(QSizeF content, QSizeF box);
    Q_INVOKABLE static QRectF containCentre(QSizeF content, QRectF area);
    Q_INVOKABLE static double pageOffset(double p, double s, double width);
    Q_INVOKABLE static double pageScrimAlpha(double s);
    Q_INVOKABLE static QString kindCardExtension(const QString& name);
    // The kind of a file by its name: { name, label, tint } (VelkKind::of).
    Q_INVOKABLE static QVariantMap kindOf(const QString& fileName);
    // The kind named `name` ("photos", "folder" …), the same shape; `other` for an unknown name.
    Q_INVOKABLE static QVariantMap kindNamed(const QString& name);
};

} // namespace parvolan
