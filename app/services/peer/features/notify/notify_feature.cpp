/*
 * Hands the fixed row and the moved dependencies to the shared socket feature.
 */
#include "app/services/peer/features/notify/notify_feature.h"

namespace parvolan {

NoticesFeature::NoticesFeature(PeerSocketDeps deps)
    : PeerSocketFeature(kRow, std::move(deps)) {}

} // namespace parvolan
