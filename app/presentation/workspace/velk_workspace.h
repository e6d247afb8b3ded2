#pragma once

#include "app/core/async/task.h"
#include "app/presentation/workspace/velk_dock_search.h"
#include "app/presentation/workspace/velk_workspace_ops.h"
#include "app/services/files/file_index.h"
#include "app/services/files/file_index_hub.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class DeviceClipboard;
class FavoritesService;
class FileChangeHistory;
class FileViewPreferences;
class FolderMetricsService;
class LocalFileEvents;
class LocalFilesService;
class StorageFigures;
class VelkToasts;

// Why the latest index build failed, in the words the page shows.
struct VelkIndexError {
    bool timedOut = false;
    QString message;
};

// The model behind the local file pages of the window: the file service on the storage root,
// folder metrics, the file index and its builds, the selection of the page in front with its
// pick mode, and the view choices. The pages reload when `revision` moves.
class VelkWorkspace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString home READ home CONSTANT)
    Q_PROPERTY(QStringList selection READ selectionList NOTIFY selectionChanged)
    Q_PROPERTY(bool selecting READ selecting WRITE setSelecting NOTIFY selectingChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool building READ building NOTIFY changed)
    Q_PROPERTY(bool hasIndex READ hasIndex NOTIFY changed)
    Q_PROPERTY(bool grid READ grid NOTIFY gridChanged)
    Q_PROPERTY(bool newest READ newest NOTIFY newestChanged)
    Q_PROPERTY(parvolan::VelkWorkspaceOps* ops READ ops CONSTANT)
    Q_PROPERTY(parvolan::VelkDockSearch* dockSearch READ dockSearch CONSTANT)

public:
    using Paths = QSet<QString>;

    struct Options {
        // Builds an index; empty: the file service's own build.
        FileIndexHub::Loader loader;
        // Null: the choices stay at their defaults and are not kept.
        FileViewPreferences* views = nullptr;
        // Null: the Favorites page stays empty.
        FavoritesService* favorites = nullptr;
        // Null: only an explicit refresh rebuilds the index.
        LocalFileEvents* events = nullptr;
        // Null: file operations report nothing.
        VelkToasts* toasts = nullptr;
        // The one history of file changes that undo reverses; null: the workspace keeps one of
        // its own, which only its operations join.
        FileChangeHistory* history = nullptr;
        // The one reading of this computer's storage figures that every screen shows; null: the
        // workspace keeps one of its own.
        StorageFigures* storage = nullptr;
    };

    VelkWorkspace(const QString& home, Options options, QObject* parent = nullptr);
    ~VelkWorkspace() override;

    static VelkWorkspace* create(QQmlEngine*, QJSEngine*);

    const QString& home() const { return m_home; }
    LocalFilesService& files();
    FolderMetricsService& metrics();
    FileViewPreferences* views() const { return m_views; }
    // The file operations with their undo, made on first use.
    VelkWorkspaceOps* ops();
    // The search text the window's file pages filter by.
    VelkDockSearch* dockSearch() { return &m_dockSearch; }
    // Another device's copied items, which a paste here may take; none without devices.
    const std::shared_ptr<DeviceClipboard>& deviceClipboard() const { return m_deviceClipboard; }
    void setDeviceClipboard(std::shared_ptr<DeviceClipboard> clipboard) { m_deviceClipboard = std::move(clipboard); }

    const Paths& selection() const { return m_selection; }
    QStringList selectionList() const { return QStringList(m_selection.begin(), m_selection.end()); }
    void setSelection(const Paths& paths);
    bool selecting() const { return m_selecting; }
    void setSelecting(bool selecting);
    int revision() const { return m_revision; }
    bool building() const { return m_building != 0; }
    bool hasIndex() const { return m_index.has_value(); }
    const std::optional<FileIndex>& index() const { return m_index; }
    const std::optional<VelkIndexError>& indexError() const { return m_indexError; }
    // The host's latest storage figures ("totalBytes", "freeBytes"); none until it answered.
    const std::optional<QVariantMap>& storage() const;
    // Where the figures are read, shared with the other screens that show them.
    StorageFigures& storageFigures() const { return *m_storageFigures; }
    bool disposed() const { return m_disposed; }
    bool grid() const;
    bool newest() const;
    // The starred files and folders that exist, as of the latest check; none until the first
    // check of the favourites has finished.
    const std::optional<LocalEntries>& starred() const { return m_starred; }

    // The window's first look: the index builds while the storage figures are asked, which do
    // not wait for an index that takes long on a large home.
    void start();
    // Rebuilds the index, then asks the host for the storage figures; pages reload their folders.
    Task<void> refresh();
    // Asks the host for the storage figures again; a failed call leaves the old ones.
    Task<void> loadStorage();
    Q_INVOKABLE void startRefresh();
    // Drops from the selection the given paths and everything selected inside them.
    Q_INVOKABLE void forget(const QStringList& paths);
    Q_INVOKABLE void clearSelection();
    // Selects `items` now and again once `folder` has opened.
    void pickInOpening(const QString& folder, const Paths& items);
    Q_INVOKABLE void pickListInOpening(const QString& folder, const QStringList& items);
    Q_INVOKABLE void select(const QStringList& paths);
    // Called when a folder page opened: the items picked for it, if any, become the selection.
    Q_INVOKABLE void openedFolder(const QString& folder);
    void setOpeningTags(const QString& folder, const QHash<QString, QString>& tags);
    std::optional<QHash<QString, QString>> takeOpeningTags(const QString& folder);
    // The same records as QML hands them over: item path to hero tag; a take for another folder
    // (or with nothing stored) answers the empty map and still clears the record.
    Q_INVOKABLE void setOpeningTagMap(const QString& folder, const QVariantMap& tags);
    Q_INVOKABLE QVariantMap takeOpeningTagMap(const QString& folder);

    // Keeps a view choice; when the store refuses, the old choice is back and the user is told.
    Q_INVOKABLE void setGrid(bool grid);
    Q_INVOKABLE void setNewest(bool newest);

    void dispose();

