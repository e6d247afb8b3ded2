/*
 * Fits a rail of button groups into a given height. It first tries each button size from the
 * largest down with all buttons showing; if none fits, it takes the smallest size and hides items
 * one by one until the rail, now with a menu button, fits. The fitter at the end only converts
 * between QML lists and these types.
 */
#include "app/presentation/screen/velk_rail_fit.h"

#include <QStringList>

#include <algorithm>

namespace parvolan {

// Two groups of 2 and 3 items at size 40 need 126 and 134, plus 10 between them: 270. With the
// menu button it is 330.
double VelkRailFit::need(const QList<int>& visible, double size, bool more) {
    double total = 0;
    int counted = 0;
    for (int g = 0; g < visible.size(); ++g) {
        const int n = visible.at(g);
        const int dot = g == 0 ? 1 : 0;
        // An emptied group takes no room, not even its gap; the first still counts because of its
        // dot.
        if (n == 0 && g != 0)
            continue;
        total += n * size + 10 + dot * 0.8 * size + (n + dot - 1) * 2;
        ++counted;
    }
    if (counted > 1)
        total += (counted - 1) * 10;
    if (more)
        total += size + 20;
    return total;
}

VelkRailFit VelkRailFit::fit(const Counts& counts, double height) {
    QList<int> visible;
    for (const QList<int>& group : counts)
        visible.append(int(group.size()));
    for (const int size : kSizes)
        if (need(visible, size) <= height)
            return {size, {}};

    struct Candidate {
        int group;
        int item;
        int priority;
    };
    QList<Candidate> candidates;
    for (int g = 0; g < counts.size(); ++g)
        for (int i = 0; i < counts.at(g).size(); ++i)
            if (counts.at(g).at(i) > 0)
                candidates.append({g, i, counts.at(g).at(i)});
    // Highest priority first; among equals, the one later in the rail.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        return a.group != b.group ? a.group > b.group : a.item > b.item;
    });
    VelkRailFit result{kSizes[std::size(kSizes) - 1], {}};
    // If the candidates run out first, the result stands with all of them hidden.
    for (const Candidate& c : candidates) {
        result.hidden.insert({c.group, c.item});
        --visible[c.group];
        if (need(visible, result.size, true) <= height)
            break;
    }
    return result;
}

QVariantMap VelkRailFitter::fit(const QVariantList& groups, double height) const {
    VelkRailFit::Counts counts;
    for (const QVariant& group : groups) {
        QList<int> priorities;
        for (const QVariant& priority : group.toList())
            priorities.append(priority.toInt());
        counts.append(priorities);
    }
    const VelkRailFit fitted = VelkRailFit::fit(counts, height);
    QStringList hidden;
    for (const QPair<int, int>& at : fitted.hidden)
        hidden.append(QStringLiteral("%1:%2").arg(at.first).arg(at.second));
    return {{QStringLiteral("size"), fitted.size}, {QStringLiteral("hidden"), hidden}};
}

} // namespace parvolan
