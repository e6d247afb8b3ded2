#pragma once

#include "app/presentation/remote/velk_remote_folder.h"
#include "app/presentation/workspace/velk_selection_model.h"
#include "app/presentation/workspace/velk_workspace_layout.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// The rows and the selection of a connected device's folder page, fed from its folder's items:
// the sections on show ({ key, title, count, items }), their rows as the local pages cut theirs
// (a title, why a section is empty, or as many tiles as fit across; one item a row in the list),
// and what clicks and keys pick, through the local pages' selection model. When the items or the
// width change, only the rows that differ change, so a refresh, a rename or a resize keeps the
// scroll position and the rows already made.
class VelkRemoteRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkRemoteFolder* folder READ folder WRITE setFolder NOTIFY folderChanged)
    // The width the tiles of a row share.
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    // The selected items, in screen order.
    Q_PROPERTY(QStringList chosen READ chosen NOTIFY selectionChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)
    Q_PROPERTY(int tileGap READ tileGap CONSTANT)

public:
    enum Role { KindRole = Qt::UserRole + 1, SectionRole, StartRole, CountRole, LastRole };
    Q_ENUM(Role)

    static constexpr int kTileGap = 16;
    static constexpr int kFolderTile = 200;
    static constexpr int kFileTile = 220;

    explicit VelkRemoteRows(QObject* parent = nullptr);
    ~VelkRemoteRows() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    VelkRemoteFolder* folder() const { return m_folder; }
    void setFolder(VelkRemoteFolder* folder);
    double width() const { return m_width; }
    void setWidth(double width);
    QVariantList sections() const { return m_sections; }
    QStringList chosen() const;
    int selectionRevision() const { return m_selectionRevision; }
    int tileGap() const { return kTileGap; }

    // A folder's tile is narrower than a file's.
    Q_INVOKABLE static int tileWidth(bool folder) { return folder ? kFolderTile : kFileTile; }
    Q_INVOKABLE bool isSelected(const QString& path) const { return m_selected.contains(path); }
    // A click on an item: Shift picks from the anchor to it, Ctrl adds or takes it away, a plain
    // click picks it alone.
    Q_INVOKABLE void click(const QString& path, int modifiers);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clear();

    // Tiles across a grid row of `width` for tiles `tile` wide, as a line of words wraps.
    static int columnsAcross(double width, int tile);

signals:
    void folderChanged();
    void widthChanged();
    void sectionsChanged();
    void selectionChanged();

private:
    struct Row {
        VelkGridRow::Kind kind = VelkGridRow::Kind::title;
        int section = 0;
        int start = 0; // within the section
        int count = 0;
        bool last = false;
        friend bool operator==(const Row&, const Row&) = default;
    };
    void itemsChanged();
    void relayout();
    void publish(const VelkSelectionModel::Paths& paths);

    QPointer<VelkRemoteFolder> m_folder;
    double m_width = 0;
    QVariantList m_sections;
    QList<Row> m_rows;
    // The items' paths in screen order, and where each is.
    QStringList m_order;
    QHash<QString, int> m_positions;
    VelkSelectionModel::Paths m_selected;
    std::unique_ptr<VelkSelectionModel> m_picks;
    int m_selectionRevision = 0;
};

} // namespace parvolan
