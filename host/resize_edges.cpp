/*
 * Filters a window's mouse events so that a band along its border works as a resize frame. A
 * pointer position is turned into edges, which set the cursor on a move and start the resize on a
 * left press. The filter is a child of its window, which is how it is found again and why it goes
 * when the window does.
 */
#include "host/resize_edges.h"

#include <QMouseEvent>

namespace parvolan {

namespace {

Qt::CursorShape shapeFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    // Top left and bottom right share one diagonal arrow; the other two corners take the opposite
    // one.
    if (horizontal && vertical)
        return (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge)) ? Qt::SizeFDiagCursor
                                                                                                 : Qt::SizeBDiagCursor;
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

} // namespace

ResizeEdges::ResizeEdges(QWindow& window, Start start) : QObject(&window), m_window(window), m_start(std::move(start)) {
    if (!m_start)
        m_start = [](QWindow& target, Qt::Edges edges) { return target.startSystemResize(edges); };
    window.installEventFilter(this);
}

void ResizeEdges::install(QWindow& window, Start start) {
    if (!of(window))
        new ResizeEdges(window, std::move(start));
}

void ResizeEdges::remove(QWindow& window) {
    if (ResizeEdges* edges = of(window)) {
        // Restores the content's cursor first, since the saved one is lost with the filter.
        edges->hover({});
        delete edges;
    }
}

ResizeEdges* ResizeEdges::of(const QWindow& window) {
    return window.findChild<ResizeEdges*>(QString(), Qt::FindDirectChildrenOnly);
}

// With a band of 6, a window of 100 by 80 has its left band below x = 6 and its right one from x =
// 94, so (3, 78) gives left and bottom. A side of 12 or less gives no edges, as the two bands
// would leave no middle.
Qt::Edges ResizeEdges::at(QPointF local, QSize size, int band) {
    Qt::Edges edges;
    if (size.width() <= 2 * band || size.height() <= 2 * band)
        return edges;
    if (local.x() < 0 || local.y() < 0 || local.x() >= size.width() || local.y() >= size.height())
        return edges;
    if (local.x() < band)
        edges |= Qt::LeftEdge;
    else if (local.x() >= size.width() - band)
        edges |= Qt::RightEdge;
    if (local.y() < band)
        edges |= Qt::TopEdge;
    else if (local.y() >= size.height() - band)
        edges |= Qt::BottomEdge;
    return edges;
}

void ResizeEdges::hover(Qt::Edges edges) {
    if (edges) {
        // Saved only on entering the band: moving on from a side to a corner would otherwise save
        // a resize arrow as the content's cursor.
        if (!m_before)
            m_before = m_window.cursor();
        m_window.setCursor(shapeFor(edges));
    } else if (m_before) {
        m_window.setCursor(*m_before);
        m_before.reset();
    }
}

bool ResizeEdges::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // While a button is held the moves stay the content's, even across the band.
        if (mouse->buttons() != Qt::NoButton)
            return false;
        const Qt::Edges edges = at(mouse->position(), m_window.size());
        hover(edges);
        return bool(edges);
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const Qt::Edges edges = at(mouse->position(), m_window.size());
        // Where the window manager cannot resize, the press stays the content's.
        return edges && m_start(m_window, edges);
    }
    case QEvent::Leave:
        hover({});
        return false;
    default:
        return false;
    }
}

} // namespace parvolan
