#pragma once

#include <QObject>
#include <QPointF>

#include <optional>

class QDropEvent;

namespace parvolan {

class FileDrag;

// Takes the file drags that reach the main window before its scene does and reports them to
// the library: "dragOver" whenever the pointer's point changes (with the paths on entering),
// "drop", and "dragExit" when a reported drag leaves. The library's last answer to "dragOver"
// decides whether a drop is taken at that point. Drags without local files pass on untouched.
class FileDropTarget : public QObject {
    Q_OBJECT
public:
    explicit FileDropTarget(FileDrag& owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool update(QDropEvent& event, bool entering);
    bool drop(QDropEvent& event);
    void leave();
    // Whether the drag would copy: always for a drag from elsewhere; for the window's own drag,
    // when a copy key is held or moving is not offered.
    static bool copies(const QDropEvent& event, bool own);
    bool isOwn(const QDropEvent& event) const;
    static bool accept(QDropEvent& event, bool own, bool copy);

    FileDrag& m_owner;
    bool m_active = false;
    bool m_accepting = true;
    std::optional<QPointF> m_lastPoint;
};

} // namespace parvolan
