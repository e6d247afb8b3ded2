#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace parvolan {

class VelkOnScreenAttached;

// Whether an item can be seen, the rule every loop (an endless animation, a frame clock, a
// timer that redraws) runs by: while any animation runs Qt Quick draws the window again at
// every frame, and a hidden page or a hidden window keeps the program drawing what nobody
// sees, in software a core or more. Any item reads `VelkOnScreen.shown` (it and its ancestors
// are visible, in a window that is neither hidden nor minimised) and `VelkOnScreen.moving`
// (shown, and the desktop allows motion); another object reads them of the nearest item above
// it.
class VelkOnScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("VelkOnScreen is read on an item: `item.VelkOnScreen.shown`.")
    QML_ATTACHED(parvolan::VelkOnScreenAttached)
public:
    static VelkOnScreenAttached* qmlAttachedProperties(QObject* object);
};

class VelkOnScreenAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool moving READ moving NOTIFY changed)
public:
    explicit VelkOnScreenAttached(QObject* owner);

    bool shown() const { return m_shown; }
    bool moving() const { return m_shown && m_motion; }

signals:
    void changed();

private:
    void follow(QQuickWindow* window);
    void update();

    QPointer<QQuickItem> m_item;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowShown;
    bool m_shown = false;
    bool m_motion = true;
};

} // namespace parvolan
