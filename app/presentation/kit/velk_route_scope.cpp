/*
 * Answers which route an item belongs to by walking up its parent items. The static lookups
 * compute the answer afresh on each call, while the attached object stores both answers and
 * recomputes them when an ancestor is reparented or a scope's route changes.
 */
#include "app/presentation/kit/velk_route_scope.h"

namespace parvolan {

namespace {

bool isModalSurface(const QQuickItem* item) {
    return item->property("velkOverlay").toBool();
}

} // namespace

void VelkRouteScope::setRoute(QObject* route) {
    if (m_route == route)
        return;
    m_route = route;
    emit routeChanged();
}

QObject* VelkRouteScope::of(const QQuickItem* item) {
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        // A scope whose route is null is passed over and the walk goes on. The scope is tested
        // before the modal mark, so an item that is both answers with its route.
        if (const auto* scope = qobject_cast<const VelkRouteScope*>(at); scope && scope->route())
            return scope->route();
        if (isModalSurface(at))
            return const_cast<QQuickItem*>(at);
    }
    return nullptr;
}

QObject* VelkRouteScope::screenOf(const QQuickItem* item) {
    QObject* outermost = nullptr;
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        // No early return: each scope further up overwrites the last, so the outermost one with a
        // route wins.
        if (const auto* scope = qobject_cast<const VelkRouteScope*>(at); scope && scope->route())
            outermost = scope->route();
    }
    return outermost ? outermost : of(item);
}

VelkRouteAttached* VelkRouteScope::qmlAttachedProperties(QObject* object) {
    return new VelkRouteAttached(object);
}

VelkRouteAttached::VelkRouteAttached(QObject* owner)
    : QObject(owner), m_item(qobject_cast<QQuickItem*>(owner)) {
    follow();
}

// Watches every ancestor for a new parent and every scope among them for a new route; any of
// these changes can change the answers, so they are worked out again and the watch renewed.
void VelkRouteAttached::follow() {
    // The old ancestors may no longer be above the item, and keeping their connections would also
    // add duplicates on each pass.
    for (const auto& connection : std::as_const(m_watching))
        disconnect(connection);
    m_watching.clear();
    for (QQuickItem* at = m_item; at; at = at->parentItem()) {
        m_watching.append(connect(at, &QQuickItem::parentChanged, this, &VelkRouteAttached::follow));
        if (auto* scope = qobject_cast<VelkRouteScope*>(at))
            m_watching.append(connect(scope, &VelkRouteScope::routeChanged, this, &VelkRouteAttached::follow));
    }
    // An owner that is not an item has no ancestors to watch and reads null for both.
    QObject* route = m_item ? VelkRouteScope::of(m_item) : nullptr;
    QObject* screen = m_item ? VelkRouteScope::screenOf(m_item) : nullptr;
    if (route == m_route && screen == m_screen)
        return;
    m_route = route;
    m_screen = screen;
    emit changed();
}

} // namespace parvolan
