/*
 * Turns a folder's items into sections, and those into the flat rows a list view shows. New items
 * rebuild the path order and the positions, trim the selection and lay out again; a change of
 * state, view or width only lays out again. The selection lives in m_selected alone: the selection
 * model reads and writes it through callbacks, and each change passes through publish, which tells
 * the page.
 */
#include "app/presentation/remote/velk_remote_rows.h"

#include "app/presentation/remote/velk_remote_folder.h"

#include <algorithm>

namespace parvolan {

namespace {

// Gives "1 file", "0 files" and "3 files"; the plural only adds an "s", so the word must be one
// that takes it.
QString remoteRowsCount(qsizetype n, const QString& word) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

QVariantMap remoteRowsSection(const QString& key, const QString& title, const QString& count, const QVariantList& items) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("title"), title},
            {QStringLiteral("count"), count},
            {QStringLiteral("items"), items}};
}

} // namespace

// The callbacks use m_selected and m_positions, which are declared before m_picks and so are there
// before it and outlive it.
VelkRemoteRows::VelkRemoteRows(QObject* parent)
    : QAbstractListModel(parent)
    , m_picks(std::make_unique<VelkSelectionModel>(VelkSelectionModel::Access{
          [this] { return m_selected; },
          [this](const VelkSelectionModel::Paths& paths) { publish(paths); },
          [this](const QString& path) { return m_positions.contains(path); },
      })) {
    // Without a folder this yields one empty files section and no rows.
    relayout();
}

VelkRemoteRows::~VelkRemoteRows() = default;

int VelkRemoteRows::columnsAcross(double width, int tile) {
    // A tile starts a new row when it would pass the width; the first of a row always fits.
    int columns = 1;
    // For a width of 900 and tiles of 200, two need 416, three 632, four 848 and five 1064, so the
    // answer is 4. A width of 100 still gives 1.
    while (columns * (tile + kTileGap) + tile <= width)
        ++columns;
    return columns;
}

void VelkRemoteRows::setFolder(VelkRemoteFolder* folder) {
    if (folder == m_folder)
        return;
    // The old folder may live on, and its signals would otherwise keep changing the rows of the
    // new one.
    if (m_folder)
        disconnect(m_folder, nullptr, this, nullptr);
    m_folder = folder;
    if (m_folder) {
        connect(m_folder, &VelkRemoteFolder::itemsChanged, this, &VelkRemoteRows::itemsChanged);
        connect(m_folder, &VelkRemoteFolder::stateChanged, this, &VelkRemoteRows::relayout);
        connect(m_folder, &VelkRemoteFolder::viewChanged, this, &VelkRemoteRows::relayout);
    }
    emit folderChanged();
    // Also run for a null folder, where it empties the order, the selection and the rows.
    itemsChanged();
}

void VelkRemoteRows::setWidth(double width) {
    if (width == m_width)
        return;
    m_width = width;
    emit widthChanged();
    relayout();
}

void VelkRemoteRows::itemsChanged() {
    // Both are rebuilt before the selection is trimmed, because the selection model asks
    // m_positions what is on show. A path listed twice keeps its last position.
    m_order.clear();
    m_positions.clear();
    if (m_folder) {
        for (const QVariant& item : m_folder->items()) {
            const QString path = item.toMap().value(QStringLiteral("path")).toString();
            m_positions.insert(path, int(m_order.size()));
            m_order.append(path);
        }
    }
    // A selection keeps only what is still on show.
    publish(m_picks->shownSelection());
    relayout();
}

