#pragma once

#include "app/presentation/workspace/velk_selection_model.h"

#include <QList>
#include <QRectF>
#include <QString>

namespace parvolan {

// One section of a file page, as its rows are cut: `count` items, `columns` to a row (1 for a
// list); `emptyRow`: a section with no items shows one row that says why.
struct VelkGridSection {
    int count = 0;
    int columns = 1;
    bool emptyRow = false;
};

// One row of a file page: a section's title, its empty row, or up to `columns` of its items
// from `start` (display order, over all sections); `last` is the section's last row.
struct VelkGridRow {
    enum class Kind { title, items, empty };
    Kind kind = Kind::title;
    int section = 0;
    int start = 0;
    int count = 0;
    bool last = false;

    friend bool operator==(const VelkGridRow&, const VelkGridRow&) = default;
};

// The rows of sections laid out one below the other, each its title row first. The local and
// the remote file pages cut their rows with it, each with its own tile sizes.
QList<VelkGridRow> velkGridRows(const QList<VelkGridSection>& sections);

// The geometry of a file page's body: the folders section, then the files section, each a title
// row and then grid rows (or list rows), one below the other from y = 0. Computed from the width
// alone, so the rubber band and scrolling into view know where an item is whether or not the
// view has built it.
struct VelkWorkspaceLayout {
    enum class Kind { title, folders, files, folderRow, fileRow };
    struct Row {
        Kind kind = Kind::title;
        int start = 0;   // first item of the row, in display order
        int count = 0;   // items in the row
        int columns = 1;
        double y = 0;
        double height = 0;
        bool folderSection = false;
    };

    double width = 0;
    bool narrow = false;
    double pad = 28;
    double inner = 0;
    bool wide = false;
    bool grid = true;
    int folderColumns = 1;
    int fileColumns = 1;
    QList<Row> rows;
    double height = 0;

    static constexpr double kListRowHeight = 67;
    static constexpr double kTitleHeight = 24;

    // Items per row of the folders and files grids at a page width.
    static int columnsFor(double width, bool folders);
    static VelkWorkspaceLayout make(double width, bool grid, int folders, int files, bool filesTitle);

    QList<VelkGridRun> runs(int folders, int files) const;
    double tileWidth(bool folders) const;
    double spacing(bool folders) const;
    double tileHeight(bool folders) const;
    // Where item `index` (display order) lies, in body coordinates; empty when it has no place.
    QRectF itemRect(int index) const;
    // The row that holds item `index`, or -1.
    int rowOf(int index) const;
    // The items whose rectangles overlap `band` (touching edges do not count).
    QList<int> hits(const QRectF& band) const;
};

// The automatic scroll of a rubber band near the edges of an area `height` high, in points per
// 16-millisecond tick: up (negative) within 48 points of the top, down within 48 of the bottom.
double velkEdgeSpeed(double y, double height);

} // namespace parvolan
