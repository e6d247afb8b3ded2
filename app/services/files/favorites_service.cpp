/*
 * Keeps the user's favourite paths in memory as an ordered list without duplicates and writes the
 * whole list to the settings store on each change. Every entry point that changes the list first
 * calls loadOnce(), builds the next list from the current one and hands it to save(), which
 * announces it before writing it.
 */
#include "app/services/files/favorites_service.h"

#include "app/core/fs/paths.h"
#include "app/core/store/settings_store.h"

#include <QPointer>

namespace parvolan {

namespace {

const char* textOf(FavoritesException::Reason reason) {
    switch (reason) {
    case FavoritesException::Reason::storeUnavailable:
        return "The settings store is not available";
    case FavoritesException::Reason::notSaved:
        return "The favorites could not be saved";
    }
    return "The favorites could not be changed";
}

} // namespace

FavoritesException::FavoritesException(Reason reason)
    : std::runtime_error(textOf(reason))
    , m_reason(reason) {}

// Held through a shared pointer that save() copies, so a write still under way keeps it alive
// after the service is gone. The QPointers turn null when their objects are destroyed and are
// tested before use.
struct FavoritesService::State {
    QPointer<SettingsStore> store;
    QPointer<FavoritesService> owner;
    QStringList paths;
    bool loaded = false;
    bool unavailable = false;

    // The first load reads the store's memory, so it finishes at once; its outcome is kept.
    void loadOnce() {
        if (loaded)
            return;
        // Set before the outcome is known, so a failed load is not tried again, and a slot that
        // calls back during changed() does not load twice.
        loaded = true;
        if (!store || !store->isWritable()) {
            // The stored set is in a file that could not be read: showing an empty set and
            // saving over it would lose the user's favourites.
            unavailable = true;
            return;
        }
        const QStringList stored = store->getStringList(kKey).value_or(QStringList());
        QStringList unique;
        for (const QString& path : stored) {
            if (!unique.contains(path))
                unique.append(path);
        }
        if (unique.isEmpty())
            return;
        paths = unique;
        if (owner)
            emit owner->changed();
    }

    void publish(QStringList next) {
        paths = std::move(next);
        if (owner)
            emit owner->changed();
    }
};

FavoritesService::FavoritesService(SettingsStore& store, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    m_state->store = &store;
    m_state->owner = this;
}

FavoritesService::~FavoritesService() = default;

Task<void> FavoritesService::load() {
    m_state->loadOnce();
    if (m_state->unavailable)
        throw FavoritesException(FavoritesException::Reason::storeUnavailable);
    co_return;
}

QStringList FavoritesService::paths() const { return m_state->paths; }

bool FavoritesService::contains(const QString& path) const { return m_state->paths.contains(path); }

// Loads first, since contains() looks only at memory and would otherwise miss a stored favourite.
Task<void> FavoritesService::toggle(QString path) {
    m_state->loadOnce();
    if (contains(path))
        return removeAll(QStringList{path});
    return addAll(QStringList{path});
}

Task<void> FavoritesService::addAll(QStringList paths) {
    // A change made before anyone loaded builds on the stored set, never on an empty one.
    m_state->loadOnce();
    QStringList next = m_state->paths;
    for (const QString& path : paths) {
        if (!next.contains(path))
            next.append(path);
    }
    return save(m_state, std::move(next));
}

Task<void> FavoritesService::removeAll(QStringList paths) {
    m_state->loadOnce();
    QStringList next = m_state->paths;
    for (const QString& path : paths)
        next.removeAll(path);
    return save(m_state, std::move(next));
}

// Rewrites the favourite that moved and those below it: when "/a/docs" becomes "/b/docs",
// "/a/docs/x.txt" becomes "/b/docs/x.txt". Paths are normalised for the comparison only; untouched
// favourites keep their spelling.
Task<void> FavoritesService::moved(QString from, QString to) {
    m_state->loadOnce();
    const QString source = paths::normalised(from);
    QStringList next;
    bool rewritten = false;
    for (const QString& favorite : m_state->paths) {
        const QString normal = paths::normalised(favorite);
        const std::optional<QString> inside = paths::relativeWithin(normal, source);
        if (!inside) {
            next.append(favorite);
        } else if (inside->isEmpty()) {
            next.append(to);
            rewritten = true;
        } else {
            next.append(to + QLatin1Char('/') + *inside);
            rewritten = true;
        }
    }
    // Nothing affected means no write and no signal. An unreadable store also ends here without
    // throwing, as its list is empty.
    if (!rewritten)
        co_return;
    // The new path may have been a favourite already.
    next.removeDuplicates();
    co_await save(m_state, std::move(next));
}

Task<void> FavoritesService::save(std::shared_ptr<State> state, QStringList next) {
    state->loadOnce();
    if (state->unavailable)
        throw FavoritesException(FavoritesException::Reason::storeUnavailable);
    // Listeners see the change before the write ends; if the write fails, the caller gets the
    // exception and the new list stays in memory.
    state->publish(next);
    if (!state->store)
        throw FavoritesException(FavoritesException::Reason::notSaved);
    const bool written = co_await state->store->setStringList(kKey, std::move(next));
    if (!written)
        throw FavoritesException(FavoritesException::Reason::notSaved);
}

} // namespace parvolan
