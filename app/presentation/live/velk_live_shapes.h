#pragma once

#include <QObject>
#include <QString>
#include <QTime>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// How a tray of `count` tiles fills a width: balanced rows, left aligned.
struct TrayGrid {
    int gap = 0;
    int rows = 0;
    // Tiles in every row but perhaps the last.
    int perRow = 0;
    int tileWidth = 0;

    static TrayGrid of(int count, double width, bool compact);
};

// The sizes and words the device tray and picture share with the pages that place them.
class VelkLiveShapes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Width over height of a device's picture, so a page can size it before it is built.
    Q_INVOKABLE static double aspectOf(const QString& kind, const QString& name);
    // { aspect, radius, bezel, rim } of the phone preset the name matches.
    Q_INVOKABLE static QVariantMap deviceShape(const QString& name);
    // The same for the device look a watched screen reported (a DeviceLook map, possibly empty)
    // and the name, as the preset that look and name give.
    Q_INVOKABLE static QVariantMap deviceShapeFor(const QVariantMap& look, const QString& name);
    // { gap, rows, perRow, tileWidth } of `TrayGrid::of`.
    Q_INVOKABLE static QVariantMap trayGrid(int count, double width, bool compact);
    // The lock screen's clock: 12-hour, no period mark ("12:05", "1:07").
    static QString clockText(const QTime& time);
    // The clock now.
    Q_INVOKABLE static QString clockNow();
};

} // namespace parvolan
