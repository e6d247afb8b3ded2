#pragma once

#include "app/services/space/space_records.h"

namespace parvolan::test {

// Sizes read in decimal units: 1 MB is a million bytes.
inline constexpr qint64 kMB = 1000 * 1000;

// An item of a finding with what the pages read of it; its time is the epoch unless set.
inline SpaceItem spaceItem(QString path, qint64 size, std::optional<int> group = std::nullopt,
                           std::optional<QString> note = std::nullopt, bool picked = false) {
    SpaceItem one;
    one.path = std::move(path);
    one.size = size;
    one.group = group;
    one.note = std::move(note);
    one.picked = picked;
    one.modified = QDateTime::fromMSecsSinceEpoch(0);
    return one;
}

} // namespace parvolan::test