signals:
    void changed();
    // `storage()` holds other figures; told apart from `changed`, as a disk filling during a
    // large transfer changes them often and the pages need only their storage line again.
    void storageChanged();
    void selectionChanged();
    void selectingChanged();
    void revisionChanged();
    void gridChanged();
    void newestChanged();

private:
    struct Alive {
        VelkWorkspace* owner = nullptr;
    };
    static Task<void> keepChoice(std::shared_ptr<Alive> alive, FileViewPreferences* views, bool grid, bool value);
    void restar();
    static Task<void> askStorage(StorageFigures* figures);
    static Task<void> checkStarred(std::shared_ptr<Alive> alive, int asked, QStringList paths);

    QString m_home;
    FileIndexHub::Loader m_loader;
    FileViewPreferences* m_views = nullptr;
    FavoritesService* m_favorites = nullptr;
    VelkToasts* m_toasts = nullptr;
    std::unique_ptr<FileChangeHistory> m_ownHistory;
    FileChangeHistory* m_history = nullptr;
    std::unique_ptr<StorageFigures> m_ownStorage;
    StorageFigures* m_storageFigures = nullptr;
    std::unique_ptr<VelkWorkspaceOps> m_ops;
    std::shared_ptr<DeviceClipboard> m_deviceClipboard;
    std::unique_ptr<LocalFilesService> m_files;
    std::unique_ptr<FolderMetricsService> m_metrics;
    FileIndexHub m_hub;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
    Paths m_selection;
    bool m_selecting = false;
    int m_revision = 0;
    int m_building = 0; // the build under way, by number; 0 for none
    int m_builds = 0;
    std::optional<FileIndex> m_index;
    std::optional<VelkIndexError> m_indexError;
    VelkDockSearch m_dockSearch;
    std::optional<LocalEntries> m_starred;
    int m_starredAsked = 0;
    std::optional<std::pair<QString, Paths>> m_pendingPick;
    std::optional<std::pair<QString, QHash<QString, QString>>> m_openingTags;
    bool m_disposed = false;
};

} // namespace parvolan
