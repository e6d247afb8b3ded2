#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Who a vertical drag over a viewer page belongs to, and where a dragged info sheet comes to
// rest. Pages watch their pointer and ask here once it has travelled far enough; the rules sit
// apart from the QML so that tests reach them without a window.
class VelkViewerDrags : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // How far a pointer travels before its drag is given to the viewer or left to the page.
    static constexpr double kDecideAfter = 48;

    // The pointer has travelled (dx, dy) since it went down and the page's content has moved
    // `moved` pixels vertically meanwhile. "" while it has not gone far enough to tell; "viewer"
    // when the drag pulls the viewer (mostly vertical, the content stayed put, nothing zoomed,
    // and a downward drag starts from the content's top); else "page", for the rest of the drag.
    Q_INVOKABLE static QString split(double dx, double dy, double moved, bool zoomed, bool atTop);
    // Whether the info sheet, let go at `value` (0 shut, 1 open) with the vertical speed `vy`
    // (pixels per second, downward positive), opens: a fling decides, else a third open does.
    Q_INVOKABLE static bool sheetOpens(double value, double vy);
};

} // namespace parvolan
