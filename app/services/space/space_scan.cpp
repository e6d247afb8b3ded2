#include "app/services/space/space_scan.h"

#include <stdexcept>

namespace parvolan {

SpaceScan::SpaceScan(SpacePlan plan, Progress progress, Sizes sizes)
    : m_plan(std::move(plan)), m_progress(std::move(progress)), m_sizes(std::move(sizes)) {}

QList<SpaceFinding> SpaceScan::run() { throw std::runtime_error("not built yet"); }
qint64 SpaceScan::walkSize(const QString&) { return 0; }

} // namespace parvolan
