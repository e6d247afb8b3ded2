#pragma once

#include "app/services/space/space_records.h"

#include <QList>
#include <QMap>

namespace parvolan {

// Finds files with the same content among the scan's candidates (grouped by exact size) and
// proposes every copy but one for removal. Equality is decided in narrowing steps so that most
// files are never read whole: same size, then a digest of the head and tail, then a digest of
// the whole file, then a byte comparison against the copy that stays. Synchronous, for the scan's worker.
class SpaceDuplicates {
public:
    // Whole-file reads per scan are bounded by this many bytes.
    static constexpr qint64 kBudget = 6'442'450'944;

    explicit SpaceDuplicates(qint64 budget = kBudget)
        : m_budget(budget) {}

    // The `duplicates` finding (possibly without items).
    SpaceFinding find(const QMap<qint64, QList<SpaceItem>>& bySize);
    // Bytes of whole-file reads still allowed.
    qint64 budget() const { return m_budget; }

    // Lower ranks are kept first: photo folders, then documents and the desktop, then other
    // places, then downloads and messenger folders.
    static int placeRank(const QString& path);

private:
    qint64 m_budget;
};

} // namespace parvolan
