/*
 * Hands the interface's reads and changes of the favourites on to the service and keeps no copy of
 * the list. Reads ask the service directly, its changed signal is passed on so that bindings on
 * paths read again, and each change runs as a detached task that no caller waits for.
 */
#include "app/presentation/thumbs/velk_favorites.h"

#include "app/core/async/detached.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/services/files/favorites_service.h"

#include <QJSEngine>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("VelkFavorites");

} // namespace

VelkFavorites::VelkFavorites(FavoritesService* service, QObject* parent)
    : QObject(parent)
    , m_service(service) {
    // With no service the object still works: paths is empty, contains is false and changes do
    // nothing.
    if (service)
        connect(service, &FavoritesService::changed, this, &VelkFavorites::changed);
}

VelkFavorites* VelkFavorites::create(QQmlEngine*, QJSEngine*) {
    // One per engine, owned by it: the service underneath is the run's one.
    return new VelkFavorites(ThumbsContext::current().favorites);
}

QStringList VelkFavorites::paths() const { return m_service ? m_service->paths() : QStringList(); }

bool VelkFavorites::contains(const QString& path) const { return m_service && m_service->contains(path); }

void VelkFavorites::toggle(const QString& path) {
    if (m_service)
        startDetached(m_service->toggle(path), kTag);
}

void VelkFavorites::add(const QStringList& paths) {
    if (m_service)
        startDetached(m_service->addAll(paths), kTag);
}

void VelkFavorites::remove(const QStringList& paths) {
    if (m_service)
        startDetached(m_service->removeAll(paths), kTag);
}

} // namespace parvolan
