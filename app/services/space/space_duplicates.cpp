#include "app/services/space/space_duplicates.h"

namespace parvolan {

SpaceFinding SpaceDuplicates::find(const QMap<qint64, QList<SpaceItem>>&) {
    return SpaceFinding{SpaceKind::duplicates, {}, std::nullopt, {}};
}

int SpaceDuplicates::placeRank(const QString&) { return 2; }

} // namespace parvolan
