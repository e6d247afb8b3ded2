/*
 * Forwards QML calls to the plain C++ rules in the kit namespace and to VelkKind, keeping no state
 * of its own. Most methods pass their arguments straight through; the others convert between what
 * QML can hold and what the rules take, such as a variant list to doubles, an undefined value to
 * an empty optional, or a kind to a map. A change to a rule's result belongs in the function
 * called, not here.
 */
#include "app/presentation/kit/velk_rules.h"

#include "app/presentation/kit/kit_geometry.h"
#include "app/presentation/theme/velk_kind.h"

namespace parvolan {

double VelkRules::desktopMinWidth() const {
    return kit::kDesktopMinWidth;
}

double VelkRules::ease(double x1, double y1, double x2, double y2, double t) {
    return kit::cubicEase(x1, y1, x2, y2, t);
}

bool VelkRules::desktopLayout(double width, bool inFloatingWindow) {
    return kit::desktopLayout(width, inFloatingWindow);
}

bool VelkRules::sheetPullDismisses(double pulled, double height, double downwardVelocity) {
    return kit::sheetPullDismisses(pulled, height, downwardVelocity);
}

QPointF VelkRules::placeMenu(QSizeF overlay, QRectF safe, QSizeF menu, QPointF origin, double flipLine) {
    // The rectangle serves only as four numbers: (0, 24, 0, 16) means a top inset of 24 and a
    // bottom inset of 16, not a 16 high area.
    return kit::placeMenu(overlay, QMarginsF(safe.x(), safe.y(), safe.width(), safe.height()), menu, origin,
                          flipLine);
}

QRectF VelkRules::menuMorphRect(QRectF anchorInMenu, QSizeF menu, double t) {
    return kit::menuMorphRect(anchorInMenu, menu, t);
}

double VelkRules::menuRadius(double t) {
    return kit::menuRadius(t);
}

QRectF VelkRules::underlineAt(QRectF start, QRectF end, double p, double contentWidth) {
    return kit::underlineAt(start, end, p, contentWidth);
}

int VelkRules::underlineTravelMs(double startCentre, double endCentre) {
    return kit::underlineTravelMs(startCentre, endCentre);
}

bool VelkRules::segmentsFit(const QVariantList& contentWidths, double width, double trackPadding) {
    QList<double> widths;
    widths.reserve(contentWidths.size());
    // Order is kept, and an entry that does not convert to a number counts as width 0 instead of
    // being dropped, so the number of segments stays right.
    for (const QVariant& value : contentWidths)
        widths.append(value.toDouble());
    return kit::segmentsFit(widths, width, trackPadding);
}

double VelkRules::settleVelocity(QPointF remaining, QPointF velocity) {
    return kit::settleVelocity(remaining, velocity);
}

QPointF VelkRules::revealOrigin(QSizeF area, const QVariant& origin) {
    // An undefined or null value from QML must not pass as a point: toPointF would turn it into
    // (0, 0), and the reveal would start at the top left corner.
    if (origin.canConvert<QPointF>() && origin.isValid() && !origin.isNull())
        return kit::revealOrigin(area, origin.toPointF());
    return kit::revealOrigin(area, std::nullopt);
}

double VelkRules::revealRadius(QSizeF area, QPointF origin) {
    return kit::revealRadius(area, origin);
}

int VelkRules::nameSelectionEnd(const QString& name) {
    return kit::nameSelectionEnd(name);
}

int VelkRules::entranceDelayMs(int index) {
    // QML gets a plain int, so an empty optional becomes -1, which keeps it apart from a delay of
    // 0.
    return kit::entranceDelayMs(index).value_or(-1);
}

double VelkRules::snapshotRatio(double devicePixelRatio, QSizeF box) {
    return kit::snapshotRatio(devicePixelRatio, box);
}

QRectF VelkRules::flightRect(QRectF start, QRectF end, double t) {
    return kit::flightRect(start, end, t);
}

double VelkRules::flightRadius(double from, double to, double t) {
    return kit::flightRadius(from, to, t);
}

QRectF VelkRules::coverTopCentre(QSizeF content, QSizeF box) {
    return kit::coverTopCentre(content, box);
}

QRectF VelkRules::containCentre(QSizeF content, QRectF area) {
    return kit::containCentre(content, area);
}

double VelkRules::pageOffset(double p, double s, double width) {
    return kit::pageOffset(p, s, width);
}

double VelkRules::pageScrimAlpha(double s) {
    return kit::pageScrimAlpha(s);
}

QString VelkRules::kindCardExtension(const QString& name) {
    return kit::kindCardExtension(name);
}

namespace {
// QML reads these entries by key, so renaming one breaks its readers without a compile error. Both
// lookups below go through here, which keeps their maps the same shape.
QVariantMap describe(VelkKind kind) {
    return {{QStringLiteral("name"), kind.name()},
            {QStringLiteral("label"), kind.label()},
            {QStringLiteral("tint"), kind.tint()},
            {QStringLiteral("iconText"), kind.iconText()},
            {QStringLiteral("mirrored"), kind.mirrorsInRightToLeft()}};
}
} // namespace

QVariantMap VelkRules::kindOf(const QString& fileName) {
    return describe(VelkKind::of(fileName));
}

QVariantMap VelkRules::kindNamed(const QString& name) {
    for (const VelkKind& kind : VelkKind::values()) {
        // The match is exact and case-sensitive, so "Photos" does not find "photos" and falls
        // through to `other`.
        if (kind.name() == name)
            return describe(kind);
    }
    return describe(VelkKind(VelkKind::other));
}

} // namespace parvolan
