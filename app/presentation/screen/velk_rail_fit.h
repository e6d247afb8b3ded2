#pragma once

#include <QList>
#include <QPair>
#include <QSet>

namespace parvolan {

// How the floating screen window's rail fits its height: the largest button size at which every
// button shows, else the smallest size with the least needed buttons moved into a "More" menu.
struct VelkRailFit {
    static constexpr int kSizes[] = {40, 38, 36, 34};

    // A group's visible items are its count less those hidden; the first group also holds the
    // live dot and always shows.
    using Counts = QList<QList<int>>;
    using Hidden = QSet<QPair<int, int>>;

    int size = 40;
    // (group, item) pairs that move into the menu.
    Hidden hidden;

    // `counts`: each group as the priorities of its items (0: never moved; higher moves first).
    static VelkRailFit fit(const Counts& counts, double height);
    // The height the rail needs with `visible` items in each group at button size `size`.
    static double need(const QList<int>& visible, double size, bool more = false);
};

} // namespace parvolan
