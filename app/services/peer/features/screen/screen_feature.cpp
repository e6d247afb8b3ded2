/*
 * Binds the shared peer socket base to the "/screen" row.
 */
#include "app/services/peer/features/screen/screen_feature.h"

namespace parvolan {

ScreenFeature::ScreenFeature(PeerSocketDeps deps)
    : PeerSocketFeature(kRow, std::move(deps)) {}

} // namespace parvolan
