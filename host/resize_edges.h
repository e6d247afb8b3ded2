#pragma once

#include <QCursor>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QWindow>

#include <functional>
#include <optional>

namespace parvolan {

// Lets a window without a frame be resized by hand: a press within `kBand` pixels of an edge or
// a corner hands the resize to the window manager, which keeps to the window's minimum size, and
// over that band the pointer shows the resize arrows. Anywhere else the window's content has the
// pointer as before.
class ResizeEdges : public QObject {
    Q_OBJECT
public:
    static constexpr int kBand = 6;
    // Starts the window manager's resize from `edges`; whether it took the pointer.
    using Start = std::function<bool(QWindow&, Qt::Edges)>;

    // Gives `window` its edges once (it owns them); `start` is the window's own system resize
    // unless given.
    static void install(QWindow& window, Start start = {});
    static void remove(QWindow& window);
    static ResizeEdges* of(const QWindow& window);

    // The edges a point of a window of `size` is on; none inside.
    static Qt::Edges at(QPointF local, QSize size, int band = kBand);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ResizeEdges(QWindow& window, Start start);
    void hover(Qt::Edges edges);

    QWindow& m_window;
    Start m_start;
    // The content's pointer, given back when the pointer leaves the band.
    std::optional<QCursor> m_before;
};

} // namespace parvolan
