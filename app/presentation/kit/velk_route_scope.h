#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class VelkRouteAttached;

// Names the route (a pushed page, a sheet, a menu) that the items inside it belong to, so a
// bar or a marker deep inside a page can tell the bottom chrome which screen it is on. The page
// stack puts one around each page. Any item reads `VelkRouteScope.route` (the nearest scope's
// route, or the nearest modal surface when no scope is nearer) and `VelkRouteScope.screenRoute`
// (the outermost scope's route: for a page of a stack nested in another stack's page, the
// outer page, which is the one the bottom chrome sees).
class VelkRouteScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(parvolan::VelkRouteAttached)
    Q_PROPERTY(QObject* route READ route WRITE setRoute NOTIFY routeChanged)
public:
    using QQuickItem::QQuickItem;

    QObject* route() const { return m_route; }
    void setRoute(QObject* route);

    // The nearest scope's route above `item` (itself included), or the nearest modal surface
    // (an item whose `velkOverlay` is true), whichever is nearer; null when there is neither.
    static QObject* of(const QQuickItem* item);
    // The outermost scope's route above `item`; `of(item)` when there is no scope.
    static QObject* screenOf(const QQuickItem* item);

    static VelkRouteAttached* qmlAttachedProperties(QObject* object);

signals:
    void routeChanged();

private:
    QPointer<QObject> m_route;
};

// What `VelkRouteScope.route` and `VelkRouteScope.screenRoute` read on an item; it follows
// the item's ancestors as they are reparented and as scopes change their route.
class VelkRouteAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* route READ route NOTIFY changed)
    Q_PROPERTY(QObject* screenRoute READ screenRoute NOTIFY changed)
public:
    explicit VelkRouteAttached(QObject* owner);

    QObject* route() const { return m_route; }
    QObject* screenRoute() const { return m_screen; }

signals:
    void changed();

private:
    void follow();

    QQuickItem* m_item = nullptr;
    QList<QMetaObject::Connection> m_watching;
    QPointer<QObject> m_route;
    QPointer<QObject> m_screen;
};

} // namespace parvolan
