#include "app/services/space/space_cleaner.h"

#include <stdexcept>

namespace parvolan {

SpaceCleaned SpaceCleaner::deleteSync(const SpacePlan&, const QList<SpaceItem>&, const QDateTime&) {
    throw std::runtime_error("not built yet");
}

} // namespace parvolan
