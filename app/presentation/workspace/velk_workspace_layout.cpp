/*
 * Computes where the titles and items of a file page lie. make() turns the page width and item
 * counts into rows through velkGridRows() and stacks them with a running y. Looking up an item,
 * its rectangle and the hits of a rubber band then read those same rows. Item indexes run through
 * both sections, folders first and files after them.
 */
#include "app/presentation/workspace/velk_workspace_layout.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

constexpr double kFolderTile = 210;
constexpr double kFileTile = 300;

double padFor(double width) {
    return width >= 600 ? 28 : 16;
}

} // namespace

// A section of 5 items in 2 columns gives its title, then item rows starting at 0, 2 and 4 with 2,
// 2 and 1 items, the third marked last. The next section starts at 5.
QList<VelkGridRow> velkGridRows(const QList<VelkGridSection>& sections) {
    QList<VelkGridRow> rows;
    int start = 0;
    for (int s = 0; s < sections.size(); ++s) {
        const int count = std::max(0, sections[s].count);
        // At least one column, or the loop below would not move forward.
        const int columns = std::max(1, sections[s].columns);
        rows.append({VelkGridRow::Kind::title, s, start, 0, false});
        if (count == 0 && sections[s].emptyRow)
            rows.append({VelkGridRow::Kind::empty, s, start, 0, true});
        for (int at = 0; at < count; at += columns)
            rows.append({VelkGridRow::Kind::items, s, start + at, std::min(columns, count - at), at + columns >= count});
        start += count;
    }
    return rows;
}

// Rounds up, so tiles shrink to fill the row rather than leave a gap. At width 1000 the inner
// width is 944: folders get 944 / 226, about 4.2, so 5 columns, and files 944 / 318, about 2.97,
// so 3.
int VelkWorkspaceLayout::columnsFor(double width, bool folders) {
    const bool narrow = width < 600;
    const double inner = width - 2 * padFor(width);
    const double spacing = folders ? (narrow ? 12 : 16) : (narrow ? 12 : 18);
    const double tile = folders ? kFolderTile : kFileTile;
    return std::max(1, int(std::ceil(inner / (tile + spacing))));
}

// columnsFor() is static and repeats these numbers; change both together, or columns and tile
// widths no longer agree.
double VelkWorkspaceLayout::spacing(bool folders) const {
    return folders ? (narrow ? 12 : 16) : (narrow ? 12 : 18);
}

double VelkWorkspaceLayout::tileHeight(bool folders) const {
    return folders ? (narrow ? 132 : 142) : (narrow ? 200 : 220);
}

double VelkWorkspaceLayout::tileWidth(bool folders) const {
    const int columns = folders ? folderColumns : fileColumns;
    // Five folder columns in 944 have four gaps of 16, which leaves 880 / 5 = 176 for a tile.
    return std::max(0.0, (inner - (columns - 1) * spacing(folders)) / columns);
}

