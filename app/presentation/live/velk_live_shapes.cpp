/*
 * Works out tray layouts, device proportions and the clock's text, holding no state of its own.
 * Phone shapes come from DevicePreset, by name or from a reported look, and go to QML as maps.
 * `trayGrid` hands over the result of TrayGrid::of in the same way.
 */
#include "app/presentation/live/velk_live_shapes.h"

#include "app/presentation/live/device_preset.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace parvolan {

TrayGrid TrayGrid::of(int count, double width, bool compact) {
    TrayGrid grid;
    if (count <= 0)
        return grid;
    grid.gap = compact ? 8 : 10;
    const int cap = compact ? 260 : 240;
    // Outside compact mode a column is 150 plus a gap of 10, and the last needs no gap, hence
    // width + 10. A width of 640 gives floor(650 / 160) = 4; one too small for a single column
    // still gives 1.
    const int columns = compact ? std::min(count, width >= 520 ? 3 : 2)
                                : std::clamp(static_cast<int>(std::floor((width + 10) / 160)), 1, count);
    grid.rows = (count + columns - 1) / columns;
    // Evens out the rows: 5 tiles in 4 columns need 2 rows, and 3 per row gives 3 + 2 instead of 4
    // + 1.
    grid.perRow = (count + grid.rows - 1) / grid.rows;
    const double room = (width - (grid.perRow - 1) * grid.gap) / grid.perRow;
    // Rounded down so a row stays within the width, and held at 0 when the gaps alone exceed it.
    grid.tileWidth = std::max(0, static_cast<int>(std::floor(std::min<double>(cap, room))));
    return grid;
}

double VelkLiveShapes::aspectOf(const QString& kind, const QString& name) {
    // The laptop's lid and base around a 16:10 screen.
    if (kind == QLatin1String("computer"))
        return 1.6170212765957444;
    const DevicePreset shape = DevicePreset::of(name);
    return DevicePreset::frameAspect(shape, shape.aspect);
}

QVariantMap VelkLiveShapes::deviceShape(const QString& name) {
    const DevicePreset shape = DevicePreset::of(name);
    return {{QStringLiteral("aspect"), shape.aspect},
            {QStringLiteral("radius"), shape.radius},
            {QStringLiteral("bezel"), shape.bezel},
            {QStringLiteral("rim"), shape.rim}};
}

QVariantMap VelkLiveShapes::deviceShapeFor(const QVariantMap& look, const QString& name) {
    const DevicePreset shape = DevicePreset::from(DeviceLook::fromJson(QJsonObject::fromVariantMap(look)), name);
    return {{QStringLiteral("aspect"), shape.aspect},
            {QStringLiteral("radius"), shape.radius},
            {QStringLiteral("bezel"), shape.bezel},
            {QStringLiteral("rim"), shape.rim}};
}

QVariantMap VelkLiveShapes::trayGrid(int count, double width, bool compact) {
    const TrayGrid grid = TrayGrid::of(count, width, compact);
    return {{QStringLiteral("gap"), grid.gap},
            {QStringLiteral("rows"), grid.rows},
            {QStringLiteral("perRow"), grid.perRow},
            {QStringLiteral("tileWidth"), grid.tileWidth}};
}

QString VelkLiveShapes::clockText(const QTime& time) {
    // Hours 0 and 12 both leave 0 and are written as 12.
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2").arg(hour).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString VelkLiveShapes::clockNow() {
    return clockText(QTime::currentTime());
}

} // namespace parvolan
