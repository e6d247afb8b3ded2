#pragma once

#include "app/core/async/task.h"
#include "app/presentation/workspace/velk_page_query.h"
#include "app/presentation/workspace/velk_selection_model.h"
#include "app/presentation/workspace/velk_workspace_layout.h"
#include "app/services/files/local_entry.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class VelkWorkspace;

// One local file page: "My files" (`view` 0, no folder), a folder (`view` 0 with a folder),
// "Recents" (1) or "Favorites" (2). It lists what the page shows, lays it out in rows for a
// view that builds only the rows on screen, and turns clicks, the rubber band, arrow keys and
// typing into selection changes of the workspace.
class VelkWorkspacePage : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkWorkspace* workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(int view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    // The colour of the folder's art in the heading: a place's own, else the plain folder's.
    Q_PROPERTY(QColor folderTint READ folderTint NOTIFY folderChanged)
    // The symbol on the heading's folder art: its place's, "" for any other folder.
    Q_PROPERTY(QString folderSymbol READ folderSymbol NOTIFY folderChanged)
    Q_PROPERTY(QString collection READ collection WRITE setCollection NOTIFY collectionChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool narrow READ narrow NOTIFY layoutChanged)
    Q_PROPERTY(double pad READ pad NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(bool grid READ grid NOTIFY layoutChanged)
    Q_PROPERTY(int folderColumns READ folderColumns NOTIFY layoutChanged)
    Q_PROPERTY(int fileColumns READ fileColumns NOTIFY layoutChanged)
    Q_PROPERTY(double bodyHeight READ bodyHeight NOTIFY layoutChanged)
    Q_PROPERTY(QString title READ title NOTIFY contentChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY contentChanged)
    Q_PROPERTY(bool showPlaces READ showPlaces NOTIFY contentChanged)
    // The user folders that are there, then the received folder: [{ name, path, tint }]; read
    // again whenever the page lists anew.
    Q_PROPERTY(QVariantList places READ places NOTIFY placesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY contentChanged)
    // "", "spinner", "failed" (the folder cannot be listed), "indexFailed", "noMatch" (a search
    // without hits on a page without a folder), "nothingByName" (the same on a folder page),
    // "favorites", "room".
    Q_PROPERTY(QString state READ state NOTIFY contentChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY contentChanged)
    // The latest index build took too long (the "indexFailed" state says so).
    Q_PROPERTY(bool indexTimedOut READ indexTimedOut NOTIFY contentChanged)
    // The latest index build failed and an older index is shown.
    Q_PROPERTY(bool staleIndex READ staleIndex NOTIFY contentChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY contentChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionRevisionChanged)
    // The page in front: only it drops selected items that it no longer shows.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, StartRole, CountRole, ColumnsRole, HeightRole, TextRole, MetaRole, FolderSectionRole };
    Q_ENUM(Role)

    explicit VelkWorkspacePage(QObject* parent = nullptr);
    ~VelkWorkspacePage() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    VelkWorkspace* workspace() const { return m_workspace; }
    void setWorkspace(VelkWorkspace* workspace);
    int view() const { return m_view; }
    void setView(int view);
    QString folder() const { return m_folder; }
    void setFolder(const QString& folder);
    QString collection() const { return m_collection; }
    void setCollection(const QString& collection);
    double width() const { return m_layout.width; }
    void setWidth(double width);
    bool narrow() const { return m_layout.narrow; }
    double pad() const { return m_layout.pad; }
    bool wide() const { return m_layout.wide; }
    bool grid() const { return m_layout.grid; }
    int folderColumns() const { return m_layout.folderColumns; }
    int fileColumns() const { return m_layout.fileColumns; }
    double bodyHeight() const { return m_layout.height; }
    QString title() const;
    QString subtitle() const;
    QColor folderTint() const;
    QString folderSymbol() const;
    bool showPlaces() const;
    bool loading() const;
    QString state() const;
    QString failure() const { return m_listingError.value_or(QString()); }
    bool indexTimedOut() const;
    bool staleIndex() const;
    int itemCount() const { return int(m_order.size()); }
    // Where item `index` stands in its own grid (folders, or files after them): the order its
    // tile rises in when the page comes in.
    Q_INVOKABLE int gridIndex(int index) const {
        return index < m_folders.size() ? index : index - int(m_folders.size());
    }
    int selectionRevision() const { return m_selectionRevision; }
    bool active() const { return m_active; }
    void setActive(bool active);

    // The item at a display position: { path, name, folder, size, line, kind, label, caption, tooltip }.
    Q_INVOKABLE QVariantMap entry(int index) const;
    Q_INVOKABLE bool isSelected(const QString& path) const;
    QVariantList places() const { return m_places; }
    Q_INVOKABLE QRectF itemRect(int index) const { return m_layout.itemRect(index); }
    Q_INVOKABLE double fileTileHeight(bool folders) const { return m_layout.tileHeight(folders); }
    Q_INVOKABLE int rowOf(int index) const { return m_layout.rowOf(index); }
    Q_INVOKABLE int indexOf(const QString& path) const { return m_positions.value(path, -1); }
    // The files the page shows, in its order, without its folders: what a viewer pages through.
    Q_INVOKABLE QStringList filePaths() const;

    // Pointer: a press on an item with its modifiers, and its release.
    Q_INVOKABLE void itemDown(const QString& path, bool shift, bool control);
    Q_INVOKABLE void itemUp(const QString& path, bool dragged);
    // A press on the page outside the items; answers whether a band may start.
    Q_INVOKABLE void pageDown(bool additive);
    // The band from `start` to `end`, in body coordinates.
    Q_INVOKABLE void bandTo(const QPointF& start, const QPointF& end);
    Q_INVOKABLE static double edgeSpeed(double y, double height) { return velkEdgeSpeed(y, height); }

    // Keys: 0 left, 1 right, 2 up, 3 down. Each answers the item it moved to, or -1.
    Q_INVOKABLE int step(int direction, bool extend);
    Q_INVOKABLE int typeKey(const QString& text);
    // Whether a name is being typed: a blank then belongs to the name, not to Quick Look.
    Q_INVOKABLE bool typingName() const { return m_typeSelect.typing(); }
    Q_INVOKABLE bool typing() const { return m_typeSelect.typing(); }
    Q_INVOKABLE void clearTyping() { m_typeSelect.clear(); }
    Q_INVOKABLE void selectAll();
    // Selects exactly `path`, as a plain click does.
    Q_INVOKABLE void selectOnly(const QString& path) { m_picks->only(path); }
    // Escape: clears the selection when there is one and answers true; false when the key is
    // left to the page's container (closing the search, leaving a folder).
    Q_INVOKABLE bool escape();
    Q_INVOKABLE void reload();

    // The selected items this page shows, in display order.
    Q_INVOKABLE QStringList picked() const;
    // Where new items of this page go: its folder, or the received folder on "My files".
    Q_INVOKABLE QString target() const;
    // Items an operation just made: on a folder page, those directly in its folder become the
    // selection, and stay selected until the listing that shows them arrives.
    Q_INVOKABLE void landed(const QStringList& created);

    // Tests move type-ahead time by hand.
    void setClock(VelkTypeSelect::Clock clock) { m_typeSelect = VelkTypeSelect(std::move(clock)); }
    const QList<VelkGridRun>& runs() const { return m_runs; }
    const QStringList& order() const { return m_order; }
    VelkSelectionModel& picks() { return *m_picks; }

signals:
    void workspaceChanged();
    void viewChanged();
    void folderChanged();
    void collectionChanged();
    void layoutChanged();
    void contentChanged();
    void selectionRevisionChanged();
    void activeChanged();
    void placesChanged();

private:
    // The place row (VelkHost::placeRows) whose folder this page shows, empty for any other.
    QVariantMap folderPlace() const;
    struct Landing {
        VelkWorkspacePage* owner = nullptr;
        int asked = 0;
        int searched = 0;
    };
    static Task<void> list(std::shared_ptr<Landing> landing, int asked, VelkWorkspace* workspace, QString folder,
                           QString received);
    void relist();
    static Task<void> readPlaces(std::shared_ptr<Landing> landing);
    void listed(std::optional<LocalEntries> entries, std::optional<QString> error);
    static Task<void> searchAway(std::shared_ptr<Landing> landing, int search, VelkPageQuery asked, bool filesShown);
    void rebuild();
    // Lays out the items a rebuild found, unless they are what the page already shows.
    void show(LocalEntries shownFolders, LocalEntries shownFiles);
    void relayout();
    void prune();
    // The root's subtitle: "This computer", with the free and total space once the host said.
    QString storageLine() const;
    QString searchText() const;
    // What the page shows, as of now, in plain values.
    VelkPageQuery query() const;
    QStringList lowerNames() const;

    QPointer<VelkWorkspace> m_workspace;
    std::shared_ptr<Landing> m_landing = std::make_shared<Landing>();
    QVariantList m_places;
    int m_view = 0;
    QString m_folder;
    QString m_collection;
    std::optional<LocalEntries> m_listing;
    std::optional<QString> m_listingError;
    LocalEntries m_folders; // shown, in display order
    LocalEntries m_files;
    // What the rows were last laid out from, beside the items themselves.
    struct BuiltFrom {
        int view = -1;
        QString folder;
        QString collection;
        bool grid = true;
        friend bool operator==(const BuiltFrom&, const BuiltFrom&) = default;
    };
    std::optional<BuiltFrom> m_builtFrom;
    QStringList m_order;
    QHash<QString, int> m_positions;
    QList<VelkGridRun> m_runs;
    VelkWorkspaceLayout m_layout;
    std::unique_ptr<VelkSelectionModel> m_picks;
    VelkTypeSelect m_typeSelect;
    int m_selectionRevision = 0;
    bool m_active = false;
    VelkSelectionModel::Paths m_bandBase;
    // A press on one of several selected items collapses to it on release; a Ctrl press on a
    // selected item removes it on release. Either is dropped when the press became a drag.
    QString m_collapseOnUp;
    QString m_toggleOnUp;
    VelkSelectionModel::Paths m_arriving;
};

} // namespace parvolan