void VelkRemoteRows::relayout() {
    QVariantList folders;
    QVariantList files;
    QVariantList recent;
    if (m_folder) {
        for (const QVariant& item : m_folder->items()) {
            // An item with any other section name is counted among the files.
            const QString section = item.toMap().value(QStringLiteral("section")).toString();
            (section == QLatin1String("folders") ? folders : section == QLatin1String("recent") ? recent : files).append(item);
        }
    }
    // Files appear even when none match, to say why; the newest files only when there are some.
    const bool searchAll = m_folder && m_folder->searchAll();
    QVariantList sections;
    if (!folders.isEmpty())
        sections.append(remoteRowsSection(QStringLiteral("folders"), m_folder->foldersTitle(),
                                          remoteRowsCount(folders.size(), tr("folder")), folders));
    // The files section also stands in when there is nothing else, so there is at least one
    // section. It alone can be made without a folder, hence the check; the other two need items,
    // which only a folder gives.
    if (!files.isEmpty() || searchAll || (folders.isEmpty() && recent.isEmpty()))
        sections.append(remoteRowsSection(QStringLiteral("files"), m_folder ? m_folder->filesTitle() : QString(),
                                          remoteRowsCount(files.size(), tr("file")), files));
    if (!recent.isEmpty())
        sections.append(remoteRowsSection(QStringLiteral("recent"), tr("Recent files"),
                                          tr("Newest on %1").arg(m_folder->device()), recent));
    // Set before the rows are cut, since a row's section number and start point into this list.
    if (sections != m_sections) {
        m_sections = sections;
        emit sectionsChanged();
    }

    // Rows only while the items are on show, and once the page has a width.
    const bool shown = m_folder && m_folder->connected() && (m_folder->error().isEmpty() || searchAll)
                       && !m_folder->loading() && m_width > 0;
    // Stays empty while the items are not on show, and the steps below then remove all the rows.
    QList<Row> next;
    if (shown) {
        const bool grid = m_folder->grid();
        QList<VelkGridSection> cut;
        QList<int> starts;
        int start = 0;
        for (const QVariant& section : std::as_const(m_sections)) {
            const QVariantMap map = section.toMap();
            const int count = int(map.value(QStringLiteral("items")).toList().size());
            const bool ofFolders = map.value(QStringLiteral("key")).toString() == QLatin1String("folders");
            // The list view is a grid of one column, so both views share the same cutting.
            cut.append({count, grid ? columnsAcross(m_width, tileWidth(ofFolders)) : 1, true});
            starts.append(start);
            start += count;
        }
        // A row's start comes counted through all sections and is made relative to its own. With 3
        // folders before the files, starts holds 0 and 3, and a files row starting at 7 becomes 4.
        for (const VelkGridRow& row : velkGridRows(cut))
            next.append({row.kind, row.section, row.start - starts[row.section], row.count, row.last});
    }

    // Only the rows that differ change.
    const qsizetype same = std::min(next.size(), m_rows.size());
    for (qsizetype i = 0; i < same; ++i) {
        if (next[i] == m_rows[i])
            continue;
        m_rows[i] = next[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
    // The difference in length is settled at the end of the list: going from 7 rows to 5 removes
    // rows 5 and 6, and going from 5 to 7 inserts them. The model must announce the range before
    // m_rows changes.
    if (m_rows.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(m_rows.size()) - 1);
        m_rows.resize(next.size());
        endRemoveRows();
    } else if (next.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(next.size()) - 1);
        m_rows.append(next.mid(m_rows.size()));
        endInsertRows();
    }
}

int VelkRemoteRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> VelkRemoteRows::roleNames() const {
    return {{KindRole, "kind"}, {SectionRole, "section"}, {StartRole, "start"}, {CountRole, "count"}, {LastRole, "last"}};
}

QVariant VelkRemoteRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        // Rows of items are called "tiles" in the list view too, where each holds one item.
        switch (row.kind) {
        case VelkGridRow::Kind::title: return QStringLiteral("title");
        case VelkGridRow::Kind::empty: return QStringLiteral("empty");
        case VelkGridRow::Kind::items: return QStringLiteral("tiles");
        }
        return {};
    case SectionRole: return row.section;
    case StartRole: return row.start;
    case CountRole: return row.count;
    case LastRole: return row.last;
    default: return {};
    }
}

QStringList VelkRemoteRows::chosen() const {
    QStringList ordered;
    // Walks the screen order and not the selection, so the result does not depend on the order in
    // which items were picked.
    for (const QString& path : m_order)
        if (m_selected.contains(path))
            ordered.append(path);
    return ordered;
}

void VelkRemoteRows::publish(const VelkSelectionModel::Paths& paths) {
    if (paths == m_selected)
        return;
    m_selected = paths;
    // A QML binding cannot watch a call to isSelected, so the revision gives it a property that
    // changes with the selection.
    ++m_selectionRevision;
    emit selectionChanged();
}

void VelkRemoteRows::click(const QString& path, int modifiers) {
    // Shift is tested first and wins when Ctrl is held as well.
    if (modifiers & Qt::ShiftModifier)
        m_picks->extendTo(path, m_order);
    else if (modifiers & Qt::ControlModifier)
        m_picks->toggle(path);
    else
        m_picks->only(path);
}

void VelkRemoteRows::selectAll() {
    m_picks->all(m_order);
}

void VelkRemoteRows::clear() {
    publish({});
}

} // namespace parvolan
