/*
 * Lets an item on screen take dropped files into its folder. An area joins the window's file drag
 * and a shared list when it enters a scene, and leaves both when it leaves the scene or is
 * destroyed. The drag finds the areas below the pointer through `under`, and `onDrop` hands the
 * paths to the workspace's queue, then signals what was made.
 */
#include "app/presentation/workspace/velk_drop_area.h"

#include "app/presentation/workspace/workspace_context.h"
#include "app/presentation/workspace/velk_workspace.h"

#include <QQuickWindow>

#include <algorithm>

namespace parvolan {

namespace {

// Holds plain pointers that it does not own, so an area has to take itself out through detach()
// before it dies.
QList<VelkDropArea*>& dropAreas() {
    static QList<VelkDropArea*> all;
    return all;
}

// Drops go through the workspace's operation queue: names, conflicts, undo and the toast are
// its own; items from outside the storage root are always copied in.
Task<QStringList> placeDropped(QStringList paths, QString folder, bool move) {
    VelkWorkspace* workspace = WorkspaceContext::current().workspace;
    if (!workspace)
        co_return QStringList();
    co_return co_await workspace->ops()->copyIntoTask(paths, folder, move);
}

VelkDropArea::Lander& dropLander() {
    static VelkDropArea::Lander landing = placeDropped;
    return landing;
}

} // namespace

VelkDropArea::VelkDropArea(QQuickItem* parent) : QQuickItem(parent) {
    m_alive->owner = this;
}

// Clearing `owner` tells a drop that is still being carried out that there is no area left to
// signal.
VelkDropArea::~VelkDropArea() {
    m_alive->owner = nullptr;
    detach();
}

void VelkDropArea::setFolder(const QString& folder) {
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
}

void VelkDropArea::setAcceptsOwn(bool accepts) {
    if (accepts == m_acceptsOwn)
        return;
    m_acceptsOwn = accepts;
    emit acceptsOwnChanged();
}

// Hovering ends before activeChanged goes out, so an area switched off in the middle of a drag
// does not stay lit.
void VelkDropArea::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (!m_active)
        setHovering(false);
    emit activeChanged();
}

void VelkDropArea::setTakesMoves(bool takes) {
    if (takes == m_takesMoves)
        return;
    m_takesMoves = takes;
    // takesMoves shares its notify signal with active, as its property declares.
    emit activeChanged();
}

bool VelkDropArea::takesDrops() const {
    return m_active && !m_folder.isEmpty() && window() && isVisible() && isEnabled() && dropLander();
}

bool VelkDropArea::contains(QPointF point) const {
    if (!window())
        return false;
    const QPointF local = mapFromScene(point);
    // The right and bottom edges are outside: an area 100 wide takes x from 0 up to, but not
    // including, 100. Two areas side by side therefore never both claim their common edge.
    return local.x() >= 0 && local.y() >= 0 && local.x() < width() && local.y() < height();
}

void VelkDropArea::setHovering(bool hovering) {
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    emit hoveringChanged();
}

Task<void> VelkDropArea::onDrop(QStringList paths, bool copy) {
    // A page without a folder of its own takes only copies: moving items there would hide where they went.
    if (!copy && !m_takesMoves)
        co_return;
    const Lander landing = dropLander();
    if (!landing)
        co_return;
    // The area may be destroyed while the copy runs. This local share keeps the Alive record in
    // existence, so after the co_await only `alive` may be used to reach the area, not `this` or
    // its members.
    const std::shared_ptr<Alive> alive = m_alive;
    const QStringList created = co_await landing(paths, m_folder, !copy);
    if (VelkDropArea* self = alive->owner)
        emit self->landed(created);
}

QList<VelkDropZone*> VelkDropArea::under(QPointF point) {
    QList<VelkDropArea*> hits;
    for (VelkDropArea* area : dropAreas()) {
        if (area->contains(point))
            hits.append(area);
    }
    // Nested areas: the smaller one lies inside the larger.
    std::stable_sort(hits.begin(), hits.end(), [](const VelkDropArea* a, const VelkDropArea* b) {
        return a->width() * a->height() < b->width() * b->height();
    });
    return {hits.begin(), hits.end()};
}

void VelkDropArea::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        if (data.window)
            attach();
        else
            detach();
    }
}

void VelkDropArea::attach() {
    VelkFileDrag* drag = WorkspaceContext::current().fileDrag;
    if (!drag || m_drag == drag)
        return;
    // Leaving the former drag first keeps the area from being listed twice or staying registered
    // with two drags.
    detach();
    m_drag = drag;
    dropAreas().append(this);
    drag->setHitTest(&VelkDropArea::under);
    drag->registerZone(this);
}

void VelkDropArea::detach() {
    // The list entry goes even when the drag no longer exists; the QPointer is null then, and
    // there is nothing to unregister from.
    dropAreas().removeAll(this);
    if (m_drag) {
        m_drag->unregisterZone(this);
        m_drag = nullptr;
    }
}

} // namespace parvolan
