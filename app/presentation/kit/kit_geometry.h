#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The kit's pure layout and timing rules: no window, no state, so every rule is checked by a
// table of cases.
namespace parvolan::kit {

// The value of the cubic Bézier easing through (0,0), (x1,y1), (x2,y2), (1,1) at progress t.
double cubicEase(double x1, double y1, double x2, double y2, double t);

// Windows at least this wide show panels and menus; narrower ones show bottom sheets.
inline constexpr double kDesktopMinWidth = 600;
// True when a window `width` wide (or any floating window) shows the desktop forms.
bool desktopLayout(double width, bool inFloatingWindow);

// A bottom sheet let go after being pulled `pulled` down leaves when it was pulled past half its
// `height` or flicked down faster than 700 per second; otherwise it settles back.
bool sheetPullDismisses(double pulled, double height, double downwardVelocity);

// Where a menu of `menu` size goes in an overlay of `overlay` size: at the grow origin, kept
// 12 from the safe edges; opening upwards, its bottom at `flipLine`, when it would pass the
// bottom edge.
QPointF placeMenu(QSizeF overlay, QMarginsF safe, QSizeF menu, QPointF origin, double flipLine);
// The rectangle a menu paints at morph progress `t`: the anchor (in the menu's coordinates)
// blended into the menu's full rectangle.
QRectF menuMorphRect(QRectF anchorInMenu, QSizeF menu, double t);
// The menu's corner radius at morph progress `t`: a round blob growing into a 16-point panel.
double menuRadius(double t);

// The underline of the tab row at travel progress `p` from `start` to `end`: an eased blend
// stretched towards the travel direction, never past the content's ends.
QRectF underlineAt(QRectF start, QRectF end, double p, double contentWidth);
// How long the underline travels between two tab centres, in milliseconds.
int underlineTravelMs(double startCentre, double endCentre);

// Whether segments of the given label widths fit side by side in `width`.
bool segmentsFit(const QList<double>& contentWidths, double width, double trackPadding);

// The starting velocity of a unit spring from the remaining displacement and release velocity.
double settleVelocity(QPointF remaining, QPointF velocity);

// Where the reveal oval grows from: `origin`, or the bottom centre 36 above the edge.
QPointF revealOrigin(QSizeF area, std::optional<QPointF> origin);
// The oval's full radius: the distance from the origin to the farthest corner.
double revealRadius(QSizeF area, QPointF origin);
// The pixel ratio of the frozen picture: the screen's, clamped to 1..2 and lowered so the
// picture never holds more than 4,194,304 pixels.
double captureRatio(double devicePixelRatio, QSizeF area);

// The pixel ratio of a hero flight's still picture of a `box`-sized item: the screen's,
// lowered so the picture never holds more than 4,194,304 pixels.
double snapshotRatio(double devicePixelRatio, QSizeF box);
// Where a hero flight's proxy is at linear flight progress `t` from `start` to `end`, and the
// radius of its rounded corners; both follow the curve (0.77, 0, 0.175, 1).
QRectF flightRect(QRectF start, QRectF end, double t);
double flightRadius(double from, double to, double t);
// A still picture of `content` size fitted into `box` with "cover": scaled to fill the box
// in both directions, centred across and held at the top.
QRectF coverTopCentre(QSizeF content, QSizeF box);
// Where a picture of `content`'s shape shows whole in `area`: as large as fits, centred. An
// unknown shape fills the area.
QRectF containCentre(QSizeF content, QRectF area);

// When a list row's entrance starts after mounting: 36 ms per place, for the first 15 places;
// rows further down appear at once (nothing).
std::optional<int> entranceDelayMs(int index);

// A pushed page's horizontal offset at curved primary progress `p` with the page above it at
// curved progress `s`, in a window `width` wide; and the darkening laid over it (black alpha).
double pageOffset(double p, double s, double width);
double pageScrimAlpha(double s);

// The extension label of a kind card: the text after the last dot (not a leading one) when
// it is one to five characters long, upper-cased; otherwise empty.
QString kindCardExtension(const QString& name);

// The end of the part of a file name the name sheet selects: before the last dot that is not
// the first character, else the whole name.
int nameSelectionEnd(const QString& name);

} // namespace parvolan::kit
