/*
 * Turns the favourites into a short, sorted list of folders. refresh() starts load() with the
 * current paths and the shared State; load() runs rowsOf() in a worker, then stores the rows and
 * signals the owner. Each load takes a number from State, so an overtaken one drops its result.
 */
#include "app/presentation/desktop/velk_favorite_folders.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/presentation/desktop/desktop_context.h"
#include "app/services/files/favorites_service.h"

#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <functional>

namespace parvolan {

// Shared between the object and its running loads, so a load that ends after the object is gone
// still has valid state and finds `owner` null.
struct VelkFavoriteFolders::State {
    QPointer<VelkFavoriteFolders> owner;
    QVariantList rows;
    quint64 generation = 0;
};

namespace {

QString baseName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // A path ending in "/" has no file name, so the whole path stands in.
    return name.isEmpty() ? path : name;
}

Task<void> load(std::shared_ptr<VelkFavoriteFolders::State> state, QStringList paths);

} // namespace

VelkFavoriteFolders::VelkFavoriteFolders(QObject* parent)
    : VelkFavoriteFolders(DesktopContext::current().favorites, parent) {}

VelkFavoriteFolders::VelkFavoriteFolders(FavoritesService* favorites, QObject* parent)
    : QObject(parent)
    , m_favorites(favorites)
    , m_state(std::make_shared<State>()) {
    m_state->owner = this;
    if (favorites)
        connect(favorites, &FavoritesService::changed, this, &VelkFavoriteFolders::refresh);
    // The first look starts here; rows() is empty until it lands, and stays empty without a
    // favourites service.
    refresh();
}

VelkFavoriteFolders::~VelkFavoriteFolders() = default;

QVariantList VelkFavoriteFolders::rowsOf(const QStringList& paths, const std::function<bool(const QString&)>& isFolder) {
    QStringList folders;
    for (const QString& path : paths) {
        if (isFolder(path))
            folders.append(path);
    }
    // Stable, so "/a/Docs" and "/b/docs", equal in lower case, keep the order of the favourites.
    std::stable_sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        return baseName(a).toLower() < baseName(b).toLower();
    });
    QVariantList rows;
    // first() must not be asked for more than there is: two folders give two rows, seven give
    // four.
    for (const QString& path : folders.first(std::min<qsizetype>(folders.size(), kShown)))
        rows.append(QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("name"), baseName(path)}});
    return rows;
}

QVariantList VelkFavoriteFolders::rows() const { return m_state->rows; }

void VelkFavoriteFolders::refresh() {
    if (!m_favorites)
        return;
    startDetached(load(m_state, m_favorites->paths()), QStringLiteral("VelkFavoriteFolders"));
}

namespace {

Task<void> load(std::shared_ptr<VelkFavoriteFolders::State> state, QStringList paths) {
    // If the favourites change during look 1, look 2 raises the number to 2, and look 1 then finds
    // 1 != 2 and stops.
    const quint64 generation = ++state->generation;
    std::function<QVariantList()> look = [paths] {
        return VelkFavoriteFolders::rowsOf(paths, [](const QString& path) { return QFileInfo(path).isDir(); });
    };
    QVariantList rows = co_await inWorker(std::move(look));
    // A later change of the favourites has its own look at the disk.
    if (generation != state->generation || rows == state->rows)
        co_return;
    state->rows = std::move(rows);
    if (state->owner)
        emit state->owner->rowsChanged();
}

} // namespace

} // namespace parvolan