VelkWorkspaceLayout VelkWorkspaceLayout::make(double width, bool grid, int folders, int files, bool filesTitle) {
    VelkWorkspaceLayout layout;
    layout.width = width;
    layout.narrow = width < 600;
    layout.pad = padFor(width);
    layout.inner = std::max(0.0, width - 2 * layout.pad);
    layout.wide = layout.inner > 650;
    layout.grid = grid;
    layout.folderColumns = grid ? columnsFor(width, true) : 1;
    layout.fileColumns = grid ? columnsFor(width, false) : 1;
    double y = 0;
    // Callers pass 0 for y; it is filled in here from the heights of the rows before.
    auto add = [&](Row row) {
        row.y = y;
        y += row.height;
        layout.rows.append(row);
    };
    QList<VelkGridSection> sections;
    if (folders > 0)
        sections.append({folders, layout.folderColumns, false});
    // File rows depend on `filesTitle`, not on the count: without the title the files get no rows
    // at all.
    if (filesTitle)
        sections.append({files, layout.fileColumns, false});
    for (const VelkGridRow& cut : velkGridRows(sections)) {
        // Section 0 is the folders only when there are some; otherwise the files take that number.
        const bool folderSection = folders > 0 && cut.section == 0;
        const int columns = folderSection ? layout.folderColumns : layout.fileColumns;
        if (cut.kind == VelkGridRow::Kind::title) {
            const double gapBelow = grid || !folderSection ? 14 : 6;
            double gapAbove = 0;
            if (!folderSection && folders > 0)
                gapAbove = layout.narrow ? 26 : 32;
            // The gaps belong to the title's own height. Below folders on a wide page the files
            // title takes 32 + 24 + 14 = 70.
            add({Kind::title, cut.start, 0, columns, 0, gapAbove + kTitleHeight + gapBelow, folderSection});
            continue;
        }
        const Kind kind = grid ? (folderSection ? Kind::folders : Kind::files)
                               : (folderSection ? Kind::folderRow : Kind::fileRow);
        // A grid row's height includes the gap beneath it, such as 142 + 14 = 156 for wide folder
        // rows; itemRect() leaves that gap out.
        const double height = grid ? layout.tileHeight(folderSection) + (folderSection ? 14 : 16) : kListRowHeight;
        add({kind, cut.start, cut.count, columns, 0, height, folderSection});
    }
    layout.height = y;
    return layout;
}

QList<VelkGridRun> VelkWorkspaceLayout::runs(int folders, int files) const {
    return {{folders, folderColumns}, {files, fileColumns}};
}

int VelkWorkspaceLayout::rowOf(int index) const {
    // Rows are in item order; a binary search keeps this cheap for long lists.
    auto it = std::upper_bound(rows.begin(), rows.end(), index,
                               [](int i, const Row& row) { return i < row.start; });
    // A title has the same start as its first item, so titles are stepped over. With 3 folders and
    // no files, index 3 passes the files title, meets the row of items 0 to 2 and ends at -1.
    while (it != rows.begin()) {
        --it;
        if (it->kind != Kind::title && index >= it->start && index < it->start + it->count)
            return int(it - rows.begin());
        if (it->kind != Kind::title)
            break;
    }
    return -1;
}

QRectF VelkWorkspaceLayout::itemRect(int index) const {
    const int at = rowOf(index);
    if (at < 0)
        return {};
    const Row& row = rows[at];
    if (row.kind == Kind::folderRow || row.kind == Kind::fileRow)
        return {pad, row.y, inner, row.height};
    const double tile = tileWidth(row.folderSection);
    const double x = pad + (index - row.start) * (tile + spacing(row.folderSection));
    return {x, row.y, tile, tileHeight(row.folderSection)};
}

QList<int> VelkWorkspaceLayout::hits(const QRectF& band) const {
    QList<int> found;
    // A band dragged up or left has a negative size, which the comparisons below could not handle.
    const QRectF box = band.normalized();
    for (const Row& row : rows) {
        // Skips whole rows by height first, so only items of rows near the band have their
        // rectangles worked out.
        if (row.kind == Kind::title || row.y >= box.bottom() || row.y + row.height <= box.top())
            continue;
        for (int i = row.start; i < row.start + row.count; ++i) {
            const QRectF rect = itemRect(i);
            // Strict overlap: rectangles that only touch do not count.
            if (rect.left() < box.right() && box.left() < rect.right() && rect.top() < box.bottom()
                && box.top() < rect.bottom())
                found.append(i);
        }
    }
    return found;
}

// The speed grows with depth into the edge zone: y = 8 gives -(48 - 8) / 4 = -10. The clamp holds
// it to 30 either way, however far the pointer leaves the area.
double velkEdgeSpeed(double y, double height) {
    if (y < 48)
        return -std::clamp(48 - y, 0.0, 120.0) / 4;
    if (y > height - 48)
        return std::clamp(y - (height - 48), 0.0, 120.0) / 4;
    return 0;
}

} // namespace parvolan
