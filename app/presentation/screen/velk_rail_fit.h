#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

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

// The fitting as the rail asks for it: `groups` as lists of priorities; the answer is
// {size, hidden: ["<group>:<item>", …]}.
class VelkRailFitter : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;
    Q_INVOKABLE QVariantMap fit(const QVariantList& groups, double height) const;
};

} // namespace parvolan
